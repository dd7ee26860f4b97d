// A program that takes the terminal as the game does, draws the start frame,
// then crashes in the way its argument names: the terminal tests check that
// the terminal survives it.
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "console.h"
#include "platform/platform.h"
#include "race.h"

int main(int argc, char **argv) {
    const std::string_view how = argc > 1 ? argv[1] : "";
    startConsole(frameColumns, frameRows);
    pressAnyKey();
    clearScreen();
    drawFrame(RaceState{});
    waitFor(0);
    if (how == "throw") {
        throw std::runtime_error("an exception nobody catches");
    }
    if (how == "abort") {
        std::abort();
    }
    if (how == "fault") {
        std::raise(SIGSEGV);
    }
    endConsole();
    return 0;
}
