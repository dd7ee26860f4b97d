// A whole race as a player plays it, in a real pseudo-terminal, for a game
// that comes from a package: the prompt, a key, the start frame in its
// colours, the race to the end screen with its score, Enter; the game then
// ends with status 0 and the terminal has its modes back.
#pragma once

#include <sys/wait.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "game_in_pty.h"
#include "screen_checks.h"

inline void expectWholeRace(GameInPty &game) {
    const termios before = game.modesAtStart();
    const Emulator &screen = game.screen();
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt" << dump(screen);
    game.type(" ");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsStartFrame(s, true); }))
        << "no start frame" << dump(screen);
    expectStartFrameColours(screen);
    ASSERT_TRUE(game.waitFor(showsGameOver, 60)) << "the race did not end" << dump(screen);
    EXPECT_TRUE(std::regex_match(screen.row(2), std::regex("Score:[1-9][0-9]*p"))) << dump(screen);
    game.type("\r");
    const auto status = game.waitExit();
    ASSERT_TRUE(status) << "the game goes on after Enter on the end screen";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_TRUE(sameModes(game.modes(), before)) << "the terminal's modes are not given back";
    EXPECT_EQ(screen.penForeground(), defaultColor);
    EXPECT_TRUE(screen.cursorVisible());
}
