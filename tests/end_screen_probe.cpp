// A program that takes the terminal as the game does, draws a frame of a
// race, and then shows the end screen just as the terminal stops taking
// output (flow control): the end screen waits to be written, and a key the
// player presses meanwhile must count for it.
#include <termios.h>
#include <unistd.h>

#include "console.h"
#include "platform.h"
#include "race.h"

int main() {
    startConsole(frameColumns, frameRows);
    pressAnyKey();
    beginPhase(GamePhase::race);
    clearScreen();
    const RaceState race;
    drawFrame(race);
    waitFor(0);
    beginPhase(GamePhase::endScreen);
    clearScreen();
    putText("GAME OVER !");
    ::tcflow(STDOUT_FILENO, TCOOFF);
    waitForLine();
    endConsole();
    return 0;
}
