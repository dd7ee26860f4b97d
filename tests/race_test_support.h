// What the race's unit tests share: readable states, and seeds that make
// rand() draw the columns a test needs.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <ostream>

#include "race.h"

inline void PrintTo(const RaceState &s, std::ostream *out) {
    *out << "{car " << s.carX << ',' << s.carY << " obstacle " << s.obstacleX << ',' << s.obstacleY << " dash "
         << s.dashColumn << '/' << s.dashPhase << " can " << s.canX << ',' << s.canY << (s.canTaken ? " taken" : "")
         << " hp " << s.health << " fuel " << s.fuelLevel << " points " << s.points << '}';
}

// Seeds rand() so that its next values, each taken % 17, are `remainders`.
// Found by trying seeds, so it holds for whatever generator the C library has.
inline void seedForColumns(std::initializer_list<int> remainders) {
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        bool fits = true;
        for (const int remainder : remainders) {
            fits = fits && std::rand() % 17 == remainder;
        }
        if (fits) {
            std::srand(seed);
            return;
        }
    }
}
