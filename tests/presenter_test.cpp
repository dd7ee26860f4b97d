// The presenter: its bytes, applied to a real terminal emulator, must give
// exactly the screen the game drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "board_picture.h"
#include "case_name.h"
#include "console.h"
#include "race_test_support.h"
#include "scripted_platform.h"
#include "shown_cells.h"
#include "vterm_screen.h"

namespace {

std::string present(Screen &screen, GlyphSet glyphs) {
    std::string bytes;
    screenPresent(screen, glyphs, bytes);
    return bytes;
}

// The tests draw into the scripted platform's screen, as the game and
// drawPicture do through the console functions.
class Presenter : public testing::Test {
  protected:
    void SetUp() override { scripted::reset(); }
    Screen &screen = scripted::screen();
};

struct ColorCase {
    std::int16_t attribute;
    int shown;
};

// Covers the tests' terminal itself: a character split across two writes,
// as a pty read can split one, shows as that character, where libvterm
// alone shows two replacement characters and moves the rest of the row.
TEST(Emulator, ACharacterSplitAcrossWritesShowsWhole) {
    Emulator terminal(20, 2);
    terminal.feed("ab\xe2\x96");
    terminal.feed("\x88"
                  "c\xe2");
    terminal.feed("\x95\x91");
    EXPECT_EQ(terminal.row(0), "ab\u2588c\u2551");
}

TEST_F(Presenter, EachColourOfTheGameShowsAsItsTerminalColour) {
    const ColorCase cases[] = {{2, 2}, {4, 1}, {7, defaultColor}, {10, 10}, {11, 14}, {12, 9}, {14, 11}};
    Emulator terminal(80, 25);
    int x = 0;
    for (const ColorCase &c : cases) {
        // Each colour after each other one, so every change of colour is sent.
        for (const ColorCase &before : cases) {
            screenMove(screen, x, 0);
            screenColor(screen, before.attribute);
            screenPut(screen, 'a');
            screenColor(screen, c.attribute);
            screenPut(screen, 'b');
            terminal.feed(present(screen, GlyphSet::utf8));
            EXPECT_EQ(terminal.foreground(x + 1, 0), c.shown) << c.attribute << " after " << before.attribute;
            x = (x + 2) % 78;
        }
    }
    EXPECT_EQ(terminalColor(7), defaultColor);
}

TEST_F(Presenter, EveryFrameOfARaceShowsExactly) {
    for (const auto &[glyphs, name] : everyGlyphSet) {
        SCOPED_TRACE(name);
        scripted::reset();
        std::srand(7);
        // Exactly the board's size: the bottom-right cell of the terminal is
        // written in every frame.
        Emulator terminal(20, 23);
        screenSetView(screen, 20, 23);
        screenClear(screen);
        RaceState race;
        scripted::holdKeys({.left = true, .up = true});
        for (int frame = 0; race.health > 0 && race.fuelLevel > 0; ++frame) {
            if (frame == 20) {
                scripted::holdKeys({.right = true, .down = true});
            }
            drawFrame(race);
            const std::string bytes = present(screen, glyphs);
            if (glyphs == GlyphSet::ascii) {
                for (const char c : bytes) {
                    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "frame " << frame;
                }
            }
            terminal.feed(bytes);
            expectShows(terminal, screen, glyphs, "frame " + std::to_string(frame));
            advanceFrame(race);
        }
    }
}

TEST_F(Presenter, AResizeRepaintsWhatTheTerminalCanShow) {
    Emulator terminal(80, 25);
    screenClear(screen);
    RaceState race;
    drawFrame(race);
    terminal.feed(present(screen, GlyphSet::utf8));

    struct Size {
        int columns;
        int rows;
        const char *when;
    };
    // Too small for the board, what does not fit is left out and nothing
    // wraps onto the next row; grown back, all of it shows again.
    for (const Size size : {Size{12, 10, "shrunk"}, Size{80, 25, "grown back"}}) {
        terminal.resize(size.columns, size.rows);
        screenSetView(screen, size.columns, size.rows);
        advanceFrame(race);
        drawFrame(race);
        terminal.feed(present(screen, GlyphSet::utf8));
        expectShows(terminal, screen, GlyphSet::utf8, size.when);
    }
}

// Text written where it does not all fit in the buffer: what falls outside
// is dropped, the rest lands where it belongs, and the terminal shows it.
struct RunCase {
    const char *name;
    int x;
    int y;
    std::string_view text;
    std::vector<std::pair<int, std::string>> rows; // row, its text as shown
};

class TextRun : public testing::TestWithParam<RunCase> {
  protected:
    void SetUp() override { scripted::reset(); }
};

TEST_P(TextRun, KeepsWhatFitsAndShowsIt) {
    const RunCase &c = GetParam();
    Screen &screen = scripted::screen();
    Emulator terminal(80, 25);
    screenClear(screen);
    screenMove(screen, 10, 12);
    screenPutText(screen, "before");
    terminal.feed(present(screen, GlyphSet::ascii));

    screenMove(screen, c.x, c.y);
    screenColor(screen, colors::yellow);
    screenPutText(screen, c.text);
    terminal.feed(present(screen, GlyphSet::ascii));
    expectShows(terminal, screen, GlyphSet::ascii, c.name);
    bool beforeCovered = false;
    for (const auto &[row, text] : c.rows) {
        EXPECT_EQ(terminal.row(row), text) << "row " << row;
        beforeCovered = beforeCovered || row == 12;
    }
    if (!beforeCovered) {
        EXPECT_EQ(terminal.row(12), "          before");
    }
}

const RunCase runCases[] = {
    {"a run from left of the buffer", -2, 3, "abcd", {{3, "cd"}}},
    {"a run past the right edge", 77, 4, "abcdef", {{4, std::string(77, ' ') + "abc"}, {5, ""}}},
    {"a run far left of the buffer", -32768, 5, "abc", {{5, ""}}},
    {"a newline goes on at the start of the next row", 5, 6, "ab\ncd", {{6, "     ab"}, {7, "cd"}}},
    {"a row above the buffer is dropped", 0, -1, "ab\ncd", {{0, "cd"}}},
    {"a row below the buffer is dropped", 3, 24, "x\ny", {{24, "   x"}}},
    {"a run over text already there", 12, 12, "xyz", {{12, "          bexyze"}}},
};

INSTANTIATE_TEST_SUITE_P(Runs, TextRun, testing::ValuesIn(runCases), caseName<RunCase>);

// ---- rows that move ----

// The control sequences in `bytes`: each as its final byte, with a CSI's
// parameters before it ("2;19r", "M" for DL) or ESC's second byte after an
// "ESC" ("ESC M" for reverse index).
std::vector<std::string> sequences(const std::string &bytes) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at + 1 < bytes.size(); ++at) {
        if (bytes[at] != '\x1b') {
            continue;
        }
        if (bytes[at + 1] != '[') {
            found.push_back(std::string("ESC ") + bytes[at + 1]);
            continue;
        }
        std::size_t end = at + 2;
        while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) {
            ++end;
        }
        found.push_back(bytes.substr(at + 2, end + 1 - (at + 2)));
        at = end;
    }
    return found;
}

// Whether the bytes move rows on the terminal: reverse index, index, or
// deleting or inserting lines.
bool movesRows(const std::string &bytes) {
    for (const std::string &sequence : sequences(bytes)) {
        if (sequence == "ESC M" || sequence == "ESC D" ||
            (!sequence.starts_with("ESC") && (sequence.back() == 'L' || sequence.back() == 'M'))) {
            return true;
        }
    }
    return false;
}

// The scrolling regions the bytes set: bottom rows, counted from 1 (0: the
// whole screen again).
std::vector<int> regionBottoms(const std::string &bytes) {
    std::vector<int> bottoms;
    for (const std::string &sequence : sequences(bytes)) {
        if (sequence.back() == 'r' && !sequence.starts_with("ESC")) {
            const std::size_t semicolon = sequence.find(';');
            bottoms.push_back(semicolon == std::string::npos ? 0 : std::stoi(sequence.substr(semicolon + 1)));
        }
    }
    return bottoms;
}

// A road of `count` rows between borders, every row told from the others by
// what lies on it, and a status line under it.
std::vector<std::string> road(int count) {
    std::vector<std::string> rows;
    rows.push_back(std::string(20, '#'));
    for (int y = 1; y + 1 < count; ++y) {
        std::string row = "#" + std::string(18, ' ') + "#";
        row[static_cast<std::size_t>(1 + (y * 7) % 17)] = static_cast<char>('a' + y % 26);
        row[static_cast<std::size_t>(1 + (y * 3) % 17)] = y % 3 == 0 ? 'C' : '|';
        rows.push_back(row);
    }
    rows.push_back(std::string(20, '#'));
    rows.push_back("Score:1p");
    return rows;
}

// `rows` with rows top to bottom moved by `shift` (1 down, -1 up), the row
// that comes in made of `incoming`.
std::vector<std::string> moved(std::vector<std::string> rows, int top, int bottom, int shift,
                               const std::string &incoming) {
    const auto at = [](int y) { return static_cast<std::size_t>(y); };
    if (shift > 0) {
        for (int y = bottom; y > top; --y) {
            rows[at(y)] = rows[at(y - 1)];
        }
        rows[at(top)] = incoming;
    } else {
        for (int y = top; y < bottom; ++y) {
            rows[at(y)] = rows[at(y + 1)];
        }
        rows[at(bottom)] = incoming;
    }
    return rows;
}

// Puts the car ('R' body, ':' wheels) at column x of rows y and y + 1.
std::vector<std::string> withCar(std::vector<std::string> rows, int x, int y) {
    for (int row = y; row <= y + 1; ++row) {
        std::string &text = rows[static_cast<std::size_t>(row)];
        text.replace(static_cast<std::size_t>(x - 1), 3, ":R:");
    }
    return rows;
}

const std::string roadRow = "#" + std::string(18, ' ') + "#";

struct MoveCase {
    const char *name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool rowsMove; // the cheapest way moves rows on the terminal
};

class RowsThatMove : public testing::TestWithParam<MoveCase> {
  protected:
    void SetUp() override { scripted::reset(); }
};

// Covers: rows moved on the terminal come out where the game drew them, and
// what the move brought in or left behind is sent; rows move only where
// that costs fewer bytes than sending their cells.
TEST_P(RowsThatMove, ShowExactlyWhatTheGameDrew) {
    const MoveCase &c = GetParam();
    for (const auto &[glyphs, name] : everyGlyphSet) {
        SCOPED_TRACE(name);
        scripted::reset();
        Screen &screen = scripted::screen();
        Emulator terminal(80, 24);
        screenSetView(screen, 80, 24);
        screenClear(screen);
        drawPicture(c.before);
        terminal.feed(present(screen, glyphs));
        expectShows(terminal, screen, glyphs, "before");
        // Twice: the second time with the region the first one may have set.
        for (int time = 0; time < 2; ++time) {
            drawPicture(time == 0 ? c.after : c.before);
            const std::string bytes = present(screen, glyphs);
            terminal.feed(bytes);
            expectShows(terminal, screen, glyphs, time == 0 ? "after" : "back again");
            if (time == 0) {
                EXPECT_EQ(movesRows(bytes), c.rowsMove);
            }
        }
        // Rows moved the other way, back where they were, cost as much.
        drawPicture(c.after);
        terminal.feed(present(screen, glyphs));
        expectShows(terminal, screen, glyphs, "after again");
    }
}

const std::vector<std::string> board = road(20);
// One glyph between borders that stay: moving its rows would blank the
// borders of the row brought in.
const std::vector<std::string> loneGlyph = [] {
    std::vector<std::string> rows = road(6);
    for (std::size_t y = 1; y < 5; ++y) {
        rows[y] = roadRow;
    }
    rows[2][5] = 'x';
    return rows;
}();

const MoveCase moveCases[] = {
    {"the road one row down", board, moved(board, 1, 18, 1, roadRow), true},
    {"the road one row up", board, moved(board, 1, 18, -1, roadRow), true},
    {"the road down with something new at its top", board, moved(board, 1, 18, 1, "#    C    |        #"), true},
    {"a band in the middle down, the rest in place", board, moved(board, 5, 12, 1, roadRow), true},
    {"the road down under a car that stays", withCar(board, 6, 14), withCar(moved(board, 1, 18, 1, roadRow), 6, 14),
     true},
    {"the board and the status line down from the top row", board, moved(board, 0, 20, 1, std::string(20, ' ')), true},
    {"a lone glyph a row lower does not pay", loneGlyph, moved(loneGlyph, 2, 3, 1, roadRow), false},
};

INSTANTIATE_TEST_SUITE_P(Moves, RowsThatMove, testing::ValuesIn(moveCases), caseName<MoveCase>);

// A fresh 80 x 24 terminal shown the board, then the board with its road a
// row lower, which the presenter sends as a move in the road's region; the
// rows now drawn.
std::vector<std::string> boardWithItsRoadMoved(Emulator &terminal) {
    scripted::reset();
    Screen &screen = scripted::screen();
    screenSetView(screen, 80, 24);
    screenClear(screen);
    std::vector<std::string> rows = board;
    drawPicture(rows);
    terminal.feed(present(screen, GlyphSet::utf8));
    rows = moved(rows, 1, 18, 1, roadRow);
    drawPicture(rows);
    const std::string bytes = present(screen, GlyphSet::utf8);
    terminal.feed(bytes);
    EXPECT_EQ(regionBottoms(bytes), std::vector<int>{19}) << "the road's region, set while it all showed";
    EXPECT_TRUE(screenRegionSet(screen));
    return rows;
}

// Covers: in a terminal too small for the board, only rows it shows move,
// and the region set before the shrink is not trusted.
TEST_F(Presenter, ATerminalSmallerThanTheRegionMovesOnlyWhatItShows) {
    struct Size {
        int columns;
        int rows;
    };
    for (const Size size : {Size{80, 12}, Size{12, 24}, Size{12, 9}}) {
        SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
        Emulator terminal(80, 24);
        std::vector<std::string> rows = boardWithItsRoadMoved(terminal);

        terminal.resize(size.columns, size.rows);
        screenSetView(screen, size.columns, size.rows);
        for (int frame = 0; frame < 6; ++frame) {
            rows = moved(rows, 1, 18, 1, frame % 2 == 0 ? roadRow : "#  a      |        #");
            drawPicture(rows);
            const std::string shrunk = present(screen, GlyphSet::utf8);
            terminal.feed(shrunk);
            expectShows(terminal, screen, GlyphSet::utf8, "frame " + std::to_string(frame));
            for (const int bottom : regionBottoms(shrunk)) {
                EXPECT_LE(bottom, size.rows) << "a region beyond the terminal's last row";
            }
        }
    }
}

// Covers: after a resize or a resumption the presenter trusts no region: its
// repaint resets it, and the next move sets it again.
TEST_F(Presenter, AfterAResizeOrAResumptionTheRegionIsSetAnew) {
    struct Lost {
        const char *how;
        std::string exitBytes; // what the terminal got meanwhile
        bool resized;
    };
    for (const Lost &lost : {Lost{"suspended and resumed",
                                  "\x1b[m\x1b"
                                  "7\x1b[r\x1b"
                                  "8\r\n",
                                  false},
                             Lost{"resized", "", true}, Lost{"written over by another program", "\x1b[5;9r", false}}) {
        SCOPED_TRACE(lost.how);
        Emulator terminal(80, 24);
        std::vector<std::string> rows = boardWithItsRoadMoved(terminal);

        terminal.feed(lost.exitBytes);
        if (lost.resized) {
            terminal.resize(70, 24);
            screenSetView(screen, 70, 24);
        } else {
            screenForgetTerminal(screen);
        }
        drawPicture(rows);
        const std::string repaint = present(screen, GlyphSet::utf8);
        terminal.feed(repaint);
        expectShows(terminal, screen, GlyphSet::utf8, "repainted");
        EXPECT_EQ(regionBottoms(repaint), std::vector<int>{0}) << "the repaint resets the region";
        EXPECT_FALSE(screenRegionSet(screen));

        rows = moved(rows, 1, 18, 1, roadRow);
        drawPicture(rows);
        const std::string next = present(screen, GlyphSet::utf8);
        terminal.feed(next);
        expectShows(terminal, screen, GlyphSet::utf8, "moved again");
        EXPECT_EQ(regionBottoms(next), std::vector<int>{19}) << "the region set again";
        EXPECT_TRUE(screenRegionSet(screen));
    }
}

// Covers: whatever moves, and however the terminal changes, every frame's
// bytes give exactly the buffer: bands up and down of any size, new rows,
// changed cells, the cursor anywhere, resizes, the terminal forgotten.
TEST_F(Presenter, RandomFramesShowExactly) {
    std::mt19937 random(2026);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (const auto &[glyphs, name] : everyGlyphSet) {
        SCOPED_TRACE(name);
        scripted::reset();
        int columns = 80;
        int rowsShown = 24;
        Emulator terminal(columns, rowsShown);
        screenSetView(screen, columns, rowsShown);
        screenClear(screen);
        std::vector<std::string> rows = road(20);
        rows.resize(25, "");
        for (std::string &row : rows) {
            row.resize(30, ' ');
        }
        const std::string glyphsDrawn = "#RC|: abc";
        int moves = 0;
        for (int frame = 0; frame < 400; ++frame) {
            const int kind = below(10);
            if (kind < 6) {
                const int top = below(24);
                const int bottom = std::min(24, top + 1 + below(24));
                std::string incoming(30, ' ');
                for (char &c : incoming) {
                    c = below(4) == 0 ? glyphsDrawn[static_cast<std::size_t>(below(9))] : ' ';
                }
                rows = moved(rows, top, bottom, below(2) == 0 ? 1 : -1, incoming);
            }
            for (int changes = below(kind < 6 ? 3 : 12); changes > 0; --changes) {
                rows[static_cast<std::size_t>(below(25))][static_cast<std::size_t>(below(30))] =
                    glyphsDrawn[static_cast<std::size_t>(below(9))];
            }
            if (kind == 9 && below(3) == 0) {
                screenForgetTerminal(screen);
                terminal.feed("\x1b"
                              "7\x1b[r\x1b"
                              "8");
            } else if (kind == 9 && below(2) == 0) {
                columns = 10 + below(71);
                rowsShown = 5 + below(20);
                terminal.resize(columns, rowsShown);
                screenSetView(screen, columns, rowsShown);
            }
            drawPicture(rows);
            screenMove(screen, below(90) - 5, below(30) - 2);
            const std::string bytes = present(screen, glyphs);
            moves += movesRows(bytes) ? 1 : 0;
            terminal.feed(bytes);
            expectShows(terminal, screen, glyphs, "frame " + std::to_string(frame));
            if (HasFailure()) {
                return;
            }
        }
        EXPECT_GT(moves, 50) << "too few frames moved rows to test much";
    }
}

TEST_F(Presenter, SendsNothingWhenNothingChanged) {
    screenClear(screen);
    drawFrame(RaceState{});
    EXPECT_FALSE(present(screen, GlyphSet::utf8).empty());
    drawFrame(RaceState{});
    EXPECT_EQ(present(screen, GlyphSet::utf8), "");
}

TEST_F(Presenter, ClearingBlanksTheTerminal) {
    Emulator terminal(80, 25);
    terminal.feed("left over from the shell\r\n$ ");
    screenClear(screen);
    terminal.feed(present(screen, GlyphSet::utf8));
    for (int y = 0; y < 25; ++y) {
        EXPECT_EQ(terminal.row(y), "") << "row " << y;
    }
    EXPECT_EQ(terminal.cursorX(), 0);
    EXPECT_EQ(terminal.cursorY(), 0);
}

TEST_F(Presenter, ControlAndNonAsciiBytesNeverReachTheTerminalRaw) {
    for (int byte = 0; byte < 256; ++byte) {
        const char glyph = static_cast<char>(byte);
        if (glyph == '\n') {
            continue;
        }
        for (const auto &[glyphs, name] : everyGlyphSet) {
            const std::string_view bytes = glyphBytes(glyph, glyphs);
            ASSERT_FALSE(bytes.empty());
            for (const char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                EXPECT_TRUE(b >= 0x20 && b != 0x7F) << byte << ' ' << name;
                if (glyphs == GlyphSet::ascii) {
                    EXPECT_LT(b, 0x80) << byte;
                }
            }
        }
    }
}

// A Linux console's font map, and the glyphs the board is drawn with there.
struct FontCase {
    const char *name;
    std::vector<FontMapEntry> map;
    GlyphSet glyphs;
};

class ConsoleFont : public testing::TestWithParam<FontCase> {};

TEST_P(ConsoleFont, DrawsTheBoardWithTheGlyphsItHas) {
    const FontCase &c = GetParam();
    const GlyphSet glyphs = glyphsOfFont(GlyphSet::utf8, c.map.data(), c.map.size());
    for (const char glyph : {glyphs::fullBlock, glyphs::darkShade, glyphs::doubleVertical}) {
        EXPECT_EQ(glyphBytes(glyph, glyphs), glyphBytes(glyph, c.glyphs)) << "glyph " << (glyph & 0xFF);
    }
    // Where the locale has no UTF-8, no font brings it back.
    EXPECT_EQ(glyphsOfFont(GlyphSet::ascii, c.map.data(), c.map.size()), GlyphSet::ascii);
}

// The entries for the board's glyphs, their neighbours and the replacement
// glyph, as the kernel gives them.
const FontCase fontCases[] = {
    // The kernel's own map, for the VGA text font and its built-in ones.
    {"the kernel's code page 437 font",
     {{0x0023, 0x23},
      {0x0025, 0x25},
      {0x007C, 0x7C},
      {0x00A6, 0x7C},
      {0x2502, 0xB3},
      {0x2551, 0xBA},
      {0x2588, 0xDB},
      {0x2593, 0xB2},
      {0x25A0, 0xFE},
      {0xFFFD, 0xFE}},
     GlyphSet::utf8},
    // Lat15-Fixed16, Debian's default, and every console-setup font:
    // no dark shade, and the double line on the glyph of the single one
    // with the heavy and dashed ones.
    {"Debian's console fonts",
     {{0x0023, 35},  {0x0025, 37},  {0x007C, 124}, {0x2502, 179}, {0x2503, 179}, {0x2506, 179},
      {0x2507, 179}, {0x250A, 179}, {0x250B, 179}, {0x254E, 179}, {0x254F, 179}, {0x2551, 179},
      {0x2575, 179}, {0x2577, 179}, {0x2579, 179}, {0x257B, 179}, {0x257D, 179}, {0x257F, 179},
      {0x2588, 219}, {0x2591, 176}, {0x2592, 177}, {0x25C8, 4},   {0x2666, 4},   {0xFFFD, 4}},
     consoleFontGlyphs},
    {"no font map at all", {}, GlyphSet::ascii},
    {"the double line on the glyph of the ASCII bar",
     {{0x007C, 124}, {0x2551, 124}, {0x2588, 219}, {0x2593, 178}},
     glyphSetWithout(GlyphSet::utf8, glyphs::doubleVertical)},
    {"the dark shade on the glyph of the medium one",
     {{0x2551, 186}, {0x2588, 219}, {0x2592, 177}, {0x2593, 177}},
     glyphSetWithout(GlyphSet::utf8, glyphs::darkShade)},
    // A character of another kind drawn with the block's glyph takes
    // nothing from the block.
    {"the full block lent to the black rectangle",
     {{0x2551, 186}, {0x2588, 219}, {0x25AE, 219}, {0x2593, 178}},
     GlyphSet::utf8},
};

INSTANTIATE_TEST_SUITE_P(Fonts, ConsoleFont, testing::ValuesIn(fontCases), caseName<FontCase>);

} // namespace
