// A car race on a 20 x 20 road: steer with the arrow keys, dodge the
// oncoming car, pick up fuel, last as many frames as you can.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console.h"
#include "platform.h"
#include "race.h"

namespace {

// Answers --help or --version, whichever comes first, on standard output,
// and says whether it did; the terminal is not touched. The game has no
// options, so every other argument is ignored.
bool answeredCommandLine(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs("car_update: a car race on a 20 x 20 road in the terminal.\n"
                       "Dodge the oncoming car (it costs 20 health) and drive into the fuel cans\n"
                       "(25 fuel each); the race ends when health or fuel runs out, and the score\n"
                       "is the number of frames you lasted.\n",
                       stdout);
            std::fputs(platformHelp.keys, stdout);
            std::fputs("Usage: car_update [--help | --version] (other arguments are ignored)\n", stdout);
            std::fputs(platformHelp.more, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("car_update " CAR_UPDATE_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}

// Whether what was written on standard output got there; if not, says why
// in one line on standard error, as other commands do.
bool outputWritten() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return true;
    }
    std::fprintf(stderr, "car_update: write error: %s\n", std::strerror(errno));
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (answeredCommandLine(argc, argv)) {
        return outputWritten() ? 0 : 1;
    }
    // Seeded before the wait, so that how long the player waits changes nothing.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    RaceState race;

    if (!startConsole(frameColumns, frameRows)) {
        return 1;
    }
    pressAnyKey();
    beginPhase(GamePhase::race);
    clearScreen();

    while (race.health > 0 && race.fuelLevel > 0) {
        drawFrame(race);
        advanceFrame(race);
    }

    beginPhase(GamePhase::endScreen);
    clearScreen();
    putText("GAME OVER !");
    color(colors::darkGreen);
    char score[32];
    std::snprintf(score, sizeof score, "\n\nScore:%dp", race.points);
    putText(score);
    waitForLine();
    endConsole();
    return 0;
}
