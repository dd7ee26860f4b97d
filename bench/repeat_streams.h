// What a keyboard's auto-repeat sends over a link whose delay varies: a key
// pressed, then repeated after the repeat delay at the repeat rate, each byte
// late by a random extra 0 to J ms, the order kept (a late byte holds back
// every byte after it). Seeded: the same stream every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StreamShape {
    int jitterMs = 0; // J: each byte comes up to this much later than sent
    int repeatsPerSecond = 25;
    int repeatDelayMs = 500;
    std::string name() const;
};

// The streams the bench reports: J 0, 20, 40, 60 ms, at 25 and 33 repeats a
// second, after a 500 or a 660 ms repeat delay.
std::vector<StreamShape> benchStreams();

struct TimedByte {
    long long atUs; // when it arrives
    char byte;
};

// One thing the player does, as it arrives: a held key, or taps.
struct Gesture {
    enum Kind { hold, tap, twoTaps } kind = hold;
    long long startUs = 0; // sent from here on
    long long endUs = 0;   // the next gesture starts after this
    // Arrivals (of the last byte) of each key event: the press, then the
    // repeats of a hold, or the taps.
    std::vector<long long> eventsUs;
};

struct Stream {
    std::vector<TimedByte> bytes;
    std::vector<Gesture> gestures;
};

// `holds` holds of the right arrow, of 1.2 to 2.5 s each, with `taps` after
// each one a tap and then two taps 150 ms apart; a pause of 0.6 to 1 s after
// every gesture. Starts at `startUs`.
Stream makeStream(const StreamShape &shape, std::uint64_t seed, int holds, long long startUs, bool taps = true);

// The bytes of the right arrow's key, as a terminal without the keyboard
// protocol sends it.
inline constexpr char rightArrow[] = "\x1b[C";
