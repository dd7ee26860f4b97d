// The real game in a real pseudo-terminal, seen through a real terminal
// emulator: what a player sees, and the terminal the player gets back.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

#include "case_name.h"
#include "game_in_pty.h"
#include "screen_checks.h"
#include "start_frame.h"
#include "without_terminal.h"

namespace {

void expectTerminalBack(GameInPty &game) { expectScreenBack(game.screen()); }

// Starts a race: the prompt, then a key.
void start(GameInPty &game) {
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt";
    game.type(" ");
}

TEST(Terminal, APlayerStartsARaceAndItRunsToTheEndScreen) {
    GameInPty game;
    const termios before = game.modesAtStart();
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt";
    EXPECT_EQ(game.frames(), 0) << "the race waits for a key";
    game.type(" ");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsStartFrame(s, true); })) << "no start frame";
    const Emulator &screen = game.screen();
    expectStartFrameColours(screen);

    // Count the frames that show the board, up to the end screen.
    int boards = 1;
    int seen = game.frames();
    ASSERT_TRUE(game.waitFor(
        [&](const Emulator &s) {
            if (game.frames() != seen) {
                seen = game.frames();
                boards += s.row(19) == shownRow(startBoard[19], true) ? 1 : 0;
            }
            return showsGameOver(s);
        },
        60))
        << "the race did not end";
    // The score is the number of frames the player saw.
    EXPECT_EQ(screen.row(2), "Score:" + std::to_string(boards) + "p");
    EXPECT_EQ(screen.foreground(0, 2), 2) << "the score is dark green";
    EXPECT_FALSE(game.waitExit(0.3)) << "the end screen waits for Enter";
    // An arrow held through the end of the race, and keys pressed on the end
    // screen, are not shown.
    const std::string score = screen.row(2);
    game.type("\x1b[C\x1b[C\x1b[Cabc\x1b[D");
    EXPECT_FALSE(game.waitExit(0.3)) << "only Enter ends it";
    const auto endScreenAlone = [&](const Emulator &s) {
        for (int y = 0; y < s.rows(); ++y) {
            const std::string expected = y == 0 ? "GAME OVER !" : y == 2 ? score : "";
            if (s.row(y) != expected) {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(endScreenAlone(screen)) << dump(screen);
    game.type("\r");
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(endScreenAlone(screen)) << dump(screen);
    EXPECT_EQ(screen.cursorX(), 0) << "the shell's prompt comes on a fresh line";
    EXPECT_EQ(screen.cursorY(), 3);
    EXPECT_TRUE(sameModes(game.modes(), before));
    expectTerminalBack(game);
}

// Frames are wrapped in synchronized output marks where the terminal says it
// has the mode, and sent bare where it does not, as most terminals do not.
TEST(Terminal, FramesAreMarkedOnlyWhereTheTerminalHasSynchronizedOutput) {
    for (const bool sync : {true, false}) {
        PtyOptions options;
        options.syncOutput = sync;
        GameInPty game(options);
        start(game);
        ASSERT_TRUE(game.waitFor([](const Emulator &s) { return s.row(22) == "Score:3p"; })) << dump(game.screen());
        game.signal(SIGTERM);
        ASSERT_TRUE(game.waitExit());
        const std::string &output = game.output();
        const std::size_t race = output.find("\x1b[2J");
        ASSERT_NE(race, std::string::npos);
        EXPECT_EQ(output.find("\x1b[?2026h", race) != std::string::npos, sync) << "sync " << sync;
        EXPECT_EQ(output.find("\x1b[?2026l", race) != std::string::npos, sync) << "sync " << sync;
    }
}

TEST(Terminal, ArrowKeysSteerTheCar) {
    GameInPty game;
    start(game);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return carColumn(s) == 10; }));
    game.type("\x1b[D");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return carColumn(s) == 9; })) << "CSI left";
    game.type("\x1bOC");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return carColumn(s) == 10; })) << "SS3 right";
    // Two presses within one frame steer once, as a held key would.
    game.type("\x1b[C\x1b[C");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return carColumn(s) == 11; }));
    EXPECT_FALSE(game.waitFor([](const Emulator &s) { return carColumn(s) == 12; }, 0.5));
}

TEST(Terminal, ALateAnswerIsNoKeyAndTheStartKeyDoesNotSteer) {
    GameInPty game;
    ASSERT_TRUE(game.waitFor(showsPrompt));
    // Answers to the questions asked at start, coming in late over a slow
    // link, are not the player's key.
    game.type("\x1b[?62;22c\x1b[?0u");
    EXPECT_FALSE(game.waitFor([&](const Emulator &) { return game.frames() > 0; }, 0.3));
    game.type("\x1b[D");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() >= 4; }));
    EXPECT_EQ(carColumn(game.screen()), 10);
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

TEST(Terminal, KeysTypedDuringTheRaceDoNotEndTheFinalWait) {
    GameInPty game;
    start(game);
    ASSERT_TRUE(game.waitFor([](const Emulator &) { return true; }));
    game.type("abc\r\n\r");
    ASSERT_TRUE(game.waitFor(showsGameOver, 60));
    EXPECT_FALSE(game.waitExit(0.3));
    game.type("\r");
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

struct SignalCase {
    const char *name;
    int signal;
    const char *typed; // a key that sends it, or nothing: kill()
};

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignal, MidRaceGivesTheTerminalBack) {
    GameInPty game;
    const termios before = game.modesAtStart();
    start(game);
    ASSERT_TRUE(game.waitFor([&](const Emulator &) {
        return game.frames() >= 3 && setsScrollingRegion(game.output());
    })) << "the road never scrolled";
    if (GetParam().typed != nullptr) {
        game.type(GetParam().typed);
    } else {
        game.signal(GetParam().signal);
    }
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), GetParam().signal);
    EXPECT_TRUE(sameModes(game.modes(), before));
    // The shell's prompt will start on a fresh line under the board.
    EXPECT_EQ(game.screen().cursorX(), 0);
    EXPECT_EQ(game.screen().cursorY(), 23);
    expectTerminalBack(game);
}

const SignalCase signalCases[] = {
    {"CtrlC", SIGINT, "\x03"},
    {"SIGTERM", SIGTERM, nullptr},
    {"SIGHUP", SIGHUP, nullptr},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
};

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, testing::ValuesIn(signalCases), caseName<SignalCase>);

TEST(Terminal, CtrlCAtThePromptGivesTheTerminalBack) {
    GameInPty game;
    const termios before = game.modesAtStart();
    ASSERT_TRUE(game.waitFor(showsPrompt));
    game.type("\x03");
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    EXPECT_TRUE(sameModes(game.modes(), before));
    expectTerminalBack(game);
}

TEST(Terminal, WithoutAUtf8LocaleTheBoardIsPlainAscii) {
    PtyOptions options;
    options.environment["LC_ALL"] = "C";
    GameInPty game(options);
    start(game);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsStartFrame(s, false); }));
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
    for (const char c : game.output()) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    }
}

TEST(Terminal, WithoutATerminalARaceRunsToItsEnd) {
    const Ran race = runWithoutTerminal({CAR_UPDATE_BINARY}, {"LC_ALL=C.UTF-8"});
    EXPECT_TRUE(WIFEXITED(race.status));
    EXPECT_EQ(WEXITSTATUS(race.status), 0);
    // The frames, replayed on a terminal, end with the end screen.
    Emulator screen(80, 25);
    screen.feed(race.output);
    EXPECT_EQ(screen.row(0), "GAME OVER !");
    EXPECT_EQ(screen.row(2).rfind("Score:", 0), 0u);
}

} // namespace
