// A terminal that stops taking output (flow control, a stalled link): a
// signal or a key still ends the game, no Ctrl-C is lost, and what the
// terminal reads when it reads again gives it back.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <string>

#include "case_name.h"
#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

// Twice what the game reads in one wait, then Ctrl-C.
const std::string pasteThenCtrlC = std::string(8192, 'x') + "\x03";

struct StallCase {
    const char *name;
    int signal;
    const char *typed; // the key that sends it, or nothing: kill()
    bool outputFlowsAgain;
};

class StalledOutput : public testing::TestWithParam<StallCase> {};

// Starts a race and stops reading its output until the game waits in a
// write.
void stallTheRace(GameInPty &game) {
    start(game);
    ASSERT_TRUE(stallUntilBlocked(game, game.pid())) << "the game's output never stalled: " << processState(game.pid());
}

// Covers: a signal ends the game whatever its output does; no sequence is
// cut in half where output still flows.
TEST_P(StalledOutput, ASignalStillEndsTheGame) {
    GameInPty game;
    const termios before = game.modesAtStart();
    stallTheRace(game);
    EXPECT_TRUE(setsScrollingRegion(game.output())) << "the road never scrolled";
    if (GetParam().typed != nullptr) {
        game.type(GetParam().typed);
    } else {
        game.signal(GetParam().signal);
    }
    game.stallOutput(!GetParam().outputFlowsAgain);
    const auto status = game.waitExit(5);
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), GetParam().signal);
    EXPECT_TRUE(sameModes(game.modes(), before));
    if (GetParam().outputFlowsAgain) {
        EXPECT_TRUE(showsWholeBoard(game.screen())) << dump(game.screen());
        expectColoursAndCursorBack(game.screen());
        EXPECT_TRUE(game.autowrap());
    }
}

const StallCase stallCases[] = {
    {"SIGINT", SIGINT, nullptr, false},
    {"SIGTERM", SIGTERM, nullptr, false},
    {"SIGHUP", SIGHUP, nullptr, false},
    {"CtrlC", SIGINT, "\x03", false},
    {"SIGTERMThenOutputFlows", SIGTERM, nullptr, true},
    {"CtrlCThenOutputFlows", SIGINT, "\x03", true},
    // Typed behind more than a frame's wait reads at once (a paste, a stuck
    // key), while the game reads nothing.
    {"CtrlCBehindAPasteThenOutputFlows", SIGINT, pasteThenCtrlC.c_str(), true},
};

INSTANTIATE_TEST_SUITE_P(Stall, StalledOutput, testing::ValuesIn(stallCases), caseName<StallCase>);

// What ends or leaves the game while its terminal takes no output, and how
// the terminal took none.
struct WayOutCase {
    const char *name;
    int signal;       // what ends the game: a signal, sent by kill() or by the key
    const char *key;  // typed, or nothing
    bool flowControl; // output stopped by tcflow(), else a terminal that stopped reading
    bool endScreen;   // the race has ended: Enter on the end screen (signal 0)
};

class StalledWayOut : public testing::TestWithParam<WayOutCase> {};

// Covers: once the game has gone while its terminal took no output, what
// the terminal reads when it reads again gives it back: the frames still
// queued are dropped, and its first bytes are the way out's. The terminal
// has the keyboard protocol, whose flags must be popped.
TEST_P(StalledWayOut, IsWhatTheTerminalReadsNext) {
    const WayOutCase &c = GetParam();
    PtyOptions options;
    options.keyboardProtocol = true;
    // Built with AddressSanitizer, the game would hand a SIGSEGV on, after
    // its own handler, to the sanitizer's, which ends it by an exit instead:
    // here the signal's own action ends it, as in a player's build.
    options.environment["ASAN_OPTIONS"] = "handle_segv=0";
    GameInPty game(options);
    const termios before = game.modesAtStart();
    if (c.endScreen) {
        start(game);
        ASSERT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
        game.flowOutput(false);
    } else if (c.flowControl) {
        start(game);
        game.flowOutput(false);
        ASSERT_TRUE(game.waitFor([&](const Emulator &) { return blockedWriting(game.pid()); }, 10))
            << processState(game.pid());
    } else {
        stallTheRace(game);
    }
    ASSERT_TRUE(setsScrollingRegion(game.output()) || c.endScreen) << "the road never scrolled";
    if (c.key != nullptr) {
        game.type(c.key);
    } else {
        game.signal(c.signal);
    }
    const auto status = game.waitExit(10); // reading nothing
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    if (c.signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.signal);
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    EXPECT_TRUE(sameModes(game.modes(), before));
    // The terminal reads again, whatever it holds.
    game.stallOutput(false);
    if (c.flowControl || c.endScreen) {
        game.flowOutput(true);
    }
    game.waitFor([](const Emulator &) { return false; }, 1);
    EXPECT_TRUE(game.keyboardFlags().empty()) << "the game's keyboard flags are still pushed";
    EXPECT_FALSE(game.focusReports());
    EXPECT_TRUE(game.autowrap());
    expectColoursAndCursorBack(game.screen());
}

const WayOutCase wayOutCases[] = {
    {"CtrlC", SIGINT, "\x03", false, false},
    {"SIGTERM", SIGTERM, nullptr, false, false},
    {"SIGSEGV", SIGSEGV, nullptr, false, false},
    {"CtrlCUnderFlowControl", SIGINT, "\x03", true, false},
    {"SIGHUPUnderFlowControl", SIGHUP, nullptr, true, false},
    {"EnterOnTheEndScreenUnderFlowControl", 0, "\r", true, true},
};

INSTANTIATE_TEST_SUITE_P(Stall, StalledWayOut, testing::ValuesIn(wayOutCases), caseName<WayOutCase>);

// Covers: no Ctrl-C is ever lost while output is stalled, run after run;
// every other run types it behind a paste.
TEST(StalledOutput, NoCtrlCIsLostInTenRuns) {
    std::string lost;
    for (int run = 0; run < 10; ++run) {
        GameInPty game;
        stallTheRace(game);
        if (HasFatalFailure()) {
            return;
        }
        const bool behindAPaste = run % 2 == 1;
        game.type(behindAPaste ? pasteThenCtrlC : "\x03");
        if (const auto status = game.waitExit(3); status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) {
            continue;
        }
        lost += "\nrun " + std::to_string(run) + (behindAPaste ? " (behind a paste)" : "") +
                ", output stalled: " + processState(game.pid());
        game.stallOutput(false);
        const auto status = game.waitExit(3);
        lost += status ? "; ended once output flowed, status " + std::to_string(*status)
                       : "; still racing 3 s after output flowed: " + processState(game.pid());
    }
    EXPECT_TRUE(lost.empty()) << lost;
}

} // namespace
