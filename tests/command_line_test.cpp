// The game's command line, with the real binary in a pseudo-terminal:
// --help and --version answer and leave the terminal as it was; any other
// argument is ignored and the game starts.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "game_in_pty.h"
#include "screen_checks.h"

namespace {

// The modes of a terminal nobody has touched: those the game's terminal
// starts with.
termios untouchedModes() {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    termios modes{};
    // The size matches the 80 by 24 terminal asked for here, and the modes are read from the slave
    // side before both ends are closed. If openpty fails, the zero-filled modes are returned
    // instead.
    if (::openpty(&master, &slave, nullptr, nullptr, &size) == 0) {
        ::tcgetattr(slave, &modes);
        ::close(master);
        ::close(slave);
    }
    return modes;
}

struct AnswerCase {
    const char *name;
    std::vector<std::string> arguments;
    std::string firstLine;
    std::vector<std::string> alsoShown;
};

class Answers : public testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, WithoutTouchingTheTerminal) {
    const AnswerCase &c = GetParam();
    PtyOptions options;
    // Appended at the end, so whatever PtyOptions already holds in its command stays in front of
    // the case's arguments.
    options.command.insert(options.command.end(), c.arguments.begin(), c.arguments.end());
    GameInPty game(options);
    const auto status = game.waitExit(10);
    // An ASSERT rather than an EXPECT, because the lines below dereference the status, which is
    // empty if the wait of 10 ran out.
    ASSERT_TRUE(status) << "the game did not exit";
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Colours, cursor moves and private modes all start with the ESC byte, so its absence from the
    // whole output rules them all out at once.
    EXPECT_EQ(game.output().find('\x1b'), std::string::npos) << "an escape sequence was written";
    EXPECT_TRUE(sameModes(game.modes(), untouchedModes())) << "the terminal's modes changed";
    EXPECT_EQ(game.screen().row(0), c.firstLine);
    for (const std::string &text : c.alsoShown) {
        EXPECT_TRUE(showsText(game.screen(), text)) << text;
    }
}

const std::string helpLine = "car_update: a car race on a 20 x 20 road in the terminal.";
// The macro must expand to a string literal, as it is joined to the text before it at compile
// time.
const std::string versionLine = "car_update " CAR_UPDATE_VERSION;

// The first argument that is known decides: "--fast --version" skips the unknown word and gives
// the version line, and "--version --help" gives it too, without the help.
const AnswerCase answerCases[] = {
    {"Help", {"--help"}, helpLine, {"Keys: any key starts the race", "man 6 car_update"}},
    {"Version", {"--version"}, versionLine, {}},
    {"VersionAfterAnIgnoredArgument", {"--fast", "--version"}, versionLine, {}},
    {"TheFirstOfTheTwo", {"--version", "--help"}, versionLine, {}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, Answers, testing::ValuesIn(answerCases), caseName<AnswerCase>);

struct IgnoredCase {
    const char *name;
    std::vector<std::string> arguments;
};

class Ignored : public testing::TestWithParam<IgnoredCase> {};

TEST_P(Ignored, TheGameStartsAsWithout) {
    PtyOptions options;
    options.command.insert(options.command.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt, 10)) << "no prompt";
    // The byte that Ctrl-C sends, typed into the terminal rather than raised as a signal. Only the
    // end of the game and its restored modes are checked, not its exit status.
    game.type("\x03");
    ASSERT_TRUE(game.waitExit(10)) << "Ctrl-C did not end the game";
    EXPECT_TRUE(sameModes(game.modes(), untouchedModes()));
}

// Near misses of the two real options: a short form, a value attached with "=", and the bare words
// without dashes.
const IgnoredCase ignoredCases[] = {
    {"UnknownOption", {"--fast"}},
    {"ShortHelpIsNotAnOption", {"-h"}},
    {"HelpWithAValue", {"--help=keys"}},
    {"Words", {"help", "version"}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, Ignored, testing::ValuesIn(ignoredCases), caseName<IgnoredCase>);

struct WriteErrorCase {
    const char *name;
    const char *command; // run by /bin/sh with the game as $0
    const char *said;
};

class WriteError : public testing::TestWithParam<WriteErrorCase> {};

// Covers: an answer that cannot be written is one line on standard error
// and exit status 1, as other commands give.
TEST_P(WriteError, IsOneLineAndStatus1) {
    PtyOptions options;
    // Wide enough to keep the message on one row: row 0 is compared whole and row 1 must stay
    // empty.
    options.columns = 200;
    options.command = {"/bin/sh", "-c", GetParam().command, CAR_UPDATE_BINARY};
    GameInPty game(options);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "the game did not exit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(game.screen().row(0), std::string("car_update: write error: ") + GetParam().said) << dump(game.screen());
    EXPECT_EQ(game.screen().row(1), "") << dump(game.screen());
}

// With exec the game replaces the shell, so the status waited for is its own. Writes to /dev/full
// fail with ENOSPC, and ">&-" closes descriptor 1, so writes there fail with EBADF. Standard error
// still leads to the terminal, where the test reads the message.
const WriteErrorCase writeErrorCases[] = {
    {"HelpOnAFullDisk", "exec \"$0\" --help >/dev/full", "No space left on device"},
    {"VersionWithOutputClosed", "exec \"$0\" --version >&-", "Bad file descriptor"},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, WriteError, testing::ValuesIn(writeErrorCases), caseName<WriteErrorCase>);

} // namespace
