// The frames every benchmark paints: those of one race with a fixed seed and
// no key pressed, drawn by the game's own drawing into the screen buffer.
#pragma once

#include <vector>

#include "race.h"
#include "screen.h"

// rand()'s sequence when nothing seeds it: the race a fresh C library gives.
inline constexpr unsigned raceSeed = 1;

// A common terminal: the board and its status lines fit with room to spare.
inline constexpr int terminalColumns = 80;
inline constexpr int terminalRows = 24;

// The race state each frame of a race is drawn from, in order, from the
// start to the last frame before health or fuel runs out.
std::vector<RaceState> raceFrames(unsigned seed);

// A screen buffer on a blank terminal of the common size: the next present
// repaints it in full.
Screen &blankScreen();

// Draws one frame into the buffer blankScreen() returned.
const Screen &drawnFrame(const RaceState &race);
