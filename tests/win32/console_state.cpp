// Runs a program in this console after setting the console's output code
// page and text attribute, then writes on the console what the program left
// it at, and ends with the program's exit code:
//
//   console_state [--small SIZE FILE] [--when FILE SIZE]... CODEPAGE ATTRIBUTE PROGRAM [ARGUMENT...]
//
// prints "console after: code page 850, attribute 3, input 0, exit code 0",
// where the input is the number of key presses the program left in the
// console's input, which the next program (cmd's line editor) would read. Ctrl-C ends
// the program only; this one stays to tell.
//
// With --small the console is SIZE until FILE exists; then it is as large
// as it was again. Each --when, in the order given, waits for its FILE and
// then makes the console SIZE. A SIZE is COLUMNSxROWS, the window and the
// buffer; or COLUMNSxROWS/COLUMNSxROWS, the window and a larger buffer.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

BOOL WINAPI outlast(DWORD) { return TRUE; }

struct Size {
    COORD window{};
    COORD buffer{};
};

bool parseSize(const char *text, Size &size) {
    int columns = 0;
    int rows = 0;
    int bufferColumns = 0;
    int bufferRows = 0;
    const int parsed = std::sscanf(text, "%dx%d/%dx%d", &columns, &rows, &bufferColumns, &bufferRows);
    if (parsed != 2 && parsed != 4) {
        return false;
    }
    size.window = COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)};
    size.buffer = parsed == 4 ? COORD{static_cast<SHORT>(bufferColumns), static_cast<SHORT>(bufferRows)} : size.window;
    return true;
}

// Makes the console's window and buffer `size`; the window first where it
// shrinks, the buffer first where it grows.
void resize(HANDLE out, const Size &size) {
    const SMALL_RECT window{0, 0, static_cast<SHORT>(size.window.X - 1), static_cast<SHORT>(size.window.Y - 1)};
    SetConsoleWindowInfo(out, TRUE, &window);
    SetConsoleScreenBufferSize(out, size.buffer);
    SetConsoleWindowInfo(out, TRUE, &window);
}

struct Step {
    std::string file; // taken once this file exists
    Size size;        // the console's size from then on
};

// The key presses waiting in the console's input.
unsigned keysWaiting() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD waiting = 0;
    if (!GetNumberOfConsoleInputEvents(in, &waiting) || waiting == 0) {
        return 0;
    }
    std::vector<INPUT_RECORD> records(waiting);
    DWORD read = 0;
    if (!PeekConsoleInputW(in, records.data(), waiting, &read)) {
        return 0;
    }
    unsigned keys = 0;
    for (DWORD i = 0; i < read; ++i) {
        keys += records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown ? 1u : 0u;
    }
    return keys;
}

int usage() {
    std::fprintf(stderr, "usage: console_state [--small SIZE FILE] [--when FILE SIZE]... CODEPAGE ATTRIBUTE "
                         "PROGRAM [ARGUMENT...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    GetConsoleScreenBufferInfo(out, &before);
    std::vector<Step> steps;
    int next = 1;
    if (argc > next + 2 && std::strcmp(argv[next], "--small") == 0) {
        Size small;
        if (!parseSize(argv[next + 1], small)) {
            return usage();
        }
        resize(out, small);
        Step grow;
        grow.file = argv[next + 2];
        grow.size.buffer = before.dwSize;
        grow.size.window = COORD{static_cast<SHORT>(before.srWindow.Right - before.srWindow.Left + 1),
                                 static_cast<SHORT>(before.srWindow.Bottom - before.srWindow.Top + 1)};
        steps.push_back(grow);
        next += 3;
    }
    while (argc > next + 2 && std::strcmp(argv[next], "--when") == 0) {
        Step step;
        step.file = argv[next + 1];
        if (!parseSize(argv[next + 2], step.size)) {
            return usage();
        }
        steps.push_back(step);
        next += 3;
    }
    if (argc < next + 3) {
        return usage();
    }
    SetConsoleOutputCP(static_cast<UINT>(std::strtoul(argv[next], nullptr, 10)));
    SetConsoleTextAttribute(out, static_cast<WORD>(std::strtoul(argv[next + 1], nullptr, 10)));
    SetConsoleCtrlHandler(outlast, TRUE);

    std::string commandLine;
    for (int i = next + 2; i < argc; ++i) {
        commandLine += (i > next + 2 ? " \"" : "\"") + std::string(argv[i]) + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot run %s (%lu)\n", argv[next + 2], GetLastError());
        return 2;
    }
    for (const Step &step : steps) {
        while (GetFileAttributesA(step.file.c_str()) == INVALID_FILE_ATTRIBUTES &&
               WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
        }
        if (GetFileAttributesA(step.file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            break; // the program has ended first
        }
        resize(out, step.size);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    const UINT codePage = GetConsoleOutputCP();
    // One write, so that the line appears whole.
    char report[160];
    const int length =
        std::snprintf(report, sizeof report, "console after: code page %u, attribute %u, input %u, exit code %lu\n",
                      codePage, static_cast<unsigned>(info.wAttributes), keysWaiting(), exitCode);
    DWORD written = 0;
    WriteFile(out, report, static_cast<DWORD>(length), &written, nullptr);
    return static_cast<int>(exitCode);
}
