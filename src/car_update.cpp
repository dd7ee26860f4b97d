// A car race on a 20 x 20 road: steer with the arrow keys, dodge the
// oncoming car, pick up fuel, last as many frames as you can.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "console.h"
#include "platform/platform.h"
#include "race.h"

int main() {
    // Seeded before the wait, so that how long the player waits changes nothing.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    RaceState race;

    if (!startConsole(frameColumns, frameRows)) {
        return 1;
    }
    pressAnyKey();
    clearScreen();

    while (race.health > 0 && race.fuelLevel > 0) {
        drawFrame(race);
        advanceFrame(race);
    }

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
