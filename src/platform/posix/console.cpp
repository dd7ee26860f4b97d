// The console and the platform of the game on a POSIX terminal: the game
// draws into a screen buffer, and every wait first presents it.
#include <string>
#include <vector>

#include "../../console.h"
#include "../platform.h"
#include "keys.h"
#include "screen.h"
#include "terminal.h"

namespace {

// ---- the layer's state ----

Screen screen;
GlyphSet glyphSet = GlyphSet::ascii;
KeyDecoder decoder;
KeyState keys;
std::vector<InputEvent> events;
std::string frame; // kept between frames so that its memory is reused
int neededColumns = 0;
int neededRows = 0;
bool screenTaken = false; // true from the first clearing on
bool sizeKnown = false;

constexpr std::string_view syncBegin = "\x1b[?2026h"; // show the frame at once where supported
constexpr std::string_view syncEnd = "\x1b[?2026l";
constexpr std::string_view colorsBack = "\x1b[m";
constexpr std::string_view wrapOff = "\x1b[?7l"; // a narrow terminal clips instead of wrapping
constexpr std::string_view wrapOn = "\x1b[?7h";

// Input read in one poll beyond this is a flood (a paste, a stuck key
// repeater, garbage): it is thrown away, so that a frame never waits for it.
constexpr std::size_t inputBudget = 4096;

// ---- output ----

// The lowest row of the view that shows anything, or -1.
int lastShownRow() {
    for (int y = screen.viewHeight - 1; y >= 0; --y) {
        for (int x = 0; x < screen.viewWidth; ++x) {
            if (screen.front[static_cast<std::size_t>(y * Screen::width + x)] != Cell{}) {
                return y;
            }
        }
    }
    return -1;
}

// On a way out in the middle of the game, or a suspension: colours back,
// line wrapping back, and the cursor on a fresh line under what the game drew.
void updateExitBytes() {
    std::string bytes(colorsBack);
    bytes += wrapOn;
    const int row = lastShownRow();
    if (row >= 0) {
        bytes += "\x1b[" + std::to_string(row + 1) + "H";
    }
    bytes += "\r\n";
    terminalSetExitBytes(bytes);
}

// Takes in what the signal handlers noted since the last frame: a new size,
// or a resumption after which the screen and the keys are unknown.
void takeTerminalChanges() {
    const bool resumed = terminalResumed();
    if (terminalResized() || resumed || !sizeKnown) {
        int columns = Screen::width;
        int rows = Screen::height;
        terminalSize(columns, rows);
        screenSetView(screen, columns, rows);
        sizeKnown = true;
    }
    if (resumed) {
        screenForgetTerminal(screen);
        keys = KeyState{}; // keys held when the game stopped were let go
        decoder = KeyDecoder{};
    }
}

// Sends what the game drew since the last present, in one write.
void present() {
    takeTerminalChanges();
    frame.assign(syncBegin);
    const std::size_t empty = frame.size();
    screenPresent(screen, glyphSet, frame);
    if (frame.size() == empty) {
        return;
    }
    frame += syncEnd;
    terminalWrite(frame);
    updateExitBytes();
}

// ---- input ----

// Reads the input that arrives within `timeoutMs` (0: only what is there)
// into the key state.
void takeInput(int timeoutMs) {
    const long long deadline = terminalNowMs() + timeoutMs;
    std::size_t taken = 0;
    char bytes[256];
    for (;;) {
        const long long left = deadline - terminalNowMs();
        std::size_t size = 0;
        const ReadResult result = terminalRead(bytes, sizeof bytes, size, left > 0 ? static_cast<int>(left) : 0);
        if (result == ReadResult::data) {
            taken += size;
            if (taken > inputBudget) {
                terminalDiscardInput();
                decoder = KeyDecoder{};
                continue;
            }
            events.clear();
            decodeInput(decoder, bytes, size, events);
            for (const InputEvent &event : events) {
                keyStateApply(keys, event);
            }
            continue; // more may be there at once
        }
        if (result != ReadResult::woken) {
            decodeIdle(decoder);
        }
        if (deadline - terminalNowMs() <= 0) {
            return;
        }
    }
}

bool tooSmall(int &columns, int &rows) {
    return terminalSize(columns, rows) && (columns < neededColumns || rows < neededRows);
}

// A terminal too small for the race gets one line saying so, and the game
// waits until it is large enough (Ctrl-C still ends it).
void waitForRoom() {
    int columns = 0;
    int rows = 0;
    if (!tooSmall(columns, rows)) {
        return;
    }
    terminalKeyMode();
    char bytes[256];
    while (tooSmall(columns, rows)) {
        // At the top of a blank screen, where a line that wraps in a narrow
        // terminal is still rewritten whole.
        const std::string line = "\x1b[H\x1b[JThe race needs " + std::to_string(neededColumns) + "x" +
                                 std::to_string(neededRows) + "; this terminal is " + std::to_string(columns) + "x" +
                                 std::to_string(rows) + ".";
        terminalWrite(line);
        std::size_t size = 0;
        while (terminalRead(bytes, sizeof bytes, size, -1) == ReadResult::data) {
        }
        terminalResized();
    }
    terminalWrite("\x1b[H\x1b[J");
}

} // namespace

// ---- console.h ----

void gotoxy(std::int32_t x, std::int32_t y) { screenMove(screen, x, y); }

void color(std::int16_t attribute) { screenColor(screen, attribute); }

char charAt(std::int16_t x, std::int16_t y) { return screenCell(screen, x, y).glyph; }

void putChar(char c) { screenPut(screen, c); }

void putText(std::string_view text) { screenPutText(screen, text); }

// ---- platform.h ----

void startConsole(int columns, int rows) {
    neededColumns = columns;
    neededRows = rows;
    terminalOpen();
    glyphSet = terminalGlyphs();
    terminalSetExitBytes(colorsBack);
}

void endConsole() {
    present();
    std::string bytes(colorsBack);
    if (screenTaken) {
        bytes += wrapOn;
    }
    terminalSetExitBytes(bytes);
    terminalClose();
}

void pressAnyKey() {
    waitForRoom();
    terminalWrite("Press any key to start the race . . .");
    terminalSetExitBytes("\x1b[m\r\n");
    terminalKeyMode();
    // One byte: the rest of a key that sends several (an arrow, say) reaches
    // the race's decoder, which makes nothing of it.
    char byte = 0;
    std::size_t size = 0;
    while (terminalRead(&byte, 1, size, -1) == ReadResult::woken) {
    }
    terminalWrite("\r\n");
}

void clearScreen() {
    if (!screenTaken) {
        screenTaken = true;
        terminalWrite(wrapOff);
        terminalSetResumeBytes(wrapOff);
    }
    screenClear(screen);
    present();
}

void waitFor(int milliseconds) {
    present();
    takeInput(milliseconds);
}

bool keyPressed(ArrowKey key) {
    takeInput(0);
    return keyStatePoll(keys, key);
}

void waitForLine() {
    present();
    terminalLineMode();
    char line[256];
    std::size_t size = 0;
    // A resize or a resumption meanwhile repaints the end screen.
    while (terminalRead(line, sizeof line, size, -1) == ReadResult::woken) {
        present();
    }
}
