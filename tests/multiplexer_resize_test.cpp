// The race resized in the middle inside tmux and GNU screen, with history
// above the game, in a pseudo-terminal read by libvterm. Both bring history
// lines back onto the screen as their window grows and push lines into the
// history as it shrinks, so what the window shows after a resize is not what
// the game drew, whether or not the game's view (at most 80 x 25) changed
// size. After every resize the screen must come back to a whole frame of the
// race, alone on the screen, and stay so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "case_name.h"
#include "game_in_pty.h"
#include "multiplexer.h"
#include "race.h"
#include "screen_checks.h"
#include "whole_frame.h"

namespace {

// One resize: the outer terminal's window to a new size (columns, rows), or
// a command of the multiplexer's own that resizes its window.
struct Resize {
    int columns = 0;
    int rows = 0;
    std::vector<std::string> command;
};

struct ResizeCase {
    const char *name;
    MultiplexerKind kind;
    int columns; // the outer terminal at the start
    int rows;
    std::vector<Resize> resizes; // one after another, each once the screen is right again
};

class ResizedInAMultiplexer : public testing::TestWithParam<ResizeCase> {};

// The score a screen of the race shows, or -1.
int scoreShown(const Emulator &s) {
    int score = -1;
    return std::sscanf(s.row(frameRows - 1).c_str(), "Score:%dp", &score) == 1 ? score : -1;
}

// The size of the game's terminal (the multiplexer's window), or nothing.
std::optional<std::pair<int, int>> gameTerminalSize(int pid) {
    const int terminal = ::open(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    winsize size{};
    const bool known = terminal >= 0 && ::ioctl(terminal, TIOCGWINSZ, &size) == 0;
    ::close(terminal);
    return known ? std::optional(std::pair<int, int>{size.ws_col, size.ws_row}) : std::nullopt;
}

// Whether the screen has stayed as it is for 20 ms, once a screen: a frame
// lasts some 30 ms, a screen half drawn as the multiplexer writes a frame on
// much less.
class Stayed {
  public:
    bool operator()(const Emulator &screen) {
        const std::string now = dump(screen);
        if (now != seen_) {
            seen_ = now;
            since_ = std::chrono::steady_clock::now();
            told_ = false;
            return false;
        }
        if (told_ || std::chrono::steady_clock::now() - since_ < std::chrono::milliseconds(20)) {
            return false;
        }
        told_ = true;
        return true;
    }

  private:
    std::string seen_;
    std::chrono::steady_clock::time_point since_;
    bool told_ = false;
};

// Covers: after a resize that the multiplexer answers by moving or cutting
// what its window shows (and the game may see as no change of its view), the
// next frames show the race whole, alone on the screen, and so do the frames
// after them.
TEST_P(ResizedInAMultiplexer, TheScreenShowsTheWholeFrameAgainAndKeepsIt) {
    const ResizeCase &resizeCase = GetParam();
    Multiplexer multiplexer(resizeCase.kind);
    if (::access(multiplexer.program(), X_OK) != 0) {
        FAIL() << multiplexer.program() << " is not installed (tools/install-deps --tests installs it)";
    }
    PtyOptions options;
    options.columns = resizeCase.columns;
    options.rows = resizeCase.rows;
    // History above the game: more lines than the pane has rows. The game
    // tells its process.
    const std::string pidFile = multiplexer.dir() + "/game.pid";
    multiplexer.run(options,
                    {"/bin/sh", "-c", "echo $$ > " + pidFile + "; seq 60; exec " + std::string(CAR_UPDATE_BINARY)});
    GameInPty terminal(options);
    ASSERT_TRUE(terminal.waitFor(showsPrompt, 10)) << "no prompt in the multiplexer" << dump(terminal.screen());
    const int gamePid = [&] {
        int pid = -1;
        std::ifstream(pidFile) >> pid;
        return pid;
    }();
    ASSERT_GT(gamePid, 0) << "the game's process is not known";
    terminal.type(" ");
    ASSERT_TRUE(terminal.waitFor([](const Emulator &s) { return scoreShown(s) >= 10 && wholeFrameAlone(s, true); }, 10))
        << "no whole frame of the race before any resize" << dump(terminal.screen());
    for (std::size_t step = 0; step < resizeCase.resizes.size(); ++step) {
        const Resize &resize = resizeCase.resizes[step];
        const std::string what = "after resize " + std::to_string(step + 1);
        if (resize.command.empty()) {
            terminal.resize(resize.columns, resize.rows);
        } else {
            ASSERT_TRUE(multiplexer.control(resize.command)) << "the multiplexer did not take " << resize.command[0];
        }
        // Until the multiplexer has resized its window, the screen is the one
        // before.
        ASSERT_TRUE(terminal.waitFor(
            [&](const Emulator &) {
                return gameTerminalSize(gamePid) == std::pair{resize.columns, resize.rows};
            },
            10))
            << what << ", the multiplexer's window is not " << resize.columns << "x" << resize.rows;
        // Whole and alone again within a few frames, and for ten frames in
        // a row; then every screen for 30 frames more, or to the end of the
        // race.
        int firstScore = -1;
        std::string wrong;
        Stayed stayed;
        const bool settled = terminal.waitFor(
            [&](const Emulator &s) {
                if (showsGameOver(s) || !stayed(s)) {
                    return showsGameOver(s);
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
                if (wrong.empty() && stayed(s) && !wholeFrameAlone(s, true)) {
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
    {"TmuxGrownWithHistoryAbove", MultiplexerKind::tmux, 100, 30, {{100, 40, {}}}},
    // tmux pushes rows into its history as the pane shrinks, and brings them
    // back as it grows.
    {"TmuxShrunkAndGrownBack", MultiplexerKind::tmux, 100, 30, {{100, 26, {}}, {100, 30, {}}}},
    // 10 rows, cutting those under the car, and 30 again at once: the game
    // sees either size, or only the last.
    {"TmuxOneCommandResizesTwice",
     MultiplexerKind::tmux,
     100,
     30,
     {{100, 30, {"resize-window", "-y", "10", ";", "resize-window", "-y", "30"}}}},
    // GNU screen brings ten history lines back above the board.
    {"GNUScreenGrownWithHistoryAbove", MultiplexerKind::screen, 100, 30, {{100, 40, {}}}},
    {"GNUScreenShrunkAndGrownBack", MultiplexerKind::screen, 100, 30, {{100, 26, {}}, {100, 30, {}}}},
};

INSTANTIATE_TEST_SUITE_P(Resizes, ResizedInAMultiplexer, testing::ValuesIn(resizeCases), caseName<ResizeCase>);

} // namespace
