// The first frame of every race, as the tests write frames: one character a
// cell ('#' border, 'R' the player's car, 'C' the obstacle car, '|' centre
// line, ':' wheels).
#pragma once

#include <array>
#include <string>

using Board = std::array<const char *, 20>;

inline constexpr Board startBoard = {
    "####################", "#         |        #", "#:C:      |        #", "#:C:      |        #",
    "#                  #", "#                  #", "#         |        #", "#         |        #",
    "#         |        #", "#                  #", "#                  #", "#         |        #",
    "#         |        #", "#         |        #", "#                  #", "#        :R:       #",
    "#        :R:       #", "#         |        #", "#         |        #", "####################",
};

// A row of such a board as a terminal shows it, in UTF-8 or in ASCII.
inline std::string shownRow(const char *art, bool utf8) {
    std::string out;
    for (const char *c = art; *c != '\0'; ++c) {
        switch (*c) {
        case '#':
        case 'R':
        case 'C':
            out += utf8 ? "\u2588" : "#";
            break;
        case 'F':
            out += utf8 ? "\u2593" : "%";
            break;
        case '|':
            out += utf8 ? "\u2551" : "|";
            break;
        default:
            out += *c;
        }
    }
    return out;
}
