// The screen buffer behind the console functions, and the presenter that
// brings a terminal from what it shows to what the game drew.
//
// The buffer is the game's console: a fixed grid of cells that the game writes
// into and reads back. The terminal shows its top-left part, as much as fits.
// The presenter keeps what the terminal shows (front) beside what the game
// drew (back) and sends only the differences, as VT/ANSI sequences.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Cell {
    char glyph = ' ';           // a code page 437 byte
    std::int16_t attribute = 7; // a console attribute
    bool operator==(const Cell &) const = default;
};

enum class GlyphSet { utf8, ascii };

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

    // What the terminal shows, as far as the presenter knows.
    int viewWidth = width; // the part of the buffer the terminal can show
    int viewHeight = height;
    std::array<Cell, width * height> front{};
    bool frontKnown = false; // false: the next present repaints in full
    int terminalX = 0;
    int terminalY = 0;
    bool terminalCursorKnown = false;
    std::int16_t terminalAttribute = 7;
    bool terminalAttributeKnown = false;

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
// nothing when the terminal already shows it all.
void screenPresent(Screen &screen, GlyphSet glyphs, std::string &out);

// The bytes the terminal shows for a code page 437 byte: its character in
// UTF-8, or a readable ASCII stand-in. Never a byte of 0x80 or more in ASCII,
// never a control character.
std::string_view glyphBytes(char glyph, GlyphSet glyphs);

// The SGR sequence that sets the console attribute `attribute` on a terminal
// whose colour is `from` (`fromKnown` false: unknown).
void appendColor(std::string &out, std::int16_t attribute, std::int16_t from, bool fromKnown);
