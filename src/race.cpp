// The rules of a frame and the drawing of a frame.
#include "race.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console.h"
#include "platform.h"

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
bool isDashRow(const RaceState &race, int y) {
    const int offset = y - race.dashPhase;
    return offset >= 0 && offset <= 17 && offset % 5 <= 2;
}

// One row of the board: its glyphs, then the newline that ends the row. The
// border, wheels, dashes and road have no colour of their own and are written
// in the colour in effect; the cells in `colored` have the colour in `colors`.
struct BoardRow {
    std::array<char, boardSize + 1> glyphs;
    std::array<std::int16_t, boardSize> colors{};
    std::uint32_t colored = 0; // bit x: cell x has a colour of its own

    BoardRow() {
        glyphs.fill(glyphs::road);
        glyphs.back() = '\n';
    }

    // Paints cell x, if the row has it, without a colour of its own.
    void paint(int x, char glyph) {
        if (x >= 0 && x < boardSize) {
            glyphs[static_cast<std::size_t>(x)] = glyph;
            colored &= ~(1u << x);
        }
    }

    // Paints cell x, if the row has it, in a colour of its own.
    void paint(int x, char glyph, std::int16_t attribute) {
        if (x >= 0 && x < boardSize) {
            glyphs[static_cast<std::size_t>(x)] = glyph;
            colors[static_cast<std::size_t>(x)] = attribute;
            colored |= 1u << x;
        }
    }
};
static_assert(boardSize <= 32, "a row's coloured cells are the bits of 32");

// Row y of the board. A cell shows the first of these rules that matches it:
// border; lower body cell of the player's car; wheels of the player's car;
// body of the obstacle car; its wheels; a fuel can already picked up (road);
// the fuel can; centre line; road. The rules are painted from the last to the
// first, each over what the later ones painted, so the first that matches is
// what the cell keeps.
BoardRow boardRow(const RaceState &race, int y) {
    BoardRow row;
    if (isDashRow(race, y)) {
        row.paint(race.dashColumn, glyphs::doubleVertical);
    }
    if (y == race.canY) {
        if (race.canTaken == 1) {
            row.paint(race.canX, glyphs::road);
        } else {
            row.paint(race.canX, glyphs::darkShade, colors::yellow);
        }
    }
    if (y == race.obstacleY || y == race.obstacleY + 1) {
        row.paint(race.obstacleX - 1, glyphs::wheel);
        row.paint(race.obstacleX + 1, glyphs::wheel);
        row.paint(race.obstacleX, glyphs::fullBlock, colors::lightCyan);
    }
    if (y == race.carY || y == race.carY + 1) {
        row.paint(race.carX - 1, glyphs::wheel);
        row.paint(race.carX + 1, glyphs::wheel);
    }
    if (y == race.carY + 1) {
        row.paint(race.carX, glyphs::fullBlock, colors::lightRed);
    }
    if (y == 0 || y == boardSize - 1) {
        for (int x = 0; x < boardSize; ++x) {
            row.paint(x, glyphs::fullBlock);
        }
    } else {
        row.paint(0, glyphs::fullBlock);
        row.paint(boardSize - 1, glyphs::fullBlock);
    }
    return row;
}

// Writes a row of the board and its newline from the cursor on: the cells
// without a colour of their own a run at a time, in the colour in effect,
// and each coloured one in its colour.
void putRow(const BoardRow &row) {
    const std::string_view glyphs(row.glyphs.data(), row.glyphs.size());
    std::size_t x = 0;
    for (std::uint32_t left = row.colored; left != 0; left &= left - 1) {
        const auto coloredX = static_cast<std::size_t>(std::countr_zero(left));
        if (coloredX > x) {
            putText(glyphs.substr(x, coloredX - x));
        }
        putColored(glyphs[coloredX], row.colors[coloredX]);
        x = coloredX + 1;
    }
    putText(glyphs.substr(x));
}

// Writes a status line: its label, the value and its unit, blanked to the
// board's width so that a value that got shorter leaves nothing of the
// earlier, longer text behind. The label may start with a newline, which
// does not take a column.
void putStatus(std::string_view label, std::int32_t value, char unit) {
    std::array<char, 2 * boardSize> line;
    line.fill(' ');
    char *end = std::copy(label.begin(), label.end(), line.data());
    end = std::to_chars(end, line.data() + line.size() - 1, value).ptr;
    *end++ = unit;
    const std::size_t newline = label.starts_with('\n') ? 1 : 0;
    const auto length = std::max(static_cast<std::size_t>(end - line.data()), std::size_t{boardSize} + newline);
    putText(std::string_view(line.data(), length));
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
        putRow(boardRow(race, y));
    }

    color(colors::lightGreen);
    putStatus("Hp:", race.health, '%');
    color(race.fuelLevel > lowFuel ? colors::yellow : colors::darkRed);
    putStatus("\nFuel:", race.fuelLevel, '%');
    color(colors::normal);
    putStatus("\nScore:", race.points, 'p');

    // The upper body cell last, over whatever the board put there.
    gotoxy(race.carX, race.carY);
    putColored(glyphs::fullBlock, colors::lightRed);
}
