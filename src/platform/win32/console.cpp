// The console and the platform of the game on a Windows console: the
// console's own cursor, colours and cells, each call made at once.
//
// Every call asks for the standard output handle afresh, so the game draws
// on whatever standard output is now. Characters are written straight
// through, never held in a buffer, so each one is on the screen before the
// next cursor move or colour change.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "../../console.h"
#include "../platform.h"

namespace {

// The board's bytes are code page 437; the console gets them as UTF-16, so
// they show as the same characters whatever its output code page is.
constexpr UINT boardCodePage = 437;
constexpr WORD normalAttribute = static_cast<WORD>(colors::normal);

// What the player's console was before the game, to give back on every way
// out: the normal end, Ctrl-C, Ctrl-Break, the window closing.
struct Saved {
    bool attributeKnown = false;
    WORD attribute = normalAttribute;
    UINT codePage = 0; // 0: not changed
};
Saved saved;

enum class Phase { idle, prompt, race };
Phase phase = Phase::idle;
int cursorRow = 0; // the row the game's cursor is on, from the clearing on
int lowestRow = -1;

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

// Writes code page 437 bytes at the cursor. Where standard output is no
// console (a file, a pipe) the bytes themselves go there.
void writeBytes(const char *bytes, std::size_t size) {
    const HANDLE out = output();
    while (size > 0) {
        const int chunk = static_cast<int>(size < 256 ? size : 256);
        wchar_t wide[256];
        const int length = MultiByteToWideChar(boardCodePage, 0, bytes, chunk, wide, 256);
        DWORD written = 0;
        if (length <= 0 || !WriteConsoleW(out, wide, static_cast<DWORD>(length), &written, nullptr)) {
            WriteFile(out, bytes, static_cast<DWORD>(chunk), &written, nullptr);
        }
        bytes += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
}

void writeText(std::string_view text) {
    writeBytes(text.data(), text.size());
    if (phase == Phase::race) {
        for (const char c : text) {
            cursorRow += c == '\n' ? 1 : 0;
        }
        lowestRow = cursorRow > lowestRow ? cursorRow : lowestRow;
    }
}

void moveCursor(SHORT x, SHORT y) {
    SetConsoleCursorPosition(output(), COORD{x, y});
    if (phase == Phase::race) {
        cursorRow = y;
    }
}

// Gives the console back: the player's colours and code page, and the
// cursor on a fresh line under what the game left on the screen. Call with
// the console locked.
void giveBack() {
    if (phase == Phase::prompt) {
        writeText("\n");
    } else if (phase == Phase::race && lowestRow >= 0) {
        moveCursor(0, static_cast<SHORT>(lowestRow + 1));
    }
    phase = Phase::idle;
    if (saved.attributeKnown) {
        SetConsoleTextAttribute(output(), saved.attribute);
    }
    if (saved.codePage != 0) {
        SetConsoleOutputCP(saved.codePage);
    }
    saved = Saved{};
}

// Ctrl-C, Ctrl-Break, the window closing: the console goes back to the
// player, stays locked so that the game draws nothing more, and the system's
// own handling then ends the process.
BOOL WINAPI onConsoleEvent(DWORD) {
    AcquireSRWLockExclusive(&consoleLock);
    giveBack();
    return FALSE;
}

} // namespace

// ---- console.h ----

void gotoxy(std::int32_t x, std::int32_t y) {
    const Locked locked;
    moveCursor(static_cast<SHORT>(x), static_cast<SHORT>(y));
}

void color(std::int16_t attribute) {
    const Locked locked;
    SetConsoleTextAttribute(output(), static_cast<WORD>(attribute));
}

char charAt(std::int16_t x, std::int16_t y) {
    const Locked locked;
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

// A console's screen buffer holds the frame however small its window is (the
// window scrolls over it), so there is no size to wait for.
bool startConsole(int, int) {
    const Locked locked;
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
    return true;
}

void endConsole() {
    const Locked locked;
    giveBack();
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void pressAnyKey() {
    {
        const Locked locked;
        writeText("Press any key to start the race . . .");
        phase = Phase::prompt;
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
    writeText("\n");
    phase = Phase::idle;
}

void clearScreen() {
    const Locked locked;
    const HANDLE out = output();
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        DWORD done = 0;
        FillConsoleOutputCharacterW(out, L' ', cells, COORD{0, 0}, &done);
        FillConsoleOutputAttribute(out, normalAttribute, cells, COORD{0, 0}, &done);
    }
    phase = Phase::race;
    lowestRow = -1;
    moveCursor(0, 0);
}

void waitFor(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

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
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed during the race are not the answer to the end screen.
    FlushConsoleInputBuffer(in);
    // The whole line, so that none of it is left for the next program to read.
    char line[256];
    DWORD got = 0;
    while (ReadFile(in, line, sizeof line, &got, nullptr) && got > 0 && std::memchr(line, '\n', got) == nullptr) {
    }
    // What the player typed is on the screen too, and may have run past the
    // line: the fresh line goes under it. After Enter the cursor already
    // stands at the start of a fresh line; elsewhere its row is taken.
    const Locked locked;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (phase == Phase::race && GetConsoleScreenBufferInfo(output(), &info)) {
        const int typedRow = info.dwCursorPosition.X == 0 ? info.dwCursorPosition.Y - 1 : info.dwCursorPosition.Y;
        lowestRow = typedRow > lowestRow ? typedRow : lowestRow;
    }
}
