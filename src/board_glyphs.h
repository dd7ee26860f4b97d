// The board's glyphs in every form a platform shows them: the code page 437
// byte the game draws (console.h), the character it stands for, and the
// ASCII stand-in for a terminal that cannot show that character. Every form
// is worked out from this one table: UTF-8 and its length on a terminal,
// UTF-16 on the Windows console. A byte the table does not hold, beyond
// ASCII, shows as "?" everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "console.h"

struct BoardGlyph {
    char byte;        // as the game draws it
    char32_t unicode; // the character it stands for
    char ascii;       // its stand-in
};

inline constexpr std::array<BoardGlyph, 3> boardGlyphs{{
    {glyphs::fullBlock, U'\u2588', '#'},
    {glyphs::darkShade, U'\u2593', '%'},
    {glyphs::doubleVertical, U'\u2551', '|'},
}};

// The index of `byte` in boardGlyphs, or -1 for any other byte.
constexpr int boardGlyphIndex(char byte) {
    for (std::size_t i = 0; i < boardGlyphs.size(); ++i) {
        if (boardGlyphs[i].byte == byte) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// A character in UTF-8: its bytes and how many.
struct Utf8 {
    std::array<char, 4> bytes{};
    std::size_t length = 0;
    constexpr std::string_view view() const { return {bytes.data(), length}; }
};

constexpr Utf8 utf8Of(char32_t c) {
    Utf8 out;
    const auto put = [&](unsigned value) { out.bytes[out.length++] = static_cast<char>(value); };
    if (c < 0x80) {
        put(static_cast<unsigned>(c));
    } else if (c < 0x800) {
        put(0xC0 | static_cast<unsigned>(c >> 6));
        put(0x80 | static_cast<unsigned>(c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | static_cast<unsigned>(c >> 12));
        put(0x80 | static_cast<unsigned>((c >> 6) & 0x3F));
        put(0x80 | static_cast<unsigned>(c & 0x3F));
    } else {
        put(0xF0 | static_cast<unsigned>(c >> 18));
        put(0x80 | static_cast<unsigned>((c >> 12) & 0x3F));
        put(0x80 | static_cast<unsigned>((c >> 6) & 0x3F));
        put(0x80 | static_cast<unsigned>(c & 0x3F));
    }
    return out;
}

// The character a byte the game writes stands for: a board glyph's, an
// ASCII byte's own (a control is the platform's to act on), or '?'.
constexpr char32_t characterOf(char byte) {
    if (const int index = boardGlyphIndex(byte); index >= 0) {
        return boardGlyphs[static_cast<std::size_t>(index)].unicode;
    }
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x80 ? static_cast<char32_t>(value) : U'?';
}
