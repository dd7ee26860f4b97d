// The screen buffer behind the console functions, and the presenter that
// brings a terminal from what it shows to what the game drew.
//
// The buffer is the game's console: a fixed grid of cells that the game writes
// into and reads back. The terminal shows its top-left part, as much as fits.
// The presenter keeps what the terminal shows (front) beside what the game
// drew (back) and sends only the differences, as VT/ANSI sequences.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "../../board_glyphs.h"

struct Cell {
    constexpr Cell(char glyph_ = ' ', std::int16_t attribute_ = 7) : glyph(glyph_), attribute(attribute_) {}
    char glyph;             // a code page 437 byte
    char unused = 0;        // so that every byte of a cell means something, and rows compare as bytes
    std::int16_t attribute; // a console attribute
    // Compared as the word they make, in one go.
    friend constexpr bool operator==(const Cell &a, const Cell &b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    }
};
static_assert(std::has_unique_object_representations_v<Cell>, "cells compare as bytes");

// How the terminal shows the board's glyphs (board_glyphs.h): each in UTF-8,
// or as its ASCII stand-in where the locale is not UTF-8 or the console's
// font has no glyph of its own for it.
struct GlyphSet {
    // A bit for each board glyph, its index in boardGlyphs, set where it is
    // shown in UTF-8.
    std::uint8_t inUtf8 = 0;
    static const GlyphSet utf8;  // all in UTF-8
    static const GlyphSet ascii; // all as ASCII
    friend constexpr bool operator==(GlyphSet, GlyphSet) = default;
};
static_assert(boardGlyphs.size() <= 8, "a glyph set has a bit for each board glyph");
inline constexpr GlyphSet GlyphSet::utf8{static_cast<std::uint8_t>((1u << boardGlyphs.size()) - 1)};
inline constexpr GlyphSet GlyphSet::ascii{0};

// `glyphs` with the board glyph `glyph` (a code page 437 byte) shown as ASCII.
GlyphSet glyphSetWithout(GlyphSet glyphs, char glyph);

// A character of a console font's map and the font position it is drawn
// with; a character may be in it once, a position many times.
struct FontMapEntry {
    std::uint16_t unicode;
    std::uint16_t position;
};

// `glyphs` without the board glyphs that a console whose font map is `map`
// cannot show as themselves: those it has no glyph for (it would show its
// replacement glyph), and those it draws with the glyph of another character.
// A console font gives a character it has no glyph for that of a similar one
// (Debian's give the double vertical line the single one's): a glyph whose
// font position is also an ASCII, line or block character's, each of which
// has a shape of its own, is such a case.
GlyphSet glyphsOfFont(GlyphSet glyphs, const FontMapEntry *map, std::size_t size);

// What the presenter knows of the terminal besides its cells.
struct TerminalState {
    int x = 0; // the cursor
    int y = 0;
    bool cursorKnown = false;
    std::int16_t attribute = 7; // the colour of what is written next
    bool attributeKnown = false;
    // The scrolling region, rows regionTop to regionBottom, or the whole
    // screen when regionBottom < 0, as a terminal has it until told
    // otherwise. Unknown once the presenter has lost track of a region it
    // set.
    int regionTop = 0;
    int regionBottom = -1;
    bool regionKnown = true;
};

struct Screen {
    static constexpr int width = 80; // the console's size, as a classic console window
    static constexpr int height = 25;

    // What the game drew, and its cursor and colour.
    std::array<Cell, width * height> back{};
    int cursorX = 0;
    int cursorY = 0;
    std::int16_t attribute = 7;

    // The columns of each row where a write since the last present made the
    // buffer differ from the front, from changedFrom up to changedTo
    // (exclusive; none when from >= to). Everywhere else the terminal still
    // shows what the buffer holds, so a present compares only these.
    std::array<int, height> changedFrom = filledRows(width);
    std::array<int, height> changedTo = filledRows(0);

    // The columns written in since the buffer was last cleared, drawnFrom up
    // to drawnTo: outside them every cell is blank, in the buffer and on the
    // terminal, whatever moved.
    int drawnFrom = width;
    int drawnTo = 0;

    // What the terminal shows, as far as the presenter knows.
    int viewWidth = width; // the part of the buffer the terminal can show
    int viewHeight = height;
    std::array<Cell, width * height> front{};
    bool frontKnown = false; // false: the next present repaints in full
    TerminalState terminal;

    static constexpr std::array<int, height> filledRows(int value) {
        std::array<int, height> rows{};
        rows.fill(value);
        return rows;
    }
};

// Moves the cursor; coordinates are cut to 16 bits as the console does.
void screenMove(Screen &screen, std::int32_t x, std::int32_t y);

// Sets the colour of what is written next.
void screenColor(Screen &screen, std::int16_t attribute);

// Writes a byte at the cursor and moves the cursor right; '\n' goes to the
// start of the next row. What falls outside the buffer is dropped.
void screenPut(Screen &screen, char glyph);

// Writes each byte of `text` as screenPut does, a run at a time, for a few
// instructions a cell.
void screenPutText(Screen &screen, std::string_view text);

// The cell at (x, y), or a blank cell outside the buffer.
Cell screenCell(const Screen &screen, int x, int y);

// Blanks the buffer in the normal colour and homes the cursor; the terminal
// gets a full repaint at the next present.
void screenClear(Screen &screen);

// Tells the presenter how much of the buffer the terminal shows now; a change
// makes the next present repaint in full.
void screenSetView(Screen &screen, int columns, int rows);

// Forgets what the terminal shows, so the next present repaints in full.
void screenForgetTerminal(Screen &screen);

// Appends to `out` the bytes that make the terminal show the buffer and put
// its cursor where the game's cursor is, and records that it does. Appends
// nothing when the terminal already shows it all. Where a band of rows moved
// up or down by one row since the last present, and moving them on the
// terminal too (with a scrolling region, or by deleting and inserting lines)
// costs fewer bytes than sending their cells, the terminal moves them; then
// the cells that still differ are sent. What is written is chosen by its
// length in bytes, frame by frame.
void screenPresent(Screen &screen, GlyphSet glyphs, std::string &out);

// Whether the terminal may have a scrolling region the presenter set: the
// bytes that give the terminal back must then reset it.
bool screenRegionSet(const Screen &screen);

// The bytes the terminal shows for a code page 437 byte: its character in
// UTF-8, or a readable ASCII stand-in, as `glyphs` says for it. Never a byte
// of 0x80 or more in ASCII, never a control character.
std::string_view glyphBytes(char glyph, GlyphSet glyphs);

// The SGR sequence that sets the console attribute `attribute` on a terminal
// whose colour is `from` (`fromKnown` false: unknown).
void appendColor(std::string &out, std::int16_t attribute, std::int16_t from, bool fromKnown);
