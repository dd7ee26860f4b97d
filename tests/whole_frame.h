// Whether the screen a terminal shows in the middle of a race is a whole
// frame, or one frame half painted over the last, whatever the race's luck
// and steering: the game's own drawing of some state the race can be in at
// the score shown must give the very cells on the screen.
#pragma once

#include <string>
#include <vector>

#include "screen.h"
#include "vterm_screen.h"

enum class RaceScreen {
    other, // no status lines: the prompt, a blank screen, the end screen
    wholeFrame,
    tornFrame,
};

// What `screen` shows; `utf8` says which glyphs the board is drawn with.
// Without `colours` (a terminal read back as text alone) only the glyphs
// count, each in any colour.
RaceScreen raceScreen(const Emulator &screen, bool utf8, bool colours = true);

// A cell as a screen shows it: its character as UTF-8 and its colour, as
// Emulator::foreground gives it.
struct ShownCell {
    std::string text;
    int color = defaultColor;
};

// What a screen read some other way shows: its first frameRows rows of
// frameColumns cells each, row by row, the board drawn with `glyphs`.
RaceScreen raceScreen(const std::vector<ShownCell> &cells, GlyphSet glyphs, bool colours = true);

// Whether `screen` shows a whole frame at its top-left corner and nothing
// else: no line of what was there before the race, nothing left of another
// frame beside or under it.
bool wholeFrameAlone(const Emulator &screen, bool utf8, bool colours = true);
