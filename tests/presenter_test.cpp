// The presenter: its bytes, applied to a real terminal emulator, must give
// exactly the screen the game drew.
#include <gtest/gtest.h>

#include <string>
#include <utility>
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
