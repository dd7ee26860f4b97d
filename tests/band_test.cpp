// The bands of rows the presenter moves on the terminal (band.h): a band
// moved by a scrolling region or by deleted and inserted lines, applied to a
// real terminal emulator, must give exactly the screen the game drew, and
// rows move only where that is cheaper than sending their cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "board_picture.h"
#include "case_name.h"
#include "console.h"
#include "presenter_fixture.h"
#include "race_test_support.h"
#include "scripted_platform.h"
#include "shown_cells.h"
#include "vterm_screen.h"

namespace {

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

// `rows` with rows top to bottom moved by `shift` rows (down where
// positive, up where negative), each row that comes in made of `incoming`.
std::vector<std::string> moved(std::vector<std::string> rows, int top, int bottom, int shift,
                               const std::string &incoming) {
    const auto at = [](int y) { return static_cast<std::size_t>(y); };
    for (int count = 0; count < std::abs(shift); ++count) {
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
    // Frames the terminal was not sent, as over a slow link, and the one
    // sent after them: the road moved by as many rows.
    {"the road three rows down at once", board, moved(board, 1, 18, 3, roadRow), true},
    {"the road five rows up at once", board, moved(board, 1, 18, -5, roadRow), true},
    {"the road four rows down under a car that stays", withCar(board, 6, 14),
     withCar(moved(board, 1, 18, 4, "#    C    |        #"), 6, 14), true},
    {"a band in the middle two rows down, the rest in place", board, moved(board, 5, 12, 2, roadRow), true},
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
                // A row at a time, as from frame to frame, or several at once.
                const int count = below(4) == 0 ? 2 + below(10) : 1;
                rows = moved(rows, top, bottom, below(2) == 0 ? count : -count, incoming);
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

} // namespace
