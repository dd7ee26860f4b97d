// Runs a program in this console after setting the console's output code
// page and text attribute, then writes on the console what the program left
// them at, and ends with the program's exit code:
//
//   console_state [--small COLUMNSxROWS FILE] CODEPAGE ATTRIBUTE PROGRAM [ARGUMENT...]
//
// prints "console after: code page 850, attribute 3, exit code 0". Ctrl-C
// ends the program only; this one stays to tell. With --small the console
// is COLUMNS x ROWS cells, window and buffer, until FILE exists; then it is
// as large as it was again.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

BOOL WINAPI outlast(DWORD) { return TRUE; }

// Makes the console's window and buffer `size`; the window first where it
// shrinks, the buffer first where it grows.
void resize(HANDLE out, COORD size) {
    const SMALL_RECT window{0, 0, static_cast<SHORT>(size.X - 1), static_cast<SHORT>(size.Y - 1)};
    SetConsoleWindowInfo(out, TRUE, &window);
    SetConsoleScreenBufferSize(out, size);
    SetConsoleWindowInfo(out, TRUE, &window);
}

} // namespace

int main(int argc, char **argv) {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO before{};
    GetConsoleScreenBufferInfo(out, &before);
    const char *growWhen = nullptr;
    if (argc > 3 && std::strcmp(argv[1], "--small") == 0) {
        int columns = 0;
        int rows = 0;
        if (std::sscanf(argv[2], "%dx%d", &columns, &rows) != 2) {
            std::fprintf(stderr, "console_state: --small takes COLUMNSxROWS\n");
            return 2;
        }
        resize(out, COORD{static_cast<SHORT>(columns), static_cast<SHORT>(rows)});
        growWhen = argv[3];
        argc -= 3;
        argv += 3;
    }
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: console_state [--small COLUMNSxROWS FILE] CODEPAGE ATTRIBUTE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    SetConsoleOutputCP(static_cast<UINT>(std::strtoul(argv[1], nullptr, 10)));
    SetConsoleTextAttribute(out, static_cast<WORD>(std::strtoul(argv[2], nullptr, 10)));
    SetConsoleCtrlHandler(outlast, TRUE);

    std::string commandLine;
    for (int i = 3; i < argc; ++i) {
        commandLine += (i > 3 ? " \"" : "\"") + std::string(argv[i]) + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "cannot run %s (%lu)\n", argv[3], GetLastError());
        return 2;
    }
    if (growWhen != nullptr) {
        while (WaitForSingleObject(process.hProcess, 20) == WAIT_TIMEOUT) {
            if (GetFileAttributesA(growWhen) != INVALID_FILE_ATTRIBUTES) {
                resize(out, before.dwSize);
                break;
            }
        }
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);

    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(out, &info);
    const UINT codePage = GetConsoleOutputCP();
    // One write, so that the line appears whole.
    char report[128];
    const int length =
        std::snprintf(report, sizeof report, "console after: code page %u, attribute %u, exit code %lu\n", codePage,
                      static_cast<unsigned>(info.wAttributes), exitCode);
    DWORD written = 0;
    WriteFile(out, report, static_cast<DWORD>(length), &written, nullptr);
    return static_cast<int>(exitCode);
}
