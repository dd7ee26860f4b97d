// The race resized in the middle inside tmux, with history above the game,
// in a pseudo-terminal read by libvterm. tmux brings history lines back onto
// the screen when its pane grows and cuts lines when it shrinks, so what the
// pane shows after a resize is not what the game drew, whether or not the
// game's view (at most 80 x 25) changed size. After every resize the screen
// must come back to a whole frame of the race, alone on the screen, and stay
// so.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "case_name.h"
#include "game_in_pty.h"
#include "multiplexer.h"
#include "race.h"
#include "screen_checks.h"
#include "whole_frame.h"

namespace {

// One resize: the outer terminal's window to a new size (columns, rows), or
// a command of tmux's own that resizes the window.
struct Resize {
    int columns = 0;
    int rows = 0;
    std::vector<std::string> command;
};

struct ResizeCase {
    const char *name;
    int columns; // the outer terminal at the start
    int rows;
    std::vector<Resize> resizes; // one after another, each once the screen is right again
};

class ResizedInTmux : public testing::TestWithParam<ResizeCase> {};

// The score a screen of the race shows, or -1.
int scoreShown(const Emulator &s) {
    int score = -1;
    return std::sscanf(s.row(frameRows - 1).c_str(), "Score:%dp", &score) == 1 ? score : -1;
}

// Covers: after a resize that tmux answers by moving or cutting what the
// pane shows (and the game may see as no change of its view), the next
// frames show the race whole, alone on the screen, and so do the frames
// after them.
TEST_P(ResizedInTmux, TheScreenShowsTheWholeFrameAgainAndKeepsIt) {
    const ResizeCase &resizeCase = GetParam();
    Multiplexer tmux(MultiplexerKind::tmux);
    if (::access(tmux.program(), X_OK) != 0) {
        FAIL() << tmux.program() << " is not installed (tools/install-deps --tests installs it)";
    }
    PtyOptions options;
    options.columns = resizeCase.columns;
    options.rows = resizeCase.rows;
    // History above the game: more lines than the pane has rows.
    tmux.run(options, {"/bin/sh", "-c", std::string("seq 60; exec ") + CAR_UPDATE_BINARY});
    GameInPty terminal(options);
    ASSERT_TRUE(terminal.waitFor(showsPrompt, 10)) << "no prompt in tmux" << dump(terminal.screen());
    terminal.type(" ");
    ASSERT_TRUE(terminal.waitFor([](const Emulator &s) { return scoreShown(s) >= 10 && wholeFrameAlone(s, true); }, 10))
        << "no whole frame of the race in tmux before any resize" << dump(terminal.screen());
    for (std::size_t step = 0; step < resizeCase.resizes.size(); ++step) {
        const Resize &resize = resizeCase.resizes[step];
        const std::string what = "after resize " + std::to_string(step + 1);
        if (resize.command.empty()) {
            terminal.resize(resize.columns, resize.rows);
        } else {
            ASSERT_TRUE(tmux.control(resize.command)) << "tmux did not take " << resize.command[0];
        }
        // Until tmux has resized its window, the screen is the one before.
        const std::string wanted = std::to_string(resize.columns) + " " + std::to_string(resize.rows) + "\n";
        ASSERT_TRUE(terminal.waitFor(
            [&](const Emulator &) {
                return tmux.control({"display-message", "-p", "#{window_width} #{window_height}"}) == wanted;
            },
            10))
            << what << ", tmux's window is not " << resize.columns << "x" << resize.rows;
        // Whole and alone again within a few frames, and for ten frames in
        // a row; then every screen as long as the race lasts, or a second.
        int firstScore = -1;
        std::string wrong;
        const bool settled = terminal.waitFor(
            [&](const Emulator &s) {
                if (showsGameOver(s)) {
                    return true;
                }
                if (!wholeFrameAlone(s, true)) {
                    firstScore = -1;
                    wrong = dump(s);
                    return false;
                }
                firstScore = firstScore < 0 ? scoreShown(s) : firstScore;
                return scoreShown(s) >= firstScore + 10;
            },
            10);
        ASSERT_TRUE(settled && !showsGameOver(terminal.screen()))
            << what << ", the screen does not show the race's frame whole and alone; the last that did not:" << wrong;
        wrong.clear();
        const int settledScore = scoreShown(terminal.screen());
        terminal.waitFor(
            [&](const Emulator &s) {
                if (showsGameOver(s)) {
                    return true;
                }
                if (wrong.empty() && scoreShown(s) >= 0 && !wholeFrameAlone(s, true)) {
                    wrong = dump(s);
                }
                return scoreShown(s) >= settledScore + 30;
            },
            5);
        EXPECT_TRUE(wrong.empty()) << what << ", a later screen is not the race's frame whole and alone" << wrong;
    }
}

// Each from and to sizes larger than the game's view, but for the 10 rows
// in between of the last.
const ResizeCase resizeCases[] = {
    // Where tmux has history lines scrolled off the top, it brings ten of
    // them back above the board (tmux 3.3 forgets those the game's clearing
    // at the start of the race pushed into its history).
    {"GrownWithHistoryAbove", 100, 30, {{100, 40, {}}}},
    // tmux pushes rows into its history as the pane shrinks, and brings them
    // back as it grows.
    {"ShrunkAndGrownBack", 100, 30, {{100, 26, {}}, {100, 30, {}}}},
    // 10 rows, cutting those under the car, and 30 again at once: the game
    // sees either size, or only the last.
    {"OneCommandResizesTwice", 100, 30, {{100, 30, {"resize-window", "-y", "10", ";", "resize-window", "-y", "30"}}}},
};

INSTANTIATE_TEST_SUITE_P(Resizes, ResizedInTmux, testing::ValuesIn(resizeCases), caseName<ResizeCase>);

} // namespace
