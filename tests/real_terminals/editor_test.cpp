// The game in the terminals of two editors, as a player runs it there: Emacs
// (emacs-nox) with M-x term, whose terminal is term.el's own emulation, and
// Neovim with :terminal (libvterm). Each editor runs in a pseudo-terminal of
// the test's, which reads what it draws with libvterm; the keys are typed
// to the editor, which passes them to the shell in its terminal and to the
// game. A sampler loaded into the editor appends the screen of its terminal
// buffer to a file every 20 ms, each time it has changed (Emacs with the
// colours its faces give; Neovim's buffer has the text alone, its colours
// come from what Neovim draws).
//
// Two cases each: the presenter's frames (a steered race, then bands of
// rows moving at random, a frame a key) must each show exactly; and in the
// real game's race every sample of the buffer, from the first frame to the
// end screen, must be a whole frame of the race and nothing else.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "frame_sequence.h"
#include "game_in_pty.h"
#include "race.h"
#include "screen_checks.h"
#include "shown_cells.h"
#include "temporary_folder.h"
#include "whole_frame.h"

namespace {

namespace fs = std::filesystem;

// ---- the editor's terminal buffer, sampled ----

// One screen of the editor's terminal, as the sampler wrote it.
struct Sample {
    int cursorRow = 0;
    int cursorColumn = 0;
    int rows = 0;
    int columns = 0;
    std::vector<std::string> lines; // text, with SGR sequences where the editor gives colours
    // Its rows, a line each.
    std::string text() const {
        std::string all;
        for (const std::string &line : lines) {
            all += line + "\n";
        }
        return all;
    }
};

// The samples appended to the sampler's file, read as they come.
class Samples {
  public:
    explicit Samples(fs::path path) : path_(std::move(path)) {}

    // The whole samples appended since the last call.
    std::vector<Sample> take() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            return {};
        }
        in.seekg(static_cast<std::streamoff>(read_));
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Sample> samples;
        for (std::size_t end = bytes.find("\f\n"); end != std::string::npos; end = bytes.find("\f\n")) {
            std::istringstream record(bytes.substr(0, end));
            bytes.erase(0, end + 2);
            read_ += end + 2;
            Sample sample;
            record >> sample.cursorRow >> sample.cursorColumn >> sample.rows >> sample.columns;
            record.ignore(1);
            for (std::string line; std::getline(record, line);) {
                sample.lines.push_back(line);
            }
            samples.push_back(std::move(sample));
        }
        return samples;
    }

  private:
    fs::path path_;
    std::size_t read_ = 0;
};

// The SGR sequence of a terminal colour (see Emulator::foreground); an RGB
// colour, which the game never sets, stays one.
std::string sgrOf(int colour) {
    if (colour < 0 && colour != defaultColor) {
        return "\x1b[38;2;1;2;3m";
    }
    const int code = colour == defaultColor ? 39 : colour < 8 ? 30 + colour : 90 + colour - 8;
    return "\x1b[" + std::to_string(code) + "m";
}

// The sample in a terminal emulator of its size, cell for cell, so that the
// judges of the other tests read it.
std::unique_ptr<Emulator> shownBy(const Sample &sample) {
    auto screen = std::make_unique<Emulator>(sample.columns, sample.rows);
    std::string bytes = "\x1b[?7l";
    for (std::size_t y = 0; y < sample.lines.size() && static_cast<int>(y) < sample.rows; ++y) {
        bytes += "\x1b[" + std::to_string(y + 1) + "H\x1b[m" + sample.lines[y];
    }
    bytes += "\x1b[m\x1b[" + std::to_string(sample.cursorRow + 1) + ";" + std::to_string(sample.cursorColumn + 1) + "H";
    screen->feed(bytes);
    return screen;
}

// The top-left `columns` x `rows` of what a terminal shows, cursor included:
// an editor's terminal window, without the editor's own lines around it.
std::unique_ptr<Emulator> windowOf(const Emulator &shown, int columns, int rows) {
    auto screen = std::make_unique<Emulator>(columns, rows);
    std::string bytes = "\x1b[?7l";
    for (int y = 0; y < rows; ++y) {
        bytes += "\x1b[" + std::to_string(y + 1) + "H";
        for (int x = 0; x < columns; ++x) {
            bytes += sgrOf(shown.foreground(x, y)) + shown.text(x, y);
        }
    }
    bytes += "\x1b[m\x1b[" + std::to_string(shown.cursorY() + 1) + ";" + std::to_string(shown.cursorX() + 1) + "H";
    screen->feed(bytes);
    return screen;
}

// ---- the editors ----

enum class Editor { emacs, neovim };

struct EditorCase {
    const char *name;
    Editor editor;
};

// A folder of the test's own for everything the editor and its shell make
// (a home, XDG folders, a temporary folder), removed when the test ends;
// what a failed test leaves to look at is kept in the build tree.
class WorkFolder {
  public:
    WorkFolder() {
        path_ = makeTemporaryFolder("car_update-editor-");
        for (const char *folder : {"home", "tmp", "runtime"}) {
            fs::create_directories(path_ / folder);
        }
        fs::permissions(path_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~WorkFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    const fs::path &path() const { return path_; }

    // Keeps the folder's samples, and the editor's screen, for a person to
    // look at after a failure.
    void keep(const std::string &name, const Emulator &editorScreen) const {
        const fs::path kept = fs::path(EDITOR_KEEP_DIR) / name;
        std::error_code ignored;
        fs::remove_all(kept, ignored);
        fs::create_directories(kept);
        fs::copy_file(path_ / "samples", kept / "samples", ignored);
        std::ofstream(kept / "editor-screen.txt") << dump(editorScreen);
    }

  private:
    fs::path path_;
};

// The editor in a pseudo-terminal of `columns` x `rows`, its sampler loaded,
// nothing of the user's own read.
PtyOptions editorOptions(Editor editor, const WorkFolder &work, int columns, int rows) {
    PtyOptions options;
    options.columns = columns;
    options.rows = rows;
    const fs::path &home = work.path() / "home";
    options.environment = {
        {"LANG", "C.UTF-8"},
        {"LC_ALL", "C.UTF-8"},
        {"TERM", "xterm-256color"},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_STATE_HOME", (home / ".local/state").string()},
        {"XDG_RUNTIME_DIR", (work.path() / "runtime").string()},
        {"TMPDIR", (work.path() / "tmp").string()},
        // The shell in the editor's terminal, and its prompt.
        {"SHELL", "/bin/sh"},
        {"PS1", "$ "},
        {"CAR_UPDATE_SAMPLES", (work.path() / "samples").string()},
    };
    if (editor == Editor::emacs) {
        options.command = {"/usr/bin/emacs", "-nw", "-Q", "-l", EDITOR_SAMPLERS_DIR "/emacs_term_sampler.el"};
    } else {
        std::string sampler = EDITOR_SAMPLERS_DIR "/nvim_terminal_sampler.lua";
        for (std::size_t at = sampler.find(' '); at != std::string::npos; at = sampler.find(' ', at + 2)) {
            sampler.insert(at, "\\"); // a file name with blanks, as an Ex command takes it
        }
        options.command = {"/usr/bin/nvim", "-u", "NONE", "-i", "NONE", "--cmd", "luafile " + sampler};
    }
    return options;
}

// Reads the editor's output until `condition` holds, checked at least every
// 10 ms; false if it does not within `seconds`.
bool pollFor(GameInPty &editor, const std::function<bool()> &condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (editor.waitFor([&](const Emulator &) { return condition(); }, 0.01)) {
            return true;
        }
    }
    return condition();
}

class InAnEditor : public testing::TestWithParam<EditorCase> {
  protected:
    void SetUp() override {
        const char *program = GetParam().editor == Editor::emacs ? "/usr/bin/emacs" : "/usr/bin/nvim";
        if (::access(program, X_OK) != 0) {
            GTEST_FAIL() << program << " is not installed (tools/install-deps --tests installs it)";
        }
    }
    void TearDown() override {
        if (editor_ == nullptr) {
            return;
        }
        if (HasFailure()) {
            // editor-EmacsTerm-EveryFrameOfThePresenterShowsExactly, say.
            std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
            test = test.substr(0, test.find('/'));
            work_.keep(std::string("editor-") + GetParam().name + "-" + test, editor_->screen());
        }
        // The editor ends with every process of its own (Neovim 0.10 runs
        // its editing in a process of its own beside the one that draws),
        // before the work folder goes: none may write in it afterwards.
        const pid_t group = editor_->pid();
        ::kill(-group, SIGKILL);
        editor_.reset();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
            ::usleep(10'000);
        }
    }

    // Starts the editor, opens a terminal in it with a shell, as a player
    // does, and waits for the shell's prompt there.
    void openTerminal(int columns, int rows) {
        editor_ = std::make_unique<GameInPty>(editorOptions(GetParam().editor, work_, columns, rows));
        samples_ = std::make_unique<Samples>(work_.path() / "samples");
        // The editor up, its screen drawn.
        ASSERT_TRUE(editor_->waitFor([](const Emulator &s) { return !s.row(0).empty() || !s.row(1).empty(); }, 20))
            << "the editor shows nothing" << dump(editor_->screen());
        if (GetParam().editor == Editor::emacs) {
            editor_->type("\x1bx"); // M-x term RET, the default program: the shell
            ASSERT_TRUE(editor_->waitFor([](const Emulator &s) { return showsText(s, "M-x"); }, 10))
                << "no M-x prompt" << dump(editor_->screen());
            editor_->type("term\r");
            ASSERT_TRUE(editor_->waitFor([](const Emulator &s) { return showsText(s, "Run program:"); }, 10))
                << "M-x term asks for no program" << dump(editor_->screen());
            editor_->type("\r");
        } else {
            editor_->type(":terminal\r");
            ASSERT_TRUE(waitForSample([](const Sample &) { return true; }, 10)) << "no terminal buffer";
            editor_->type("i"); // terminal mode: keys go to the shell
        }
        // (Neovim's buffer leaves out the blanks at the end of a line.)
        ASSERT_TRUE(waitForSample([](const Sample &s) { return !s.lines.empty() && s.lines[0].starts_with("$"); }, 20))
            << "no shell prompt in the editor's terminal" << dump(editor_->screen());
    }

    // Waits for a sample for which `holds` is true, looking at each sample
    // as it comes (`seen` is given every one, and `polled` is called at
    // least every 10 ms meanwhile); false if none comes within `seconds`.
    bool waitForSample(const std::function<bool(const Sample &)> &holds, double seconds,
                       const std::function<void(const Sample &)> &seen = {}, const std::function<void()> &polled = {}) {
        bool found = false;
        pollFor(
            *editor_,
            [&] {
                if (polled) {
                    polled();
                }
                for (const Sample &sample : samples_->take()) {
                    last_ = sample;
                    if (seen) {
                        seen(sample);
                    }
                    found = found || holds(sample);
                }
                return found;
            },
            seconds);
        return found;
    }

    // Types a command line to the shell in the editor's terminal.
    void typeCommand(const std::string &line) { editor_->type(line + "\r"); }

    // Whether the samples carry the terminal's colours (Emacs's do).
    bool coloured() const { return GetParam().editor == Editor::emacs; }

    WorkFolder work_;
    std::unique_ptr<GameInPty> editor_;
    std::unique_ptr<Samples> samples_;
    Sample last_;
};

// A sample as a failure tells of it.
std::string describe(const Sample &sample) {
    std::ostringstream out;
    out << "cursor " << sample.cursorColumn << "," << sample.cursorRow << " of " << sample.columns << "x" << sample.rows
        << "\n";
    // The colours as the SGR sequences' text, not sequences a terminal
    // showing the test's output would take.
    for (std::string line : sample.lines) {
        for (std::size_t at = line.find('\x1b'); at != std::string::npos; at = line.find('\x1b', at)) {
            line.replace(at, 1, "^[");
        }
        out << "|" << line << "\n";
    }
    return out.str();
}

// Covers: every cursor move, colour, scrolling region, reverse index, index
// and line insert or delete the presenter sends, for a steered race and
// random bands of rows, shows in the editor's terminal as in xterm.
TEST_P(InAnEditor, EveryFrameOfThePresenterShowsExactly) {
    ASSERT_NO_FATAL_FAILURE(openTerminal(80, 28));
    const int columns = last_.columns;
    const int rows = last_.rows;
    ASSERT_GE(rows, frameRows) << "the editor's terminal is too small";
    typeCommand(std::string(PRESENTED_FRAMES_BINARY) + " " + std::to_string(columns) + " " + std::to_string(rows));
    ASSERT_TRUE(waitForSample([](const Sample &s) { return s.text().find("ready") != std::string::npos; }, 10))
        << "the frames' program did not start:\n"
        << describe(last_);
    FrameSequence expected(columns, rows);
    std::string bytes;
    std::string previous; // the bytes of the frame before, for a failure to show
    for (int frame = 0; (previous = bytes, expected.next(bytes)); ++frame) {
        editor_->type("n");
        std::vector<std::string> wrong;
        const bool shown = waitForSample(
            [&](const Sample &s) {
                wrong = cellsShownWrong(*shownBy(s), expected.screen(), GlyphSet::utf8, 5, coloured());
                // Neovim's window cursor stops at the end of a line's text:
                // its terminal's cursor is checked on what it draws.
                if (!coloured() && !wrong.empty() && wrong.back().starts_with("the cursor")) {
                    wrong.pop_back();
                }
                return wrong.empty();
            },
            10);
        std::string why;
        for (const std::string &each : wrong) {
            why += "\n  " + each;
        }
        ASSERT_TRUE(shown) << "frame " << frame << " does not show in the terminal buffer:" << why
                           << "\nits bytes: " << testing::PrintToString(bytes)
                           << "\nthe bytes of the frame before: " << testing::PrintToString(previous) << "\n"
                           << describe(last_);
        if (!coloured()) {
            // The colours, from what the editor draws of its terminal window.
            const bool drawn = editor_->waitFor(
                [&](const Emulator &s) {
                    wrong = cellsShownWrong(*windowOf(s, columns, rows), expected.screen(), GlyphSet::utf8);
                    return wrong.empty();
                },
                10);
            why.clear();
            for (const std::string &each : wrong) {
                why += "\n  " + each;
            }
            ASSERT_TRUE(drawn) << "frame " << frame << " is not drawn as the terminal buffer has it:" << why
                               << dump(editor_->screen());
        }
    }
    editor_->type("n");
    EXPECT_TRUE(waitForSample([](const Sample &s) { return s.text().find('$') != std::string::npos; }, 10))
        << "no shell prompt after the frames";
}

// The screens of a race one after another: from the first whole frame to
// the end screen each must be a whole frame alone on the screen, but for the
// blank screen of the clearing just before the end screen, and for those
// between a resize and the second whole frame in a row after it: the
// terminal may have moved what it shows before the game repaints, and a
// frame the game wrote before it learnt of the new size may still come, drawn
// for the screen as it was (Emacs's terminal sets its scrolling region back
// to the whole screen on a resize, and such a frame's road stays put).
struct RaceWatch {
    explicit RaceWatch(bool colours_) : colours(colours_) {}
    bool colours; // judged with the screen's colours, or by its text alone
    int frames = 0;
    int blank = 0;                // blank screens since the last frame
    bool resizing = false;        // resized, and no two whole frames in a row since
    std::string wholeSinceResize; // the rows of the last of those, if the last screen was whole
    bool over = false;
    std::string wrong; // the first that is none of these
    std::vector<int> carColumns;

    // Takes the next screen in; `shown` is how a failure tells of it.
    void see(const Emulator &screen, const std::string &shown) {
        if (over) {
            return;
        }
        if (showsText(screen, "GAME OVER !")) {
            over = true;
            if (resizing && wrong.empty()) {
                wrong = "no whole frame after the last resize";
            }
            return;
        }
        if (wholeFrameAlone(screen, true, colours)) {
            if (blank > 0 && wrong.empty()) {
                wrong = "a blank screen in the middle of the race";
            }
            frames += 1;
            // By its rows alone: a frame shown again once the terminal has
            // taken the new size is still the same frame.
            std::string rows;
            for (int y = 0; y < screen.rows(); ++y) {
                rows += screen.row(y) + "\n";
            }
            if (resizing && !wholeSinceResize.empty() && rows != wholeSinceResize) {
                resizing = false;
            }
            wholeSinceResize = resizing ? rows : "";
            if (colours) {
                carColumns.push_back(carColumn(screen));
            }
            return;
        }
        if (resizing) {
            wholeSinceResize.clear();
            return;
        }
        bool empty = true;
        for (int y = 0; y < screen.rows() && empty; ++y) {
            empty = screen.row(y).empty();
        }
        if (frames > 0 && empty) {
            blank += 1;
        } else if (frames > 0 && wrong.empty()) {
            wrong = "screen " + std::to_string(frames + 1) + " of the race:\n" + shown;
        }
    }
};

// Covers: the real game's race, steered about, in the editor's terminal,
// whose window grows and shrinks back mid-race: every sample of the buffer
// from the first frame to the end screen is a whole frame of the race alone
// on the screen, but for those between a resize and the next whole frame
// (and, in Neovim, every screen it draws of its terminal window that stays
// 20 ms, in its colours); the end screen's Enter gives the shell back.
TEST_P(InAnEditor, EverySampleOfTheRaceIsAWholeFrame) {
    ASSERT_NO_FATAL_FAILURE(openTerminal(80, 28));
    const int columns = last_.columns;
    const int rows = last_.rows;
    typeCommand(std::string(CAR_UPDATE_BINARY) + "; echo \"the game ended with $?\"");
    ASSERT_TRUE(waitForSample([](const Sample &s) { return s.text().find("Press any key") != std::string::npos; }, 10))
        << "no prompt of the game:\n"
        << describe(last_);
    editor_->type(" ");
    RaceWatch buffer(coloured());
    RaceWatch drawn(true);
    // What the editor draws counts once it has stayed 20 ms: it draws a
    // screen in pieces.
    using Clock = std::chrono::steady_clock;
    std::string drawnShown;
    Clock::time_point drawnSince;
    bool drawnSeen = false;
    auto lastTap = Clock::now();
    int taps = 0;
    const bool ended =
        waitForSample([&](const Sample &) { return buffer.over; }, 60,
                      [&](const Sample &sample) {
                          const int frames = buffer.frames;
                          buffer.see(*shownBy(sample), describe(sample));
                          // The editor's window grows, and shrinks back, mid-race.
                          if (buffer.frames != frames && (buffer.frames == 50 || buffer.frames == 100)) {
                              editor_->resize(buffer.frames == 50 ? 100 : 80, buffer.frames == 50 ? 40 : 28);
                              buffer.resizing = true;
                              drawn.resizing = true;
                          }
                          // A tap now and then, left and right, so that the car goes about.
                          if (buffer.frames > 0 && Clock::now() - lastTap > std::chrono::milliseconds(400)) {
                              lastTap = Clock::now();
                              editor_->type(taps++ / 3 % 2 == 0 ? "\x1b[D" : "\x1b[C");
                          }
                      },
                      [&] {
                          if (coloured()) {
                              return;
                          }
                          const auto window = windowOf(editor_->screen(), columns, rows);
                          const std::string now = dump(*window);
                          if (now != drawnShown) {
                              drawnShown = now;
                              drawnSince = Clock::now();
                              drawnSeen = false;
                          } else if (!drawnSeen && Clock::now() - drawnSince >= std::chrono::milliseconds(20)) {
                              drawnSeen = true;
                              drawn.see(*window, now);
                          }
                      });
    ASSERT_TRUE(ended) << "the race did not end:\n" << describe(last_);
    EXPECT_TRUE(buffer.wrong.empty()) << "in the terminal buffer, not a whole frame alone: " << buffer.wrong;
    // A race lasts some 200 frames, the shortest some 40; the sampler sees
    // most of them.
    EXPECT_GT(buffer.frames, 30) << "too few samples of the race";
    RaceWatch &coloursSeen = coloured() ? buffer : drawn;
    if (!coloured()) {
        EXPECT_TRUE(drawn.wrong.empty()) << "drawn by the editor, not a whole frame alone: " << drawn.wrong;
        EXPECT_GT(drawn.frames, 30) << "too few screens of the race drawn by the editor";
    }
    std::sort(coloursSeen.carColumns.begin(), coloursSeen.carColumns.end());
    EXPECT_GT(
        std::unique(coloursSeen.carColumns.begin(), coloursSeen.carColumns.end()) - coloursSeen.carColumns.begin(), 1)
        << "the car never moved: the arrow keys did not reach the game";
    editor_->type("\r");
    EXPECT_TRUE(
        waitForSample([](const Sample &s) { return s.text().find("the game ended with 0") != std::string::npos; }, 10))
        << "the shell does not come back after Enter on the end screen:\n"
        << describe(last_);
}

const EditorCase editorCases[] = {
    {"EmacsTerm", Editor::emacs},
    {"NeovimTerminal", Editor::neovim},
};

INSTANTIATE_TEST_SUITE_P(Editors, InAnEditor, testing::ValuesIn(editorCases), caseName<EditorCase>);

} // namespace
