/*
 * Backs the console, key and timing functions with three objects that last as long as the test
 * program: a screen, the held keys and a call log. Drawing changes the screen, while key polls,
 * waits and phase changes append to the one log, so their relative order can be checked. State
 * carries over between tests until reset() is called.
 */
#include "scripted_platform.h"

#include "console.h"
#include "platform.h"

namespace {

Screen theScreen;
scripted::Keys held;
std::vector<std::string> callLog;

} // namespace

namespace scripted {

Screen &screen() { return theScreen; }

void holdKeys(Keys keys) { held = keys; }

const std::vector<std::string> &calls() { return callLog; }

// Assigns into the same objects, so references already taken from screen() and calls() stay valid
// and see the cleared state.
void reset() {
    theScreen = Screen{};
    held = Keys{};
    callLog.clear();
}

} // namespace scripted

void gotoxy(std::int32_t x, std::int32_t y) { screenMove(theScreen, x, y); }

void color(std::int16_t attribute) { screenColor(theScreen, attribute); }

char charAt(std::int16_t x, std::int16_t y) { return screenCell(theScreen, x, y).glyph; }

void putChar(char c) { screenPut(theScreen, c); }

void putText(std::string_view text) { screenPutText(theScreen, text); }

bool startConsole(int, int) { return true; }
void endConsole() {}
void pressAnyKey() {}
void beginPhase(GamePhase phase) {
    // Any phase other than race and endScreen is logged as "phase prompt".
    callLog.emplace_back(phase == GamePhase::race        ? "phase race"
                         : phase == GamePhase::endScreen ? "phase end"
                                                         : "phase prompt");
}
void clearScreen() { screenClear(theScreen); }
void waitForLine() {}

void waitFor(int milliseconds) { callLog.push_back("wait " + std::to_string(milliseconds)); }

// A poll is logged whether or not the key is held, and polling does not release it.
bool keyPressed(ArrowKey key) {
    switch (key) {
    case ArrowKey::left:
        callLog.emplace_back("key left");
        return held.left;
    case ArrowKey::right:
        callLog.emplace_back("key right");
        return held.right;
    case ArrowKey::up:
        callLog.emplace_back("key up");
        return held.up;
    case ArrowKey::down:
        callLog.emplace_back("key down");
        return held.down;
    }
    // Reached only by a value outside the four arrows, which leaves no log entry.
    return false;
}
