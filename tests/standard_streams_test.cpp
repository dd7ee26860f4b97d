// Standard streams that are not the game's terminal: input from /dev/null or
// a pipe, closed input or output, a full disk, output on another terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "case_name.h"
#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

// ---- standard input not the terminal ----

struct InputCase {
    const char *name;
    const char *redirection; // applied to the game by the shell
};

class InputNotATerminal : public testing::TestWithParam<InputCase> {};

// Covers: with standard output a terminal, keys typed on it during the race
// are neither echoed nor handed to the shell.
TEST_P(InputNotATerminal, KeysTypedOnTheTerminalAreNeitherEchoedNorKept) {
    GameInPty shell(shellOptions());
    startShell(shell);
    shell.type(std::string("clear; ") + GetParam().redirection + "\r");
    ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    shell.type("xyz\x1b[D\x1b[D");
    EXPECT_FALSE(shell.waitFor([](const Emulator &s) { return showsText(s, "xyz") || showsText(s, "^["); }, 1.5))
        << "keys echoed over the board" << dump(shell.screen());
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return ::kill(game, 0) != 0; }, 60))
        << "the game did not end" << dump(shell.screen());
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const InputCase inputCases[] = {
    {"FromDevNull", CAR_UPDATE_BINARY " </dev/null"},
    {"FromAPipe", "echo | " CAR_UPDATE_BINARY},
};

INSTANTIATE_TEST_SUITE_P(Input, InputNotATerminal, testing::ValuesIn(inputCases), caseName<InputCase>);

// ---- closed standard streams ----

// Covers: a closed standard input is end of input, as </dev/null is.
TEST(ClosedStream, AClosedInputRunsARaceToItsEnd) {
    PtyOptions options;
    options.command = gameWith("<&-");
    GameInPty game(options);
    const termios before = game.modesAtStart();
    // Nothing to ask without a keyboard, so no synchronized output: frames
    // come bare, and the board shows the race.
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; }, 10))
        << "no race: " << processState(game.pid()) << dump(game.screen());
    EXPECT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still waiting" << dump(game.screen()) << processState(game.pid());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// Covers: a closed standard output is an error, said in one line.
TEST(ClosedStream, AClosedOutputIsOneLineOnStandardError) {
    PtyOptions options;
    options.columns = 200; // a message naming the game by its whole path stays on one row
    options.command = gameWith(">&-");
    GameInPty game(options);
    const termios before = game.modesAtStart();
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still running" << dump(game.screen()) << processState(game.pid());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        << "not an error exit: " << (WIFSIGNALED(*status) ? strsignal(WTERMSIG(*status)) : "status 0");
    int lines = 0;
    for (int y = 0; y < game.screen().rows(); ++y) {
        lines += game.screen().row(y).empty() ? 0 : 1;
    }
    EXPECT_EQ(lines, 1) << dump(game.screen());
    EXPECT_NE(game.screen().row(0).find("car_update"), std::string::npos)
        << "the line names the game" << dump(game.screen());
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// Covers: a write error other than a closed terminal (a full disk) is one
// line, with the keyboard's modes back.
TEST(ClosedStream, AFullDiskIsOneLineOnStandardError) {
    PtyOptions options;
    options.columns = 200;
    options.command = gameWith(">/dev/full");
    GameInPty game(options);
    const termios before = game.modesAtStart();
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still running" << dump(game.screen()) << processState(game.pid());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(game.screen().row(0), "car_update: write error: No space left on device") << dump(game.screen());
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- output on another terminal ----

// Covers: with its output on another terminal (car_update > /dev/pts/N),
// the game asks that terminal nothing: the answers would stay in that
// terminal's input, for whatever reads it next.
TEST(OtherTerminal, TheScreensTerminalIsAskedNothing) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string name = ::ttyname(slave);
    PtyOptions options;
    options.command = {"/bin/sh", "-c", "exec \"$0\" >\"$1\"", CAR_UPDATE_BINARY, name};
    GameInPty game(options);
    const termios before = game.modesAtStart();
    Emulator other(80, 24);
    std::string written;
    const auto readOther = [&] {
        char bytes[4096];
        for (ssize_t got; (got = ::read(master, bytes, sizeof bytes)) > 0;) {
            written.append(bytes, static_cast<std::size_t>(got));
            other.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
        }
    };
    EXPECT_TRUE(game.waitFor([&](const Emulator &) { return readOther(), showsPrompt(other); }, 10)) << dump(other);
    game.type(" ");
    // Three frames or more: several may come in one read of the other terminal.
    const auto raced = [&] {
        int score = 0;
        return std::sscanf(other.row(22).c_str(), "Score:%dp", &score) == 1 && score >= 3;
    };
    EXPECT_TRUE(game.waitFor([&](const Emulator &) { return readOther(), raced(); }, 10)) << dump(other);
    game.signal(SIGTERM);
    EXPECT_TRUE(game.waitExit(10));
    readOther();
    for (const std::string question : {"\x1b[c", "\x1b[?u", "$p", "\x1b[?1004h"}) {
        EXPECT_EQ(written.find(question), std::string::npos) << "asked the other terminal " << question.substr(1);
    }
    EXPECT_TRUE(sameModes(game.modes(), before));
    ::close(master);
    ::close(slave);
}

// Covers: the keyboard given as /dev/tty (a script's `</dev/tty`) is the same
// terminal as the screen, and is asked what it supports: frames come marked
// for synchronized output only where it was asked.
TEST(OtherTerminal, TheKeyboardAsDevTtyIsStillAsked) {
    PtyOptions options;
    options.command = gameWith("</dev/tty");
    GameInPty game(options);
    start(game);
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

} // namespace
