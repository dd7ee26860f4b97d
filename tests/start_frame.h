// The first frame of every race, as a picture of the board (board_picture.h:
// '#' border, 'R' the player's car, 'C' the obstacle car, '|' centre line,
// ':' wheels).
#pragma once

#include <array>

#include "board_picture.h"

using Board = std::array<const char *, 20>;

inline constexpr Board startBoard = {
    "####################", "#         |        #", "#:C:      |        #", "#:C:      |        #",
    "#                  #", "#                  #", "#         |        #", "#         |        #",
    "#         |        #", "#                  #", "#                  #", "#         |        #",
    "#         |        #", "#         |        #", "#                  #", "#        :R:       #",
    "#        :R:       #", "#         |        #", "#         |        #", "####################",
};
