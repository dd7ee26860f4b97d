// What the terminal shows of the screen buffer, cell by cell: the glyph a
// player sees for each of the game's bytes and colours, and a comparison of
// a terminal emulator's screen with the buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_picture.h"
#include "screen.h"
#include "vterm_screen.h"

// The terminal colour each console colour of the game is shown in.
inline int terminalColor(std::int16_t attribute) {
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

// The glyphs of the Linux console with Debian's console fonts, which have the
// full block but neither the dark shade nor the double vertical line.
inline const GlyphSet consoleFontGlyphs = glyphSetWithout(glyphSetWithout(GlyphSet::utf8, '\xB2'), '\xBA');

// The three ways the board's glyphs are shown, and a name for each.
struct NamedGlyphs {
    GlyphSet glyphs;
    const char *name;
};
inline const NamedGlyphs everyGlyphSet[] = {
    {GlyphSet::utf8, "utf8"}, {GlyphSet::ascii, "ascii"}, {consoleFontGlyphs, "utf8 but for the shade and the line"}};

// What a player sees in a cell for a glyph.
inline std::string shownAs(char glyph, GlyphSet glyphs) {
    return glyphShown(glyph, glyphSetWithout(glyphs, glyph) != glyphs); // where the set shows it in UTF-8
}

// The first cells (at most `most`) where the terminal does not show the
// buffer's glyph in its colour (without `colours`, a terminal read back as
// text alone: its glyph), described; and the cursor, if it does not stand
// where the game left it. Empty when the terminal shows the buffer.
inline std::vector<std::string> cellsShownWrong(const Emulator &terminal, const Screen &screen, GlyphSet glyphs,
                                                int most = 5, bool colours = true) {
    const int columns = std::min(terminal.columns(), Screen::width);
    const int rows = std::min(terminal.rows(), Screen::height);
    std::vector<std::string> wrong;
    for (int y = 0; y < rows && static_cast<int>(wrong.size()) < most; ++y) {
        for (int x = 0; x < columns && static_cast<int>(wrong.size()) < most; ++x) {
            const Cell cell = screenCell(screen, x, y);
            const bool same =
                terminal.text(x, y) == shownAs(cell.glyph, glyphs) &&
                (!colours || cell.glyph == ' ' || terminal.foreground(x, y) == terminalColor(cell.attribute)) &&
                terminal.defaultBackground(x, y);
            if (!same) {
                wrong.push_back("cell " + std::to_string(x) + "," + std::to_string(y) + " shows '" +
                                terminal.text(x, y) + "' in colour " + std::to_string(terminal.foreground(x, y)) +
                                ", drawn '" + shownAs(cell.glyph, glyphs) + "' in " + std::to_string(cell.attribute));
            }
        }
    }
    const int x = std::clamp(screen.cursorX, 0, columns - 1);
    const int y = std::clamp(screen.cursorY, 0, rows - 1);
    if (terminal.cursorX() != x || terminal.cursorY() != y) {
        wrong.push_back("the cursor at " + std::to_string(terminal.cursorX()) + "," +
                        std::to_string(terminal.cursorY()) + ", the game's at " + std::to_string(x) + "," +
                        std::to_string(y));
    }
    return wrong;
}

// Every cell the terminal shows must be the buffer's, in its colour, and
// the cursor must stand where the game left it.
inline void expectShows(const Emulator &terminal, const Screen &screen, GlyphSet glyphs, const std::string &when) {
    for (const std::string &wrong : cellsShownWrong(terminal, screen, glyphs)) {
        ADD_FAILURE() << when << ": " << wrong;
    }
}
