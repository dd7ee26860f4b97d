// The game in a player's session, as the terminal tests run it: under a real
// shell with job control or a wrapper, its process as /proc tells it, and
// what the terminal and the shell show once the game has gone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "game_in_pty.h"

// The board and its status lines, whole, at the top-left corner, and nothing
// else on the screen.
bool showsWholeBoard(const Emulator &screen);

// Colours reset, the cursor shown, and what comes next scrolls the whole
// screen (which leaves the screen scrolled).
void expectColoursAndCursorBack(Emulator &screen);

// Waits for the prompt, starts the race with a key and waits for its first
// frames; a fatal failure where either does not come.
void start(GameInPty &game);

// The modes the shell gives its commands, as `stty -g` prints them.
std::string sttyModes(GameInPty &shell);

// A real shell, with job control, in a terminal with the keyboard protocol.
PtyOptions shellOptions();

// The game run through /bin/sh with `redirections` applied, the shell
// replaced by it: `car_update <&-` as a player would type it.
std::vector<std::string> gameWith(const std::string &redirections);

// A line of /proc/<pid>/<file> that starts with `key`, or all of the file.
std::string procText(pid_t pid, const std::string &file, const std::string &key = "");

// What a process is doing, for a failure's message: its state, its signals
// pending and blocked, where in the kernel it waits, and in which call.
std::string processState(pid_t pid);

// The game's process under `terminal`'s program (a shell, a wrapper), once
// it shows within 10 s; -1 where it does not.
pid_t gameUnder(GameInPty &terminal);

// The system call a process is in, as /proc/<pid>/syscall shows it: its
// number and first arguments (for select(), the number of descriptors and
// the sets to read and to write), and whether the process sleeps in it.
struct SystemCall {
    std::string number;
    std::string nfds;
    std::string readSet;
    std::string writeSet;
    bool sleeping = false;
    // In select() or pselect().
    bool selecting() const;
};
SystemCall systemCallOf(pid_t pid);

// The process waits for the terminal to take its output: blocked in write(),
// or in select() with a descriptor to write to (its third argument, the
// write set, is not null), as a non-blocking writer waits.
bool blockedWriting(pid_t pid);

// Stops reading the terminal's output until `pid`, the game in it, waits in
// a write; false if it never does within 60 s. The road's frames are small,
// and a whole race may not fill the terminal's buffer (some 19 kB on
// Linux): the terminal is made a row taller and back meanwhile, and each
// time the game repaints it in full.
bool stallUntilBlocked(GameInPty &terminal, pid_t pid);

// The race is running: the score goes up, twice.
bool raceGoesOn(GameInPty &game);

// A fresh prompt of the shell, nothing typed on it yet.
bool shellPromptAtCursor(const Emulator &screen);

// The shell's command line is empty and it runs the next command typed:
// nothing the game was given, and no late answer, went to the shell.
void expectShellRunsTheNextCommand(GameInPty &shell);

// Waits for the shell's first prompt, a failure where it does not come;
// returns `shell`.
GameInPty &startShell(GameInPty &shell);
