// A frame on the screen, compared with the game's drawing of every state it
// could be: the rows of the obstacle car, the fuel can and the centre line
// follow from the score alone (the rules of advanceFrame, from the start
// values); the columns that chance gives, the car's place and the status
// values are read off the screen, or tried one after another where the
// screen hides them.
#include "whole_frame.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "console.h"
#include "race.h"
#include "scripted_platform.h"

namespace {

constexpr int statusRow = boardSize; // Hp, then Fuel, then Score

// The state of a race without keys after `points` frames: what chance and
// steering leave alone is that of every race.
const RaceState &stateAt(int points) {
    static std::vector<RaceState> states{RaceState{}};
    while (static_cast<int>(states.size()) <= points) {
        RaceState next = states.back();
        advanceFrame(next);
        states.push_back(next);
        scripted::reset(); // the advance's waits and key polls are not kept
    }
    return states[static_cast<std::size_t>(points)];
}

// The terminal colour (see Emulator::foreground) of a console attribute.
int terminalColor(std::int16_t attribute) {
    const int nibble = attribute & 0xF;
    if (nibble == colors::normal) {
        return defaultColor;
    }
    const int ansi = (nibble & 4 ? 1 : 0) | (nibble & 2) | (nibble & 1 ? 4 : 0);
    return ansi + (nibble & 8 ? 8 : 0);
}

// The colour of a cell read back without colours: it matches any.
constexpr int anyColor = -100;

bool sameColor(int shown, int drawn) { return shown == anyColor || shown == drawn; }

// The screen's cells of the board and status lines, read once.
struct Shown {
    std::vector<ShownCell> cells; // frameColumns x frameRows
    const ShownCell &at(int x, int y) const { return cells[static_cast<std::size_t>(y * frameColumns + x)]; }
};

// Whether drawFrame gives, for `race`, the cells of `shown`.
bool drawsAsShown(const RaceState &race, const Shown &shown, GlyphSet glyphs) {
    scripted::reset();
    drawFrame(race);
    const Screen &drawn = scripted::screen();
    const auto matches = [&](int x, int y) {
        const Cell cell = screenCell(drawn, x, y);
        const ShownCell &seen = shown.at(x, y);
        return glyphBytes(cell.glyph, glyphs) == seen.text && sameColor(seen.color, terminalColor(cell.attribute));
    };
    for (int y = 0; y < frameRows; ++y) {
        for (int x = 0; x < frameColumns; ++x) {
            if (!matches(x, y)) {
                return false;
            }
        }
    }
    return true;
}

// The columns of the board's cells that show `text` in `color`.
std::vector<int> columnsShowing(const Shown &shown, const std::string &text, int color) {
    std::vector<int> columns;
    for (int y = 1; y < boardSize - 1; ++y) {
        for (int x = 1; x < boardSize - 1; ++x) {
            const ShownCell &cell = shown.at(x, y);
            if (cell.text == text && sameColor(cell.color, color) &&
                std::find(columns.begin(), columns.end(), x) == columns.end()) {
                columns.push_back(x);
            }
        }
    }
    return columns;
}

} // namespace

RaceScreen raceScreen(const Emulator &screen, bool utf8, bool colours) {
    if (screen.columns() < frameColumns || screen.rows() < frameRows) {
        return RaceScreen::other;
    }
    std::vector<ShownCell> cells;
    for (int y = 0; y < frameRows; ++y) {
        for (int x = 0; x < frameColumns; ++x) {
            cells.push_back({screen.text(x, y), colours ? screen.foreground(x, y) : anyColor});
        }
    }
    return raceScreen(cells, utf8 ? GlyphSet::utf8 : GlyphSet::ascii, colours);
}

RaceScreen raceScreen(const std::vector<ShownCell> &cells, GlyphSet glyphs, bool colours) {
    if (cells.size() != static_cast<std::size_t>(frameColumns * frameRows)) {
        return RaceScreen::other;
    }
    const Shown shown{cells};
    // A status line's text: its cells, blanks at the end left out.
    const auto row = [&](int y) {
        std::string text;
        for (int x = 0; x < frameColumns; ++x) {
            text += shown.at(x, y).text;
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    RaceState race;
    if (std::sscanf(row(statusRow).c_str(), "Hp:%d%%", &race.health) != 1 ||
        std::sscanf(row(statusRow + 1).c_str(), "Fuel:%d%%", &race.fuelLevel) != 1 ||
        std::sscanf(row(statusRow + 2).c_str(), "Score:%dp", &race.points) != 1 || race.points < 0 ||
        race.points > 100'000) {
        return RaceScreen::other;
    }
    const RaceState &base = stateAt(race.points);
    race.obstacleY = base.obstacleY;
    race.dashPhase = base.dashPhase;
    race.canY = base.canY;

    // The player's car: both body cells light red, one above the other.
    // Without colours, any two blocks one above the other may be it.
    const std::string block(glyphBytes(glyphs::fullBlock, glyphs));
    std::vector<std::pair<int, int>> red;
    for (int y = 1; y < boardSize - 1; ++y) {
        for (int x = 1; x < boardSize - 1; ++x) {
            if (shown.at(x, y).text == block && sameColor(shown.at(x, y).color, terminalColor(colors::lightRed))) {
                red.emplace_back(x, y);
            }
        }
    }
    std::vector<std::pair<int, int>> cars;
    for (const auto &[x, y] : red) {
        if (std::find(red.begin(), red.end(), std::pair{x, y + 1}) != red.end()) {
            cars.emplace_back(x, y);
        }
    }
    if (cars.empty() || (colours && red.size() != 2)) {
        return RaceScreen::tornFrame;
    }

    // The obstacle car where it shows; anywhere it can be where the
    // player's car covers it (or, without colours, where no block shows
    // it).
    std::vector<int> obstacleColumns = columnsShowing(shown, block, terminalColor(colors::lightCyan));
    if (colours && obstacleColumns.size() > 1) {
        return RaceScreen::tornFrame;
    }
    if (obstacleColumns.empty() || !colours) {
        for (int x = 2; x <= 16; ++x) {
            if (std::find(obstacleColumns.begin(), obstacleColumns.end(), x) == obstacleColumns.end()) {
                obstacleColumns.push_back(x);
            }
        }
    }
    // The fuel can where it shows; otherwise picked up, or covered, in any
    // column it can have (off the board before its first pass ends).
    struct Can {
        int x;
        int taken;
    };
    std::vector<Can> cans;
    const std::vector<int> canColumns =
        columnsShowing(shown, std::string(glyphBytes(glyphs::darkShade, glyphs)), terminalColor(colors::yellow));
    if (canColumns.size() > 1) {
        return RaceScreen::tornFrame;
    }
    if (!canColumns.empty()) {
        cans.push_back({canColumns[0], 0});
    } else if (base.canX < 0) {
        cans.push_back({base.canX, 0});
    } else {
        for (int x = 1; x <= 16; ++x) {
            cans.push_back({x, 0});
            cans.push_back({x, 1});
        }
    }
    for (const auto &[carX, carY] : cars) {
        race.carX = carX;
        race.carY = carY;
        for (const int obstacleX : obstacleColumns) {
            for (const Can &can : cans) {
                race.obstacleX = obstacleX;
                race.canX = can.x;
                race.canTaken = can.taken;
                if (drawsAsShown(race, shown, glyphs)) {
                    return RaceScreen::wholeFrame;
                }
            }
        }
    }
    return RaceScreen::tornFrame;
}

bool wholeFrameAlone(const Emulator &screen, bool utf8, bool colours) {
    if (raceScreen(screen, utf8, colours) != RaceScreen::wholeFrame) {
        return false;
    }
    for (int y = 0; y < screen.rows(); ++y) {
        for (int x = y < frameRows ? frameColumns : 0; x < screen.columns(); ++x) {
            if (screen.text(x, y) != " ") {
                return false;
            }
        }
    }
    return true;
}
