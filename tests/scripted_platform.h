// The platform the game's unit tests link instead of a terminal: drawing
// goes into a screen buffer the test can read, keys are held as the test
// says, and waits and key polls are only written down.
#pragma once

#include <string>
#include <vector>

#include "screen.h"

namespace scripted {

// The buffer the console functions draw into.
Screen &screen();

// Which arrow keys the next polls report as pressed, until changed.
struct Keys {
    bool left = false;
    bool right = false;
    bool up = false;
    bool down = false;
};
void holdKeys(Keys keys);

// The waits and polls since the last reset, in order: "wait 30",
// "key left", ...
const std::vector<std::string> &calls();

// Blank screen, no keys held, no calls.
void reset();

} // namespace scripted
