// The race over a slow link (slow_link.h): the real game in a pty whose
// terminal is at the far end of a serial line or a latency. What holds
// whatever the machine's speed: frames never queue behind each other, the
// game never waits for the terminal to take output, every screen is a
// whole frame, the ways out give the terminal back, and a link that is
// merely far away, or a terminal that answers nothing, gets every frame.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>

#include "case_name.h"
#include "screen_checks.h"
#include "slow_link.h"
#include "whole_frame.h"

namespace {

// What the race was seen to do over the link.
struct Race {
    double startedAt = 0; // when the start key reached the game
    double endedAt = 0;   // when the game ended (or the race was left)
};

// Starts the race; true once its first screen is shown.
bool startRace(SlowLink &game, Race &race) {
    if (!game.waitFor(showsPrompt, 60)) {
        return false;
    }
    const std::size_t key = game.type(" ");
    if (!game.waitFor([](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; }, 60)) {
        return false;
    }
    race.startedAt = game.sent()[key].deliveredAt;
    return true;
}

// The number of device attributes questions in `output`.
int questionsIn(const std::string &output) {
    int count = 0;
    for (std::size_t at = output.find("\x1b[c"); at != std::string::npos; at = output.find("\x1b[c", at + 1)) {
        ++count;
    }
    return count;
}

// The race frames the terminal showed; with `whole`, every screen it
// showed was a whole frame of the race (or no race at all), as a terminal
// with synchronized output shows them.
int raceScreensShown(const SlowLink &game, bool whole) {
    int frames = 0;
    game.replayScreens([&](const ShownScreen &shown, const Emulator &screen) {
        const RaceScreen what = raceScreen(screen, true);
        if (whole) {
            EXPECT_NE(what, RaceScreen::tornFrame) << "at " << shown.at << " s:" << dump(screen);
        }
        frames += what == RaceScreen::wholeFrame && shown.changed ? 1 : 0;
    });
    return frames;
}

// The terminal as the player had it, once everything has reached it.
void expectGivenBack(SlowLink &game, const termios &before) {
    ASSERT_TRUE(game.waitDelivered(120)) << "the game's last bytes never reached the terminal";
    EXPECT_TRUE(sameModes(game.modes(), before));
    EXPECT_FALSE(game.focusReports());
    EXPECT_TRUE(game.autowrap());
    expectScreenBack(game.screen());
}

struct SerialCase {
    const char *name;
    int baud;
};

class SlowLine : public testing::TestWithParam<SerialCase> {};

// Covers: over a line slower than the race, the game neither queues its
// frames in the pty (today's game queued 17 kB at 9600 baud, and waited a
// minute to write at 2400) nor slows down: what stands in the pty is at
// most a frame or so, the game never waits to write, every screen shown is
// whole, a tap shows, and Ctrl-C ends the game and gives the terminal back
// without the queued frames before it.
TEST_P(SlowLine, CarriesTheNewestFrameNotEveryFrame) {
    SlowLink game(LinkOptions::serial(GetParam().baud));
    ASSERT_TRUE(game.programSeen()) << "/proc/" << game.pid() << "/io, schedstat and syscall cannot be read";
    const termios before = game.modesAtStart();
    Race race;
    ASSERT_TRUE(startRace(game, race)) << dump(game.screen());
    const int column = carColumn(game.screen());
    ASSERT_GT(column, 0) << dump(game.screen());
    game.type("\x1b[D");
    EXPECT_TRUE(game.waitFor([&](const Emulator &s) { return carColumn(s) == column - 1; }, 30))
        << "the tap never showed" << dump(game.screen());
    // Long enough for the line to carry a few merged frames (some 150 to
    // 200 bytes each): 2 s at 9600 baud and above, 6 s at 2400.
    game.run(std::max(2.0, 1500.0 / (GetParam().baud / 10.0)));
    race.endedAt = game.now();
    game.type("\x03");
    const auto status = game.waitExit(30);
    ASSERT_TRUE(status) << "Ctrl-C did not end the game";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    expectGivenBack(game, before);

    // The first frame draws the whole board (some 600 bytes); after that a
    // frame at a time. The game before kept every frame: kilobytes.
    EXPECT_LE(game.mostQueued(race.startedAt, race.endedAt), 1024) << "frames queued behind each other";
    EXPECT_EQ(game.stops(race.startedAt, race.endedAt, 0.1).count, 0) << "the race waited for the terminal";
    EXPECT_GT(raceScreensShown(game, true), 2);
}

const SerialCase serialCases[] = {
    {"At19200Baud", 19200},
    {"At9600Baud", 9600},
    {"At2400Baud", 2400},
};

INSTANTIATE_TEST_SUITE_P(Links, SlowLine, testing::ValuesIn(serialCases), caseName<SerialCase>);

struct FullCase {
    const char *name;
    LinkOptions link;
    bool answers;      // whether the terminal answers device attributes
    int mostQuestions; // in the race; -1: one a frame at most
};

class EveryFrame : public testing::TestWithParam<FullCase> {};

// Covers: a link with latency alone, or one the race does not fill, gets
// every frame of the race; so does a terminal that answers no question,
// which nothing could pace (as the game always did); and a fast link is
// asked questions only until its answers show that it is fast.
TEST_P(EveryFrame, ReachesTheTerminal) {
    PtyOptions terminal;
    if (!GetParam().answers) {
        terminal.attributesAnswer = "";
        terminal.modeReports = false;
    }
    SlowLink game(GetParam().link, terminal);
    const termios before = game.modesAtStart();
    Race race;
    ASSERT_TRUE(startRace(game, race)) << dump(game.screen());
    const std::size_t raceOutput = game.output().size();
    ASSERT_TRUE(game.waitFor(showsGameOver, 120)) << "the race did not end" << dump(game.screen());
    for (int tries = 0; tries < 30 && !game.exited(); ++tries) {
        game.type("\r");
        game.waitExit(2);
    }
    ASSERT_TRUE(game.exited()) << "Enter does not end the game";
    expectGivenBack(game, before);

    int score = 0;
    game.replayScreens([&](const ShownScreen &, const Emulator &screen) {
        if (screen.row(2).rfind("Score:", 0) == 0) {
            score = std::stoi(screen.row(2).substr(6));
        }
    });
    ASSERT_GT(score, 0);
    const int shown = raceScreensShown(game, GetParam().answers);
    // A few may be merged while the first answers tell what the link is.
    EXPECT_GE(shown, score * 9 / 10) << "frames held back on a link that carries them all";
    const int asked = questionsIn(game.output().substr(raceOutput));
    EXPECT_LE(asked, GetParam().mostQuestions < 0 ? score : GetParam().mostQuestions)
        << "questions asked in a race of " << score << " frames";
}

const FullCase fullCases[] = {
    {"Unlimited", {}, true, 8},
    {"At115200Baud", LinkOptions::serial(115200), true, -1},
    {"With100MsEachWay", {0, 0, 100}, true, 8},
    {"ATerminalThatAnswersNothing", {}, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Links, EveryFrame, testing::ValuesIn(fullCases), caseName<FullCase>);

} // namespace
