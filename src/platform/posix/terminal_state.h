// Inside the POSIX terminal layer (terminal.h): its state, in two records,
// and what its two halves call of each other.
//
// The layer has two halves. signals.cpp handles the signals and the job
// control around the game (Ctrl-C, kill, Ctrl-Z, fg, bg, a resize, a fault);
// terminal.cpp reads and writes the terminal, sets its modes and gives it
// back. The signal handlers may touch only the first record below, every
// field of which is safe for a handler; the game's flow alone touches the
// second.
#pragma once

#include <termios.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string_view>
#include <vector>

#include "keys.h"
#include "questions.h"

namespace posix_terminal {

// Bytes a handler can write as they are: set by the flow between signals.
struct Bytes {
    static constexpr std::size_t capacity = 64;
    char data[capacity];
    volatile std::sig_atomic_t size = 0;
};

// What the signal handlers touch: flags of sig_atomic_t and lock-free
// atomics they raise, and what a fault's handler needs to give the
// terminal back (the modes, the descriptors, the exit bytes), set once or
// between signals by the flow.
struct HandlerState {
    volatile std::sig_atomic_t endingSignal = 0; // the first ending signal that came, or 0
    volatile std::sig_atomic_t suspendAsked = 0; // Ctrl-Z
    volatile std::sig_atomic_t continued = 0;    // SIGCONT: fg, bg, or a plain kill -CONT
    volatile std::sig_atomic_t writing = 0;      // a write to the terminal is under way
    std::atomic<int> resized{0};
    std::atomic<int> resumed{0};

    termios savedModes{}; // the player's
    termios keyModes{};   // the game's
    int modesFd = -1;     // the terminal whose modes the game sets: the keyboard's, or else the screen's
    volatile std::sig_atomic_t haveSavedModes = 0;
    volatile std::sig_atomic_t modesChanged = 0; // the game has set its own modes at some point
    volatile std::sig_atomic_t inKeyMode = 0;    // the game wants its modes while it has the terminal
    // The terminal has the game's modes and bytes: not given back for a
    // suspension, nor for good.
    volatile std::sig_atomic_t taken = 0;
    volatile std::sig_atomic_t closedForGood = 0;
    volatile std::sig_atomic_t outputCut = 0; // a write gave up half way through a sequence

    // What is written on the way out, worked out beforehand by the flow: a
    // fault's handler cannot build them (see terminalSetExitBytes).
    Bytes exitRestore;
    Bytes exitPlace;
    Bytes resumeBytes;
    volatile std::sig_atomic_t exitConfirm = 0;

    // A self-pipe: a handler writes a byte, so that a wait for input wakes.
    int wakeRead = -1;
    int wakeWrite = -1;
    // Where the game writes: the terminal of standard output opened anew,
    // its own non-blocking description of it (a flag set on standard output
    // itself would outlive the game if it were killed); or standard output
    // itself where that cannot be.
    int writeFd = STDOUT_FILENO;
    bool ownOutput = false;

    struct sigaction previousActions[NSIG] = {}; // the actions the game's handlers replaced
};
static_assert(std::atomic<int>::is_always_lock_free, "flags set by signal handlers");

// What only the game's flow touches.
struct FlowState {
    // Where the game reads the keyboard: its own non-blocking description
    // of the terminal of standard input, or standard input itself. A read
    // that select() said would find input can find none: the game may have
    // been stopped between the two (kill -STOP, Ctrl-Z acted on), and the
    // shell have read the input meanwhile; the game's own description then
    // says so at once, where standard input would wait for the next key.
    int readFd = STDIN_FILENO;
    bool ownInput = false;
    bool inputIsTerminal = false;
    bool inputClosed = false;
    bool sameTerminal = false; // the keyboard and the screen are one terminal: its answers come with the keys
    // The keyboard's terminal is not the game's controlling terminal: the
    // signal keys come as bytes, and the game acts on them.
    bool signalKeysAsBytes = false;
    bool holding = false;      // signals wait: the game reads the answers to its questions
    bool acting = false;       // acting on signals now
    bool stopsBlocked = false; // for good: see neverStopAgain

    // What was typed while a write waited for the terminal to take output:
    // read then, so that the terminal can still act on a Ctrl-C typed
    // behind it, and handed on with the next read. Beyond its size, a flood,
    // and thrown away.
    char typedMeanwhile[4096];
    std::size_t typedMeanwhileSize = 0;

    // Everything the terminal sends goes through this one decoder once, in
    // the order it came, when it is handed on or thrown away; the answers
    // among it are counted by the questions.
    KeyDecoder decoder;
    std::vector<InputEvent> events;
    Questions questions;
};

extern HandlerState handlers;
extern FlowState flow;

constexpr int inputFd = STDIN_FILENO;
constexpr int outputFd = STDOUT_FILENO;

// How long a write may wait for a terminal that takes no output once the
// game has been told to end or to suspend, and how long the bytes of the way
// out may wait: the game ends within a second whatever its output is doing.
constexpr long long stalledFrameLimitMs = 400;
constexpr long long stalledExitLimitMs = 200;
// While one of those limits runs, a timer interrupts a stuck write this often.
constexpr long long tickMs = 50;

// ---- of signals.cpp: signals and job control ----

// Installs the game's handlers, keeping a signal ignored at start ignored.
void installHandlers();

// Acts on what the handlers noted (end, suspend, continue), unless signals
// are held or this is under way already.
void actOnSignals();

// Waits, stopped, while the game is in the terminal's background (see
// terminalOpen). False where nothing can bring it to the front.
bool waitForForeground();

// Whether the game's process group has the terminal's foreground.
bool inForeground();

// Whether a stop signal can stop the game (see canBeStopped in signals.cpp).
bool canBeStopped();

// Whether the game has been asked to stop, and can be: a write that waits
// for the terminal then waits no longer than when told to end.
bool suspendWaiting();

// Blocks SIGTTOU and SIGTTIN, by which a terminal stops a program outside
// its foreground; returns the mask before. Safe inside a handler.
sigset_t blockTerminalStops();

// Once an ending signal has come, nothing may stop the game any more.
void neverStopAgain();

// Ends the game by `signal`, the terminal given back first.
[[noreturn]] void endBy(int signal);

// Raises `signal` with it unblocked, after putting back the action it had
// before the game's; safe inside a handler.
void restorePreviousAction(int signal);
void raiseUnblocked(int signal);

// A timer that interrupts a write stuck on a terminal that takes no output,
// so that the write can look at its time limit; safe inside a handler.
void startTicking();
void stopTicking();

// Wakes a wait for input; safe inside a handler.
void wake();

// The signal a byte stands for where the game takes the signal keys itself
// (0 for none), noted as the handler would note the signal.
int signalOfKey(char c);
void noteSignalKey(int signal);

// ---- of terminal.cpp: reading, writing, giving back ----

enum class Leaving {
    suspension, // Ctrl-Z: taken again when the game goes on
    signal,     // an ending signal: what was typed for the game is thrown away
    end,        // the end of the game: what is typed after it stays for the shell
    fault,      // from a fault's handler: only what is safe there
};

// Gives the terminal back to the player by `deadlineMs`; once for good.
void giveBack(long long deadlineMs, Leaving leaving);
void giveBackForGood(Leaving leaving);

// Takes the terminal again after a suspension (not once told to end).
void takeBack();

// Milliseconds on a clock that only goes forward; safe inside a handler.
long long nowMs();

} // namespace posix_terminal
