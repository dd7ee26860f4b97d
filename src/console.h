// The game's only door to the screen: a cursor, a text colour, characters
// written at the cursor, and reading back what a cell shows.
//
// Positions are a column x and a row y counted from 0 at the top-left cell.
// Colours are console attributes: bit 0 blue, bit 1 green, bit 2 red, bit 3
// intensity for the foreground, the next four bits the background.
#pragma once

#include <cstdint>
#include <string_view>

// The colours the game uses.
namespace colors {
inline constexpr std::int16_t darkGreen = 2;
inline constexpr std::int16_t darkRed = 4;
inline constexpr std::int16_t normal = 7; // light grey; every coloured glyph returns to it
inline constexpr std::int16_t lightGreen = 10;
inline constexpr std::int16_t lightCyan = 11;
inline constexpr std::int16_t lightRed = 12;
inline constexpr std::int16_t yellow = 14;
} // namespace colors

// The board's glyphs, as the code page 437 bytes that the console shows.
namespace glyphs {
inline constexpr char fullBlock = '\xDB';
inline constexpr char darkShade = '\xB2';
inline constexpr char doubleVertical = '\xBA';
inline constexpr char wheel = ':';
inline constexpr char road = ' ';
} // namespace glyphs

// Moves the output cursor to (x, y); each coordinate is cut to its low 16 bits.
void gotoxy(std::int32_t x, std::int32_t y);

// Sets the colour of everything written from now on.
void color(std::int16_t attribute);

// Returns the byte shown at (x, y), or a space where there is no such cell.
char charAt(std::int16_t x, std::int16_t y);

// Writes one byte at the cursor in the current colour and moves the cursor one
// column right; '\n' moves it to column 0 of the next row instead.
void putChar(char c);

// Writes each byte of `text` as putChar does.
void putText(std::string_view text);
