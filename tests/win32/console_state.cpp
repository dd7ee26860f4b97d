// Runs a program in this console after setting the console's output code
// page and text attribute, then writes on the console what the program left
// them at, and ends with the program's exit code:
//
//   console_state CODEPAGE ATTRIBUTE PROGRAM [ARGUMENT...]
//
// prints "console after: code page 850, attribute 3, exit code 0". Ctrl-C
// ends the program only; this one stays to tell.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

BOOL WINAPI outlast(DWORD) { return TRUE; }

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_state CODEPAGE ATTRIBUTE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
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
