// What the terminal tests look for on a player's screen, and in the
// terminal's modes.
#pragma once

#include <termios.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "start_frame.h"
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

// The start frame of every race, whole, and its status lines.
inline bool showsStartFrame(const Emulator &screen, bool utf8) {
    for (int y = 0; y < 20; ++y) {
        if (screen.row(y) != shownRow(startBoard[static_cast<std::size_t>(y)], utf8)) {
            return false;
        }
    }
    return screen.row(20) == "Hp:100%" && screen.row(21) == "Fuel:200%" && screen.row(22) == "Score:0p";
}

inline bool showsGameOver(const Emulator &screen) { return screen.row(0) == "GAME OVER !"; }

// The colours of the start frame, and the cursor just right of the car.
inline void expectStartFrameColours(const Emulator &screen) {
    EXPECT_EQ(screen.foreground(10, 15), 9) << "the player's car is light red";
    EXPECT_EQ(screen.foreground(2, 2), 14) << "the obstacle car is light cyan";
    EXPECT_EQ(screen.foreground(0, 20), 10) << "health is light green";
    EXPECT_EQ(screen.foreground(0, 21), 11) << "fuel is yellow";
    EXPECT_EQ(screen.foreground(0, 22), defaultColor) << "score is in the normal colour";
    EXPECT_EQ(screen.cursorX(), 11);
    EXPECT_EQ(screen.cursorY(), 15);
}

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
