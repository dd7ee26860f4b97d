/*
 * Plays a race to its end on the scripted platform, saving a copy of the state before each
 * advance, and draws such states into the one scripted screen that blankScreen() has sized and
 * cleared.
 */
#include "race_frames.h"

#include <cstdlib>

#include "scripted_platform.h"

std::vector<RaceState> raceFrames(unsigned seed) {
    scripted::reset(); // and with it, no key held
    std::srand(seed);
    std::vector<RaceState> frames;
    RaceState race;
    while (race.health > 0 && race.fuelLevel > 0) {
        frames.push_back(race);
        advanceFrame(race);
    }
    return frames;
}

Screen &blankScreen() {
    scripted::reset();
    Screen &screen = scripted::screen();
    screenSetView(screen, terminalColumns, terminalRows);
    screenClear(screen);
    return screen;
}

const Screen &drawnFrame(const RaceState &race) {
    drawFrame(race);
    return scripted::screen();
}
