// The real Windows game under Wine in a pseudo-terminal, seen through a real
// terminal emulator: the race a player sees on a Windows console, and the
// console the player gets back.
//
// Each run goes through console_state, which sets the console's code page
// and colour first and, once the game has ended, writes what it left them
// at on the line where the game left the cursor.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "game_in_pty.h"
#include "screen_checks.h"
#include "temporary_folder.h"

namespace {

// Wine's start, the first time in a fresh prefix, and its slow console.
constexpr double wineStart = 120;
constexpr double wholeRace = 900;

// `before` goes to console_state ahead of the code page (--small, say).
PtyOptions underWine(unsigned codePage, unsigned attribute, const std::vector<std::string> &before = {}) {
    PtyOptions options;
    options.rows = 25;
    // The prefix, and the folders where Wine keeps its server, caches and
    // desktop entries, as the tests' set-up gives them.
    for (const char *name : {"WINEPREFIX", "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        if (const char *value = std::getenv(name); value != nullptr) {
            options.environment[name] = value;
        }
    }
    options.environment["WINEDEBUG"] = "-all";
    options.command = {WINE_BINARY, CONSOLE_STATE_BINARY};
    options.command.insert(options.command.end(), before.begin(), before.end());
    options.command.insert(options.command.end(),
                           {std::to_string(codePage), std::to_string(attribute), CAR_UPDATE_BINARY});
    return options;
}

// Files that console_state waits for before it takes a step (--small,
// --when), in a folder of their own; Wine sees this system's files on
// drive Z:.
class Triggers {
  public:
    Triggers() { folder_ = makeTemporaryFolder("car_update_triggers_").string(); }
    ~Triggers() {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }
    Triggers(const Triggers &) = delete;
    Triggers &operator=(const Triggers &) = delete;
    const std::string &folder() const { return folder_; }
    // The file `name`, as Wine names it.
    std::string path(const std::string &name) const { return "Z:" + folder_ + "/" + name; }
    void touch(const std::string &name) const { std::ofstream(folder_ + "/" + name) << "now\n"; }

  private:
    std::string folder_;
};

std::string contentsOf(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The row that reads `text` at its start, or -1.
int rowStarting(const Emulator &screen, const std::string &text) {
    for (int y = 0; y < screen.rows(); ++y) {
        if (screen.row(y).rfind(text, 0) == 0) {
            return y;
        }
    }
    return -1;
}

// What console_state writes once the game has ended, up to the exit code.
const std::string reportStart = "console after: ";

// Up to the exit code: the console's code page and colour, and no key left
// in its input for the next program to read.
std::string consoleAfter(unsigned codePage, unsigned attribute) {
    return reportStart + "code page " + std::to_string(codePage) + ", attribute " + std::to_string(attribute) +
           ", input 0, exit code ";
}

// The report's row once it is written whole, or -1.
int reportRow(const Emulator &screen) {
    const int row = rowStarting(screen, reportStart);
    return row >= 0 && screen.cursorY() == row + 1 ? row : -1;
}

// The score in row `row` of the screen, or -1.
int scoreIn(const Emulator &screen, int row) {
    int score = -1;
    return std::sscanf(screen.row(row).c_str(), "Score:%dp", &score) == 1 ? score : -1;
}

int shownScore(const Emulator &screen) { return scoreIn(screen, 22); }
int endScore(const Emulator &screen) { return scoreIn(screen, 2); }

bool showsFuelCan(const Emulator &screen) {
    for (int y = 1; y < 19; ++y) {
        for (int x = 1; x < 19; ++x) {
            if (screen.text(x, y) == "\u2593" && screen.foreground(x, y) == 11) {
                return true;
            }
        }
    }
    return false;
}

void startRace(GameInPty &game) {
    ASSERT_TRUE(game.waitFor(showsPrompt, wineStart)) << "no prompt";
    game.type(" ");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsStartFrame(s, true); }, wineStart))
        << "no start frame";
}

TEST(UnderWine, APlayerStartsARaceAndItRunsToTheEndScreen) {
    GameInPty game(underWine(437, 7));
    startRace(game);
    const Emulator &screen = game.screen();
    expectStartFrameColours(screen);

    // Typed during the race: not the answer to the end screen.
    game.type("abc\r");
    bool canSeen = false;
    int lastScore = 0;
    ASSERT_TRUE(game.waitFor(
        [&](const Emulator &s) {
            canSeen = canSeen || showsFuelCan(s);
            if (!showsGameOver(s)) {
                lastScore = std::max(lastScore, shownScore(s));
                return false;
            }
            return endScore(s) >= 0;
        },
        wholeRace))
        << "the race did not end";
    EXPECT_TRUE(canSeen) << "no fuel can came down the road";
    EXPECT_GT(endScore(screen), lastScore) << "the end screen counts the last frame drawn";
    EXPECT_EQ(screen.foreground(0, 2), 2) << "the score is dark green";

    EXPECT_FALSE(game.waitExit(1)) << "the end screen waits for Enter";
    game.type("\r");
    const auto status = game.waitExit(wineStart);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    ASSERT_EQ(reportRow(screen), 3) << "on the line after the score";
    EXPECT_EQ(screen.row(3), consoleAfter(437, 7) + "0");
}

// Text typed at the end screen, echoed by the console, longer than what is
// left of the score's line or than a whole line.
struct TypedCase {
    const char *name;
    int length;
};

class TypedAtTheEndScreen : public testing::TestWithParam<TypedCase> {};

// How many cells of the screen show `c`.
int countShown(const Emulator &screen, char c) {
    int count = 0;
    for (int y = 0; y < screen.rows(); ++y) {
        const std::string row = screen.row(y);
        count += static_cast<int>(std::count(row.begin(), row.end(), c));
    }
    return count;
}

TEST_P(TypedAtTheEndScreen, TheFreshLineIsUnderTheTypedText) {
    GameInPty game(underWine(437, 7));
    startRace(game);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsGameOver(s) && endScore(s) >= 0; }, wholeRace))
        << "the race did not end";
    // Typed as soon as the end screen shows: not thrown away with the race's.
    game.type(std::string(static_cast<std::size_t>(GetParam().length), 'y'));
    ASSERT_TRUE(game.waitFor([&](const Emulator &s) { return countShown(s, 'y') == GetParam().length; }, wineStart))
        << "the typed text is not echoed" << dump(game.screen());
    int lastTyped = 0;
    for (int y = 0; y < game.screen().rows(); ++y) {
        lastTyped = game.screen().row(y).find('y') != std::string::npos ? y : lastTyped;
    }
    game.type("\r");
    const auto status = game.waitExit(wineStart);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    const Emulator &screen = game.screen();
    EXPECT_EQ(reportRow(screen), lastTyped + 1) << "not on the line under the typed text" << dump(screen);
    EXPECT_EQ(countShown(screen, 'y'), GetParam().length) << "written over the typed text" << dump(screen);
    EXPECT_GE(endScore(screen), 0) << dump(screen);
}

const TypedCase typedCases[] = {
    {"ShortOfTheLineEnd", 20},
    {"PastTheLineEnd", 100},
    {"PastTwoLineEnds", 170},
};

INSTANTIATE_TEST_SUITE_P(EndScreen, TypedAtTheEndScreen, testing::ValuesIn(typedCases), caseName<TypedCase>);

// Ctrl-C, in whatever code page the player's console is in; mid-race after
// arrows typed into the console, whose key records the race never reads:
// none of them is left for the next program, where Up would recall cmd's
// last command.
struct CtrlCCase {
    const char *name;
    unsigned codePage;
    bool midRace; // or at the prompt
};

class CtrlC : public testing::TestWithParam<CtrlCCase> {};

TEST_P(CtrlC, GivesTheConsoleBack) {
    const CtrlCCase &c = GetParam();
    const unsigned players = 3; // dark cyan
    GameInPty game(underWine(c.codePage, players));
    int freshLine = 0;
    if (c.midRace) {
        startRace(game);
        game.type("\x1b[A\x1b[B\x1b[D\x1b[C");
        game.waitFor([](const Emulator &) { return false; }, 1);
        freshLine = 23; // under the status lines
    } else {
        ASSERT_TRUE(game.waitFor(showsPrompt, wineStart)) << "no prompt";
        freshLine = rowStarting(game.screen(), "Press any key") + 1;
    }
    game.type("\x03");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return reportRow(s) >= 0; }, wineStart)) << "the game goes on";
    const int row = reportRow(game.screen());
    EXPECT_EQ(row, freshLine);
    EXPECT_EQ(game.screen().row(row).rfind(consoleAfter(c.codePage, players), 0), 0u) << game.screen().row(row);
    ASSERT_TRUE(game.waitExit(wineStart));
}

const CtrlCCase ctrlCCases[] = {
    {"MidRaceIn437", 437, true},
    {"MidRaceIn850", 850, true},
    {"MidRaceInUtf8", 65001, true},
    {"AtThePrompt", 65001, false},
};

INSTANTIATE_TEST_SUITE_P(CodePages, CtrlC, testing::ValuesIn(ctrlCCases), caseName<CtrlCCase>);

// The player's own colours: cmd's `color 1e`, yellow on blue. The game
// clears the console in them, as cls does, so that around the board, on
// the end screen and after the game the window is blue, as cmd's own lines.
TEST(UnderWine, ThePlayersColoursStayAroundTheRaceAndAfterIt) {
    const unsigned yellowOnBlue = 0x1e;
    const int blue = 4;
    GameInPty game(underWine(437, yellowOnBlue));
    startRace(game);
    const Emulator &screen = game.screen();
    expectStartFrameColours(screen);
    EXPECT_EQ(screen.background(40, 10), blue) << "right of the board";
    EXPECT_EQ(screen.background(5, 24), blue) << "under the status lines";
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsGameOver(s) && endScore(s) >= 0; }, wholeRace))
        << "the race did not end";
    EXPECT_EQ(screen.background(40, 10), blue) << "on the end screen";
    EXPECT_EQ(screen.background(0, 1), blue) << "between the end screen's lines";
    game.type("\r");
    ASSERT_TRUE(game.waitExit(wineStart));
    ASSERT_EQ(reportRow(screen), 3) << dump(screen);
    EXPECT_EQ(screen.row(3), consoleAfter(437, yellowOnBlue) + "0");
    EXPECT_EQ(screen.background(40, 10), blue) << "after the game";
}

// ---- a console the race cannot be shown in ----

// Standard output closed: one line on standard error, and an error exit.
TEST(UnderWine, AClosedOutputIsOneLineOnStandardError) {
    PtyOptions options = underWine(437, 7);
    options.columns = 120; // the line stays on one row
    options.command = {"/bin/sh", "-c", "exec \"$0\" \"$1\" >&-", WINE_BINARY, CAR_UPDATE_BINARY};
    GameInPty game(options);
    const auto status = game.waitExit(wineStart);
    ASSERT_TRUE(status) << "still running" << dump(game.screen());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    int lines = 0;
    for (int y = 0; y < game.screen().rows(); ++y) {
        lines += game.screen().row(y).empty() ? 0 : 1;
    }
    EXPECT_EQ(lines, 1) << dump(game.screen());
    EXPECT_TRUE(showsText(game.screen(), "car_update: standard output is closed; there is nothing to show the race on"))
        << dump(game.screen());
}

// --help tells the keys of a Windows console, not a POSIX terminal's.
TEST(UnderWine, HelpTellsTheConsolesOwnKeys) {
    PtyOptions options = underWine(437, 7);
    options.command = {WINE_BINARY, CAR_UPDATE_BINARY, "--help"};
    GameInPty game(options);
    const auto status = game.waitExit(wineStart);
    ASSERT_TRUE(status) << "still running" << dump(game.screen());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    const Emulator &screen = game.screen();
    EXPECT_TRUE(showsText(screen, "car_update: a car race on a 20 x 20 road")) << dump(screen);
    EXPECT_TRUE(showsText(screen, "the arrow keys steer; Ctrl-C or Ctrl-Break")) << dump(screen);
    EXPECT_TRUE(showsText(screen, "at least 20 columns and 23 rows")) << dump(screen);
    EXPECT_TRUE(showsText(screen, "README.txt")) << dump(screen);
    EXPECT_FALSE(showsText(screen, "Ctrl-Z")) << "no suspending in a console" << dump(screen);
    EXPECT_FALSE(showsText(screen, "man 6")) << "no manual page on Windows" << dump(screen);
}

// A window too small for the board: the game says what it needs, in the
// middle of the window, and waits, its keys of no use; grown, it goes on to
// the prompt, and Ctrl-C meanwhile gives the console back under the
// message. A buffer wider than its window (which Windows allows) takes the
// message too, within the window that shows it.
struct SmallCase {
    const char *name;
    const char *size; // console_state's SIZE
    int columns;      // of the window
    int rows;
    bool grown; // or ended with Ctrl-C
};

class TooSmall : public testing::TestWithParam<SmallCase> {};

// The last row of the message `text` as it should be shown in a window of
// `columns` x `rows` at the screen's top-left corner: whole, in lines
// broken between words, each line centred, the lines centred between the
// window's top and bottom, nothing else in the window; or -1.
int messageRow(const Emulator &screen, int columns, int rows, const std::string &text) {
    std::vector<std::string> lines;
    int first = -1;
    int last = -1;
    for (int y = 0; y < rows; ++y) {
        const std::string row = screen.row(y);
        if (row.empty()) {
            continue;
        }
        const std::size_t left = row.find_first_not_of(' ');
        const int right = columns - static_cast<int>(row.size());
        if (right < 1 || (last >= 0 && y != last + 1)) {
            return -1; // beyond the window or its last column, or apart
        }
        const int margin = static_cast<int>(left);
        if (margin - right > 1 || right - margin > 1) {
            return -1; // not centred
        }
        lines.push_back(row.substr(left));
        first = first < 0 ? y : first;
        last = y;
    }
    std::string joined;
    for (const std::string &line : lines) {
        joined += (joined.empty() ? "" : " ") + line;
    }
    const int above = first;
    const int below = rows - 1 - last;
    return joined == text && above - below <= 1 && below - above <= 1 ? last : -1;
}

TEST_P(TooSmall, TheGameSaysWhatItNeedsAndWaits) {
    const SmallCase &c = GetParam();
    const Triggers triggers;
    GameInPty game(underWine(437, 7, {"--small", c.size, triggers.path("grow")}));
    const std::string message =
        "The race needs 20x23; this console is " + std::to_string(c.columns) + "x" + std::to_string(c.rows) + ".";
    const auto told = [&](const Emulator &s) { return messageRow(s, c.columns, c.rows, message) >= 0; };
    ASSERT_TRUE(game.waitFor(told, wineStart)) << dump(game.screen());
    const int lastRow = messageRow(game.screen(), c.columns, c.rows, message);
    game.type(" x\r");
    EXPECT_FALSE(game.waitFor(showsPrompt, 1)) << "a key started the race";
    if (c.grown) {
        triggers.touch("grow");
        ASSERT_TRUE(game.waitFor(showsPrompt, wineStart)) << dump(game.screen());
        EXPECT_FALSE(showsText(game.screen(), "The race needs")) << dump(game.screen());
        startRace(game);
        game.type("\x03");
        ASSERT_TRUE(game.waitFor([](const Emulator &s) { return reportRow(s) >= 0; }, wineStart))
            << dump(game.screen());
    } else {
        game.type("\x03");
        // Wine's terminal may echo keys typed before the console first
        // waits for input, the Enter among them: the report comes under
        // them.
        ASSERT_TRUE(game.waitExit(wineStart)) << dump(game.screen());
        EXPECT_GT(rowStarting(game.screen(), reportStart), lastRow)
            << "not on a line under the message" << dump(game.screen());
    }
    EXPECT_TRUE(game.waitExit(wineStart));
}

const SmallCase smallCases[] = {
    {"GrownTheRaceGoesOn", "30x20", 30, 20, true},
    {"CtrlCGivesTheConsoleBack", "30x20", 30, 20, false},
    {"ABufferWiderThanItsWindow", "35x20/120x20", 35, 20, false},
};

INSTANTIATE_TEST_SUITE_P(Window, TooSmall, testing::ValuesIn(smallCases), caseName<SmallCase>);

// The console made smaller than the race needs mid-race, then as large as
// it was: every frame after that shows the race alone, nothing left of the
// frames drawn meanwhile.
struct ShrunkCase {
    const char *name;
    const char *size; // console_state's SIZE meanwhile
};

class ShrunkMidRace : public testing::TestWithParam<ShrunkCase> {};

TEST_P(ShrunkMidRace, AndGrownAgainTheConsoleShowsOnlyTheRace) {
    const Triggers triggers;
    GameInPty game(underWine(
        437, 7, {"--when", triggers.path("shrink"), GetParam().size, "--when", triggers.path("grow"), "80x25"}));
    startRace(game);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return shownScore(s) >= 10; }, wineStart)) << dump(game.screen());
    triggers.touch("shrink");
    game.waitFor([](const Emulator &) { return false; }, 1);
    triggers.touch("grow");
    int grownAt = -1;
    ASSERT_TRUE(game.waitFor(
        [&](const Emulator &s) {
            grownAt = grownAt < 0 && shownScore(s) >= 0 ? shownScore(s) : grownAt;
            return grownAt >= 0 && shownScore(s) > grownAt + 10;
        },
        wineStart))
        << "no frames after the console grew" << dump(game.screen());
    const Emulator &screen = game.screen();
    for (int y = 0; y < screen.rows(); ++y) {
        // Right of the board, right of the status lines, under them.
        for (int x = y < 20 ? 20 : y < 23 ? 12 : 0; x < screen.columns(); ++x) {
            EXPECT_EQ(screen.text(x, y), " ") << "at (" << x << ", " << y << ")" << dump(screen);
        }
    }
    game.type("\x03");
    EXPECT_TRUE(game.waitExit(wineStart));
}

const ShrunkCase shrunkCases[] = {
    {"FewerRows", "30x20"},
    {"FewerColumns", "15x25"},
    {"FewerOfBoth", "15x20"},
};

INSTANTIATE_TEST_SUITE_P(Console, ShrunkMidRace, testing::ValuesIn(shrunkCases), caseName<ShrunkCase>);

// ---- the system timer ----

// The frame's wait asks the system timer for 1 ms ticks for the game's life
// (Windows' default ticks of 15.6 ms would make a frame last up to 47 ms),
// and gives them back on every way out: Wine's trace of the game's calls
// to winmm holds as many timeEndPeriod(1) as timeBeginPeriod(1). Ctrl-Break
// and the window closing cannot be had here: Wine 8 passes on only Ctrl-C
// to a console's programs, and ends them without a word when its terminal
// goes away; the game takes all three by the same handler.
enum class WayOut { enterAtTheEnd, ctrlCMidRace, ctrlCAtThePrompt, ctrlCInATooSmallConsole, closedOutput };

struct TimerCase {
    const char *name;
    WayOut wayOut;
};

class SystemTimer : public testing::TestWithParam<TimerCase> {
  protected:
    // Wine traces only the timer's two calls.
    static void SetUpTestSuite() { relayInclude({"add", "/t", "REG_SZ", "/d", relayed, "/f"}); }
    static void TearDownTestSuite() { relayInclude({"delete", "/f"}); }

  private:
    static constexpr const char *relayed = "winmm.timeBeginPeriod;winmm.timeEndPeriod";
    static void relayInclude(const std::vector<std::string> &what) {
        std::string command =
            std::string("'") + WINE_BINARY + "' reg " + what[0] + " 'HKCU\\Software\\Wine\\Debug' /v RelayInclude";
        for (std::size_t i = 1; i < what.size(); ++i) {
            command += " '" + what[i] + "'";
        }
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
};

// How many times the trace has the game call `function` with 1.
int callsWithOne(const std::string &trace, const std::string &function) {
    std::istringstream lines(trace);
    int calls = 0;
    for (std::string line; std::getline(lines, line);) {
        calls += line.find(":Call winmm." + function + "(00000001)") != std::string::npos ? 1 : 0;
    }
    return calls;
}

TEST_P(SystemTimer, IsGivenBackOnEveryWayOut) {
    const WayOut wayOut = GetParam().wayOut;
    const Triggers triggers;
    const std::string trace = triggers.folder() + "/trace";
    PtyOptions options = underWine(437, 7,
                                   wayOut == WayOut::ctrlCInATooSmallConsole
                                       ? std::vector<std::string>{"--small", "30x20", triggers.path("grow")}
                                       : std::vector<std::string>{});
    options.environment["WINEDEBUG"] = "+relay";
    options.command.insert(options.command.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>" + trace});
    if (wayOut == WayOut::closedOutput) {
        options.command = {"/bin/sh", "-c", "exec \"$0\" \"$1\" >&- 2>" + trace, WINE_BINARY, CAR_UPDATE_BINARY};
    }
    GameInPty game(options);
    switch (wayOut) {
    case WayOut::enterAtTheEnd:
        startRace(game);
        ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsGameOver(s) && endScore(s) >= 0; }, wholeRace))
            << dump(game.screen());
        game.type("\r");
        break;
    case WayOut::ctrlCMidRace:
        startRace(game);
        game.type("\x03");
        break;
    case WayOut::ctrlCAtThePrompt:
        ASSERT_TRUE(game.waitFor(showsPrompt, wineStart)) << dump(game.screen());
        game.type("\x03");
        break;
    case WayOut::ctrlCInATooSmallConsole:
        ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsText(s, "The race needs"); }, wineStart))
            << dump(game.screen());
        game.type("\x03");
        break;
    case WayOut::closedOutput:
        break;
    }
    ASSERT_TRUE(game.waitExit(wineStart)) << dump(game.screen());
    const std::string traced = contentsOf(trace);
    ASSERT_NE(traced.find("RelayInclude"), std::string::npos) << "no trace of the game's calls";
    const int begun = callsWithOne(traced, "timeBeginPeriod");
    EXPECT_EQ(begun, wayOut == WayOut::closedOutput ? 0 : 1);
    EXPECT_EQ(callsWithOne(traced, "timeEndPeriod"), begun);
}

const TimerCase timerCases[] = {
    {"EnterAtTheEnd", WayOut::enterAtTheEnd},       {"CtrlCMidRace", WayOut::ctrlCMidRace},
    {"CtrlCAtThePrompt", WayOut::ctrlCAtThePrompt}, {"CtrlCInATooSmallConsole", WayOut::ctrlCInATooSmallConsole},
    {"AFailedStart", WayOut::closedOutput},
};

INSTANTIATE_TEST_SUITE_P(WaysOut, SystemTimer, testing::ValuesIn(timerCases), caseName<TimerCase>);

} // namespace
