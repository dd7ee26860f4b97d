// Tells, for each screen read off the Linux console, whether it shows a whole
// frame of the race, one frame half painted over another, or no race at all
// (see whole_frame.h).
//
//   console_screens GLYPHS < SCREENS
//
// GLYPHS says which of the board's glyphs the console draws in UTF-8: "utf8",
// or "font" for Debian's console fonts (the full block only). SCREENS holds
// one screen a line: the board's and status lines' cells row by row, each its
// character in UTF-8 followed by its attribute as the console keeps it, two
// hexadecimal digits (the background, then the foreground: blue 1, green 2,
// red 4, bright 8). Prints one line a screen: whole, torn or other.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "console.h"
#include "race.h"
#include "screen.h"
#include "whole_frame.h"

namespace {

// The length of the UTF-8 character that starts with `lead`.
std::size_t characterLength(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The colour, as Emulator::foreground gives it, of a console attribute: the
// console's own foreground (light grey) or an ANSI colour, on its own
// background (black); any other background matches no cell the game draws.
int colorOf(int attribute) {
    const int foreground = attribute & 0xF;
    if ((attribute & 0xF0) != 0) {
        return -100 - attribute;
    }
    if (foreground == 7) {
        return defaultColor;
    }
    return ((foreground & 4) != 0 ? 1 : 0) | (foreground & 2) | ((foreground & 1) != 0 ? 4 : 0) | (foreground & 8);
}

bool parse(const std::string &line, std::vector<ShownCell> &cells) {
    cells.clear();
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t length = characterLength(static_cast<unsigned char>(line[at]));
        if (at + length + 2 > line.size()) {
            return false;
        }
        cells.push_back({line.substr(at, length), colorOf(std::stoi(line.substr(at + length, 2), nullptr, 16))});
        at += length + 2;
    }
    return cells.size() == static_cast<std::size_t>(frameColumns * frameRows);
}

} // namespace

int main(int argc, char **argv) {
    const std::string glyphsName = argc > 1 ? argv[1] : "";
    if (glyphsName != "utf8" && glyphsName != "font") {
        std::fprintf(stderr, "usage: console_screens utf8|font < SCREENS\n");
        return 2;
    }
    // Debian's console fonts have the full block, but neither the dark shade
    // nor the double vertical line.
    const GlyphSet glyphs = glyphsName == "utf8" ? GlyphSet::utf8
                                                 : glyphSetWithout(glyphSetWithout(GlyphSet::utf8, glyphs::darkShade),
                                                                   glyphs::doubleVertical);
    std::string line;
    std::vector<ShownCell> cells;
    while (std::getline(std::cin, line)) {
        if (!parse(line, cells)) {
            std::printf("unreadable\n");
            continue;
        }
        switch (raceScreen(cells, glyphs)) {
        case RaceScreen::wholeFrame:
            std::printf("whole\n");
            break;
        case RaceScreen::tornFrame:
            std::printf("torn\n");
            break;
        case RaceScreen::other:
            std::printf("other\n");
            break;
        }
    }
    return 0;
}
