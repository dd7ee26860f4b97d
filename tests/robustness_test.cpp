// The terminal survives everything: resize, too small, suspend, crashes, a
// closed terminal, hostile input. Each test compares the terminal before and
// after, as a player would find it.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <pty.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_name.h"
#include "game_in_pty.h"
#include "multiplexer.h"
#include "screen_checks.h"
#include "start_frame.h"

namespace {

// The board and its status lines, whole, at the top-left corner, and nothing
// else on the screen.
bool showsWholeBoard(const Emulator &screen) {
    if (screen.row(0) != shownRow(startBoard[0], true) || screen.row(19) != shownRow(startBoard[19], true)) {
        return false;
    }
    for (int y = 1; y < 19; ++y) {
        if (screen.text(0, y) != "█" || screen.text(19, y) != "█" || screen.text(20, y) != " ") {
            return false;
        }
    }
    if (screen.row(20).rfind("Hp:", 0) != 0 || screen.row(21).rfind("Fuel:", 0) != 0 ||
        screen.row(22).rfind("Score:", 0) != 0) {
        return false;
    }
    for (int y = 23; y < screen.rows(); ++y) {
        if (!screen.row(y).empty()) {
            return false;
        }
    }
    return true;
}

// Colours reset, the cursor shown, and what comes next scrolls the whole
// screen (which leaves the screen scrolled).
void expectColoursAndCursorBack(Emulator &screen) {
    EXPECT_EQ(screen.penForeground(), defaultColor);
    EXPECT_TRUE(screen.penBackgroundDefault());
    EXPECT_TRUE(screen.cursorVisible());
    EXPECT_TRUE(scrollsWholeScreen(screen)) << "a scrolling region left set" << dump(screen);
}

// The race has scrolled the road on the terminal.
bool roadScrolled(GameInPty &game) {
    return game.waitFor([&](const Emulator &) { return setsScrollingRegion(game.output()); }, 10);
}

void start(GameInPty &game) {
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt";
    game.type(" ");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() >= 3; })) << "no frames";
}

// ---- resize ----

TEST(Resize, AShrinkClipsAndGrowingBackRepaintsInFull) {
    GameInPty game;
    start(game);
    game.resize(15, 10);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) {
        // The top border cut to the terminal's width, nothing wrapped onto
        // the next row.
        return s.row(0) == "███████████████" && s.row(1).rfind("█", 0) == 0 && s.text(14, 1) == " ";
    })) << dump(game.screen());
    game.resize(80, 24);
    ASSERT_TRUE(game.waitFor(showsWholeBoard)) << "no whole board after growing back" << dump(game.screen());
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

TEST(Resize, ATerminalTooSmallAtStartIsToldAndWaitedFor) {
    PtyOptions options;
    options.columns = 30;
    options.rows = 20;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) {
        return s.row(0) + s.row(1) == "The race needs 20x23; this terminal is 30x20.";
    })) << dump(game.screen());
    game.resize(19, 30);
    ASSERT_TRUE(game.waitFor([](const Emulator &s) {
        return s.row(0) + s.row(1) + s.row(2) == "The race needs 20x23; this terminal is 19x30.";
    })) << dump(game.screen());
    EXPECT_FALSE(showsText(game.screen(), "Press any key"));
    game.resize(20, 23);
    ASSERT_TRUE(game.waitFor(showsPrompt));
    game.type(" ");
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return s.row(22) == "Score:0p"; }));
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

TEST(Resize, CtrlCEndsTheWaitForATerminalLargeEnough) {
    PtyOptions options;
    options.rows = 10;
    GameInPty game(options);
    const termios before = game.modesAtStart();
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return showsText(s, "The race needs"); }));
    game.type("\x03");
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- suspend and resume, under a real shell's job control ----

// The modes the shell gives its commands, as `stty -g` prints them.
std::string sttyModes(GameInPty &shell) {
    static const std::regex modes("[0-9a-f]+(:[0-9a-f]+){10,}");
    shell.type("clear; stty -g\r");
    std::string found;
    shell.waitFor([&](const Emulator &s) {
        for (int y = 0; y < s.rows(); ++y) {
            if (std::regex_match(s.row(y), modes)) {
                found = s.row(y);
                return true;
            }
        }
        return false;
    });
    return found;
}

// A real shell, with job control, in a terminal with the keyboard protocol.
PtyOptions shellOptions() {
    PtyOptions options;
    options.command = {"/bin/bash", "--norc", "--noprofile", "-i"};
    options.environment["PS1"] = "$ ";
    options.keyboardProtocol = true;
    return options;
}

// A command's output scrolls the whole screen: more lines than the screen
// has, and the first of them gone off its top.
void expectShellOutputScrollsWholeScreen(GameInPty &shell) {
    shell.type("seq 100\r");
    const int rows = shell.screen().rows();
    EXPECT_TRUE(shell.waitFor(
        [&](const Emulator &s) { return s.row(rows - 2) == "100" && s.row(rows - 1).rfind("$", 0) == 0; }, 10))
        << dump(shell.screen());
    EXPECT_EQ(shell.screen().row(0), std::to_string(100 - (rows - 2)))
        << "the shell's output scrolls only part of the screen" << dump(shell.screen());
}

TEST(Suspend, CtrlZAtThePromptAndFgShowThePromptAgain) {
    GameInPty shell(shellOptions());
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "$"); }));
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    ASSERT_TRUE(shell.waitFor(showsPrompt));
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
    shell.type("clear; fg\r");
    ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
    shell.type(" ");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return shell.frames() >= 2; }));
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(s.cursorY()).rfind("$", 0) == 0; }));
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

TEST(Suspend, CtrlZGivesTheTerminalBackAndFgResumesTheRace) {
    GameInPty shell(shellOptions());
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "$"); }));
    const std::string before = sttyModes(shell);
    ASSERT_FALSE(before.empty());

    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    ASSERT_TRUE(roadScrolled(shell));
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
    expectColoursAndCursorBack(shell.screen());
    expectShellOutputScrollsWholeScreen(shell);
    EXPECT_TRUE(shell.keyboardFlags().empty()) << "the keyboard flags are popped while the game is stopped";
    EXPECT_FALSE(shell.focusReports());
    EXPECT_EQ(sttyModes(shell), before) << "the shell gets its modes back while the game is stopped";

    const int framesBefore = shell.frames();
    shell.type("fg\r");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &s) { return shell.frames() > framesBefore && showsWholeBoard(s); }))
        << "the race is repainted in full after fg" << dump(shell.screen());
    // The race goes on from where it was: no new start.
    EXPECT_NE(shell.screen().row(22), "Score:0p");
    EXPECT_EQ(shell.keyboardFlags(), std::vector<int>{2}) << "pushed again on resume";
    EXPECT_TRUE(shell.focusReports());

    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(s.cursorY()).rfind("$", 0) == 0; }));
    EXPECT_EQ(sttyModes(shell), before);
    expectShellOutputScrollsWholeScreen(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// ---- crashes, a closed terminal ----

struct CrashCase {
    const char *name;
    const char *how;
    int signal; // the signal it ends by, or 0: any abnormal end
};

class Crash : public testing::TestWithParam<CrashCase> {};

TEST_P(Crash, GivesTheTerminalBackBeforeEnding) {
    PtyOptions options;
    options.command = {CRASH_PROBE_BINARY, GetParam().how};
    GameInPty probe(options);
    const termios before = probe.modesAtStart();
    ASSERT_TRUE(probe.waitFor(showsPrompt));
    probe.type(" ");
    const auto status = probe.waitExit();
    EXPECT_TRUE(setsScrollingRegion(probe.output())) << "the probe's road never scrolled";
    ASSERT_TRUE(status);
    if (GetParam().signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), GetParam().signal);
    } else {
        EXPECT_FALSE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    EXPECT_TRUE(sameModes(probe.modes(), before));
    expectColoursAndCursorBack(probe.screen());
}

const CrashCase crashCases[] = {
    {"an uncaught exception", "throw", SIGABRT},
    {"abort", "abort", SIGABRT},
    // A sanitizer's own handler may end it instead, after ours.
    {"a fault", "fault", 0},
};

INSTANTIATE_TEST_SUITE_P(Crashes, Crash, testing::ValuesIn(crashCases), caseName<CrashCase>);

TEST(ClosedTerminal, TheGameEndsAtOnceAndQuietly) {
    GameInPty game;
    start(game);
    game.hangUp();
    const auto status = game.waitExit();
    ASSERT_TRUE(status) << "still running with its terminal gone";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP);
}

TEST(ClosedTerminal, AClosedOutputPipeEndsTheGameWithTheKeyboardRestored) {
    PtyOptions options;
    options.outputToPipe = true;
    GameInPty game(options);
    const termios before = game.modesAtStart();
    // The prompt went into the pipe; a key starts the race.
    game.type(" ");
    game.closeOutputPipe();
    const auto status = game.waitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- hostile input ----

TEST(HostileInput, FloodsAndGarbageNeitherCrashNorStopTheRace) {
    GameInPty game;
    start(game);
    std::mt19937 random(2026);
    std::string garbage(256 * 1024, '\0');
    for (char &c : garbage) {
        c = static_cast<char>(random());
    }
    const std::string inputs[] = {
        garbage,
        std::string(100'000, '\0'),
        "\x1b[" + std::string(1'000'000, '1'), // a sequence that never ends
        std::string(500'000, 'x'),             // a paste
        "\x1b[1;\x1bO\x1b\x1b[?",              // cut sequences
    };
    for (const std::string &input : inputs) {
        // Ctrl-C, Ctrl-Z and Ctrl-\ are the player's, not the test's.
        std::string typed = input;
        for (char &c : typed) {
            if (c == '\x03' || c == '\x1a' || c == '\x1c' || c == '\x7f' || c == '\x15' || c == '\x04') {
                c = ' ';
            }
        }
        game.type(typed);
        const int frames = game.frames();
        ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() > frames + 2; })) << "the race stopped";
    }
    // The keys still steer.
    const int column = carColumn(game.screen());
    game.type("\x1b[D");
    ASSERT_TRUE(game.waitFor([&](const Emulator &s) { return carColumn(s) != column; }));
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

// ---- the game's life in a player's session: job control, wrappers, closed
// streams, stalled output, late answers ----

// `text` as one word for /bin/sh.
std::string shellQuoted(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The game run through /bin/sh with `redirections` applied, the shell
// replaced by it: `car_update <&-` as a player would type it.
std::vector<std::string> gameWith(const std::string &redirections) {
    return {"/bin/sh", "-c", "exec \"$0\" " + redirections, CAR_UPDATE_BINARY};
}

// A line of /proc/<pid>/<file> that starts with `key`, or all of the file.
std::string procText(pid_t pid, const std::string &file, const std::string &key = "") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    std::string all;
    while (std::getline(in, line)) {
        if (!key.empty() && line.rfind(key, 0) == 0) {
            return line;
        }
        all += line;
    }
    return key.empty() ? all : "";
}

// What a process is doing, for a failure's message: its state, its signals
// pending and blocked, where in the kernel it waits, and in which call.
std::string processState(pid_t pid) {
    std::string state;
    for (const char *key : {"State:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigCgt:"}) {
        state += procText(pid, "status", key) + "; ";
    }
    const std::string call = procText(pid, "syscall");
    return state + "wchan " + procText(pid, "wchan") + "; syscall " + call.substr(0, call.find(' '));
}

// The process named `name` (as /proc shows it) that descends from `root`, or
// -1.
pid_t descendantNamed(pid_t root, const std::string &name) {
    std::map<pid_t, std::pair<pid_t, std::string>> processes; // pid: parent, name
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string file = entry.path().filename().string();
        if (file.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        processes[std::stoi(file)] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    for (const auto &[pid, process] : processes) {
        if (process.second != name) {
            continue;
        }
        for (pid_t up = process.first; up > 1 && processes.count(up) != 0; up = processes[up].first) {
            if (up == root) {
                return pid;
            }
        }
    }
    return -1;
}

pid_t gameUnder(GameInPty &terminal) {
    pid_t game = -1;
    terminal.waitFor(
        [&](const Emulator &) {
            game = descendantNamed(terminal.pid(), "car_update");
            return game > 0;
        },
        10);
    return game;
}

// The modes of the terminal the game itself has: under script(1) or tmux,
// not the test's own.
termios gamesTerminalModes(pid_t game) {
    termios modes{};
    const int terminal = ::open(("/proc/" + std::to_string(game) + "/fd/0").c_str(), O_RDWR | O_NOCTTY);
    ::tcgetattr(terminal, &modes);
    ::close(terminal);
    return modes;
}

// The process waits for the terminal to take its output: blocked in write(),
// or in select() with a descriptor to write to (its third argument, the
// write set, is not null), as a non-blocking writer waits.
bool blockedWriting(pid_t pid) {
    std::istringstream call(procText(pid, "syscall"));
    std::string number;
    std::string nfds;
    std::string readSet;
    std::string writeSet;
    call >> number >> nfds >> readSet >> writeSet;
    const bool writing = number == std::to_string(SYS_write);
    const bool waitingToWrite =
        (number == std::to_string(SYS_pselect6) || number == std::to_string(SYS_select)) && writeSet != "0x0";
    return (writing || waitingToWrite) && procText(pid, "status", "State:").find("S (sleeping)") != std::string::npos;
}

// The race is running: the score goes up, twice.
bool raceGoesOn(GameInPty &game) {
    for (int i = 0; i < 2; ++i) {
        const std::string score = game.screen().row(22);
        if (!game.waitFor([&](const Emulator &s) { return s.row(22) != score && s.row(22).rfind("Score:", 0) == 0; },
                          10)) {
            return false;
        }
    }
    return true;
}

// The whole board and nothing stray on it: no echoed key, the status lines
// as the game writes them.
bool showsCleanBoard(const Emulator &screen) {
    static const std::regex hp("Hp:[0-9]+%");
    static const std::regex fuel("Fuel:[0-9]+%");
    static const std::regex score("Score:[0-9]+p");
    return showsWholeBoard(screen) && std::regex_match(screen.row(20), hp) && std::regex_match(screen.row(21), fuel) &&
           std::regex_match(screen.row(22), score) && !showsText(screen, "^[") && !showsText(screen, "xyz");
}

// A fresh prompt of the shell, nothing typed on it yet.
bool shellPromptAtCursor(const Emulator &s) { return s.row(s.cursorY()) == "$" && s.cursorX() == 2; }

// The shell's command line is empty and it runs the next command typed:
// nothing the game was given, and no late answer, went to the shell.
void expectShellRunsTheNextCommand(GameInPty &shell) {
    // The prompt, wherever it landed; what is already on the command line
    // shows as the probe's failure.
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(s.cursorY()).find('$') != std::string::npos; }, 10))
        << "no shell prompt" << dump(shell.screen());
    shell.type("echo probe-$((2+3))\r");
    const bool ran = shell.waitFor(
        [](const Emulator &s) {
            for (int y = 0; y < s.rows(); ++y) {
                if (s.row(y) == "probe-5" || s.row(y).find("not found") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        10);
    EXPECT_TRUE(ran && !showsText(shell.screen(), "not found"))
        << "the shell got more than its command" << dump(shell.screen());
    EXPECT_FALSE(showsText(shell.screen(), ";2c")) << "an answer went to the shell" << dump(shell.screen());
    EXPECT_FALSE(showsText(shell.screen(), "xyz")) << "keys of the race went to the shell" << dump(shell.screen());
}

GameInPty &startShell(GameInPty &shell) {
    EXPECT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "$"); })) << "no shell prompt";
    return shell;
}

// ---- the game leads its session: the kernel discards a stop ----

struct LeaderCase {
    const char *name;
    bool tmux; // else script(1)
};

class SessionLeader : public testing::TestWithParam<LeaderCase> {};

// Covers: Ctrl-Z where the game cannot be stopped.
TEST_P(SessionLeader, CtrlZLeavesTheRaceAndItsModesAlone) {
    Multiplexer tmux(MultiplexerKind::tmux);
    PtyOptions options;
    options.keyboardProtocol = true;
    if (GetParam().tmux) {
        // The game as the pane's own command, with no shell between.
        tmux.run(options, {"/usr/bin/env", CAR_UPDATE_BINARY});
    } else {
        options.command = {"/usr/bin/script", "-qc", "exec " + shellQuoted(CAR_UPDATE_BINARY), "/dev/null"};
    }
    GameInPty terminal(options);
    ASSERT_TRUE(terminal.waitFor(showsPrompt)) << "no prompt through the wrapper" << dump(terminal.screen());
    const pid_t game = GetParam().tmux ? tmux.processNamed("car_update") : gameUnder(terminal);
    ASSERT_GT(game, 0) << "no game under the wrapper";
    ASSERT_EQ(::getsid(game), game) << "the game does not lead its session here";
    terminal.type(" ");
    ASSERT_TRUE(raceGoesOn(terminal)) << dump(terminal.screen());
    const std::vector<int> flags = terminal.keyboardFlags();

    terminal.type("\x1a");
    ASSERT_TRUE(raceGoesOn(terminal)) << "the race stopped" << dump(terminal.screen());
    const termios modes = gamesTerminalModes(game);
    EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), 0u) << "the race goes on in line mode";
    EXPECT_EQ(terminal.keyboardFlags(), flags);
    // The keys still steer and are not echoed onto the board.
    const int column = carColumn(terminal.screen());
    terminal.type("\x1b[D");
    EXPECT_TRUE(terminal.waitFor([&](const Emulator &s) { return carColumn(s) != column; }, 5))
        << "the arrow did not steer" << dump(terminal.screen());
    EXPECT_FALSE(terminal.waitFor([](const Emulator &s) { return !showsCleanBoard(s); }, 1.5))
        << "stray glyphs on the board" << dump(terminal.screen());

    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitExit(10)) << "Ctrl-C did not end it";
    EXPECT_TRUE(terminal.keyboardFlags().empty());
}

const LeaderCase leaderCases[] = {
    {"UnderScript", false},
    {"AsATmuxPanesCommand", true},
};

INSTANTIATE_TEST_SUITE_P(Session, SessionLeader, testing::ValuesIn(leaderCases), caseName<LeaderCase>);

// ---- job control and the keyboard flags ----

struct JobStep {
    enum Kind { type, sendSignal, waitText, noFrames, waitStopped } kind;
    const char *text = ""; // typed, or waited for
    int number = 0;        // the signal sent to the game
};

// The process is stopped (by a signal, or waiting in the background).
// The wait status of a process that has ended and that its parent has not
// reaped yet, as /proc keeps it (stat's 52nd field); nothing for any other.
std::optional<int> zombieStatus(pid_t pid) {
    const std::string stat = procText(pid, "stat");
    // The fields after the command's name, which is in parentheses and may
    // hold anything: the 3rd, the state, first.
    const std::size_t name = stat.rfind(')');
    if (name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream after(stat.substr(name + 1));
    std::vector<std::string> fields;
    for (std::string field; after >> field;) {
        fields.push_back(field);
    }
    if (fields.size() < 50 || fields[0] != "Z") {
        return std::nullopt;
    }
    return std::stoi(fields[49]);
}

// The process has ended: it is gone, or a zombie its parent (a shell, which
// may take its time) has not reaped yet.
bool hasEnded(pid_t pid) {
    const std::string state = procText(pid, "status", "State:");
    return state.empty() || state.find("Z (zombie)") != std::string::npos;
}

bool isStopped(pid_t pid) { return procText(pid, "status", "State:").find("T (stopped)") != std::string::npos; }

// Plays `step` on the shell running `game`.
void play(GameInPty &shell, pid_t game, const JobStep &step) {
    switch (step.kind) {
    case JobStep::type:
        shell.type(step.text);
        break;
    case JobStep::sendSignal:
        ::kill(game, step.number);
        break;
    case JobStep::waitText:
        ASSERT_TRUE(shell.waitFor([&](const Emulator &s) { return showsText(s, step.text); }, 10))
            << "no " << step.text << dump(shell.screen()) << processState(game);
        break;
    case JobStep::noFrames: {
        const int frames = shell.frames();
        EXPECT_FALSE(shell.waitFor([&](const Emulator &) { return shell.frames() > frames; }, 1.5))
            << "frames on the shell's screen from a game in the background" << dump(shell.screen());
        break;
    }
    case JobStep::waitStopped:
        ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return isStopped(game); }, 10))
            << "the game is not stopped: " << processState(game) << dump(shell.screen());
        break;
    }
}

struct JobCase {
    const char *name;
    std::vector<JobStep> steps;
    bool endByEnter; // else Ctrl-C
};

class JobControl : public testing::TestWithParam<JobCase> {};

// Covers: keyboard flags pushed and popped in balance; a game continued in
// the background draws nothing.
TEST_P(JobControl, KeyboardFlagsBalance) {
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    ASSERT_FALSE(before.empty());
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    ASSERT_EQ(shell.keyboardFlags(), std::vector<int>{2});
    ASSERT_TRUE(roadScrolled(shell));

    for (const JobStep &step : GetParam().steps) {
        play(shell, game, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    const int frames = shell.frames();
    ASSERT_TRUE(shell.waitFor([&](const Emulator &s) { return shell.frames() > frames + 2 && showsWholeBoard(s); }))
        << "the race does not go on" << dump(shell.screen());
    EXPECT_EQ(shell.keyboardFlags(), std::vector<int>{2}) << "during the race";

    if (GetParam().endByEnter) {
        ASSERT_TRUE(shell.waitFor(showsGameOver, 60));
        shell.type("\r");
    } else {
        shell.type("\x03");
    }
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    EXPECT_TRUE(shell.keyboardFlags().empty()) << "flags left pushed for the shell";
    EXPECT_EQ(sttyModes(shell), before);
    expectShellOutputScrollsWholeScreen(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

using Step = JobStep;
const JobCase jobCases[] = {
    {"CtrlZThenFg", {{Step::type, "\x1a"}, {Step::waitText, "Stopped"}, {Step::type, "fg\r"}}, false},
    {"CtrlZThenBgThenFg",
     {{Step::type, "\x1a"},
      {Step::waitText, "Stopped"},
      {Step::type, "clear; bg\r"},
      {Step::waitText, "&"},
      {Step::noFrames},
      {Step::type, "fg\r"}},
     false},
    {"KillStopThenFg", {{Step::sendSignal, "", SIGSTOP}, {Step::waitText, "Stopped"}, {Step::type, "fg\r"}}, true},
    {"BareKillCont", {{Step::sendSignal, "", SIGCONT}}, false},
    {"BareKillContToTheEnd", {{Step::sendSignal, "", SIGCONT}, {Step::sendSignal, "", SIGCONT}}, true},
    // Ctrl-Z in the same read as a key (a quick key over a laggy link, tmux
    // send-keys C-z Left, a release report): after fg the race goes on by
    // itself, with no key typed.
    {"CtrlZInOneWriteAfterAKeyThenFg",
     {{Step::type, "\x1b[D\x1a"}, {Step::waitText, "Stopped"}, {Step::type, "fg\r"}},
     false},
    {"CtrlZInOneWriteBeforeAKeyThenFg",
     {{Step::type, "\x1a\x1b[D"}, {Step::waitText, "Stopped"}, {Step::type, "fg\r"}},
     false},
    // What was typed for the game before the Ctrl-Z is not the shell's: left
    // there, it would make the shell run "xyzfg".
    {"TypedThenCtrlZInOneWriteThenFg",
     {{Step::type, "xyz\x1a"}, {Step::waitText, "Stopped"}, {Step::type, "fg\r"}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Jobs, JobControl, testing::ValuesIn(jobCases), caseName<JobCase>);

// Covers: Ctrl-Z and fg while the game waits for a larger terminal.
TEST(JobControl, FgInTheTooSmallWaitSaysAgainWhatIsNeeded) {
    PtyOptions options = shellOptions();
    options.columns = 30;
    options.rows = 20;
    GameInPty shell(options);
    startShell(shell);
    const auto toldWhatIsNeeded = [](const Emulator &s) {
        return s.row(0) + s.row(1) == "The race needs 20x23; this terminal is 30x20.";
    };
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    ASSERT_TRUE(shell.waitFor(toldWhatIsNeeded)) << dump(shell.screen());
    shell.type("\x1a");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
    shell.type("clear\r");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(0) == "$"; })) << dump(shell.screen());
    shell.type("fg\r");
    EXPECT_TRUE(shell.waitFor(toldWhatIsNeeded, 5)) << "a blank screen after fg" << dump(shell.screen());
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// Covers: what is typed after the end screen's Enter is the shell's; what is
// typed during the race is not.
TEST(JobControl, TheCommandTypedRightAfterEnterIsKept) {
    GameInPty shell(shellOptions());
    startShell(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    shell.type("xyz");
    ASSERT_TRUE(shell.waitFor(showsGameOver, 60)) << dump(shell.screen());
    shell.type("\recho kept-$((6*7))\r");
    EXPECT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "kept-42"); }, 10))
        << "the command typed after Enter was thrown away" << dump(shell.screen());
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// ---- standard input not the terminal ----

struct InputCase {
    const char *name;
    const char *redirection; // applied to the game by the shell
};

class InputNotATerminal : public testing::TestWithParam<InputCase> {};

// Covers: with standard output a terminal, keys typed on it during the race
// are neither echoed nor handed to the shell.
TEST_P(InputNotATerminal, KeysTypedOnTheTerminalAreNeitherEchoedNorKept) {
    GameInPty shell(shellOptions());
    startShell(shell);
    shell.type(std::string("clear; ") + GetParam().redirection + "\r");
    ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    shell.type("xyz\x1b[D\x1b[D");
    EXPECT_FALSE(shell.waitFor([](const Emulator &s) { return showsText(s, "xyz") || showsText(s, "^["); }, 1.5))
        << "keys echoed over the board" << dump(shell.screen());
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return ::kill(game, 0) != 0; }, 60))
        << "the game did not end" << dump(shell.screen());
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const InputCase inputCases[] = {
    {"FromDevNull", CAR_UPDATE_BINARY " </dev/null"},
    {"FromAPipe", "echo | " CAR_UPDATE_BINARY},
};

INSTANTIATE_TEST_SUITE_P(Input, InputNotATerminal, testing::ValuesIn(inputCases), caseName<InputCase>);

// ---- closed standard streams ----

// Covers: a closed standard input is end of input, as </dev/null is.
TEST(ClosedStream, AClosedInputRunsARaceToItsEnd) {
    PtyOptions options;
    options.command = gameWith("<&-");
    GameInPty game(options);
    const termios before = game.modesAtStart();
    // Nothing to ask without a keyboard, so no synchronized output: frames
    // come bare, and the board shows the race.
    ASSERT_TRUE(game.waitFor([](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; }, 10))
        << "no race: " << processState(game.pid()) << dump(game.screen());
    EXPECT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still waiting" << dump(game.screen()) << processState(game.pid());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// Covers: a closed standard output is an error, said in one line.
TEST(ClosedStream, AClosedOutputIsOneLineOnStandardError) {
    PtyOptions options;
    options.columns = 200; // a message naming the game by its whole path stays on one row
    options.command = gameWith(">&-");
    GameInPty game(options);
    const termios before = game.modesAtStart();
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still running" << dump(game.screen()) << processState(game.pid());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        << "not an error exit: " << (WIFSIGNALED(*status) ? strsignal(WTERMSIG(*status)) : "status 0");
    int lines = 0;
    for (int y = 0; y < game.screen().rows(); ++y) {
        lines += game.screen().row(y).empty() ? 0 : 1;
    }
    EXPECT_EQ(lines, 1) << dump(game.screen());
    EXPECT_NE(game.screen().row(0).find("car_update"), std::string::npos)
        << "the line names the game" << dump(game.screen());
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// Covers: a write error other than a closed terminal (a full disk) is one
// line, with the keyboard's modes back.
TEST(ClosedStream, AFullDiskIsOneLineOnStandardError) {
    PtyOptions options;
    options.columns = 200;
    options.command = gameWith(">/dev/full");
    GameInPty game(options);
    const termios before = game.modesAtStart();
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still running" << dump(game.screen()) << processState(game.pid());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(game.screen().row(0), "car_update: write error: No space left on device") << dump(game.screen());
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- the end screen ----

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

// ---- stalled output ----

// Twice what the game reads in one wait, then Ctrl-C.
const std::string pasteThenCtrlC = std::string(8192, 'x') + "\x03";

struct StallCase {
    const char *name;
    int signal;
    const char *typed; // the key that sends it, or nothing: kill()
    bool outputFlowsAgain;
};

class StalledOutput : public testing::TestWithParam<StallCase> {};

// Starts a race and stops reading its output until the game waits in a
// write. The road's frames are small, and a whole race may not fill the
// terminal's buffer (some 19 kB on Linux): the terminal is made a row taller
// and back meanwhile, and each time the game repaints it in full.
void stallTheRace(GameInPty &game) {
    start(game);
    game.stallOutput(true);
    bool taller = false;
    ASSERT_TRUE(game.waitFor(
        [&](const Emulator &) {
            if (blockedWriting(game.pid())) {
                return true;
            }
            taller = !taller;
            game.resize(80, taller ? 25 : 24);
            return false;
        },
        60))
        << "the game's output never stalled: " << processState(game.pid());
}

// Covers: a signal ends the game whatever its output does; no sequence is
// cut in half where output still flows.
TEST_P(StalledOutput, ASignalStillEndsTheGame) {
    GameInPty game;
    const termios before = game.modesAtStart();
    stallTheRace(game);
    EXPECT_TRUE(setsScrollingRegion(game.output())) << "the road never scrolled";
    if (GetParam().typed != nullptr) {
        game.type(GetParam().typed);
    } else {
        game.signal(GetParam().signal);
    }
    game.stallOutput(!GetParam().outputFlowsAgain);
    const auto status = game.waitExit(5);
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), GetParam().signal);
    EXPECT_TRUE(sameModes(game.modes(), before));
    if (GetParam().outputFlowsAgain) {
        EXPECT_TRUE(showsWholeBoard(game.screen())) << dump(game.screen());
        expectColoursAndCursorBack(game.screen());
        EXPECT_TRUE(game.autowrap());
    }
}

const StallCase stallCases[] = {
    {"SIGINT", SIGINT, nullptr, false},
    {"SIGTERM", SIGTERM, nullptr, false},
    {"SIGHUP", SIGHUP, nullptr, false},
    {"CtrlC", SIGINT, "\x03", false},
    {"SIGTERMThenOutputFlows", SIGTERM, nullptr, true},
    {"CtrlCThenOutputFlows", SIGINT, "\x03", true},
    // Typed behind more than a frame's wait reads at once (a paste, a stuck
    // key), while the game reads nothing.
    {"CtrlCBehindAPasteThenOutputFlows", SIGINT, pasteThenCtrlC.c_str(), true},
};

INSTANTIATE_TEST_SUITE_P(Stall, StalledOutput, testing::ValuesIn(stallCases), caseName<StallCase>);

// What ends or leaves the game while its terminal takes no output, and how
// the terminal took none.
struct WayOutCase {
    const char *name;
    int signal;       // what ends the game: a signal, sent by kill() or by the key
    const char *key;  // typed, or nothing
    bool flowControl; // output stopped by tcflow(), else a terminal that stopped reading
    bool endScreen;   // the race has ended: Enter on the end screen (signal 0)
};

class StalledWayOut : public testing::TestWithParam<WayOutCase> {};

// Covers: once the game has gone while its terminal took no output, what
// the terminal reads when it reads again gives it back: the frames still
// queued are dropped, and its first bytes are the way out's. The terminal
// has the keyboard protocol, whose flags must be popped.
TEST_P(StalledWayOut, IsWhatTheTerminalReadsNext) {
    const WayOutCase &c = GetParam();
    PtyOptions options;
    options.keyboardProtocol = true;
    GameInPty game(options);
    const termios before = game.modesAtStart();
    if (c.endScreen) {
        start(game);
        ASSERT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
        game.flowOutput(false);
    } else if (c.flowControl) {
        start(game);
        game.flowOutput(false);
        ASSERT_TRUE(game.waitFor([&](const Emulator &) { return blockedWriting(game.pid()); }, 10))
            << processState(game.pid());
    } else {
        stallTheRace(game);
    }
    ASSERT_TRUE(setsScrollingRegion(game.output()) || c.endScreen) << "the road never scrolled";
    if (c.key != nullptr) {
        game.type(c.key);
    } else {
        game.signal(c.signal);
    }
    const auto status = game.waitExit(10); // reading nothing
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    if (c.signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.signal);
    } else {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    }
    EXPECT_TRUE(sameModes(game.modes(), before));
    // The terminal reads again, whatever it holds.
    game.stallOutput(false);
    if (c.flowControl || c.endScreen) {
        game.flowOutput(true);
    }
    game.waitFor([](const Emulator &) { return false; }, 1);
    EXPECT_TRUE(game.keyboardFlags().empty()) << "the game's keyboard flags are still pushed";
    EXPECT_FALSE(game.focusReports());
    EXPECT_TRUE(game.autowrap());
    expectColoursAndCursorBack(game.screen());
}

const WayOutCase wayOutCases[] = {
    {"CtrlC", SIGINT, "\x03", false, false},
    {"SIGTERM", SIGTERM, nullptr, false, false},
    {"SIGSEGV", SIGSEGV, nullptr, false, false},
    {"CtrlCUnderFlowControl", SIGINT, "\x03", true, false},
    {"SIGHUPUnderFlowControl", SIGHUP, nullptr, true, false},
    {"EnterOnTheEndScreenUnderFlowControl", 0, "\r", true, true},
};

INSTANTIATE_TEST_SUITE_P(Stall, StalledWayOut, testing::ValuesIn(wayOutCases), caseName<WayOutCase>);

// Covers: no Ctrl-C is ever lost while output is stalled, run after run;
// every other run types it behind a paste.
TEST(StalledOutput, NoCtrlCIsLostInTenRuns) {
    std::string lost;
    for (int run = 0; run < 10; ++run) {
        GameInPty game;
        stallTheRace(game);
        if (HasFatalFailure()) {
            return;
        }
        const bool behindAPaste = run % 2 == 1;
        game.type(behindAPaste ? pasteThenCtrlC : "\x03");
        if (const auto status = game.waitExit(3); status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) {
            continue;
        }
        lost += "\nrun " + std::to_string(run) + (behindAPaste ? " (behind a paste)" : "") +
                ", output stalled: " + processState(game.pid());
        game.stallOutput(false);
        const auto status = game.waitExit(3);
        lost += status ? "; ended once output flowed, status " + std::to_string(*status)
                       : "; still racing 3 s after output flowed: " + processState(game.pid());
    }
    EXPECT_TRUE(lost.empty()) << lost;
}

// ---- answers that arrive late, in pieces, in 8-bit form ----

struct AnswerCase {
    const char *name;
    int delayMs;
    int splitGapMs;
    bool eightBit;
};

class LateAnswer : public testing::TestWithParam<AnswerCase> {};

// Covers: an answer is never a key.
TEST_P(LateAnswer, DoesNotStartTheRace) {
    PtyOptions options;
    options.answerDelayMs = GetParam().delayMs;
    options.answerSplitGapMs = GetParam().splitGapMs;
    options.eightBitAnswers = GetParam().eightBit;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return !game.answersAwaited(); }, 5));
    // Seen on the screen, not counted by frame marks: whether the frames are
    // marked depends on an answer that came late.
    const auto racing = [](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; };
    EXPECT_FALSE(game.waitFor(racing, 1)) << "the answer started the race";
    game.type(" ");
    EXPECT_TRUE(game.waitFor(racing, 10)) << "a key did not start it";
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

const AnswerCase answerCases[] = {
    {"SplitAfterItsEsc", 0, 80, false},
    {"SplitAcrossTheAnswerTimeout", 270, 120, false},
    {"AfterTheAnswerTimeoutSplit", 400, 80, false},
    {"EightBit", 0, 0, true},
    {"EightBitLate", 400, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Answers, LateAnswer, testing::ValuesIn(answerCases), caseName<AnswerCase>);

struct AwaitedCase {
    const char *name;
    int delayMs;       // how late the answers come
    bool atThePrompt;  // typed once the prompt shows (the game has stopped waiting), else at once
    const char *typed; // while the answer is on its way
    const char *shellSees;
};

class AnswerAwaited : public testing::TestWithParam<AwaitedCase> {};

// The rows of the screen that show the prompt.
int promptsShown(const Emulator &screen) {
    int shown = 0;
    for (int y = 0; y < screen.rows(); ++y) {
        shown += screen.row(y).find("Press any key") != std::string::npos ? 1 : 0;
    }
    return shown;
}

// Covers: a question the game asked is answered to the game, whatever way
// out the player takes meanwhile, also when the answer comes after the game
// stopped waiting for it; after Ctrl-Z and fg the prompt shows once.
TEST_P(AnswerAwaited, TheAnswerNeverReachesTheShell) {
    PtyOptions options = shellOptions();
    options.answerDelayMs = GetParam().delayMs;
    GameInPty shell(options);
    startShell(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return shell.answersAwaited(); })) << "no question";
    if (GetParam().atThePrompt) {
        ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
    }
    shell.type(GetParam().typed);
    ASSERT_TRUE(shell.waitFor([&](const Emulator &s) { return showsText(s, GetParam().shellSees); }))
        << dump(shell.screen());
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return !shell.answersAwaited(); }, 5));
    expectShellRunsTheNextCommand(shell);
    if (std::string(GetParam().typed) == "\x1a") {
        shell.type("clear; fg\r");
        ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
        EXPECT_FALSE(shell.waitFor([](const Emulator &s) { return promptsShown(s) > 1; }, 1))
            << "the prompt shown twice" << dump(shell.screen());
        shell.type("\x03");
        ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
        expectShellRunsTheNextCommand(shell);
    }
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const AwaitedCase awaitedCases[] = {
    {"CtrlC", 250, false, "\x03", "$"},
    {"CtrlZ", 250, false, "\x1a", "Stopped"},
    // Later than the game waits: the prompt is up, and the answer still on
    // its way (a satellite link, a busy jump host).
    {"CtrlCAtThePrompt500", 500, true, "\x03", "$"},
    {"CtrlZAtThePrompt500", 500, true, "\x1a", "Stopped"},
    {"CtrlBackslashAtThePrompt500", 500, true, "\x1c", "Quit"},
    {"CtrlCAtThePrompt900", 900, true, "\x03", "$"},
    {"CtrlZAtThePrompt900", 900, true, "\x1a", "Stopped"},
};

INSTANTIATE_TEST_SUITE_P(Answers, AnswerAwaited, testing::ValuesIn(awaitedCases), caseName<AwaitedCase>);

// Whether the process waits for input and for nothing else.
bool waitingForInputOnly(pid_t pid) {
    std::istringstream call(procText(pid, "syscall"));
    std::string number;
    std::string nfds;
    std::string readSet;
    std::string writeSet;
    call >> number >> nfds >> readSet >> writeSet;
    const bool selecting = number == std::to_string(SYS_pselect6) || number == std::to_string(SYS_select);
    return selecting && readSet != "0x0" && writeSet == "0x0" &&
           procText(pid, "status", "State:").find("S (sleeping)") != std::string::npos;
}

// Covers: a terminal that answers nothing (a key typed at the prompt came
// before any answer) is asked nothing more, and no way out waits for its
// answers: once the way out's bytes have gone, the game never waits for
// input again.
TEST(Answers, ATerminalThatNeverAnswersIsNotWaitedForOnTheWayOut) {
    PtyOptions options;
    options.attributesAnswer = "";
    options.modeReports = false;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(" ");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() >= 3 || raceGoesOn(game); }, 10));
    game.type("\x03");
    bool waited = false;
    const auto givenBack = [&](const Emulator &) {
        // The way out puts the whole screen back as the scrolling region.
        if (game.output().find("\x1b"
                               "7\x1b[r\x1b"
                               "8") != std::string::npos &&
            waitingForInputOnly(game.pid())) {
            waited = true;
        }
        return false;
    };
    game.waitFor(givenBack, 0.3);
    const auto status = game.waitExit(5);
    ASSERT_TRUE(status) << processState(game.pid());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    EXPECT_FALSE(waited) << "the way out waited for an answer";
    std::size_t questions = 0;
    for (std::size_t at = game.output().find("\x1b[c"); at != std::string::npos;
         at = game.output().find("\x1b[c", at + 1)) {
        ++questions;
    }
    EXPECT_EQ(questions, 1u) << "asked again after it never answered";
}

// ---- a stopped game, or one in the background, still ends ----

struct StoppedCase {
    const char *name;
    bool startInBackground;     // car_update &, else a race in the foreground
    std::vector<JobStep> steps; // up to the game stopped
    // The shell's command that ends it. bash continues a stopped job after
    // SIGTERM and SIGHUP only: after another signal the job stays stopped,
    // as any would, until fg or bg.
    const char *kill;
    const char *reported; // what the shell says of the job then (of SIGINT, nothing)
    int signal;           // ... the signal it ends by
};

class StoppedGame : public testing::TestWithParam<StoppedCase> {};

// Covers: a game stopped by Ctrl-Z, or waiting in the background, ends by the
// signal the shell's kill sends it (with SIGCONT), gives the shell nothing
// to read and leaves its modes as they were.
TEST_P(StoppedGame, EndsByTheSignalTheShellSends) {
    const StoppedCase &c = GetParam();
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    ASSERT_FALSE(before.empty());
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + (c.startInBackground ? " &\r" : "\r"));
    if (!c.startInBackground) {
        start(shell);
    }
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    for (const JobStep &step : c.steps) {
        play(shell, game, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    shell.type(std::string("clear; ") + c.kill + "\r");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return hasEnded(game); }, 10))
        << "the game did not end: " << processState(game) << dump(shell.screen());
    shell.type("\r"); // the shell reports the job's end before its next prompt
    if (const auto status = zombieStatus(game); status && c.reported != nullptr) {
        // bash reports the job's end once it has reaped it, which bash 5.2
        // sometimes puts off for longer than this waits (showing the job as
        // stopped meanwhile); until then the zombie's own status tells.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "ended with status " << *status;
    } else if (c.reported != nullptr) {
        EXPECT_TRUE(shell.waitFor([&](const Emulator &s) { return showsText(s, c.reported); }, 10))
            << "not ended by the signal: " << processState(game) << dump(shell.screen());
    }
    if (c.startInBackground) {
        EXPECT_FALSE(showsText(shell.screen(), "Press any key")) << "drawn from the background" << dump(shell.screen());
    }
    EXPECT_EQ(sttyModes(shell), before);
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const JobStep ctrlZ[] = {{Step::type, "\x1a"}, {Step::waitText, "Stopped"}, {Step::waitStopped}};
const JobStep ctrlZThenBg[] = {{Step::type, "\x1a"},
                               {Step::waitText, "Stopped"},
                               {Step::type, "bg\r"},
                               {Step::waitText, "&"},
                               {Step::waitStopped}};

const StoppedCase stoppedCases[] = {
    {"CtrlZThenKill", false, {std::begin(ctrlZ), std::end(ctrlZ)}, "kill %1", "Terminated", SIGTERM},
    {"CtrlZThenKillHup", false, {std::begin(ctrlZ), std::end(ctrlZ)}, "kill -HUP %1", "Hangup", SIGHUP},
    {"CtrlZThenKillIntThenFg", false, {std::begin(ctrlZ), std::end(ctrlZ)}, "kill -INT %1; fg", nullptr, SIGINT},
    {"CtrlZThenBgThenKill", false, {std::begin(ctrlZThenBg), std::end(ctrlZThenBg)}, "kill %1", "Terminated", SIGTERM},
    {"CtrlZThenBgThenKillHup",
     false,
     {std::begin(ctrlZThenBg), std::end(ctrlZThenBg)},
     "kill -HUP %1",
     "Hangup",
     SIGHUP},
    {"CtrlZThenBgThenKillIntThenBg",
     false,
     {std::begin(ctrlZThenBg), std::end(ctrlZThenBg)},
     "kill -INT %1; bg",
     nullptr,
     SIGINT},
    {"StartedInTheBackgroundThenKill", true, {{Step::waitStopped}}, "kill %1", "Terminated", SIGTERM},
    {"StartedInTheBackgroundThenKillHup", true, {{Step::waitStopped}}, "kill -HUP %1", "Hangup", SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Stopped, StoppedGame, testing::ValuesIn(stoppedCases), caseName<StoppedCase>);

// Covers: `car_update &` waits in the background without asking the terminal
// anything, and fg starts it as if it had been started there.
TEST(Background, AGameStartedWithAnAmpersandWaitsForFg) {
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + " &\r");
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return isStopped(game); }, 10))
        << "not waiting in the background: " << processState(game) << dump(shell.screen());
    EXPECT_FALSE(showsText(shell.screen(), "Press any key")) << dump(shell.screen());
    expectShellRunsTheNextCommand(shell);
    shell.type("clear; fg\r");
    ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen()) << processState(game);
    shell.type(" ");
    ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
    EXPECT_EQ(shell.keyboardFlags(), std::vector<int>{2}) << "asked in the foreground, as at a start there";
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    EXPECT_EQ(sttyModes(shell), before);
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// The rows of the screen that show modes as `stty -g` prints them.
std::vector<std::string> sttyRows(const Emulator &screen) {
    static const std::regex modes("[0-9a-f]+(:[0-9a-f]+){10,}");
    std::vector<std::string> rows;
    for (int y = 0; y < screen.rows(); ++y) {
        if (std::regex_match(screen.row(y), modes)) {
            rows.push_back(screen.row(y));
        }
    }
    return rows;
}

// Covers: timeout(1) in a script runs the game in a process group of its
// own, outside the terminal's foreground: the game waits there, and
// timeout's signal ends it with the terminal untouched.
TEST(Background, TimeoutInAScriptEndsTheGame) {
    PtyOptions options;
    options.columns = 200; // a line of modes on one row
    options.command = {"/bin/bash", "-c", "stty -g; timeout 2 \"$0\"; echo status-$?; stty -g", CAR_UPDATE_BINARY};
    GameInPty terminal(options);
    ASSERT_TRUE(
        terminal.waitFor([](const Emulator &s) { return showsText(s, "status-") && sttyRows(s).size() == 2; }, 30))
        << "timeout's signal did not end the game" << dump(terminal.screen());
    EXPECT_TRUE(showsText(terminal.screen(), "status-124")) << dump(terminal.screen());
    const std::vector<std::string> modes = sttyRows(terminal.screen());
    ASSERT_EQ(modes.size(), 2u) << dump(terminal.screen());
    EXPECT_EQ(modes[0], modes[1]);
    EXPECT_FALSE(showsText(terminal.screen(), "Press any key")) << dump(terminal.screen());
    ASSERT_TRUE(terminal.waitExit(10));
}

// ---- signals without a use in the game ----

struct OtherSignalCase {
    const char *name;
    int (*number)(); // known only when the program runs, for real-time signals
};

class OtherSignal : public testing::TestWithParam<OtherSignalCase> {};

// Covers: every signal that ends a program gives the terminal back first:
// its modes, line wrapping, focus reports, keyboard flags, colours.
TEST_P(OtherSignal, GivesTheTerminalBackThenEndsTheGame) {
    PtyOptions options;
    options.keyboardProtocol = true;
    GameInPty game(options);
    const termios before = game.modesAtStart();
    start(game);
    ASSERT_EQ(game.keyboardFlags(), std::vector<int>{2});
    const int number = GetParam().number();
    game.signal(number);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), number);
    EXPECT_TRUE(sameModes(game.modes(), before)) << "the modes left as the game had them";
    EXPECT_TRUE(game.autowrap());
    EXPECT_FALSE(game.focusReports());
    EXPECT_TRUE(game.keyboardFlags().empty());
    expectColoursAndCursorBack(game.screen());
}

const OtherSignalCase otherSignalCases[] = {
    {"SIGUSR1", [] { return SIGUSR1; }},
    {"SIGUSR2", [] { return SIGUSR2; }},
    {"SIGXCPU", [] { return SIGXCPU; }},
    {"SIGXFSZ", [] { return SIGXFSZ; }},
    {"SIGVTALRM", [] { return SIGVTALRM; }},
    {"SIGPROF", [] { return SIGPROF; }},
    {"SIGIO", [] { return SIGIO; }},
    {"SIGPWR", [] { return SIGPWR; }},
    {"SIGSYS", [] { return SIGSYS; }},
    {"SIGTRAP", [] { return SIGTRAP; }},
    {"SIGSTKFLT", [] { return SIGSTKFLT; }},
    {"SIGRTMIN", [] { return SIGRTMIN; }},
    {"SIGRTMIN_3", [] { return SIGRTMIN + 3; }},
    {"SIGRTMAX", [] { return SIGRTMAX; }},
};

INSTANTIATE_TEST_SUITE_P(Signals, OtherSignal, testing::ValuesIn(otherSignalCases), caseName<OtherSignalCase>);

// Covers: a signal ignored when the game starts (nohup, a trap in a script)
// stays ignored.
TEST(OtherSignal, OnesIgnoredAtTheStartStayIgnored) {
    PtyOptions options;
    options.command = {"/bin/sh", "-c", "trap '' HUP USR1; exec \"$0\"", CAR_UPDATE_BINARY};
    GameInPty game(options);
    start(game);
    game.signal(SIGHUP);
    game.signal(SIGUSR1);
    EXPECT_TRUE(raceGoesOn(game)) << dump(game.screen());
    game.signal(SIGTERM);
    const auto status = game.waitExit(10);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "status " << *status;
}

// Covers: a file size limit that the game's own output reaches (ulimit -f,
// output to a file) ends it by SIGXFSZ with the keyboard's modes back.
TEST(OtherSignal, AFileSizeLimitReachedGivesTheKeyboardBack) {
    const std::filesystem::path file =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "file-size-limit-output";
    std::filesystem::remove(file);
    PtyOptions options;
    options.command = {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" >\"$1\"", CAR_UPDATE_BINARY, file.string()};
    GameInPty game(options);
    const termios before = game.modesAtStart();
    const auto prompted = [&](const Emulator &) {
        std::ifstream in(file);
        const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return written.find("Press any key") != std::string::npos;
    };
    ASSERT_TRUE(game.waitFor(prompted, 10)) << processState(game.pid());
    game.type(" ");
    const auto status = game.waitExit(30);
    std::filesystem::remove(file);
    ASSERT_TRUE(status) << "still running: " << processState(game.pid());
    ASSERT_TRUE(WIFSIGNALED(*status)) << "status " << *status;
    EXPECT_EQ(WTERMSIG(*status), SIGXFSZ);
    EXPECT_TRUE(sameModes(game.modes(), before));
}

// ---- the keyboard's terminal is not the game's controlling terminal ----

// Covers: under setsid -w, Ctrl-C still ends the game (it reads the key
// itself) and Ctrl-Z leaves the race alone, as where nothing could resume
// it; the shell gets its terminal back as it was.
TEST(NotTheControllingTerminal, CtrlCEndsTheGameAndCtrlZLeavesItRacing) {
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    shell.type(std::string("clear; setsid -w ") + CAR_UPDATE_BINARY + "\r");
    ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    shell.type(" ");
    ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
    shell.type("\x1a");
    ASSERT_TRUE(raceGoesOn(shell)) << "the race stopped" << dump(shell.screen());
    EXPECT_FALSE(showsText(shell.screen(), "Stopped")) << "Ctrl-Z stopped setsid, not the game" << dump(shell.screen());
    shell.type("\x03");
    EXPECT_TRUE(shell.waitFor([&](const Emulator &) { return ::kill(game, 0) != 0; }, 10))
        << "Ctrl-C did not end the game: " << processState(game) << dump(shell.screen());
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    EXPECT_EQ(sttyModes(shell), before);
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// ---- the release of a key let go at once ----

struct QuickReleaseCase {
    const char *name;
    const char *key;
};

class QuickRelease : public testing::TestWithParam<QuickReleaseCase> {};

// Covers: kitty reports the release of a Ctrl-C or Ctrl-Z let go within a
// millisecond before it reads the game's pop of the keyboard flags: the
// game reads it away, and the shell never gets it.
TEST_P(QuickRelease, NeverReachesTheShell) {
    PtyOptions options = shellOptions();
    options.quickSignalKeyReleases = true;
    GameInPty shell(options);
    startShell(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    const bool suspend = std::string(GetParam().key) == "\x1a";
    shell.type(GetParam().key);
    if (suspend) {
        ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
        expectShellRunsTheNextCommand(shell);
        shell.type("clear; fg\r");
        ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
        shell.type("\x03");
    }
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const QuickReleaseCase quickReleaseCases[] = {
    {"CtrlC", "\x03"},
    {"CtrlZ", "\x1a"},
};

INSTANTIATE_TEST_SUITE_P(Keys, QuickRelease, testing::ValuesIn(quickReleaseCases), caseName<QuickReleaseCase>);

// ---- Ctrl-Z while the terminal takes no output ----

// Covers: Ctrl-Z stops the game within its time limit while output is
// stalled (Ctrl-S, a stalled link), as Ctrl-C ends it; fg repaints the race.
TEST(StalledOutput, CtrlZStillStopsTheGameAndFgRepaints) {
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    const pid_t game = gameUnder(shell);
    ASSERT_GT(game, 0);
    shell.stallOutput(true);
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return blockedWriting(game); }, 60))
        << "the game's output never stalled: " << processState(game);
    shell.type("\x1a");
    EXPECT_TRUE(shell.waitFor([&](const Emulator &) { return isStopped(game); }, 5))
        << "not stopped while its output is stalled: " << processState(game);
    // The terminal reads again only once the game has stopped: the shell
    // has the terminal as the player had it.
    shell.stallOutput(false);
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
    EXPECT_TRUE(shell.keyboardFlags().empty()) << "the game's keyboard flags are pushed in the shell";
    EXPECT_TRUE(shell.autowrap());
    expectShellOutputScrollsWholeScreen(shell);
    shell.type("clear; fg\r");
    ASSERT_TRUE(shell.waitFor(showsWholeBoard)) << dump(shell.screen());
    ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    EXPECT_EQ(sttyModes(shell), before);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

// ---- output on another terminal ----

// Covers: with its output on another terminal (car_update > /dev/pts/N),
// the game asks that terminal nothing: the answers would stay in that
// terminal's input, for whatever reads it next.
TEST(OtherTerminal, TheScreensTerminalIsAskedNothing) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const std::string name = ::ttyname(slave);
    PtyOptions options;
    options.command = {"/bin/sh", "-c", "exec \"$0\" >\"$1\"", CAR_UPDATE_BINARY, name};
    GameInPty game(options);
    const termios before = game.modesAtStart();
    Emulator other(80, 24);
    std::string written;
    const auto readOther = [&] {
        char bytes[4096];
        for (ssize_t got; (got = ::read(master, bytes, sizeof bytes)) > 0;) {
            written.append(bytes, static_cast<std::size_t>(got));
            other.feed(std::string_view(bytes, static_cast<std::size_t>(got)));
        }
    };
    EXPECT_TRUE(game.waitFor([&](const Emulator &) { return readOther(), showsPrompt(other); }, 10)) << dump(other);
    game.type(" ");
    // Three frames or more: several may come in one read of the other terminal.
    const auto raced = [&] {
        int score = 0;
        return std::sscanf(other.row(22).c_str(), "Score:%dp", &score) == 1 && score >= 3;
    };
    EXPECT_TRUE(game.waitFor([&](const Emulator &) { return readOther(), raced(); }, 10)) << dump(other);
    game.signal(SIGTERM);
    EXPECT_TRUE(game.waitExit(10));
    readOther();
    for (const std::string question : {"\x1b[c", "\x1b[?u", "$p", "\x1b[?1004h"}) {
        EXPECT_EQ(written.find(question), std::string::npos) << "asked the other terminal " << question.substr(1);
    }
    EXPECT_TRUE(sameModes(game.modes(), before));
    ::close(master);
    ::close(slave);
}

// Covers: the keyboard given as /dev/tty (a script's `</dev/tty`) is the same
// terminal as the screen, and is asked what it supports: frames come marked
// for synchronized output only where it was asked.
TEST(OtherTerminal, TheKeyboardAsDevTtyIsStillAsked) {
    PtyOptions options;
    options.command = gameWith("</dev/tty");
    GameInPty game(options);
    start(game);
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

// ---- answers and opened sequences that would swallow keys ----

const auto racing = [](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; };

// Types `keys` again and again, a little apart, until the race starts; false
// if it has not within `seconds`. The first key after what is open has been
// given up starts it.
bool keysStartTheRace(GameInPty &game, const std::string &keys, double seconds = 10) {
    for (double waited = 0; waited < seconds; waited += 0.2) {
        game.type(keys);
        if (game.waitFor(racing, 0.2)) {
            return true;
        }
    }
    return false;
}

struct PromptInputCase {
    const char *name;
    std::optional<std::string> answer; // the terminal's answer to device attributes
    std::string typed;                 // by the player first
    std::string keys;                  // then, until the race starts
};

class PromptInput : public testing::TestWithParam<PromptInputCase> {};

// Covers: an answer is never a key whatever its length, and neither an
// answer that never ends nor a sequence the player opened swallows the keys
// after it.
TEST_P(PromptInput, OnlyAKeyStartsTheRace) {
    const PromptInputCase &c = GetParam();
    PtyOptions options;
    options.attributesAnswer = c.answer;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(c.typed);
    EXPECT_FALSE(game.waitFor(racing, 1)) << "started by what is not a key";
    EXPECT_TRUE(keysStartTheRace(game, c.keys)) << "the keys were swallowed" << dump(game.screen());
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

const PromptInputCase promptInputCases[] = {
    // xterm 379 as a VT420 with sixel graphics lists 34 bytes of features.
    {"AnAnswerWithManyFeatures", "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c", "", " "},
    {"A64KBAnswer", "\x1b[?" + std::string(65534, '1') + "c", "", " "},
    {"AnAnswerThatNeverEnds", "\x1b[?62;22", "", "\r7"},
    {"AnOpenedAnswerTyped", std::nullopt, "\x1b[?", " "},
    {"AnOpenedAnswerTypedThenEnterAndDigits", std::nullopt, "\x1b[?1;", "\r5"},
};

INSTANTIATE_TEST_SUITE_P(Prompt, PromptInput, testing::ValuesIn(promptInputCases), caseName<PromptInputCase>);

// Covers: the player's Alt+[ (and what follows it) and 8-bit CSI at the
// prompt are keys, though they open a sequence: once it is overdue, the race
// starts.
TEST(PromptInput, AnOpenedSequenceIsAKeyOnceOverdue) {
    for (const std::string opened : {"\x1b[", "\x9b", "\x1b[1;"}) {
        GameInPty game;
        ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
        game.type(opened);
        EXPECT_TRUE(game.waitFor(racing, 10)) << "an opened sequence held the prompt" << dump(game.screen());
        game.signal(SIGTERM);
        ASSERT_TRUE(game.waitExit());
    }
}

// ---- the modes the terminal had, given back as it answered ----

struct ModesCase {
    const char *name;
    std::string modesBefore;
    bool modeReports; // the terminal answers DECRQM
    bool autowrapAfter;
    bool focusReportsAfter;
    bool toTheEnd; // through the end screen, else ended by Ctrl-C
};

class ModesBefore : public testing::TestWithParam<ModesCase> {};

// Covers: autowrap and focus reports are given back as the terminal said
// they were; a terminal that does not say gets the usual settings.
TEST_P(ModesBefore, AreGivenBackAsTheTerminalAnswered) {
    const ModesCase &c = GetParam();
    PtyOptions options;
    options.modesBefore = c.modesBefore;
    options.modeReports = c.modeReports;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(" ");
    ASSERT_TRUE(game.waitFor(racing)) << dump(game.screen()); // frames unmarked where modes go unanswered
    EXPECT_FALSE(game.autowrap()) << "the race clips";
    EXPECT_TRUE(game.focusReports());
    if (c.toTheEnd) {
        ASSERT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
        game.type("\r");
    } else {
        game.type("\x03");
    }
    ASSERT_TRUE(game.waitExit());
    EXPECT_EQ(game.autowrap(), c.autowrapAfter);
    EXPECT_EQ(game.focusReports(), c.focusReportsAfter);
}

const ModesCase modesCases[] = {
    {"AutowrapOff", "\x1b[?7l", true, false, false, false},
    {"FocusReportsOn", "\x1b[?1004h", true, true, true, false},
    {"BothToTheEndScreen", "\x1b[?7l\x1b[?1004h", true, false, true, true},
    {"AutowrapOffUnanswered", "\x1b[?7l", false, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Modes, ModesBefore, testing::ValuesIn(modesCases), caseName<ModesCase>);

// ---- two games on one terminal ----

// Covers: car_update | car_update, where one copy could find the modes the
// other set and give them back as the player's: the copy that finds another
// game's key mode says so and does not start, and the shell gets its own.
TEST(TwoGames, TheSecondOnOneTerminalSaysSoAndTheShellKeepsItsModes) {
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    // The second copy starts once the first has written its prompt, which it
    // does in its key mode.
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + " | { head -c 1 >/dev/null; exec " + CAR_UPDATE_BINARY +
               "; }\r");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "key mode already"); }, 10))
        << dump(shell.screen());
    shell.type(" "); // the first copy's prompt goes on, and it finds its pipe closed
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor, 10)) << dump(shell.screen());
    EXPECT_EQ(sttyModes(shell), before);
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

} // namespace
