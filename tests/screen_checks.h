// What the terminal tests look for on a player's screen, and in the
// terminal's modes.
#pragma once

#include <termios.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "vterm_screen.h"

// The terminal's modes are the same, as `stty -g` would show them.
inline bool sameModes(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Some row of the screen shows `text`.
inline bool showsText(const Emulator &screen, const std::string &text) {
    for (int y = 0; y < screen.rows(); ++y) {
        if (screen.row(y).find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

inline bool showsPrompt(const Emulator &screen) { return showsText(screen, "Press any key"); }

// The column of the player's car on the board, where both body cells are
// light red, or -1.
inline int carColumn(const Emulator &screen) {
    for (int y = 1; y < 19; ++y) {
        for (int x = 1; x < 19; ++x) {
            if (screen.foreground(x, y) == 9 && screen.foreground(x, y + 1) == 9) {
                return x;
            }
        }
    }
    return -1;
}

// The screen as text, for a failure's message.
inline std::string dump(const Emulator &screen) {
    std::string out = "\n";
    for (int y = 0; y < screen.rows(); ++y) {
        out += '|';
        out += screen.row(y);
        out += '\n';
    }
    return out;
}
