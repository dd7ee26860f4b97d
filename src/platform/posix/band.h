// The search for a band of rows that moved: every frame the road comes a
// row down while the border and the car stay (its centre line's dashes now
// and then two rows back up, and by several rows where frames were not
// sent), and where the terminal can move such a band (a scrolling region,
// or lines deleted and inserted) for fewer bytes than sending its cells, the
// presenter moves it first. Worked out from the buffer and what the
// terminal shows, with a rough cost model of its own; the presenter then
// counts what each way really costs.
#pragma once

#include <array>

#include "screen.h"

// Rows top to bottom of the view moved by `rows` (1: one row down, -1: one
// row up, 3: three rows down); none when rows is 0.
struct Band {
    int top = 0;
    int bottom = -1;
    int rows = 0;
    // The rows of the band found to show the buffer once moved, which need
    // no comparing again.
    std::array<bool, Screen::height> shownOnceMoved{};
};

// The band that, moved on the terminal, seems to save the most bytes, or
// none (rows 0): rows of the buffer that the terminal shows one row higher
// (or lower), or several rows, where the game changed them. Columns from..to are those drawn
// in. The scrolling region the terminal has, if any, costs nothing to set
// again, and is kept unless another band saves more than setting it.
Band findBand(const Screen &screen, int from, int to);
