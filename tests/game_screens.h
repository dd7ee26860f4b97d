// What a player sees of the real game in a terminal, as the terminal tests
// check it: the prompt, the first frame and its colours, the end screen.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "start_frame.h"
#include "vterm_screen.h"

inline bool showsPrompt(const Emulator &screen) {
    for (int y = 0; y < screen.rows(); ++y) {
        if (screen.row(y).find("Press any key") != std::string::npos) {
            return true;
        }
    }
    return false;
}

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
