// The drawing of a frame: what the screen buffer holds after drawFrame.
#include <gtest/gtest.h>

#include "case_name.h"

#include <array>
#include <random>
#include <sstream>
#include <string>

#include "console.h"
#include "race_test_support.h"
#include "scripted_platform.h"
#include "start_frame.h"

namespace {

// A cell of a picture of the board, as the screen buffer holds it.
Cell cellOf(char symbol) {
    const PictureCell cell = pictureCell(symbol);
    return {cell.glyph, cell.attribute};
}

// Compares the board rows with the art, naming every cell that differs.
void expectBoard(const Board &art) {
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Only the 20 by 20 board is compared; the status rows and the columns right of it
            // need their own checks. EXPECT carries on after a mismatch, so one run lists every
            // wrong cell.
            const Cell want = cellOf(art[static_cast<std::size_t>(y)][x]);
            const Cell got = screenCell(scripted::screen(), x, y);
            EXPECT_EQ(got.glyph, want.glyph) << "glyph at " << x << "," << y;
            EXPECT_EQ(got.attribute, want.attribute) << "colour at " << x << "," << y;
        }
    }
}

// The text of a status row, and the colour every one of its 20 cells has.
void expectStatus(int y, const std::string &text, std::int16_t attribute) {
    for (int x = 0; x < 20; ++x) {
        const Cell got = screenCell(scripted::screen(), x, y);
        // Past the end of the text a space is wanted, so the row must be blank up to column 19.
        // For "Hp:80%", six characters long, columns 6 to 19 must be spaces, in the same colour as
        // the text.
        const char want = x < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(x)] : ' ';
        EXPECT_EQ(got.glyph, want) << "row " << y << " column " << x;
        EXPECT_EQ(got.attribute, attribute) << "row " << y << " column " << x;
    }
}

class DrawFrame : public testing::Test {
  protected:
    // The scripted screen is shared by all tests in the program, so each test starts from a reset
    // one.
    void SetUp() override { scripted::reset(); }
};

TEST_F(DrawFrame, TheStartFrame) {
    drawFrame(RaceState{});
    expectBoard(startBoard);
    expectStatus(20, "Hp:100%", colors::lightGreen);
    expectStatus(21, "Fuel:200%", colors::yellow);
    expectStatus(22, "Score:0p", colors::normal);
    // Nothing else is drawn, the cursor waits right of the car's upper body
    // cell, and the colour is back to normal.
    for (int y = 0; y < Screen::height; ++y) {
        // Rows 0 to 22 are checked from column 20, since the board and the status text fill the
        // columns before it; lower rows are checked from column 0.
        for (int x = y < 23 ? 20 : 0; x < Screen::width; ++x) {
            EXPECT_EQ(screenCell(scripted::screen(), x, y), Cell{}) << x << "," << y;
        }
    }
    // The car's column is 10, so the cursor stands one further right. This holds only if the upper
    // body cell is drawn after the status rows.
    EXPECT_EQ(scripted::screen().cursorX, 11);
    EXPECT_EQ(scripted::screen().cursorY, 15);
    EXPECT_EQ(scripted::screen().attribute, colors::normal);
}

TEST_F(DrawFrame, OverlappingCarsShowThePlayersCarAndATakenCanBlanksTheDash) {
    // The car fills rows 8 and 9, the obstacle rows 9 and 10, so they share row 9, where R must
    // win. Row 12 lies within the dash of rows 11 to 13, and the taken can leaves a gap in it.
    drawFrame(RaceState{.carX = 10, .carY = 8, .obstacleX = 10, .obstacleY = 9, .canX = 10, .canY = 12, .canTaken = 1});
    expectBoard({
        "####################", "#         |        #", "#         |        #", "#         |        #",
        "#                  #", "#                  #", "#         |        #", "#         |        #",
        "#        :R:       #", "#        :R:       #", "#        :C:       #", "#         |        #",
        "#                  #", "#         |        #", "#                  #", "#                  #",
        "#         |        #", "#         |        #", "#         |        #", "####################",
    });
}

TEST_F(DrawFrame, TheDashesMoveWithThePhase) {
    // The car is moved to column 4 because at its start column, 10, it would hide the dash cells
    // of rows 15 and 16.
    drawFrame(RaceState{.carX = 4, .dashPhase = 3});
    // Phase 3: dashes in rows 3-5, 8-10, 13-15 and 18.
    const std::string column10 = "#  |||  |||  |||  |#";
    for (int y = 0; y < 20; ++y) {
        EXPECT_EQ(screenCell(scripted::screen(), 10, y), cellOf(column10[static_cast<std::size_t>(y)])) << "row " << y;
    }
}

// One frame and the single cell of it that is checked. Fields a case leaves out of its race keep
// their start values, so unless moved the car is at column 10, rows 15 and 16.
struct CellCase {
    const char *name;
    RaceState race;
    int x;
    int y;
    char expected; // in the art's symbols
};

class DrawnCell : public testing::TestWithParam<CellCase> {
  protected:
    void SetUp() override { scripted::reset(); }
};

TEST_P(DrawnCell, ShowsTheFirstRuleThatMatches) {
    const CellCase &c = GetParam();
    drawFrame(c.race);
    EXPECT_EQ(screenCell(scripted::screen(), c.x, c.y), cellOf(c.expected));
}

// Where two things claim a cell, the case settles which wins: border, car, obstacle, can, then
// dash. With obstacleX = 11 and obstacleY = 16 the obstacle's body falls on the car's right wheel
// at 10 + 1, and the wheel shows.
const CellCase cellCases[] = {
    {"a car wheel on the left border is hidden", RaceState{.carX = 1}, 0, 15, '#'},
    {"a car wheel on the right border is hidden", RaceState{.carX = 18}, 19, 16, '#'},
    {"the obstacle's lower body in row 19 is hidden", RaceState{.obstacleY = 18}, 2, 19, '#'},
    {"a can in row 19 is hidden", RaceState{.canX = 5, .canY = 19}, 5, 19, '#'},
    {"a can on the open road shows", RaceState{.canX = 5, .canY = 7}, 5, 7, 'F'},
    {"a taken can is road", RaceState{.canX = 5, .canY = 7, .canTaken = 1}, 5, 7, ' '},
    {"a can under the car's upper body cell is covered", RaceState{.canX = 10, .canY = 15}, 10, 15, 'R'},
    {"a can under a car wheel is covered", RaceState{.canX = 9, .canY = 16}, 9, 16, ':'},
    {"a can under the obstacle is covered", RaceState{.obstacleX = 5, .obstacleY = 6, .canX = 5, .canY = 7}, 5, 7, 'C'},
    {"a can on the centre line shows over the dash", RaceState{.canX = 10, .canY = 2}, 10, 2, 'F'},
    {"the car's wheel covers the obstacle", RaceState{.obstacleX = 11, .obstacleY = 16}, 11, 16, ':'},
    {"the obstacle's wheel covers the can", RaceState{.obstacleX = 5, .obstacleY = 6, .canX = 6, .canY = 6}, 6, 6, ':'},
};

INSTANTIATE_TEST_SUITE_P(Cells, DrawnCell, testing::ValuesIn(cellCases), caseName<CellCase>);

TEST_F(DrawFrame, AShorterValueLeavesNothingOfTheLongerOneBehind) {
    drawFrame(RaceState{});
    // There must be no reset between the two frames: the first leaves "Fuel:200%" in columns 0 to
    // 8, and "Fuel:9%" ends at column 6, so columns 7 and 8 have to be overwritten with spaces.
    drawFrame(RaceState{.health = 80, .fuelLevel = 9, .points = 7});
    expectStatus(20, "Hp:80%", colors::lightGreen);
    expectStatus(21, "Fuel:9%", colors::darkRed);
    expectStatus(22, "Score:7p", colors::normal);
}

TEST_F(DrawFrame, FuelTurnsDarkRedAt40) {
    // 41 and 40 are the values on either side of the colour change, so a limit off by one fails
    // here.
    drawFrame(RaceState{.fuelLevel = 41});
    expectStatus(21, "Fuel:41%", colors::yellow);
    drawFrame(RaceState{.fuelLevel = 40});
    expectStatus(21, "Fuel:40%", colors::darkRed);
}

TEST_F(DrawFrame, CharAtReadsBackWhatWasDrawn) {
    drawFrame(RaceState{});
    EXPECT_EQ(charAt(0, 0), glyphs::fullBlock);
    // This wheel is the obstacle's left one; the car is far below, at row 15.
    EXPECT_EQ(charAt(1, 2), glyphs::wheel);
    EXPECT_EQ(charAt(10, 1), glyphs::doubleVertical);
    EXPECT_EQ(charAt(0, 20), 'H');
    // Cells outside the console read as spaces.
    EXPECT_EQ(charAt(-1, 0), ' ');
    // Height and width are themselves one past the last row and column.
    EXPECT_EQ(charAt(0, Screen::height), ' ');
    EXPECT_EQ(charAt(Screen::width, 0), ' ');
}

} // namespace

namespace {

// The board's rules as a player reads them: each cell shows the first rule
// that matches it. The drawing paints a row at a time; whatever way it takes,
// it must come to this.
Cell firstRuleThatMatches(const RaceState &race, int x, int y) {
    // carY and obstacleY name the upper of the two rows a car fills.
    const bool carRows = y == race.carY || y == race.carY + 1;
    const bool obstacleRows = y == race.obstacleY || y == race.obstacleY + 1;
    const bool canCell = x == race.canX && y == race.canY;
    const int dashOffset = y - race.dashPhase;
    // The border comes first, so it hides whatever reaches it: a car at column 1 loses its left
    // wheel at column 0.
    if (x == 0 || x == 19 || y == 0 || y == 19) {
        return cellOf('#');
    }
    // Only the lower body cell is matched. The upper one shows even over the border, so the caller
    // has to test for it before asking here.
    if (x == race.carX && y == race.carY + 1) {
        return cellOf('R');
    }
    if ((x == race.carX - 1 || x == race.carX + 1) && carRows) {
        return cellOf(':');
    }
    if (x == race.obstacleX && obstacleRows) {
        return cellOf('C');
    }
    if ((x == race.obstacleX - 1 || x == race.obstacleX + 1) && obstacleRows) {
        return cellOf(':');
    }
    // This must stand before the dash rule, or a taken can on the centre line would show the dash
    // instead of a blank.
    if (canCell && race.canTaken == 1) {
        return cellOf(' ');
    }
    if (canCell) {
        return cellOf('F');
    }
    // Dashes repeat every five rows, three drawn and two empty: at phase 1, row 8 has offset 7,
    // and 7 % 5 = 2 draws it, while row 9 gives 3 and stays empty. The test for zero matters
    // because % keeps the sign: at phase 3, row 1 has offset -2, which would pass as a dash.
    if (x == race.dashColumn && dashOffset >= 0 && dashOffset <= 17 && dashOffset % 5 <= 2) {
        return cellOf('|');
    }
    return cellOf(' ');
}

TEST_F(DrawFrame, EveryCellShowsTheFirstRuleThatMatchesIt) {
    // The fixed seed makes a failing race come up again on the next run.
    std::mt19937 random(1);
    // Positions on the board, one cell around it, and far off it.
    std::uniform_int_distribution<int> position(-2, 21);
    std::uniform_int_distribution<int> phase(1, 3);
    std::uniform_int_distribution<int> coin(0, 1);
    for (int drawn = 0; drawn < 20'000; ++drawn) {
        // Braced initializers are evaluated from left to right, so the random numbers reach the
        // fields in a fixed order.
        RaceState race{.carX = position(random),
                       .carY = position(random),
                       .obstacleX = position(random),
                       .obstacleY = position(random),
                       .dashPhase = phase(random),
                       .canX = position(random),
                       .canY = position(random),
                       .canTaken = coin(random)};
        // Without a reset for each race, a cell the drawing skipped could still hold the right
        // content from the race before.
        scripted::reset();
        drawFrame(race);
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                // The upper body cell is painted last, over the board.
                const Cell want = x == race.carX && y == race.carY ? cellOf('R') : firstRuleThatMatches(race, x, y);
                const Cell got = screenCell(scripted::screen(), x, y);
                // A plain comparison keeps the eight million cell checks cheap; the message is
                // built only on a mismatch. FAIL then leaves the test, so just the first wrong
                // cell is reported, with the race that produced it.
                if (got != want) {
                    std::ostringstream state;
                    PrintTo(race, &state);
                    FAIL() << "cell " << x << "," << y << " of " << state.str() << " shows '" << got.glyph << "' in "
                           << got.attribute << ", the rules say '" << want.glyph << "' in " << want.attribute;
                }
            }
        }
    }
}

} // namespace
