// The terminal survives everything: resize, too small, suspend, crashes, a
// closed terminal, hostile input. Each test compares the terminal before and
// after, as a player would find it.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <regex>
#include <sys/wait.h>

#include "case_name.h"
#include "game_in_pty.h"
#include "screen_checks.h"
#include "start_frame.h"

namespace {

// The board and its status lines, whole, at the top-left corner, and nothing
// else on the screen.
bool showsWholeBoard(const Emulator &screen) {
    if (screen.row(0) != shownRow(startBoard[0], true) || screen.row(19) != shownRow(startBoard[19], true)) {
        return false;
    }
    for (int y = 1; y < 19; ++y) {
        if (screen.text(0, y) != "█" || screen.text(19, y) != "█" || screen.text(20, y) != " ") {
            return false;
        }
    }
    if (screen.row(20).rfind("Hp:", 0) != 0 || screen.row(21).rfind("Fuel:", 0) != 0 ||
        screen.row(22).rfind("Score:", 0) != 0) {
        return false;
    }
    for (int y = 23; y < screen.rows(); ++y) {
        if (!screen.row(y).empty()) {
            return false;
        }
    }
    return true;
}

void expectColoursAndCursorBack(const Emulator &screen) {
    EXPECT_EQ(screen.penForeground(), defaultColor);
    EXPECT_TRUE(screen.penBackgroundDefault());
    EXPECT_TRUE(screen.cursorVisible());
}

void start(GameInPty &game) {
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt";
    game.type(" ");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() >= 3; })) << "no frames";
}

// ---- resize ----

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
    const termios before = game.modes();
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsText(s, "The race needs"); }));
    game.type("\x03");
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- suspend and resume, under a real shell's job control ----

// The modes the shell gives its commands, as `stty -g` prints them.
std::string sttyModes(GameInPty &shell) {
    static const std::regex modes("[0-9a-f]+(:[0-9a-f]+){10,}");
    shell.type("clear; stty -g\r");
    std::string found;
    shell.waitFor([&](const Emulator &s) {
        for (int y = 0; y < s.rows(); ++y) {
            if (std::regex_match(s.row(y), modes)) {
                found = s.row(y);
                return true;
            }
        }
        return false;
    });
    return found;
}

// A real shell, with job control, in a terminal with the keyboard protocol.
PtyOptions shellOptions() {
    PtyOptions options;
    options.command = {"/bin/bash", "--norc", "--noprofile", "-i"};
    options.environment["PS1"] = "$ ";
    options.keyboardProtocol = true;
    return options;
}

TEST(Suspend, CtrlZAtThePromptAndFgShowThePromptAgain) {
    GameInPty shell(shellOptions());
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "$"); }));
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    ASSERT_TRUE(shell.waitFor(showsPrompt));
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
    shell.type("clear; fg\r");
    ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
    shell.type(" ");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return shell.frames() >= 2; }));
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(s.cursorY()).rfind("$", 0) == 0; }));
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

TEST(Suspend, CtrlZGivesTheTerminalBackAndFgResumesTheRace) {
    GameInPty shell(shellOptions());
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "$"); }));
    const std::string before = sttyModes(shell);
    ASSERT_FALSE(before.empty());

    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
    expectColoursAndCursorBack(shell.screen());
    EXPECT_TRUE(shell.keyboardFlags().empty()) << "the keyboard flags are popped while the game is stopped";
    EXPECT_FALSE(shell.focusReports());
    EXPECT_EQ(sttyModes(shell), before) << "the shell gets its modes back while the game is stopped";

    const int framesBefore = shell.frames();
    shell.type("fg\r");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &s) { return shell.frames() > framesBefore && showsWholeBoard(s); }))
        << "the race is repainted in full after fg" << dump(shell.screen());
    // The race goes on from where it was: no new start.
    EXPECT_NE(shell.screen().row(22), "Score:0p");
    EXPECT_EQ(shell.keyboardFlags(), std::vector<int>{2}) << "pushed again on resume";
    EXPECT_TRUE(shell.focusReports());

    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(s.cursorY()).rfind("$", 0) == 0; }));
    EXPECT_EQ(sttyModes(shell), before);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// ---- crashes, a closed terminal ----

struct CrashCase {
    const char *name;
    const char *how;
    int signal; // the signal it ends by, or 0: any abnormal end
};

class Crash : public testing::TestWithParam<CrashCase> {};

TEST_P(Crash, GivesTheTerminalBackBeforeEnding) {
    PtyOptions options;
    options.command = {CRASH_PROBE_BINARY, GetParam().how};
    GameInPty probe(options);
    const termios before = probe.modes();
    ASSERT_TRUE(probe.waitFor(showsPrompt));
    probe.type(" ");
    const auto status = probe.waitExit();
    ASSERT_TRUE(status);
    if (GetParam().signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), GetParam().signal);
    } else {
        EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    EXPECT_TRUE(sameModes(probe.modes(), before));
    expectColoursAndCursorBack(probe.screen());
}

const CrashCase crashCases[] = {
    {"an uncaught exception", "throw", SIGABRT},
    {"abort", "abort", SIGABRT},
    // A sanitizer's own handler may end it instead, after ours.
    {"a fault", "fault", 0},
};

INSTANTIATE_TEST_SUITE_P(Crashes, Crash, testing::ValuesIn(crashCases), caseName<CrashCase>);

TEST(ClosedTerminal, TheGameEndsAtOnceAndQuietly) {
    GameInPty game;
    start(game);
    game.hangUp();
    const auto status = game.waitExit();
    ASSERT_TRUE(status) << "still running with its terminal gone";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP);
}

TEST(ClosedTerminal, AClosedOutputPipeEndsTheGameWithTheKeyboardRestored) {
    PtyOptions options;
    options.outputToPipe = true;
    GameInPty game(options);
    const termios before = game.modes();
    // The prompt went into the pipe; a key starts the race.
    game.type(" ");
    game.closeOutputPipe();
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- hostile input ----

TEST(HostileInput, FloodsAndGarbageNeitherCrashNorStopTheRace) {
    GameInPty game;
    start(game);
    std::mt19937 random(2026);
    std::string garbage(256 * 1024, '\0');
    for (char &c : garbage) {
        c = static_cast<char>(random());
    }
    const std::string inputs[] = {
        garbage,
        std::string(100'000, '\0'),
        "\x1b[" + std::string(1'000'000, '1'), // a sequence that never ends
        std::string(500'000, 'x'),             // a paste
        "\x1b[1;\x1bO\x1b\x1b[?",              // cut sequences
    };
    for (const std::string &input : inputs) {
        // Ctrl-C, Ctrl-Z and Ctrl-\ are the player's, not the test's.
        std::string typed = input;
        for (char &c : typed) {
            if (c == '\x03' || c == '\x1a' || c == '\x1c' || c == '\x7f' || c == '\x15' || c == '\x04') {
                c = ' ';
            }
        }
        game.type(typed);
        const int frames = game.frames();
        ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() > frames + 2; })) << "the race stopped";
    }
    // The keys still steer.
    const int column = carColumn(game.screen());
    game.type("\x1b[D");
    ASSERT_TRUE(game.waitFor([&](const Emulator &s) { return carColumn(s) != column; }));
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

} // namespace
