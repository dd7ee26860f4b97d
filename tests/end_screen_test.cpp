// The end screen: the race's modes end with the race, and whatever ends the
// end screen leaves the cursor on a fresh line under it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "case_name.h"
#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

struct EndScreenCase {
    const char *name;
    const char *redirection; // applied to the game by /bin/sh
    const char *typed;       // at the end screen
};

class EndScreen : public testing::TestWithParam<EndScreenCase> {};

// Covers: the race's modes end with the race; whatever ends the end screen,
// the cursor is left on a fresh line under it.
TEST_P(EndScreen, LeavesTheCursorOnAFreshLineWithWrappingBack) {
    PtyOptions options;
    options.command = gameWith(GetParam().redirection);
    GameInPty game(options);
    if (std::string(GetParam().redirection).empty()) {
        ASSERT_TRUE(game.waitFor(showsPrompt));
        game.type(" ");
    }
    ASSERT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
    // Before anything ends the wait (at the end of input nothing does).
    EXPECT_TRUE(game.waitFor([&](const Emulator &) { return game.autowrap(); }, 5))
        << "the end screen runs with autowrap off";
    game.type(GetParam().typed);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const Emulator &screen = game.screen();
    EXPECT_EQ(screen.cursorX(), 0) << "the cursor is not at the start of a line" << dump(screen);
    EXPECT_GT(screen.cursorY(), 2) << "the cursor is not under the score" << dump(screen);
    EXPECT_TRUE(screen.row(screen.cursorY()).empty()) << dump(screen);
    EXPECT_TRUE(game.autowrap());
    EXPECT_TRUE(setsScrollingRegion(game.output())) << "the road never scrolled";
    EXPECT_TRUE(scrollsWholeScreen(game.screen())) << "a scrolling region left set" << dump(game.screen());
}

const EndScreenCase endScreenCases[] = {
    {"Enter", "", "\r"},
    {"CtrlD", "", "\x04"},
    {"EndOfInput", "</dev/null", ""},
};

INSTANTIATE_TEST_SUITE_P(Ends, EndScreen, testing::ValuesIn(endScreenCases), caseName<EndScreenCase>);

// Covers: an Enter typed while the end screen is on its way to the terminal
// (here held back by flow control) ends the wait; only keys typed before it
// are thrown away.
TEST(EndScreen, AnEnterTypedAsItGoesOutCounts) {
    PtyOptions options;
    options.command = {END_SCREEN_PROBE_BINARY};
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(" ");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return blockedWriting(game.pid()); }, 10))
        << "the end screen did not wait to be written: " << processState(game.pid());
    game.type("\r");
    // The Enter has been read once the game reads nothing more.
    ASSERT_TRUE(
        game.waitFor([&](const Emulator &) { return blockedWriting(game.pid()) && game.unreadInput() == 0; }, 10))
        << processState(game.pid());
    game.flowOutput(true);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "the Enter was thrown away: " << processState(game.pid()) << dump(game.screen());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(showsGameOver(game.screen())) << dump(game.screen());
}

} // namespace
