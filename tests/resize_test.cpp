// The terminal resized mid-race, and one too small at the start: the next
// frame repaints in full, a shrink clips instead of wrapping, and a line says
// what is needed while the game waits.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

TEST(Resize, AShrinkClipsAndGrowingBackRepaintsInFull) {
    GameInPty game;
    start(game);
    game.resize(15, 10);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) {
        // The top border cut to the terminal's width, nothing wrapped onto
        // the next row.
        return s.row(0) == "███████████████" && s.row(1).rfind("█", 0) == 0 && s.text(14, 1) == " ";
    })) << dump(game.screen());
    game.resize(80, 24);
    ASSERT_TRUE(game.waitFor(showsWholeBoard)) << "no whole board after growing back" << dump(game.screen());
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

TEST(Resize, ATerminalTooSmallAtStartIsToldAndWaitedFor) {
    PtyOptions options;
    options.columns = 30;
    options.rows = 20;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) {
        return s.row(0) + s.row(1) == "The race needs 20x23; this terminal is 30x20.";
    })) << dump(game.screen());
    game.resize(19, 30);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) {
        return s.row(0) + s.row(1) + s.row(2) == "The race needs 20x23; this terminal is 19x30.";
    })) << dump(game.screen());
    EXPECT_FALSE(showsText(game.screen(), "Press any key"));
    game.resize(20, 23);
    ASSERT_TRUE(game.waitFor(showsPrompt));
    game.type(" ");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return s.row(22) == "Score:0p"; }));
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

TEST(Resize, CtrlCEndsTheWaitForATerminalLargeEnough) {
    PtyOptions options;
    options.rows = 10;
    GameInPty game(options);
    const termios before = game.modesAtStart();
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsText(s, "The race needs"); }));
    game.type("\x03");
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

} // namespace
