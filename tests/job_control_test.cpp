// Ctrl-Z, fg, bg, kill -STOP and -CONT under a real shell with job control:
// the terminal given back at every stop, the race resumed in full, the
// keyboard flags pushed and popped in balance, a stopped or background game
// that still ends; and where nothing could resume the game (it leads its
// session, its keyboard is not its controlling terminal), a Ctrl-Z that
// leaves the race alone.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "game_in_pty.h"
#include "multiplexer.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

// The race has scrolled the road on the terminal.
bool roadScrolled(GameInPty &game) {
    return game.waitFor([&](const Emulator &) { return setsScrollingRegion(game.output()); }, 10);
}

// ---- suspend and resume, under a real shell's job control ----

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

// ---- the game leads its session: the kernel discards a stop ----

// `text` as one word for /bin/sh.
std::string shellQuoted(const std::string &text) {
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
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

// The whole board and nothing stray on it: no echoed key, the status lines
// as the game writes them.
bool showsCleanBoard(const Emulator &screen) {
    static const std::regex hp("Hp:[0-9]+%");
    static const std::regex fuel("Fuel:[0-9]+%");
    static const std::regex score("Score:[0-9]+p");
    return showsWholeBoard(screen) && std::regex_match(screen.row(20), hp) && std::regex_match(screen.row(21), fuel) &&
           std::regex_match(screen.row(22), score) && !showsText(screen, "^[") && !showsText(screen, "xyz");
}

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

// The process is stopped (by a signal, or waiting in the background).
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
    ASSERT_TRUE(stallUntilBlocked(shell, game)) << "the game's output never stalled: " << processState(game);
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

} // namespace
