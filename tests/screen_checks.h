// What the terminal tests look for on a player's screen, and in the
// terminal's modes.
#pragma once

#include <termios.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "start_frame.h"
#include "vterm_screen.h"

// The modes as `stty -g` shows them: the four flag words in hexadecimal,
// then the control characters.
inline std::string sttyG(const termios &t) {
    char flags[64];
    std::snprintf(flags, sizeof flags, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(t.c_iflag),
                  static_cast<unsigned long>(t.c_oflag), static_cast<unsigned long>(t.c_cflag),
                  static_cast<unsigned long>(t.c_lflag));
    std::string text = flags;
    for (const cc_t c : t.c_cc) {
        char part[8];
        std::snprintf(part, sizeof part, ":%x", static_cast<unsigned>(c));
        text += part;
    }
    return text;
}

// The terminal's modes are the same, as `stty -g` would show them; where
// they are not, both.
inline testing::AssertionResult sameModes(const termios &a, const termios &b) {
    if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
        std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc))) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the modes are " << sttyG(a) << ", where they were " << sttyG(b);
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

// The game set a scrolling region of its own at some point of `output`
// (ESC [ top ; bottom r).
inline bool setsScrollingRegion(const std::string &output) {
    const auto digitsFrom = [&](std::size_t at) {
        std::size_t end = at;
        while (end < output.size() && output[end] >= '0' && output[end] <= '9') {
            ++end;
        }
        return end > at ? end : std::string::npos;
    };
    for (std::size_t at = output.find("\x1b["); at != std::string::npos; at = output.find("\x1b[", at + 1)) {
        const std::size_t semicolon = digitsFrom(at + 2);
        if (semicolon < output.size() && output[semicolon] == ';') {
            const std::size_t end = digitsFrom(semicolon + 1);
            if (end < output.size() && output[end] == 'r') {
                return true;
            }
        }
    }
    return false;
}

// What is written after the game scrolls the whole screen, as a shell's
// output must: no scrolling region was left set. Writes more lines than the
// screen has, as a program after the game would, and looks at the top rows.
inline bool scrollsWholeScreen(Emulator &screen) {
    std::string lines = "\r\n";
    for (int line = 1; line <= screen.rows(); ++line) {
        lines += "line " + std::to_string(line) + "\r\n";
    }
    screen.feed(lines);
    return screen.row(0) == "line 2" && screen.row(screen.rows() - 2) == "line " + std::to_string(screen.rows());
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

// The terminal the player gets back: colours reset, cursor shown, long
// lines wrapping again, the whole screen scrolling.
inline void expectScreenBack(Emulator &screen) {
    EXPECT_EQ(screen.penForeground(), defaultColor);
    EXPECT_TRUE(screen.penBackgroundDefault());
    EXPECT_TRUE(screen.cursorVisible());
    const int row = screen.cursorY();
    // A carriage return, then one character more than a row holds.
    std::string longLine(static_cast<std::size_t>(screen.columns()) + 2, 'w');
    longLine[0] = '\r';
    screen.feed(longLine);
    EXPECT_EQ(screen.cursorY(), std::min(row + 1, screen.rows() - 1)) << "a long line wraps";
    EXPECT_TRUE(scrollsWholeScreen(screen)) << "a scrolling region left set" << dump(screen);
}
