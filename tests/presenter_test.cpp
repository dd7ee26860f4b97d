// The presenter: its bytes, applied to a real terminal emulator, must give
// exactly the screen the game drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "console.h"
#include "race_test_support.h"
#include "scripted_platform.h"
#include "vterm_screen.h"

namespace {

// The terminal colour each console colour of the game is shown in.
int terminalColor(std::int16_t attribute) {
    switch (attribute) {
    case 2:
        return 2; // green
    case 4:
        return 1; // red
    case 7:
        return defaultColor;
    case 10:
        return 10; // bright green
    case 11:
        return 14; // bright cyan
    case 12:
        return 9; // bright red
    case 14:
        return 11; // bright yellow
    default:
        return -3;
    }
}

// What a player sees in a cell for a glyph.
std::string shownAs(char glyph, GlyphSet glyphs) {
    const auto byte = static_cast<unsigned char>(glyph);
    if (glyphs == GlyphSet::utf8) {
        switch (byte) {
        case 0xDB:
            return "\u2588";
        case 0xB2:
            return "\u2593";
        case 0xBA:
            return "\u2551";
        }
    } else {
        switch (byte) {
        case 0xDB:
            return "#";
        case 0xB2:
            return "%";
        case 0xBA:
            return "|";
        }
    }
    return std::string(1, glyph);
}

// Every cell the terminal shows must be the buffer's, in its colour, and
// the cursor must stand where the game left it.
void expectShows(const Emulator &terminal, const Screen &screen, GlyphSet glyphs, const std::string &when) {
    const int columns = std::min(terminal.columns(), Screen::width);
    const int rows = std::min(terminal.rows(), Screen::height);
    int wrong = 0;
    for (int y = 0; y < rows && wrong < 5; ++y) {
        for (int x = 0; x < columns && wrong < 5; ++x) {
            const Cell cell = screenCell(screen, x, y);
            const bool same = terminal.text(x, y) == shownAs(cell.glyph, glyphs) &&
                              (cell.glyph == ' ' || terminal.foreground(x, y) == terminalColor(cell.attribute)) &&
                              terminal.defaultBackground(x, y);
            if (!same) {
                ADD_FAILURE() << when << ": cell " << x << "," << y << " shows '" << terminal.text(x, y)
                              << "' in colour " << terminal.foreground(x, y) << ", drawn '"
                              << shownAs(cell.glyph, glyphs) << "' in " << cell.attribute;
                wrong += 1;
            }
        }
    }
    EXPECT_EQ(terminal.cursorX(), std::clamp(screen.cursorX, 0, columns - 1)) << when;
    EXPECT_EQ(terminal.cursorY(), std::clamp(screen.cursorY, 0, rows - 1)) << when;
}

std::string present(Screen &screen, GlyphSet glyphs) {
    std::string bytes;
    screenPresent(screen, glyphs, bytes);
    return bytes;
}

class Presenter : public testing::Test {
  protected:
    void SetUp() override { scripted::reset(); }
    Screen &screen = scripted::screen();
};

struct ColorCase {
    std::int16_t attribute;
    int shown;
};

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
    for (const GlyphSet glyphs : {GlyphSet::utf8, GlyphSet::ascii}) {
        SCOPED_TRACE(glyphs == GlyphSet::utf8 ? "utf8" : "ascii");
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
        for (const GlyphSet glyphs : {GlyphSet::utf8, GlyphSet::ascii}) {
            const std::string_view bytes = glyphBytes(glyph, glyphs);
            ASSERT_FALSE(bytes.empty());
            for (const char c : bytes) {
                const auto b = static_cast<unsigned char>(c);
                EXPECT_TRUE(b >= 0x20 && b != 0x7F) << byte;
                if (glyphs == GlyphSet::ascii) {
                    EXPECT_LT(b, 0x80) << byte;
                }
            }
        }
    }
}

} // namespace
