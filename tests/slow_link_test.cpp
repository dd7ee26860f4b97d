// The relay of slow links (slow_link.h) with real parts: real programs in a
// real pty, and the game itself, their output carried at a serial line's
// rate or late to libvterm. What holds whatever the machine's speed: the
// line carries no more than its rate and the pty keeps the rest, a frame is
// shown only whole, characters are never split, the program's writes and
// waits are seen, and the game over a slow line gives the terminal back.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "screen_checks.h"
#include "slow_link.h"
#include "whole_frame.h"

namespace {

PtyOptions shell(const std::string &script) {
    PtyOptions options;
    options.command = {"/bin/sh", "-c", script};
    return options;
}

// Relays until the program is seen blocked in a write; false if it never is.
bool untilWaitingToWrite(SlowLink &link, double seconds) {
    const double deadline = link.now() + seconds;
    while (link.now() < deadline) {
        if (!link.samples().empty() && link.samples().back().waitingToWrite) {
            return true;
        }
        link.run(0.01);
    }
    return false;
}

TEST(SlowLink, ThePtyKeepsWhatTheLineCannotCarryYet) {
    // 20,000 bytes at once, at 240 bytes a second: the program's write
    // waits, the pty holds what it took, the relay only what the line began.
    SlowLink link(LinkOptions::serial(2400), shell("exec dd if=/dev/zero bs=1000 count=20 status=none"));
    ASSERT_TRUE(link.programSeen()) << "/proc/" << link.pid() << "/io, schedstat and syscall cannot be read";
    ASSERT_TRUE(untilWaitingToWrite(link, 30)) << "dd never waited to write";
    link.run(0.6);

    const Queued queued = link.queued();
    const long long written = link.samples().back().written;
    EXPECT_GT(queued.kernel, 1000) << "the pty holds what dd wrote and the line has not carried";
    EXPECT_EQ(queued.kernel + static_cast<long long>(link.output().size()), written)
        << "the pty's part and the relay's are all dd wrote";
    // The line began a byte every 1/240 s at most since the link began.
    EXPECT_LE(static_cast<double>(link.output().size()), link.now() * 240 + 1)
        << "the relay read the pty faster than the line carries";
    EXPECT_GT(queued.onLink + static_cast<long long>(link.delivered()), 0);
    EXPECT_GE(link.mostQueued(0, link.now()), queued.kernel);

    // Most of the last 0.6 s dd waited to write, in one wait or in several
    // where the pty took a little more now and then.
    const Stops stops = link.stops(0, link.now(), 0);
    EXPECT_GE(stops.count, 1) << "dd's wait to write not seen as a stop";
    EXPECT_GT(stops.seconds, 0.3);
    const LongestSleep sleep = link.longestSleep(0, link.now());
    EXPECT_TRUE(sleep.toWrite) << "its longest sleep was its wait to write";
}

TEST(SlowLink, NothingArrivesBeforeTheLatency) {
    LinkOptions latency;
    latency.latencyMs = 300;
    SlowLink link(latency, shell("printf ready; exec sleep 30"));
    ASSERT_TRUE(link.waitFor([](const Emulator &s) { return s.row(0) == "ready"; }, 30)) << dump(link.screen());
    // The link began before the program, whose first byte is 0.3 s on the way.
    EXPECT_GE(link.now(), 0.3);
    EXPECT_GE(link.screens().back().at, 0.3);
}

TEST(SlowLink, AFrameIsShownOnlyWhole) {
    // One synchronized frame in two writes half a second apart, then text
    // outside any frame.
    SlowLink link({}, shell("printf '\\033[?2026hAB'; sleep 0.5; printf 'CD\\033[?2026l'; sleep 0.2; printf ' EF'; "
                            "exec sleep 30"));
    std::vector<std::string> rows;
    ASSERT_TRUE(link.waitFor(
        [&](const Emulator &s) {
            rows.push_back(s.row(0));
            return s.row(0) == "ABCD EF";
        },
        30))
        << dump(link.screen());
    for (const std::string &row : rows) {
        EXPECT_TRUE(row.empty() || row.starts_with("ABCD")) << "a screen showed \"" << row << "\"";
    }
    EXPECT_EQ(link.screen().row(0), "ABCD EF");
}

TEST(SlowLink, CharactersReachTheTerminalWhole) {
    // At 2400 baud every byte comes on its own; libvterm given half a
    // character after printable text shows it as two U+FFFD.
    const std::string text = "road \u2593\u2588\u2551 end";
    SlowLink link(LinkOptions::serial(2400), shell("printf '" + text + "'; exec sleep 30"));
    ASSERT_TRUE(link.waitFor([&](const Emulator &s) { return s.row(0) == text; }, 30))
        << "the row shows \"" << link.screen().row(0) << "\"";
}

TEST(SlowLink, KeysAndAnswersGoBackOverTheLine) {
    // The game asks device attributes and the synchronized output mode at
    // start, and the terminal's answers come back over a line that also has
    // latency: the game learns of synchronized output and marks its frames.
    LinkOptions link = LinkOptions::serial(9600);
    link.latencyMs = 100;
    SlowLink game(link);
    ASSERT_TRUE(game.waitFor(showsPrompt, 30)) << "no prompt" << dump(game.screen());
    const std::size_t key = game.type(" ");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsStartFrame(s, true); }, 60)) << dump(game.screen());
    EXPECT_NE(game.output().find("\x1b[?2026h"), std::string::npos) << "frames without the marks";
    bool answered = false;
    for (const Sent &sent : game.sent()) {
        answered = answered || (sent.answer && sent.bytes.find("$y") != std::string::npos && sent.deliveredAt >= 0);
    }
    EXPECT_TRUE(answered) << "no mode report reached the game";
    const Sent &start = game.sent()[key];
    ASSERT_GE(start.deliveredAt, 0) << "the key never reached the game";
    EXPECT_GE(start.deliveredAt - start.at, 0.1 + 10.0 / 9600) << "sooner than the line allows";
    game.signal(SIGTERM);
    EXPECT_TRUE(game.waitExit(30));
}

TEST(SlowLink, TheRaceOverASerialLineGivesTheTerminalBack) {
    // 38400 baud: a frame a little under the race's period, so that the pty
    // holds some bytes at times.
    SlowLink game(LinkOptions::serial(38400));
    const termios before = game.modesAtStart();
    ASSERT_TRUE(game.waitFor(showsPrompt, 30)) << "no prompt" << dump(game.screen());
    game.type(" ");
    ASSERT_TRUE(game.waitFor(showsGameOver, 120)) << "the race did not end" << dump(game.screen());
    for (int tries = 0; tries < 30 && !game.exited(); ++tries) {
        game.type("\r");
        game.waitExit(2);
    }
    ASSERT_TRUE(game.exited()) << "Enter does not end the game";
    ASSERT_TRUE(game.waitDelivered(120)) << "its last bytes never reached the terminal";
    ASSERT_TRUE(game.programSeen()) << "/proc/" << game.pid() << "/io, schedstat and syscall cannot be read";

    // Everything the game wrote (its "\n" made "\r\n" by the pty) has come.
    const Queued queued = game.queued();
    EXPECT_EQ(queued.kernel, 0);
    EXPECT_EQ(queued.onLink, 0);
    EXPECT_TRUE(sameModes(game.modes(), before));
    EXPECT_FALSE(game.focusReports());
    EXPECT_TRUE(game.autowrap());
    expectScreenBack(game.screen());

    // Every screen of the race whole, and the game's write of each frame seen.
    int raceScreens = 0;
    game.replayScreens([&](const ShownScreen &shown, const Emulator &screen) {
        const RaceScreen what = raceScreen(screen, true);
        EXPECT_NE(what, RaceScreen::tornFrame) << "at " << shown.at << " s:" << dump(screen);
        raceScreens += what == RaceScreen::wholeFrame ? 1 : 0;
        if (shown.frame) {
            EXPECT_GE(game.writtenAt(shown.offset - 1), 0) << "a frame whose write /proc never showed";
        }
    });
    EXPECT_GT(raceScreens, 100);
}

} // namespace
