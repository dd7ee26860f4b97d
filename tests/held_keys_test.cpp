// Held keys in the real game: a terminal with key release reports steers
// the car for exactly as long as the key is down; one without steers once a
// press. Letters typed during the race steer nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <vector>

#include "case_name.h"
#include "game_in_pty.h"
#include "screen_checks.h"

namespace {

class HeldKey : public testing::Test {
  protected:
    void startRace(bool keyboardProtocol) {
        PtyOptions options;
        options.keyboardProtocol = keyboardProtocol;
        game.emplace(options);
        ASSERT_TRUE(game->waitFor([](const Emulator &s) { return showsPrompt(s); }));
        game->type(" ");
        ASSERT_TRUE(game->waitFor([](const Emulator &s) { return carColumn(s) == 10; }));
    }

    // Watches the car's column in every frame for `seconds`.
    void watch(double seconds) {
        int seen = game->frames();
        game->waitFor(
            [&](const Emulator &s) {
                if (game->frames() != seen) {
                    seen = game->frames();
                    columns.push_back(carColumn(s));
                }
                return false;
            },
            seconds);
    }

    // How far the car moved from each frame to the next.
    std::vector<int> moves() const {
        std::vector<int> out;
        for (std::size_t i = 1; i < columns.size(); ++i) {
            out.push_back(columns[i] - columns[i - 1]);
        }
        return out;
    }

    std::optional<GameInPty> game;
    std::vector<int> columns{10};
};

TEST_F(HeldKey, WithReleaseReportsTheCarMovesEveryFrameUntilTheRelease) {
    startRace(true);
    EXPECT_EQ(game->keyboardFlags(), std::vector<int>{2}) << "flags pushed for the race";
    EXPECT_TRUE(game->focusReports());
    game->type("\x1b[1;1:1C"); // Right down; no repeats come
    watch(0.2);
    game->type("\x1b[1;1:3C"); // and up
    watch(0.5);
    // One column a frame while held, in one run, then standing still.
    const std::vector<int> steps = moves();
    std::size_t first = 0;
    while (first < steps.size() && steps[first] == 0) {
        ++first;
    }
    std::size_t last = first;
    while (last < steps.size() && steps[last] == 1) {
        ++last;
    }
    EXPECT_GE(last - first, 2u) << "held for 200 ms, it moved in " << last - first << " frames";
    for (std::size_t i = last; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i], 0) << "frame " << i << " after the release";
    }
    EXPECT_GE(steps.size() - last, 5u);

    game->type("\x03");
    ASSERT_TRUE(game->waitExit());
    EXPECT_TRUE(game->keyboardFlags().empty()) << "flags popped after Ctrl-C";
    EXPECT_FALSE(game->focusReports());
}

TEST_F(HeldKey, WithoutReleaseReportsAPressMovesTheCarOnce) {
    startRace(false);
    game->type("\x1b[C");
    watch(0.2);
    game->type("\x1b[1;1:3C"); // a release such a terminal never sends is nothing
    watch(0.3);
    EXPECT_EQ(columns.back(), 11);
    game->signal(SIGTERM);
    ASSERT_TRUE(game->waitExit());
}

TEST_F(HeldKey, LosingTheFocusLetsGoOfTheKeys) {
    startRace(true);
    game->type("\x1b[1;1:1D");
    ASSERT_TRUE(game->waitFor([](const Emulator &s) { return carColumn(s) <= 8; }));
    game->type("\x1b[O");
    watch(0.1); // the frame under way when the focus went
    columns.erase(columns.begin(), columns.end() - 1);
    watch(0.4);
    EXPECT_GE(moves().size(), 5u) << "the race stopped after the focus went";
    for (const int step : moves()) {
        EXPECT_EQ(step, 0);
    }
    game->signal(SIGTERM);
    ASSERT_TRUE(game->waitExit());
    EXPECT_TRUE(game->keyboardFlags().empty()) << "flags popped after SIGTERM";
}

TEST_F(HeldKey, TheFlagsArePoppedBeforeTheEndScreenWaitsForEnter) {
    startRace(true);
    ASSERT_TRUE(game->waitFor([](const Emulator &s) { return s.row(0) == "GAME OVER !"; }, 60));
    EXPECT_TRUE(
        game->waitFor([&](const Emulator &) { return game->keyboardFlags().empty() && !game->focusReports(); }));
    EXPECT_FALSE(game->waitExit(0.3)) << "still waiting for Enter";
    game->type("\r");
    const auto status = game->waitExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(game->keyboardFlags().empty());
}

// Letters whose UTF-8 bytes end in 0x9b or 0x8f, the 8-bit forms of CSI
// and SS3, then the letter that would finish an arrow after them.
struct LetterCase {
    const char *name;
    const char *typed;
};

const LetterCase letterCases[] = {
    {"UCircumflexThenD", "\xc3\x9b"
                         "D"},
    {"ECaronThenC", "\xc4\x9b"
                    "C"},
    {"CyrillicElThenD", "\xd0\x9b"
                        "D"},
    {"DCaronThenC", "\xc4\x8f"
                    "C"},
};

class TypedLetters : public HeldKey, public testing::WithParamInterface<LetterCase> {};

// Covers: in a UTF-8 locale, text typed during the race is text: no letter
// steers the car.
TEST_P(TypedLetters, DoNotSteerTheCar) {
    startRace(false);
    for (int i = 0; i < 10; ++i) {
        game->type(GetParam().typed);
    }
    watch(0.5);
    EXPECT_GE(columns.size(), 5u) << "no frames came";
    for (const int column : columns) {
        EXPECT_EQ(column, 10) << "a letter steered the car";
    }
    game->signal(SIGTERM);
    ASSERT_TRUE(game->waitExit());
}

INSTANTIATE_TEST_SUITE_P(Utf8, TypedLetters, testing::ValuesIn(letterCases), caseName<LetterCase>);

} // namespace
