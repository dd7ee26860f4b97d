// Pictures of the board as the tests write them, one character a cell, and
// what a terminal shows for each of the game's glyphs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"

// A cell of a picture as the game draws it: '#' the border, a full block;
// 'R' the player's car and 'C' the obstacle car, full blocks in light red and
// light cyan; 'F' a fuel can, a yellow dark shade; '|' a centre-line dash, a
// double vertical line; any other character itself, in the normal colour
// (':' a wheel, ' ' the road).
struct PictureCell {
    char glyph;
    std::int16_t attribute;
};

inline PictureCell pictureCell(char symbol) {
    switch (symbol) {
    case '#':
        return {glyphs::fullBlock, colors::normal}; // border
    case 'R':
        return {glyphs::fullBlock, colors::lightRed}; // the player's car
    case 'C':
        return {glyphs::fullBlock, colors::lightCyan}; // the obstacle car
    case 'F':
        return {glyphs::darkShade, colors::yellow}; // fuel can
    case '|':
        return {glyphs::doubleVertical, colors::normal}; // centre line
    default:
        return {symbol, colors::normal}; // wheels, road
    }
}

// What a terminal shows for a glyph of the game that is not plain ASCII: the
// character in UTF-8 and in UTF-16 (the Windows console), and the ASCII
// stand-in where the terminal has no UTF-8.
struct ShownGlyph {
    char glyph;
    const char *utf8;
    wchar_t wide;
    char ascii;
};

inline constexpr ShownGlyph shownGlyphs[] = {
    {glyphs::fullBlock, "\u2588", L'\u2588', '#'},
    {glyphs::darkShade, "\u2593", L'\u2593', '%'},
    {glyphs::doubleVertical, "\u2551", L'\u2551', '|'},
};

// The text a terminal shows for `glyph`, in UTF-8 or in ASCII.
inline std::string glyphShown(char glyph, bool utf8) {
    for (const ShownGlyph &shown : shownGlyphs) {
        if (shown.glyph == glyph) {
            return utf8 ? std::string(shown.utf8) : std::string(1, shown.ascii);
        }
    }
    return std::string(1, glyph);
}

// The character the Windows console shows for `glyph`.
inline wchar_t glyphShownWide(char glyph) {
    for (const ShownGlyph &shown : shownGlyphs) {
        if (shown.glyph == glyph) {
            return shown.wide;
        }
    }
    return static_cast<wchar_t>(glyph);
}

// A row of a picture as a terminal shows it, in UTF-8 or in ASCII.
inline std::string shownRow(const char *art, bool utf8) {
    std::string out;
    for (const char *c = art; *c != '\0'; ++c) {
        out += glyphShown(pictureCell(*c).glyph, utf8);
    }
    return out;
}

// Draws the picture `rows` from the top-left corner through the console
// functions, each cell in its colour.
inline void drawPicture(const std::vector<std::string> &rows) {
    for (std::size_t y = 0; y < rows.size(); ++y) {
        gotoxy(0, static_cast<std::int32_t>(y));
        for (const char c : rows[y]) {
            const PictureCell cell = pictureCell(c);
            color(cell.attribute);
            putChar(cell.glyph);
        }
    }
}
