// The console and the platform of the game on a Windows console. While the
// race runs the game draws into cells kept of its part of the screen buffer
// (cells.h), and every wait shows them: the cells that changed in one call,
// then the cursor and the colour. Before the race, and where standard output
// is no console, each call is made at once, characters straight through.
//
// Every call asks for the standard output handle afresh, so the game draws
// on whatever standard output is now.
#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../board_glyphs.h"
#include "../../console.h"
#include "../../platform.h"
#include "../../texts.h"
#include "cells.h"

namespace {

// The board's bytes are code page 437; the console gets them as UTF-16, so
// they show as the same characters whatever its output code page is.
constexpr UINT boardCodePage = 437;
constexpr WORD normalAttribute = static_cast<WORD>(colors::normal);

// What the player's console was before the game, to give back on every way
// out: the normal end, Ctrl-C, Ctrl-Break, the window closing.
struct Saved {
    bool attributeKnown = false;
    WORD attribute = normalAttribute; // the player's colours, which the clearings keep too
    UINT codePage = 0;                // 0: not changed
    bool timerAsked = false;          // the system timer's finer resolution, asked for the game's life
};
Saved saved;

// The system timer's resolution the frame's wait needs: Sleep wakes on the
// timer's ticks, by default every 15.6 ms on Windows 10 and later unless the
// process asks for finer ones, which would make a 30 ms wait last up to
// 47 ms.
constexpr UINT timerMilliseconds = 1;

// The game's phase (platform.h), and how the console is drawn on meanwhile:
// straight through, with the prompt's line on the screen, or into the race's
// cells from the race's first clearing on (the end screen is drawn so too).
GamePhase gamePhase = GamePhase::prompt;
enum class Drawing { straight, promptLine, cells };
Drawing drawing = Drawing::straight;
int cursorRow = 0; // the row the game's cursor is on, from the clearing on
int lowestRow = -1;
int neededColumns = 0;
int neededRows = 0;

// The race's cells, from the clearing on, while standard output is a
// console; and the last standard output found to be none, so that it is not
// asked again at every call.
KeptCells kept;
HANDLE notConsole = nullptr;

// Ctrl-C and the closing of the window arrive on a thread of their own: the
// console is used by one thread at a time, and once given back stays so.
SRWLOCK consoleLock = SRWLOCK_INIT;

class Locked {
  public:
    Locked() { AcquireSRWLockExclusive(&consoleLock); }
    ~Locked() { ReleaseSRWLockExclusive(&consoleLock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

HANDLE output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

// ---- straight to the console ----

// Writes the game's bytes at the cursor, each as the character it stands for
// (board_glyphs.h). Where standard output is no console (a file, a pipe) the
// bytes themselves go there.
void writeBytes(const char *bytes, std::size_t size) {
    const HANDLE out = output();
    while (size > 0) {
        const std::size_t chunk = size < 256 ? size : 256;
        wchar_t wide[256];
        for (std::size_t i = 0; i < chunk; ++i) {
            wide[i] = static_cast<wchar_t>(characterOf(bytes[i]));
        }
        DWORD written = 0;
        if (!WriteConsoleW(out, wide, static_cast<DWORD>(chunk), &written, nullptr)) {
            WriteFile(out, bytes, static_cast<DWORD>(chunk), &written, nullptr);
        }
        bytes += chunk;
        size -= chunk;
    }
}

void writeStraight(std::string_view text) {
    writeBytes(text.data(), text.size());
    if (drawing == Drawing::cells) {
        for (const char c : text) {
            cursorRow += c == '\n' ? 1 : 0;
        }
        lowestRow = cursorRow > lowestRow ? cursorRow : lowestRow;
    }
}

void moveCursor(SHORT x, SHORT y) {
    SetConsoleCursorPosition(output(), COORD{x, y});
    if (drawing == Drawing::cells) {
        cursorRow = y;
    }
}

// ---- the race's cells ----

// The cells of standard output, read from the console first where they are
// not known; nullptr before the race, and where standard output is no
// console.
KeptCells *raceCells() {
    if (drawing != Drawing::cells) {
        return nullptr;
    }
    const HANDLE out = output();
    if (out != kept.console) {
        // Standard output is another now: what was drawn goes where it was
        // drawn for.
        cellsShow(kept);
        kept.known = false;
        kept.console = out;
    }
    if (!kept.known && (out == notConsole || !cellsRead(kept, out))) {
        notConsole = out;
        return nullptr;
    }
    return &kept;
}

// Shows what the game drew, if it drew into the cells; a `wholeFrame` is a
// frame of the race, which draws everything it shows.
void showCells(bool wholeFrame = false) {
    if (drawing == Drawing::cells) {
        cellsShow(kept, wholeFrame);
    }
}

// Writes `text` into the cells where they can follow it, and the rest
// straight to the console once the cells are shown: the console then
// holds what the cells do not know, and they are read again before the
// next drawing.
void writeText(std::string_view text) {
    if (KeptCells *cells = raceCells(); cells != nullptr) {
        const std::size_t drawn = cellsWrite(*cells, text);
        cursorRow = cells->cursor.Y;
        lowestRow = cursorRow > lowestRow ? cursorRow : lowestRow;
        if (drawn == text.size()) {
            return;
        }
        cellsShow(*cells);
        cells->known = false;
        text.remove_prefix(drawn);
    }
    writeStraight(text);
}

// Gives the console back: the player's colours and code page, the cursor
// on a fresh line under what the game left on the screen, and the timer's
// resolution; with `dropKeys`, the keys typed for the game too, which the
// next program (cmd's line editor) would otherwise read. Call with the
// console locked.
void giveBack(bool dropKeys) {
    if (dropKeys) {
        FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    }
    showCells();
    kept.known = false;
    if (drawing == Drawing::promptLine) {
        writeStraight("\n");
    } else if (drawing == Drawing::cells && lowestRow >= 0) {
        moveCursor(0, static_cast<SHORT>(lowestRow + 1));
    }
    drawing = Drawing::straight;
    if (saved.attributeKnown) {
        SetConsoleTextAttribute(output(), saved.attribute);
    }
    if (saved.codePage != 0) {
        SetConsoleOutputCP(saved.codePage);
    }
    if (saved.timerAsked) {
        timeEndPeriod(timerMilliseconds);
    }
    saved = Saved{};
}

// Ctrl-C, Ctrl-Break, the window closing: the console goes back to the
// player, without the race's keys, stays locked so that the game draws
// nothing more, and the system's own handling then ends the process.
BOOL WINAPI onConsoleEvent(DWORD) {
    AcquireSRWLockExclusive(&consoleLock);
    giveBack(true);
    return FALSE;
}

// ---- the start ----

// Standard output is closed: there is no handle, or one that takes no
// write at all (a write of nothing fails on nothing else).
bool outputClosed() {
    const HANDLE out = output();
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
        return true;
    }
    DWORD written = 0;
    return !WriteFile(out, "", 0, &written, nullptr) && GetLastError() == ERROR_INVALID_HANDLE;
}

// The console window's size in cells; false where standard output is no
// console.
bool windowSize(int &columns, int &rows) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output(), &info)) {
        return false;
    }
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return true;
}

bool tooSmall(int &columns, int &rows) {
    return windowSize(columns, rows) && (columns < neededColumns || rows < neededRows);
}

// Blanks the rows of the window and puts the cursor at its top-left corner.
// The window as it is, or nothing where standard output is no console.
SMALL_RECT blankWindow() {
    const HANDLE out = output();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) {
        return SMALL_RECT{0, 0, -1, -1};
    }
    const COORD from{0, info.srWindow.Top};
    const DWORD cells =
        static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.srWindow.Bottom - info.srWindow.Top + 1);
    DWORD done = 0;
    FillConsoleOutputCharacterW(out, L' ', cells, from, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, cells, from, &done);
    moveCursor(info.srWindow.Left, info.srWindow.Top);
    return info.srWindow;
}

// The words of `text` in lines of at most `width` characters, broken
// between words; a word longer than that is cut.
std::vector<std::string> linesOf(const std::string &text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        for (; line.size() > width; line.erase(0, width)) {
            lines.push_back(line.substr(0, width));
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// Shows `text` alone in the middle of the window: centred, in lines that
// the window shows whole. Its buffer may be wider than the window, and a
// line that ran on past the window's edge would make the console scroll
// the window to follow the cursor, away from the line's start. The last
// column stays free so that the cursor, after the text, is in the window.
void showInWindow(const std::string &text) {
    const SMALL_RECT window = blankWindow();
    const int columns = window.Right - window.Left + 1;
    const int rows = window.Bottom - window.Top + 1;
    if (columns < 1 || rows < 1) {
        writeStraight(text); // no console: the text as it is
        return;
    }
    std::vector<std::string> lines = linesOf(text, static_cast<std::size_t>(columns > 1 ? columns - 1 : 1));
    lines.resize(std::min(lines.size(), static_cast<std::size_t>(rows)));
    const int top = window.Top + (rows - static_cast<int>(lines.size())) / 2;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int left = window.Left + (columns - static_cast<int>(lines[i].size())) / 2;
        moveCursor(static_cast<SHORT>(left), static_cast<SHORT>(top + static_cast<int>(i)));
        writeStraight(lines[i]);
    }
}

// Reads away what has been typed: keys of no use. Asking for input also
// keeps Wine's console in a terminal from echoing what is typed.
void discardInput(HANDLE in) {
    INPUT_RECORD records[16];
    DWORD waiting = 0;
    DWORD read = 0;
    while (WaitForSingleObject(in, 0) == WAIT_OBJECT_0 && GetNumberOfConsoleInputEvents(in, &waiting) && waiting > 0 &&
           ReadConsoleInputW(in, records, 16, &read) && read > 0) {
    }
}

// A console window too small for the race gets a message saying so, and
// the game waits until it is large enough (Ctrl-C still ends it). Keys
// pressed meanwhile are of no use and are thrown away.
void waitForRoom() {
    int columns = 0;
    int rows = 0;
    {
        const Locked locked;
        if (!tooSmall(columns, rows)) {
            return;
        }
        drawing = Drawing::promptLine; // a way out leaves the line behind on its own row
    }
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    const bool keyboard = GetConsoleMode(in, &mode) != 0; // not a file or a pipe, which are always ready
    std::string shown;
    for (;;) {
        if (keyboard) {
            discardInput(in);
        }
        {
            const Locked locked;
            if (!tooSmall(columns, rows)) {
                blankWindow();
                drawing = Drawing::straight;
                return;
            }
            const std::string message = tooSmallText(neededColumns, neededRows, columns, rows, "console");
            if (message != shown) {
                showInWindow(message);
                shown = message;
            }
        }
        // A resized window sends no word to a program that reads no input:
        // its size is looked at again ten times a second, or as soon as a
        // key comes.
        if (keyboard) {
            WaitForSingleObject(in, 100);
        } else {
            Sleep(100);
        }
    }
}

} // namespace

// ---- console.h ----

void gotoxy(std::int32_t x, std::int32_t y) {
    const Locked locked;
    const auto column = static_cast<SHORT>(x);
    const auto row = static_cast<SHORT>(y);
    if (KeptCells *cells = raceCells(); cells != nullptr) {
        cellsMove(*cells, column, row);
        cursorRow = cells->cursor.Y;
    } else {
        moveCursor(column, row);
    }
}

void color(std::int16_t attribute) {
    const Locked locked;
    if (KeptCells *cells = raceCells(); cells != nullptr) {
        cells->attribute = static_cast<WORD>(attribute);
    } else {
        SetConsoleTextAttribute(output(), static_cast<WORD>(attribute));
    }
}

char charAt(std::int16_t x, std::int16_t y) {
    const Locked locked;
    showCells(); // the byte shown is the byte drawn
    const HANDLE out = output();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) {
        const DWORD error = GetLastError();
        char message[64];
        const int length =
            std::snprintf(message, sizeof message, "GetConsoleScreenBufferInfo (%d)\n", static_cast<int>(error));
        writeText(std::string_view(message, static_cast<std::size_t>(length)));
    }
    // In the console's output code page: 437 while the game runs.
    char shown = ' ';
    DWORD read = 0;
    if (!ReadConsoleOutputCharacterA(out, &shown, 1, COORD{x, y}, &read) || read != 1) {
        return ' ';
    }
    return shown;
}

void putChar(char c) {
    const Locked locked;
    writeText(std::string_view(&c, 1));
}

void putText(std::string_view text) {
    const Locked locked;
    writeText(text);
}

// ---- platform.h ----

// A console's window may be smaller than the race: the game waits for it to
// grow before the prompt (pressAnyKey).
bool startConsole(int columns, int rows) {
    const Locked locked;
    neededColumns = columns;
    neededRows = rows;
    if (outputClosed()) {
        std::fputs("car_update: standard output is closed; there is nothing to show the race on\n", stderr);
        return false;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(output(), &info)) {
        saved.attributeKnown = true;
        saved.attribute = info.wAttributes;
    }
    // Code page 437 while the game runs, so that a cell read back gives the
    // board's own byte.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != boardCodePage && SetConsoleOutputCP(boardCodePage)) {
        saved.codePage = codePage;
    }
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    saved.timerAsked = timeBeginPeriod(timerMilliseconds) == TIMERR_NOERROR;
    return true;
}

// What was typed after the end screen's Enter is the next program's, as it
// would be after any command.
void endConsole() {
    const Locked locked;
    giveBack(false);
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void pressAnyKey() {
    waitForRoom();
    {
        const Locked locked;
        writeStraight(promptText);
        drawing = Drawing::promptLine;
    }
    // One key going down. Keys let go (the Enter that started the game) and
    // a modifier alone do not count.
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    INPUT_RECORD record;
    DWORD count = 0;
    while (ReadConsoleInputW(in, &record, 1, &count) && count == 1) {
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) {
            continue;
        }
        const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
        if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU) {
            break;
        }
    }
    const Locked locked;
    writeStraight("\n");
    drawing = Drawing::straight;
}

void beginPhase(GamePhase next) {
    if (next == GamePhase::endScreen && gamePhase == GamePhase::race) {
        // Keys pressed during the race are not the answer to the end screen;
        // thrown away before it shows, so that a key typed as it appears
        // counts.
        FlushConsoleInputBuffer(GetStdHandle(STD_INPUT_HANDLE));
    }
    const Locked locked;
    gamePhase = next;
}

// The whole buffer is blanked at once, in the player's colours as cls
// would; from the race on, its cells start from it.
void clearScreen() {
    const Locked locked;
    const HANDLE out = output();
    // The colour the game last set, which the clearing does not change.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool console = GetConsoleScreenBufferInfo(out, &info) != 0;
    const WORD attribute = drawing == Drawing::cells && kept.known ? kept.attribute : info.wAttributes;
    const WORD players = saved.attributeKnown ? saved.attribute : normalAttribute;
    if (console) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        DWORD done = 0;
        FillConsoleOutputCharacterW(out, L' ', cells, COORD{0, 0}, &done);
        FillConsoleOutputAttribute(out, players, cells, COORD{0, 0}, &done);
    }
    drawing = Drawing::cells;
    lowestRow = -1;
    moveCursor(0, 0);
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = players;
    if (console && cellsCleared(kept, out, info, attribute, blank)) {
        notConsole = nullptr;
    } else {
        kept.known = false;
        kept.console = out;
        notConsole = out;
    }
}

void waitFor(int milliseconds) {
    {
        const Locked locked;
        showCells(true);
    }
    Sleep(static_cast<DWORD>(milliseconds));
}

bool keyPressed(ArrowKey key) {
    int code = VK_LEFT;
    switch (key) {
    case ArrowKey::left:
        code = VK_LEFT;
        break;
    case ArrowKey::right:
        code = VK_RIGHT;
        break;
    case ArrowKey::up:
        code = VK_UP;
        break;
    case ArrowKey::down:
        code = VK_DOWN;
        break;
    }
    // Held now, or pressed since the last ask: any answer but 0.
    return GetAsyncKeyState(code) != 0;
}

void waitForLine() {
    // What was typed for the race is gone already (see beginPhase).
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    {
        const Locked locked;
        showCells();
    }
    // The whole line, so that none of it is left for the next program to read.
    char line[256];
    DWORD got = 0;
    while (ReadFile(in, line, sizeof line, &got, nullptr) && got > 0 && std::memchr(line, '\n', got) == nullptr) {
    }
    // What the player typed is on the screen too, and may have run past the
    // line: the fresh line goes under it. After Enter the cursor already
    // stands at the start of a fresh line; elsewhere its row is taken. The
    // cells no longer know what the console shows.
    const Locked locked;
    kept.known = false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (drawing == Drawing::cells && GetConsoleScreenBufferInfo(output(), &info)) {
        const int typedRow = info.dwCursorPosition.X == 0 ? info.dwCursorPosition.Y - 1 : info.dwCursorPosition.Y;
        lowestRow = typedRow > lowestRow ? typedRow : lowestRow;
    }
}
