/*
 * Drives a program inside a pseudo-terminal and judges it from two sides: the emulated screen, and
 * what Linux's /proc tells of the process. Waits are predicates handed to waitFor(), which look at
 * the screen or read /proc afresh. A pid found among the terminal's descendants is what the /proc
 * readers take; their text becomes a SystemCall, from which a blocked write is told. The shell
 * helpers depend on the exact prompt that shellOptions() sets.
 */
#include "player_session.h"

#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "screen_checks.h"
#include "start_frame.h"

namespace {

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
        // The name may itself hold spaces and parentheses, so it ends at the last ')': "12 (a) b)
        // S 7" gives the name "a) b", state S and parent 7. A process that has gone since the
        // listing leaves the text empty and is skipped.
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
        // Climbs from the parent, so `root` itself never matches. The climb ends at pid 1 or at a
        // parent absent from the snapshot; of several matches the lowest pid wins, as the map is
        // ordered.
        for (pid_t up = process.first; up > 1 && processes.count(up) != 0; up = processes[up].first) {
            if (up == root) {
                return pid;
            }
        }
    }
    return -1;
}

} // namespace

bool showsWholeBoard(const Emulator &screen) {
    if (screen.row(0) != shownRow(startBoard[0], true) || screen.row(19) != shownRow(startBoard[19], true)) {
        return false;
    }
    // Between the top and bottom rows only the walls and the blank just right of them are
    // compared; the cells inside may hold anything.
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

void expectColoursAndCursorBack(Emulator &screen) {
    EXPECT_EQ(screen.penForeground(), defaultColor);
    EXPECT_TRUE(screen.penBackgroundDefault());
    EXPECT_TRUE(screen.cursorVisible());
    // Kept last because it scrolls the screen, which the dump then shows.
    EXPECT_TRUE(scrollsWholeScreen(screen)) << "a scrolling region left set" << dump(screen);
}

void start(GameInPty &game) {
    ASSERT_TRUE(game.waitFor(showsPrompt)) << "no prompt";
    game.type(" ");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() >= 3; })) << "no frames";
}

std::string sttyModes(GameInPty &shell) {
    // A whole row must be one hexadecimal field and at least ten more after colons, so the echoed
    // command cannot match. Without such a row in time the result is empty.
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

PtyOptions shellOptions() {
    PtyOptions options;
    options.command = {"/bin/bash", "--norc", "--noprofile", "-i"};
    // shellPromptAtCursor() counts on exactly this prompt: '$' in column 0, the cursor in column
    // 2.
    options.environment["PS1"] = "$ ";
    options.keyboardProtocol = true;
    return options;
}

std::vector<std::string> gameWith(const std::string &redirections) {
    // The path after the command string becomes $0, so quoting keeps it whole while the shell
    // still parses the redirections. With exec the game keeps the shell's pid.
    return {"/bin/sh", "-c", "exec \"$0\" " + redirections, CAR_UPDATE_BINARY};
}

std::string procText(pid_t pid, const std::string &file, const std::string &key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    std::string all;
    while (std::getline(in, line)) {
        if (!key.empty() && line.rfind(key, 0) == 0) {
            return line;
        }
        all += line;
    }
    // Without a key the lines come back joined, their newlines dropped. A missing key and an
    // unreadable file both give an empty string.
    return key.empty() ? all : "";
}

std::string processState(pid_t pid) {
    std::string state;
    for (const char *key : {"State:", "SigPnd:", "ShdPnd:", "SigBlk:", "SigCgt:"}) {
        state += procText(pid, "status", key) + "; ";
    }
    const std::string call = procText(pid, "syscall");
    return state + "wchan " + procText(pid, "wchan") + "; syscall " + call.substr(0, call.find(' '));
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

bool SystemCall::selecting() const {
    return number == std::to_string(SYS_pselect6) || number == std::to_string(SYS_select);
}

SystemCall systemCallOf(pid_t pid) {
    std::istringstream text(procText(pid, "syscall"));
    SystemCall call;
    // The fields are the call's number in decimal, then its arguments in hexadecimal. Their names
    // fit select() only: in write() they are the descriptor, the buffer and the length. For a
    // process shown as "running" the arguments stay empty.
    text >> call.number >> call.nfds >> call.readSet >> call.writeSet;
    call.sleeping = procText(pid, "status", "State:").find("S (sleeping)") != std::string::npos;
    return call;
}

bool blockedWriting(pid_t pid) {
    const SystemCall call = systemCallOf(pid);
    const bool writing = call.number == std::to_string(SYS_write);
    const bool waitingToWrite = call.selecting() && call.writeSet != "0x0";
    // Sleeping is required too, since a process may be in write() without being held up by it.
    return (writing || waitingToWrite) && call.sleeping;
}

bool stallUntilBlocked(GameInPty &terminal, pid_t pid) {
    terminal.stallOutput(true);
    bool taller = false;
    return terminal.waitFor(
        [&](const Emulator &) {
            if (blockedWriting(pid)) {
                return true;
            }
            // The predicate itself provokes the output: each look that finds no blocked write
            // changes the height, 25 rows first, then 24. On return the output is still stalled
            // and either height may be left.
            taller = !taller;
            terminal.resize(80, taller ? 25 : 24);
            return false;
        },
        60);
}

bool raceGoesOn(GameInPty &game) {
    for (int i = 0; i < 2; ++i) {
        const std::string score = game.screen().row(22);
        // The row must still start with "Score:", so a wiped or overwritten row does not pass for
        // a new score. Each round compares with the score shown as it began.
        if (!game.waitFor([&](const Emulator &s) { return s.row(22) != score && s.row(22).rfind("Score:", 0) == 0; },
                          10)) {
            return false;
        }
    }
    return true;
}

bool shellPromptAtCursor(const Emulator &s) { return s.row(s.cursorY()) == "$" && s.cursorX() == 2; }

void expectShellRunsTheNextCommand(GameInPty &shell) {
    // The prompt, wherever it landed; what is already on the command line
    // shows as the probe's failure.
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return s.row(s.cursorY()).find('$') != std::string::npos; }, 10))
        << "no shell prompt" << dump(shell.screen());
    // The shell works out the sum, so "probe-5" appears only in the output, not in the echoed
    // command. Stray characters before it, as in "xyzecho", give "not found" instead, which also
    // ends the wait.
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
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // reference cannot do. The shell is handed back even after a failure.
    EXPECT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "$"); })) << "no shell prompt";
    return shell;
}
