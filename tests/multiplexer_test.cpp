// The game's frames inside tmux and GNU screen, each in a pseudo-terminal
// read by libvterm: the multiplexer reads the game's bytes, keeps its own
// screen of them (scrolling regions, line moves and all) and draws that on
// the outer terminal its own way. What the player sees there must be the
// game's screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "case_name.h"
#include "frame_sequence.h"
#include "game_in_pty.h"
#include "multiplexer.h"
#include "screen_checks.h"
#include "shown_cells.h"

namespace {

using Kind = MultiplexerKind;

struct MultiplexerCase {
    const char *name;
    Kind kind;
};

class InAMultiplexer : public testing::TestWithParam<MultiplexerCase> {
  protected:
    void SetUp() override {
        multiplexer_ = std::make_unique<Multiplexer>(GetParam().kind);
        if (::access(multiplexer_->program(), X_OK) != 0) {
            FAIL() << multiplexer_->program() << " is not installed (tools/install-deps --tests installs it)";
        }
    }
    std::unique_ptr<Multiplexer> multiplexer_;
};

// Covers: every frame of a steered race, and random frames in which bands of
// rows move (the presenter's scrolling region, reverse index, index, lines
// deleted and inserted, moves of the cursor that must not cross the region's
// margins), shows exactly through the multiplexer.
TEST_P(InAMultiplexer, EveryFrameOfThePresenterShowsExactly) {
    PtyOptions options;
    multiplexer_->run(options, {PRESENTED_FRAMES_BINARY, "80", "24"});
    GameInPty terminal(options);
    ASSERT_TRUE(terminal.waitFor([](const Emulator &s) { return s.row(0) == "ready"; }, 10))
        << "the frames' program did not start" << dump(terminal.screen());
    FrameSequence expected(80, 24);
    std::string bytes;
    int moves = 0;
    for (int frame = 0; expected.next(bytes); ++frame) {
        moves += bytes.find("\x1bM") != std::string::npos || bytes.find("\x1b"
                                                                        "D") != std::string::npos
                     ? 1
                     : 0;
        terminal.type("n");
        std::vector<std::string> wrong;
        const bool shown = terminal.waitFor(
            [&](const Emulator &s) {
                wrong = cellsShownWrong(s, expected.screen(), GlyphSet::utf8);
                return wrong.empty();
            },
            10);
        if (!shown) {
            std::string why;
            for (const std::string &each : wrong) {
                why += "\n  " + each;
            }
            FAIL() << "frame " << frame << " does not show:" << why << dump(terminal.screen());
        }
    }
    EXPECT_GT(moves, 100) << "too few frames scrolled";
    terminal.type("n");
    EXPECT_TRUE(terminal.waitExit(10)) << "the multiplexer did not end with its program";
}

// What is wrong with a screen of the race, or "" when it is one the game's
// drawing could give: the border whole, the status lines, one player's car
// with its wheels, at most one obstacle car and one fuel can, the centre
// line's dashes in their column three on and two off, and nothing else.
std::string wrongInRace(const Emulator &s) {
    constexpr int size = 20;
    constexpr int red = 9;
    constexpr int cyan = 14;
    constexpr int yellow = 11;
    const std::string block = "\u2588";
    const auto is = [&](int x, int y, const std::string &text, int colour) {
        return s.text(x, y) == text && (text == " " || s.foreground(x, y) == colour);
    };
    const auto where = [](int x, int y) { return " at " + std::to_string(x) + "," + std::to_string(y); };
    for (int i = 0; i < size; ++i) {
        for (const auto &[x, y] : {std::pair{i, 0}, std::pair{i, size - 1}, std::pair{0, i}, std::pair{size - 1, i}}) {
            if (!is(x, y, block, defaultColor)) {
                return "the border broken" + where(x, y);
            }
        }
    }
    static const std::regex hp("Hp:[0-9]+%[0-9%]*");
    static const std::regex fuel("Fuel:[0-9]+%[0-9%]*");
    static const std::regex score("Score:[0-9]+p");
    if (!std::regex_match(s.row(20), hp) || !std::regex_match(s.row(21), fuel) || !std::regex_match(s.row(22), score)) {
        return "the status lines wrong";
    }
    std::vector<std::pair<int, int>> reds;
    std::vector<std::pair<int, int>> cyans;
    int cans = 0;
    for (int y = 1; y < size - 1; ++y) {
        for (int x = 1; x < size - 1; ++x) {
            const std::string text = s.text(x, y);
            if (is(x, y, block, red)) {
                reds.emplace_back(x, y);
            } else if (is(x, y, block, cyan)) {
                cyans.emplace_back(x, y);
            } else if (is(x, y, "\u2593", yellow)) {
                cans += 1;
            } else if (text == ":" && s.foreground(x, y) == defaultColor) {
                // A wheel beside a body cell, or beside another wheel where
                // a body lies under the other car's wheel.
                const auto body = [&](int at) { return s.text(at, y) == block || (s.text(at, y) == ":" && at != x); };
                if (!body(x - 1) && !body(x + 1)) {
                    return "a wheel without a car" + where(x, y);
                }
            } else if (!(text == " " || (text == "\u2551" && x == 10 && s.foreground(x, y) == defaultColor))) {
                return "a stray '" + text + "'" + where(x, y);
            }
        }
    }
    if (reds.size() != 2 || reds[0].first != reds[1].first || reds[1].second != reds[0].second + 1) {
        return "not one player's car";
    }
    for (const auto &[x, y] : reds) {
        for (const int side : {x - 1, x + 1}) {
            if (side > 0 && side < size - 1 && s.text(side, y) != ":") {
                return "the player's car without a wheel" + where(side, y);
            }
        }
    }
    if (cyans.size() > 2 ||
        (cyans.size() == 2 && (cyans[0].first != cyans[1].first || cyans[1].second != cyans[0].second + 1))) {
        return "not one obstacle car";
    }
    if (cans > 1) {
        return "more than one fuel can";
    }
    // The dashes, where nothing covers them, fit one phase of the pattern;
    // a fuel can picked up on the line blanks one.
    for (int phase = 0; phase < 5; ++phase) {
        int misfits = 0;
        for (int y = 1; y < size - 1; ++y) {
            const std::string text = s.text(10, y);
            const bool dash = y >= phase && (y - phase) % 5 <= 2;
            misfits += (text == "\u2551" && !dash) || (text == " " && dash) ? 1 : 0;
        }
        if (misfits <= 1) {
            return "";
        }
    }
    return "the centre line's dashes out of step";
}

// Covers: the game itself, its whole race steered about, shows in the
// multiplexer as frames its drawing could give, in every screen the outer
// terminal shows.
TEST_P(InAMultiplexer, EveryScreenOfTheGamesRaceIsWhole) {
    PtyOptions options;
    multiplexer_->run(options, {CAR_UPDATE_BINARY});
    GameInPty terminal(options);
    ASSERT_TRUE(terminal.waitFor(showsPrompt, 10)) << "no prompt in the multiplexer" << dump(terminal.screen());
    terminal.type(" ");
    // A screen counts once it has stayed a while: a frame lasts some 30 ms,
    // a screen half drawn as the multiplexer writes a frame on much less.
    using Clock = std::chrono::steady_clock;
    constexpr auto stayed = std::chrono::milliseconds(20);
    std::string wrong;
    std::string shown;
    std::string seen;
    Clock::time_point seenSince;
    int screens = 0;
    int lastSteer = 0;
    const bool ended = terminal.waitFor(
        [&](const Emulator &s) {
            if (showsGameOver(s)) {
                return true;
            }
            if (s.row(0).empty() || showsPrompt(s)) {
                return false; // before the race, and the clearing at its end
            }
            const std::string now = dump(s);
            if (now != seen) {
                seen = now;
                seenSince = Clock::now();
                screens += 1;
            } else if (wrong.empty() && Clock::now() - seenSince >= stayed) {
                wrong = wrongInRace(s);
                shown = wrong.empty() ? "" : now;
            }
            // A tap now and then, so that the car goes about.
            if (screens - lastSteer > 25) {
                lastSteer = screens;
                terminal.type(screens / 100 % 2 == 0 ? "\x1b[D" : "\x1b[C");
            }
            return false;
        },
        60);
    EXPECT_TRUE(wrong.empty()) << wrong << shown;
    ASSERT_TRUE(ended) << "the race did not end" << dump(terminal.screen());
    // The shortest race, the obstacle car met twice at each of its passes,
    // lasts some 40 frames; the multiplexer may show two frames as one.
    EXPECT_GT(screens, 30) << "too few screens of the race seen";
    terminal.type("\r");
    EXPECT_TRUE(terminal.waitExit(10)) << "the multiplexer did not end with the game";
}

const MultiplexerCase multiplexerCases[] = {
    {"tmux", Kind::tmux},
    {"GNUScreen", Kind::screen},
};

INSTANTIATE_TEST_SUITE_P(Multiplexers, InAMultiplexer, testing::ValuesIn(multiplexerCases), caseName<MultiplexerCase>);

} // namespace
