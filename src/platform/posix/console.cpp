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

constexpr std::string_view syncBegin = "\x1b[?2026h"; // show the frame at once where supported
constexpr std::string_view syncEnd = "\x1b[?2026l";
constexpr std::string_view colorsBack = "\x1b[m";
constexpr std::string_view wrapOff = "\x1b[?7l"; // a narrow terminal clips instead of wrapping
constexpr std::string_view wrapOn = "\x1b[?7h";

bool screenTaken = false; // true from the first clearing on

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

// On a way out in the middle of the game: colours back, line wrapping back,
// and the cursor on a fresh line under what the game drew.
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

// Sends what the game drew since the last present, in one write.
void present() {
    int columns = Screen::width;
    int rows = Screen::height;
    terminalSize(columns, rows);
    screenSetView(screen, columns, rows);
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
    char bytes[256];
    for (;;) {
        const long long left = deadline - terminalNowMs();
        std::size_t size = 0;
        const ReadResult result = terminalRead(bytes, sizeof bytes, size, left > 0 ? static_cast<int>(left) : 0);
        if (result == ReadResult::data) {
            events.clear();
            decodeInput(decoder, bytes, size, events);
            for (const InputEvent &event : events) {
                keyStateApply(keys, event);
            }
            continue; // more may be there at once
        }
        decodeIdle(decoder);
        if (result == ReadResult::closed || deadline - terminalNowMs() <= 0) {
            return;
        }
    }
}

} // namespace

// ---- console.h ----

void gotoxy(std::int32_t x, std::int32_t y) { screenMove(screen, x, y); }

void color(std::int16_t attribute) { screenColor(screen, attribute); }

char charAt(std::int16_t x, std::int16_t y) { return screenCell(screen, x, y).glyph; }

void putChar(char c) { screenPut(screen, c); }

void putText(std::string_view text) { screenPutText(screen, text); }

// ---- platform.h ----

void startConsole() {
    terminalOpen();
    glyphSet = terminalGlyphs();
    std::string bytes(colorsBack);
    terminalSetExitBytes(bytes);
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
    terminalWrite("Press any key to start the race . . .");
    terminalSetExitBytes("\x1b[m\r\n");
    terminalKeyMode();
    // One byte: the rest of a key that sends several (an arrow, say) reaches
    // the race's decoder, which makes nothing of it.
    char byte = 0;
    std::size_t size = 0;
    terminalRead(&byte, 1, size, -1);
    terminalWrite("\r\n");
}

void clearScreen() {
    if (!screenTaken) {
        screenTaken = true;
        terminalWrite(wrapOff);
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
    terminalRead(line, sizeof line, size, -1);
}
