// Every way the game ends that it did not choose: a crash, its terminal
// closed, its output pipe closed, any signal that ends a program. Each gives
// the terminal back first.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "case_name.h"
#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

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
    const termios before = probe.modesAtStart();
    ASSERT_TRUE(probe.waitFor(showsPrompt));
    probe.type(" ");
    const auto status = probe.waitExit();
    EXPECT_TRUE(setsScrollingRegion(probe.output())) << "the probe's road never scrolled";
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
    const termios before = game.modesAtStart();
    // The prompt went into the pipe; a key starts the race.
    game.type(" ");
    game.closeOutputPipe();
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- signals without a use in the game ----

struct OtherSignalCase {
    const char *name;
    int (*number)(); // known only when the program runs, for real-time signals
};

class OtherSignal : public testing::TestWithParam<OtherSignalCase> {};

// Covers: every signal that ends a program gives the terminal back first:
// its modes, line wrapping, focus reports, keyboard flags, colours.
TEST_P(OtherSignal, GivesTheTerminalBackThenEndsTheGame) {
    PtyOptions options;
    options.keyboardProtocol = true;
    GameInPty game(options);
    const termios before = game.modesAtStart();
    start(game);
    ASSERT_EQ(game.keyboardFlags(), std::vector<int>{2});
    const int number = GetParam().number();
    game.signal(number);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), number);
    EXPECT_TRUE(sameModes(game.modes(), before)) << "the modes left as the game had them";
    EXPECT_TRUE(game.autowrap());
    EXPECT_FALSE(game.focusReports());
    EXPECT_TRUE(game.keyboardFlags().empty());
    expectColoursAndCursorBack(game.screen());
}

const OtherSignalCase otherSignalCases[] = {
    {"SIGUSR1", [] { return SIGUSR1; }},
    {"SIGUSR2", [] { return SIGUSR2; }},
    {"SIGXCPU", [] { return SIGXCPU; }},
    {"SIGXFSZ", [] { return SIGXFSZ; }},
    {"SIGVTALRM", [] { return SIGVTALRM; }},
    {"SIGPROF", [] { return SIGPROF; }},
    {"SIGIO", [] { return SIGIO; }},
    {"SIGPWR", [] { return SIGPWR; }},
    {"SIGSYS", [] { return SIGSYS; }},
    {"SIGTRAP", [] { return SIGTRAP; }},
    {"SIGSTKFLT", [] { return SIGSTKFLT; }},
    {"SIGRTMIN", [] { return SIGRTMIN; }},
    {"SIGRTMIN_3", [] { return SIGRTMIN + 3; }},
    {"SIGRTMAX", [] { return SIGRTMAX; }},
};

INSTANTIATE_TEST_SUITE_P(Signals, OtherSignal, testing::ValuesIn(otherSignalCases), caseName<OtherSignalCase>);

// Covers: a signal ignored when the game starts (nohup, a trap in a script)
// stays ignored.
TEST(OtherSignal, OnesIgnoredAtTheStartStayIgnored) {
    PtyOptions options;
    options.command = {"/bin/sh", "-c", "trap '' HUP USR1; exec \"$0\"", CAR_UPDATE_BINARY};
    GameInPty game(options);
    start(game);
    game.signal(SIGHUP);
    game.signal(SIGUSR1);
    EXPECT_TRUE(raceGoesOn(game)) << dump(game.screen());
    game.signal(SIGTERM);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
}

// Covers: a file size limit that the game's own output reaches (ulimit -f,
// output to a file) ends it by SIGXFSZ with the keyboard's modes back.
TEST(OtherSignal, AFileSizeLimitReachedGivesTheKeyboardBack) {
    const std::filesystem::path file =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "file-size-limit-output";
    std::filesystem::remove(file);
    PtyOptions options;
    options.command = {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" >\"$1\"", CAR_UPDATE_BINARY, file.string()};
    GameInPty game(options);
    const termios before = game.modesAtStart();
    const auto prompted = [&](const Emulator &) {
        std::ifstream in(file);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return written.find("Press any key") != std::string::npos;
    };
    ASSERT_TRUE(game.waitFor(prompted, 10)) << processState(game.pid());
    game.type(" ");
    const auto status = game.waitExit(30);
    std::filesystem::remove(file);
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGXFSZ);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

} // namespace
