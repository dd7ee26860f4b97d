// A program that takes the terminal as the game does, draws the first
// frames of a race (in which the road scrolls), then crashes in the way its
// argument names: the terminal tests check that the terminal survives it.
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "console.h"
#include "platform.h"
#include "race.h"

int main(int argc, char **argv) {
    const std::string_view how = argc > 1 ? argv[1] : "";
    startConsole(frameColumns, frameRows);
    pressAnyKey();
    beginPhase(GamePhase::race);
    clearScreen();
    RaceState race;
    for (int frame = 0; frame < 4; ++frame) {
        drawFrame(race);
        advanceFrame(race);
    }
    drawFrame(race);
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
