// The rules of a frame and the drawing of a frame.
#include "race.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console.h"
#include "platform/platform.h"

namespace {

constexpr int frameWaitMs = 30;   // the pace of the race: drawing time plus this wait
constexpr int fuelCapacity = 200; // fuel never stays above this after a frame
constexpr int fuelPerCan = 25;
constexpr int damagePerHit = 20;
constexpr int lowFuel = 40;   // at or below this the fuel line turns dark red
constexpr int laneCount = 17; // a new pass picks its column as rand() % laneCount

// ---- the rules of one frame ----

// The column for a new pass of the fuel can or the obstacle car.
std::int32_t randomColumn() { return std::rand() % laneCount; }

// ---- drawing ----

// Writes one glyph in its own colour and returns to the normal colour.
void putColored(char glyph, std::int16_t attribute) {
    color(attribute);
    putChar(glyph);
    color(colors::normal);
}

// True where the centre line shows a dash: three rows of dash, two of road,
// shifted down by the phase.
bool isDash(const RaceState &race, int x, int y) {
    if (x != race.dashColumn) {
        return false;
    }
    const int offset = y - race.dashPhase;
    return offset >= 0 && offset <= 17 && offset % 5 <= 2;
}

// Paints cell (x, y) of the board by the first rule that matches it.
void drawCell(const RaceState &race, int x, int y) {
    const bool carRows = y == race.carY || y == race.carY + 1;
    const bool obstacleRows = y == race.obstacleY || y == race.obstacleY + 1;
    const bool canCell = x == race.canX && y == race.canY;

    if (x == 0 || x == boardSize - 1 || y == 0 || y == boardSize - 1) {
        putChar(glyphs::fullBlock); // border
    } else if (x == race.carX && y == race.carY + 1) {
        putColored(glyphs::fullBlock, colors::lightRed); // car, lower body cell
    } else if ((x == race.carX - 1 || x == race.carX + 1) && carRows) {
        putChar(glyphs::wheel);
    } else if (x == race.obstacleX && obstacleRows) {
        putColored(glyphs::fullBlock, colors::lightCyan);
    } else if ((x == race.obstacleX - 1 || x == race.obstacleX + 1) && obstacleRows) {
        putChar(glyphs::wheel);
    } else if (canCell && race.canTaken == 1) {
        putChar(glyphs::road); // a can already picked up
    } else if (canCell) {
        putColored(glyphs::darkShade, colors::yellow);
    } else if (isDash(race, x, y)) {
        putChar(glyphs::doubleVertical);
    } else {
        putChar(glyphs::road);
    }
}

// Writes a status line, blanked to the board's width so that a value that
// got shorter leaves nothing of the earlier, longer text behind.
template <typename... Args> void putStatus(const char *format, Args... args) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, format, args...);
    std::string_view text(line, static_cast<std::size_t>(length));
    putText(text);
    // The text may start with a newline, which does not take a column.
    const std::size_t shown = text.size() - (text.starts_with('\n') ? 1 : 0);
    for (std::size_t column = shown; column < boardSize; ++column) {
        putChar(' ');
    }
}

} // namespace

void advanceFrame(RaceState &race) {
    race.points += 1;
    race.fuelLevel -= 1;

    // The fuel can runs down the road; a new pass starts at the top.
    if (race.canY == boardSize - 1) {
        race.canY = 1;
        race.canX = randomColumn();
        race.canTaken = 0;
    } else {
        race.canY += 1;
    }
    if (race.canX == 0) {
        race.canX = 1;
    }
    // Pickup: the can's new cell against the car's upper body cell as drawn.
    // A can already taken still refuels a car that follows it down.
    if (race.carX == race.canX && race.carY == race.canY) {
        race.fuelLevel += fuelPerCan;
        race.canTaken = 1;
    }
    if (race.fuelLevel > fuelCapacity) {
        race.fuelLevel = fuelCapacity;
    }

    // Hit: the car's upper body cell against both body cells of the obstacle
    // car as drawn, before it moves on.
    if (race.carX == race.obstacleX && (race.carY == race.obstacleY || race.carY == race.obstacleY + 1)) {
        race.health -= damagePerHit;
    }

    race.dashPhase = race.dashPhase == 3 ? 1 : race.dashPhase + 1;

    if (race.obstacleY == boardSize - 2) {
        race.obstacleY = 2;
        race.obstacleX = randomColumn();
    } else {
        race.obstacleY += 1;
    }
    if (race.obstacleX == 0) {
        race.obstacleX = 2;
    }
    if (race.obstacleX == 1) {
        race.obstacleX = 2;
    }

    waitFor(frameWaitMs);

    // Push-back runs before steering, so a car held against an edge is drawn
    // one cell further out and comes back when the key is let go.
    if (race.carX == 1) {
        race.carX = 2;
    }
    if (race.carX == boardSize - 2) {
        race.carX = boardSize - 3;
    }
    if (race.carY == 1) {
        race.carY = 2;
    }
    if (race.carY == boardSize - 3) {
        race.carY = boardSize - 4;
    }

    if (keyPressed(ArrowKey::left)) {
        race.carX -= 1;
    }
    if (keyPressed(ArrowKey::right)) {
        race.carX += 1;
    }
    if (keyPressed(ArrowKey::up)) {
        race.carY -= 1;
    }
    if (keyPressed(ArrowKey::down)) {
        race.carY += 1;
    }
}

void drawFrame(const RaceState &race) {
    gotoxy(0, 0);
    for (int y = 0; y < boardSize; ++y) {
        for (int x = 0; x < boardSize; ++x) {
            gotoxy(x, y);
            drawCell(race, x, y);
        }
        putChar('\n');
    }

    color(colors::lightGreen);
    putStatus("Hp:%d%%", race.health);
    color(race.fuelLevel > lowFuel ? colors::yellow : colors::darkRed);
    putStatus("\nFuel:%d%%", race.fuelLevel);
    color(colors::normal);
    putStatus("\nScore:%dp", race.points);

    // The upper body cell last, over whatever the board put there.
    gotoxy(race.carX, race.carY);
    putColored(glyphs::fullBlock, colors::lightRed);
}
