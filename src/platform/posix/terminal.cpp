// The POSIX terminal: modes, size, raw bytes, signals and the restore.
//
// All of it is process state, kept here and nowhere else: the modes saved at
// start, the bytes to write on the way out, the flags the signal handlers
// raise. The handlers of signals from outside only raise flags and wake the
// game's wait; the game's flow acts on them at its next wait, read or write
// (actOnSignals), where no escape sequence is half written. Only a fault in
// the game itself, after which nothing can go on, restores the terminal from
// its handler.
//
// Two rules keep the game's life in a shell's job control sound. A read never
// waits for more than select() said was there: the game may be stopped
// between the two, and the shell read the input meanwhile. And nothing the
// game does to give the terminal back may stop it: outside the terminal's
// foreground, where the terminal stops a program that sets its modes, the
// game leaves the modes to the shell that has the terminal.
#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "keys.h"
#include "questions.h"

namespace {

constexpr int inputFd = STDIN_FILENO;
constexpr int outputFd = STDOUT_FILENO;

// How long a write may wait for a terminal that takes no output once the game
// has been told to end or to suspend, and how long the bytes of the way out
// may wait: the game ends within a second whatever its output is doing.
constexpr long long stalledFrameLimitMs = 400;
constexpr long long stalledExitLimitMs = 200;
// While one of those limits runs, a timer interrupts a write that is stuck.
constexpr suseconds_t tickUs = 50'000;
// Waits no longer than this are not woken by the wake pipe (see waitReadable).
constexpr int shortWaitMs = 50;
// The question that confirms that the terminal has read what came before it:
// device attributes, which every terminal answers.
constexpr std::string_view confirmQuestion = "\x1b[c";

// Signals that end the game from outside: noted by the handler, acted on by
// the game's flow, then taken their course as they would have (their default
// action, or the action that was there before ours). That is every signal
// whose default action ends a program, but for the faults below, SIGKILL
// (which nothing can catch), SIGALRM (the game's own tick) and SIGPIPE
// (ignored: a closed pipe shows up as a failed write). Where a system has
// signals of its own that end a program, they are here too.
constexpr int endingSignals[] = {
    SIGINT, SIGTERM,   SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
#if defined(__linux__)
    SIGIO, // elsewhere ignored by default
    SIGPWR, SIGSTKFLT,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};
// Signals of a fault in the game itself: the terminal is restored in the
// handler, then the signal takes its course (a sanitizer's handler still
// reports).
constexpr int faultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The actions the game's handlers replaced, by signal number.
struct sigaction previousActions[NSIG];

// Calls `act` with every ending signal: those above, and the real-time
// signals, whose numbers are known only when the program runs.
template <typename Act> void forEachEndingSignal(Act act) {
    for (const int signal : endingSignals) {
        act(signal);
    }
#if defined(SIGRTMIN)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        act(signal);
    }
#endif
}

// ---- what the signal handlers touch: plain bytes, flags, atomics ----

volatile std::sig_atomic_t endingSignal = 0; // the first ending signal that came, or 0
volatile std::sig_atomic_t suspendAsked = 0; // Ctrl-Z
volatile std::sig_atomic_t continued = 0;    // SIGCONT: fg, bg, or a plain kill -CONT
volatile std::sig_atomic_t writing = 0;      // a write to the terminal is under way
std::atomic<int> resized{0};
std::atomic<int> resumed{0};
static_assert(std::atomic<int>::is_always_lock_free, "flags set by signal handlers");

termios savedModes; // the player's
termios keyModes;   // the game's
int modesFd = -1;   // the terminal whose modes the game sets: the keyboard's, or else the screen's
volatile std::sig_atomic_t haveSavedModes = 0;
volatile std::sig_atomic_t modesChanged = 0; // the game has set its own modes at some point
volatile std::sig_atomic_t inKeyMode = 0;    // the game wants its modes while it has the terminal
// The terminal has the game's modes and bytes: not given back for a
// suspension, nor for good.
volatile std::sig_atomic_t taken = 0;
volatile std::sig_atomic_t closedForGood = 0;

struct Bytes {
    char data[64];
    volatile std::sig_atomic_t size = 0;
};
Bytes exitRestore;
Bytes exitPlace;
Bytes resumeBytes;
volatile std::sig_atomic_t exitConfirm = 0; // see terminalSetExitBytes

// A self-pipe: a handler writes a byte, so that a wait for input wakes up.
int wakeRead = -1;
int wakeWrite = -1;

// Where the game writes: the terminal of standard output opened anew, its own
// description of it, non-blocking without touching the shell's (a flag set
// on standard output itself would outlive the game if it were killed); or
// standard output itself where that cannot be.
int writeFd = outputFd;
bool ownOutput = false;
// Where the game reads the keyboard, likewise: its own non-blocking
// description of the terminal of standard input, or standard input itself.
// A read that select() said would find input can find none: the game may
// have been stopped between the two (kill -STOP, Ctrl-Z acted on), and the
// shell have read the input meanwhile. The game's own description then says
// so at once, where standard input would wait for the next key.
int readFd = inputFd;
bool ownInput = false;

// What was typed while a write waited for the terminal to take output: read
// then, so that the terminal can still act on a Ctrl-C typed behind it, and
// handed to the next read. Beyond its size, a flood, and thrown away.
char typedMeanwhile[4096];
std::size_t typedMeanwhileSize = 0;

// ---- the game's flow only ----

bool inputIsTerminal = false;
bool inputClosed = false;
bool sameTerminal = false; // the keyboard and the screen are one terminal: its answers come with the keys
// The keyboard's terminal is not the game's controlling terminal: the
// signal keys come as bytes, and the game acts on them (see terminalKeyMode).
bool signalKeysAsBytes = false;
bool holding = false;      // signals wait: the game reads the answers to its questions
bool acting = false;       // acting on signals now
bool outputCut = false;    // a write gave up half way through
bool stopsBlocked = false; // for good: see neverStopAgain

// The answers the terminal owes. Every byte read goes through them while an
// answer is owed, also what is read only to be thrown away.
Questions questions;

long long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

timeval timevalOfMs(long long ms) {
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
}

// A timer that interrupts a write stuck on a terminal that takes no output,
// so that the write can look at its time limit. Safe inside a signal handler.
void startTicking() {
    itimerval tick{};
    tick.it_interval.tv_usec = tickUs;
    tick.it_value.tv_usec = tickUs;
    ::setitimer(ITIMER_REAL, &tick, nullptr);
}

void stopTicking() {
    itimerval none{};
    ::setitimer(ITIMER_REAL, &none, nullptr);
}

// Blocks the signals by which a terminal stops a program outside its
// foreground (SIGTTOU for a write or for setting modes, SIGTTIN for a read):
// the call then goes through, or fails, instead of stopping the game. Returns
// the signal mask before. Safe inside a signal handler.
sigset_t blockTerminalStops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTOU);
    sigaddset(&stops, SIGTTIN);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    return previous;
}

// Once an ending signal has come, nothing the game still does to the
// terminal may stop it: it ends by that signal, whatever job control does.
void neverStopAgain() {
    if (!stopsBlocked) {
        blockTerminalStops();
        stopsBlocked = true;
    }
}

// The terminal's foreground is the game's process group (or there is no
// terminal to be in the background of, or it is not the game's controlling
// terminal). Safe inside a signal handler.
bool inForeground() {
    if (modesFd < 0) {
        return true;
    }
    const pid_t foreground = ::tcgetpgrp(modesFd);
    return foreground < 0 || foreground == ::getpgrp();
}

// Whether a stop signal can stop the game. The system discards one sent to a
// process group with no parent in the session to resume it: that of the
// session's leader, as when the game is a terminal's or a tmux pane's own
// command, runs under script(1) or ssh, or was started with exec. Without a
// controlling terminal there is no job control to resume it either.
bool canBeStopped() { return !signalKeysAsBytes && ::getpgrp() != ::getsid(0); }

// ---- input ----

// The answers owed, once those past waiting for are forgotten.
int owedNow() { return questionsOwed(questions, nowMs()); }

// The signal a byte stands for where the game takes the signal keys itself,
// or 0.
int signalOfKey(char c) {
    const auto key = static_cast<cc_t>(c);
    const cc_t *keys = savedModes.c_cc;
    if (key == _POSIX_VDISABLE) {
        return 0;
    }
    return key == keys[VINTR] ? SIGINT : key == keys[VQUIT] ? SIGQUIT : key == keys[VSUSP] ? SIGTSTP : 0;
}

// Takes the signal keys out of `size` bytes just read, noting them as their
// handlers would note the signals; returns the bytes kept.
std::size_t takeSignalKeys(char *bytes, std::size_t size) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const int signal = signalOfKey(bytes[i]);
        if (signal == SIGTSTP) {
            suspendAsked = 1;
        } else if (signal != 0) {
            endingSignal = endingSignal == 0 ? signal : endingSignal;
        } else {
            bytes[kept++] = bytes[i];
        }
    }
    return kept;
}

// Reads what the keyboard has sent, up to `capacity` bytes, without waiting.
// Returns the number of bytes kept, 0 when there was nothing (any more), or
// -1 at the end of input. Every byte read comes through here, so that answers
// are counted also in what is thrown away, and the signal keys act wherever
// the game takes them itself.
ssize_t readInput(char *bytes, std::size_t capacity) {
    if (!ownInput && inputIsTerminal) {
        // A blocking description: read only what is there.
        int available = 0;
        if (::ioctl(readFd, FIONREAD, &available) == 0 && available == 0) {
            return 0;
        }
    }
    const ssize_t got = ::read(readFd, bytes, capacity);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    if (got <= 0) {
        return -1;
    }
    const auto size = static_cast<std::size_t>(got);
    questionsRead(questions, bytes, size, nowMs());
    return static_cast<ssize_t>(signalKeysAsBytes ? takeSignalKeys(bytes, size) : size);
}

// Reads away what the terminal sends until every answer owed has come, or
// the last question is past waiting for; a byte at a time, so that what
// comes after the last answer stays for the shell. True when all have come.
bool waitOutAnswers() {
    bool allCame = true;
    while (questions.owed > 0) {
        if (inputClosed) {
            questionsWrittenOff(questions); // nothing more can come
            return false;
        }
        const long long left = questionsDeadlineMs(questions) - nowMs();
        if (left <= 0) {
            owedNow(); // forgets the question past waiting for
            allCame = false;
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(readFd, &readable);
        timeval timeout = timevalOfMs(left);
        const int ready = ::select(readFd + 1, &readable, nullptr, nullptr, &timeout);
        char byte = 0;
        if (ready > 0 && readInput(&byte, 1) < 0) {
            inputClosed = true;
        } else if (ready < 0 && errno != EINTR) {
            inputClosed = true;
        }
    }
    return allCame;
}

// ---- output ----

enum class Written { all, cut, failed };

// Empties the wake pipe once a wait has woken: the handlers' flags say what
// came. Safe inside a signal handler.
void drainWakePipe() {
    char drained[64];
    while (::read(wakeRead, drained, sizeof drained) > 0) {
    }
}

// Waits until the terminal takes output again, `deadlineMs` (negative: none)
// or a signal, whichever comes first; with `withInput`, reads what is typed
// meanwhile. Safe inside a signal handler without `withInput`.
void waitToWrite(long long deadlineMs, bool withInput) {
    fd_set writable;
    fd_set readable;
    FD_ZERO(&writable);
    FD_ZERO(&readable);
    FD_SET(writeFd, &writable);
    int top = writeFd;
    const bool input = withInput && inputIsTerminal && !inputClosed;
    if (input) {
        FD_SET(readFd, &readable);
        top = std::max(top, readFd);
    }
    if (wakeRead >= 0) {
        FD_SET(wakeRead, &readable);
        top = std::max(top, wakeRead);
    }
    const long long left = deadlineMs < 0 ? -1 : std::max(0LL, deadlineMs - nowMs());
    timeval timeout = timevalOfMs(left);
    if (::select(top + 1, &readable, &writable, nullptr, left < 0 ? nullptr : &timeout) <= 0) {
        return;
    }
    if (wakeRead >= 0 && FD_ISSET(wakeRead, &readable)) {
        drainWakePipe(); // the flags tell what came
    }
    if (input && FD_ISSET(readFd, &readable)) {
        char discarded[4096];
        const bool room = typedMeanwhileSize < sizeof typedMeanwhile;
        char *into = room ? typedMeanwhile + typedMeanwhileSize : discarded;
        const std::size_t capacity = room ? sizeof typedMeanwhile - typedMeanwhileSize : sizeof discarded;
        const ssize_t got = readInput(into, capacity);
        if (got > 0 && room) {
            typedMeanwhileSize += static_cast<std::size_t>(got);
        }
    }
}

// Whether the game has been asked to stop, and can be: a write that waits for
// the terminal then waits no longer than when told to end.
bool suspendWaiting() { return suspendAsked && !holding && canBeStopped(); }

// Writes all of `bytes`, retrying short writes, until `deadlineMs` (negative:
// none, unless the game is told to end or to stop meanwhile); with
// `withInput`, reads what is typed while the terminal takes no output. Safe
// inside a signal handler without `withInput`.
Written writeAll(const char *bytes, std::size_t size, long long deadlineMs, bool withInput = false) {
    bool ticking = false;
    Written result = Written::all;
    while (size > 0) {
        if (deadlineMs < 0 && (endingSignal != 0 || (withInput && suspendWaiting()))) {
            // Told to end or to stop: the rest of this write gets a little
            // time, then the game goes on even if the terminal takes nothing
            // more.
            deadlineMs = nowMs() + stalledFrameLimitMs;
        }
        if (endingSignal != 0 && withInput) {
            neverStopAgain(); // a write from the background must not stop it now
        }
        if (deadlineMs >= 0 && !ticking && !ownOutput) {
            // A blocking write looks at the time only when interrupted.
            startTicking();
            ticking = true;
        }
        if (deadlineMs >= 0 && nowMs() >= deadlineMs) {
            result = Written::cut;
            break;
        }
        writing = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const ssize_t written = ::write(writeFd, bytes, size);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        writing = 0;
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The terminal takes no more for now (or someone made
                // standard output non-blocking: then a tick at a time).
                waitToWrite(ownOutput ? deadlineMs : nowMs() + tickUs / 1000, withInput && ownOutput);
                continue;
            }
            result = Written::failed;
            break;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    if (ticking) {
        const int savedErrno = errno;
        stopTicking();
        errno = savedErrno;
    }
    return result;
}

Written writeBytes(const Bytes &bytes, long long deadlineMs) {
    return writeAll(bytes.data, static_cast<std::size_t>(bytes.size), deadlineMs);
}

void wake() {
    if (wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1); // a full pipe wakes too
    }
}

// ---- giving the terminal back, and taking it again ----

enum class Leaving {
    suspension, // Ctrl-Z: taken again when the game goes on
    signal,     // an ending signal: what was typed for the game is thrown away
    end,        // the end of the game: what is typed after it stays for the shell
    fault,      // from a fault's handler: only what is safe there
};

// Whether the terminal takes output at once: a terminal that stopped reading
// (a full queue) or that flow control stopped does not. Safe inside a
// signal handler.
bool takesOutputNow() {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(writeFd, &writable);
    timeval now{0, 0};
    return ::select(writeFd + 1, nullptr, &writable, nullptr, &now) != 0; // an error: the write will tell
}

// Makes room for the way out on a terminal that takes no output: it would
// read the exit bytes only after every frame queued before them, or never.
// Those frames are worth nothing once the game stops racing, so they are
// dropped, which leaves room on a full queue. Output stopped by flow control
// (tcflow; the game itself never stops it, and its modes take Ctrl-S as a
// key) is started again: a stopped pseudo-terminal takes no byte at all, and
// the terminal would be left in the game's modes for good, while whoever
// stopped it loses nothing but the game's last bytes. Safe inside a signal
// handler.
void makeRoomForTheWayOut() {
    ::tcflush(writeFd, TCOFLUSH);
    ::tcflow(writeFd, TCOON);
}

// Makes sure, after the exit bytes, that nothing the terminal sent for the
// game is left for the shell: where the exit bytes ask for it, a question that
// the terminal answers only once it has read them; then every answer owed is
// waited out, and everything before it read away. True when the terminal
// answered that question: all it sent up to the exit bytes has been read.
bool confirmGivenBack(long long deadlineMs) {
    bool asked = false;
    if (exitConfirm && sameTerminal && questionsAnswered(questions)) {
        asked = writeAll(confirmQuestion.data(), confirmQuestion.size(), deadlineMs) == Written::all;
        if (asked) {
            questionsWritten(questions, confirmQuestion.size());
            questionAsked(questions, nowMs(), questions.written);
        }
    }
    return waitOutAnswers() && asked;
}

// Gives the terminal back to the player: the exit bytes, then the saved
// modes. Outside the terminal's foreground (continued in the background, then
// told to stop again or to end) only the bytes that restore the terminal's
// state: its modes, and the cursor, are the shell's there. Safe inside a
// signal handler (write, tcsetattr and the clock only) for a fault.
void giveBack(long long deadlineMs, Leaving leaving) {
    if (!taken) {
        return;
    }
    taken = 0;
    const sigset_t previous = blockTerminalStops();
    const bool stalled = !takesOutputNow();
    if (stalled) {
        makeRoomForTheWayOut();
    }
    bool whole = true;
    if (outputCut || stalled) {
        // The last write stopped inside a sequence, or the terminal may have
        // read part of a frame it will never read the rest of: CAN ends the
        // sequence, so that the exit bytes are read as they are.
        whole = writeAll("\x18", 1, deadlineMs) == Written::all;
    }
    whole = whole && writeBytes(exitRestore, deadlineMs) == Written::all;
    if (inForeground()) {
        whole = whole && writeBytes(exitPlace, deadlineMs) == Written::all;
        // A terminal that was not reading answers nothing until it reads
        // again: it is not asked.
        const bool allRead = leaving != Leaving::fault && whole && !stalled && confirmGivenBack(deadlineMs);
        if (haveSavedModes && !allRead && (leaving == Leaving::signal || leaving == Leaving::suspension)) {
            // What was typed for the game is not for the shell.
            ::tcflush(modesFd, TCIFLUSH);
        }
        if (haveSavedModes && modesChanged) {
            // At once: draining first would wait for ever on a terminal that
            // takes no output, and what the player typed stays typed.
            ::tcsetattr(modesFd, TCSANOW, &savedModes);
        }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Gives the terminal back for the last time: nothing takes it again.
void giveBackForGood(Leaving leaving) {
    giveBack(nowMs() + stalledExitLimitMs, leaving);
    closedForGood = 1;
}

// Puts back the action `signal` had before ours. Safe inside a signal
// handler.
void restorePreviousAction(int signal) {
    if (signal > 0 && signal < NSIG) {
        ::sigaction(signal, &previousActions[signal], nullptr);
    }
}

// Raises `signal` with it unblocked, so that its action is taken at once.
void raiseUnblocked(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

// Takes the terminal again after a suspension: the game's modes, then the
// resume bytes; the next frame repaints in full. Not once the game is told to
// end.
void takeBack() {
    if (taken || closedForGood || endingSignal != 0) {
        return;
    }
    taken = 1;
    if (haveSavedModes && inKeyMode) {
        ::tcsetattr(modesFd, TCSANOW, &keyModes);
    }
    writeBytes(resumeBytes, -1);
    resumed.store(1);
}

// Stops the game by `signal`'s default action; returns once continued, or at
// once when the system discarded the stop.
void stopBy(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction ours {};
    ::sigaction(signal, &byDefault, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigset_t previous;
    ::sigprocmask(SIG_UNBLOCK, &set, &previous);
    std::raise(signal);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(signal, &ours, nullptr);
}

// Stopped, then continued: while continued in the background (bg), the game
// stops again rather than draw over the shell, until it is in the foreground
// (fg), cannot be stopped, or is told to end.
void stayStoppedInBackground() {
    while (continued && endingSignal == 0 && !inForeground() && canBeStopped()) {
        continued = 0;
        stopBy(SIGTTOU);
    }
    continued = 0;
}

// Ctrl-Z: the terminal as the player had it while the game is stopped; the
// game's terminal again when it goes on. Where it cannot be stopped, Ctrl-Z
// changes nothing.
void suspend() {
    if (!canBeStopped()) {
        return;
    }
    giveBack(nowMs() + stalledFrameLimitMs, Leaving::suspension);
    continued = 0;
    stopBy(SIGTSTP);
    // A stop that the system discarded after all: no SIGCONT came, and the
    // game takes its terminal straight back.
    stayStoppedInBackground();
    takeBack();
}

// Continued after a stop that was not the game's own Ctrl-Z (kill -STOP, or
// a plain kill -CONT): the terminal still has the game's bytes, but the shell
// may have set its own modes meanwhile.
void continueAfterOtherStop() {
    if (!inForeground()) {
        // Continued in the background: out of the shell's way until fg.
        giveBack(nowMs() + stalledFrameLimitMs, Leaving::suspension);
        continued = 1;
        stayStoppedInBackground();
        takeBack();
        return;
    }
    if (taken && haveSavedModes && inKeyMode) {
        ::tcsetattr(modesFd, TCSANOW, &keyModes);
    }
    resumed.store(1);
}

// Ends the game by `signal`: the terminal back, what was typed for the game
// thrown away, then the signal's own course.
[[noreturn]] void endBy(int signal) {
    neverStopAgain();
    giveBackForGood(Leaving::signal);
    restorePreviousAction(signal);
    raiseUnblocked(signal);
    ::_exit(128 + signal); // the action before ours did not end the program
}

// Acts on what the signal handlers noted, unless signals are held or this is
// already under way.
void actOnSignals() {
    if (holding || acting) {
        return;
    }
    acting = true;
    for (;;) {
        if (endingSignal != 0) {
            endBy(endingSignal);
        }
        if (suspendAsked) {
            suspendAsked = 0;
            suspend();
        } else if (continued) {
            continued = 0;
            continueAfterOtherStop();
        } else {
            break;
        }
    }
    acting = false;
}

// A game started in the terminal's background (car_update &, or under
// timeout(1) in a script) waits there, stopped as terminal programs do, until
// it is brought to the foreground: from there, the terminal's answer to a
// question would go to the shell, and setting its modes would stop the game
// anyway. An ending signal meanwhile ends it, the terminal untouched. False
// where the system discards the stop: nothing can bring the game forward.
bool waitForForeground() {
    for (;;) {
        if (endingSignal != 0) {
            endBy(endingSignal);
        }
        if (inForeground()) {
            continued = 0;
            return true;
        }
        continued = 0;
        stopBy(SIGTTOU);
        if (!continued && endingSignal == 0) {
            return inForeground();
        }
    }
}

// ---- the handlers ----

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    if (endingSignal == 0) {
        endingSignal = signal;
    }
    if (writing) {
        // The write may be stuck on a terminal that takes no output.
        startTicking();
    }
    wake();
    errno = savedErrno;
}

void onSuspend(int) {
    const int savedErrno = errno;
    suspendAsked = 1;
    if (writing) {
        startTicking(); // likewise
    }
    wake();
    errno = savedErrno;
}

void onContinue(int) {
    const int savedErrno = errno;
    continued = 1;
    wake();
    errno = savedErrno;
}

void onResize(int) {
    const int savedErrno = errno;
    resized.store(1);
    wake();
    errno = savedErrno;
}

// A tick only interrupts a write; the write looks at the time.
void onTick(int) {}

void onFault(int signal) {
    const int savedErrno = errno;
    giveBackForGood(Leaving::fault);
    restorePreviousAction(signal);
    // Taken as soon as this handler returns (a fault comes back at once).
    std::raise(signal);
    errno = savedErrno;
}

void onTerminate() {
    giveBackForGood(Leaving::fault);
    std::abort();
}

// Installs `handler` for `signal` unless the signal was ignored when the game
// started (nohup, a shell's background job): then it stays ignored. No
// SA_RESTART: a signal ends a wait or a stuck write at once. The action
// replaced is kept, to be put back before the signal takes its course. One
// call where the signal was not ignored; installHandlers blocks the signals
// meanwhile, so that an ignored one that comes while ours is in for a moment
// is thrown away when the ignoring goes back in.
void install(int signal, void (*handler)(int), bool evenIfIgnored = false) {
    if (signal <= 0 || signal >= NSIG) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction &previous = previousActions[signal];
    if (::sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN && !evenIfIgnored) {
        ::sigaction(signal, &previous, nullptr);
    }
}

void installHandlers() {
    sigset_t installing;
    sigemptyset(&installing);
    forEachEndingSignal([&](int signal) { sigaddset(&installing, signal); });
    for (const int signal : {SIGTSTP, SIGCONT, SIGWINCH, SIGALRM}) {
        sigaddset(&installing, signal);
    }
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &installing, &before);
    forEachEndingSignal([](int signal) { install(signal, onEndingSignal); });
    for (const int signal : faultSignals) {
        install(signal, onFault);
    }
    install(SIGTSTP, onSuspend);
    install(SIGCONT, onContinue);
    install(SIGWINCH, onResize);
    install(SIGALRM, onTick, true);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // A closed pipe or terminal shows up as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(onTerminate);
}

// Ends the game after a write that failed for good, with the modes restored:
// quietly where the terminal or pipe is gone, as the signal of a closed pipe
// or a hung-up terminal would have; with one line for any other error (a
// full disk, a file too large).
[[noreturn]] void endByFailedWrite(int error) {
    exitRestore.size = 0; // nothing can be shown any more
    exitPlace.size = 0;
    giveBackForGood(Leaving::fault);
    if (error == EPIPE || error == EIO || error == ENXIO) {
        const int signal = error == EPIPE ? SIGPIPE : SIGHUP;
        std::signal(signal, SIG_DFL);
        raiseUnblocked(signal);
    } else {
        std::fprintf(stderr, "car_update: write error: %s\n", std::strerror(error));
    }
    ::_exit(1);
}

void setBytes(Bytes &bytes, std::string_view text) {
    // Only a fault's handler reads them, and a fault never comes from here.
    const std::size_t size = std::min(text.size(), sizeof bytes.data);
    std::memcpy(bytes.data, text.data(), size);
    bytes.size = static_cast<std::sig_atomic_t>(size);
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

// The terminal behind `fd` opened anew for the game's own use with `flags`,
// non-blocking; -1 where it cannot be, or is not the same terminal.
int openAnew(int fd, int flags) {
    const char *name = ::isatty(fd) ? ::ttyname(fd) : nullptr;
    if (name == nullptr) {
        return -1;
    }
    const int own = ::open(name, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    struct stat standard {};
    if (own < 0) {
        return -1;
    }
    if (::fstat(own, &opened) != 0 || ::fstat(fd, &standard) != 0 || opened.st_rdev != standard.st_rdev) {
        ::close(own); // not the same terminal after all
        return -1;
    }
    return own;
}

void openOwnDescriptions() {
    if (const int fd = openAnew(outputFd, O_WRONLY); fd >= 0) {
        writeFd = fd;
        ownOutput = true;
    }
    if (const int fd = openAnew(inputFd, O_RDONLY); fd >= 0) {
        readFd = fd;
        ownInput = true;
    }
}

// Whether `a` and `b` are one terminal: the same device, or both the game's
// controlling terminal (one of them may be /dev/tty, a device of its own).
bool isOneTerminal(int a, int b) {
    struct stat first {};
    struct stat second {};
    if (!::isatty(a) || !::isatty(b) || ::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) {
        return false;
    }
    return first.st_rdev == second.st_rdev || (::tcgetsid(a) >= 0 && ::tcgetsid(b) >= 0);
}

// The modes the game's key mode leaves on a terminal: found there at start,
// they are not the player's but those of another game still running on it
// (car_update | car_update), or killed where no shell reset them.
bool isGamesKeyMode(const termios &modes) {
    return (modes.c_lflag & NOFLSH) != 0 && (modes.c_lflag & (ICANON | ECHO | IEXTEN)) == 0;
}

void makeWakePipe() {
    int ends[2];
    if (::pipe(ends) != 0) {
        return; // then a wait only ends by input, a signal or its timeout
    }
    for (const int end : ends) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
}

// Waits up to `timeoutMs` (negative: without limit) for the wake pipe, and
// with `withInput` for the keyboard, to have something to read. select(),
// not poll(): some systems' poll() does not take terminals. -1 when a signal
// came, else the number of those ready.
int waitReadable(bool withInput, int timeoutMs, bool &woken, bool &input) {
    fd_set readable;
    FD_ZERO(&readable);
    int top = -1;
    // A short wait, a frame's, leaves the wake pipe out: a signal interrupts
    // the select() anyway, and one that came just before it waits at most
    // this long. The pipe would cost every frame more than the system call.
    if (wakeRead >= 0 && (timeoutMs < 0 || timeoutMs > shortWaitMs)) {
        FD_SET(wakeRead, &readable);
        top = wakeRead;
    }
    if (withInput) {
        FD_SET(readFd, &readable);
        top = std::max(top, readFd);
    }
    timeval timeout = timevalOfMs(timeoutMs);
    const int ready = ::select(top + 1, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
    woken = ready > 0 && wakeRead >= 0 && FD_ISSET(wakeRead, &readable);
    input = ready > 0 && withInput && FD_ISSET(readFd, &readable);
    if (woken) {
        drainWakePipe();
    }
    return ready;
}

} // namespace

OpenResult terminalOpen() {
    // The game's own descriptors must never take the place of a standard
    // stream: a closed standard input becomes an empty one, a closed standard
    // error a sink; with standard output closed nothing could be shown.
    if (!isOpen(inputFd)) {
        ::open("/dev/null", O_RDONLY);
    }
    if (!isOpen(outputFd)) {
        return OpenResult::outputClosed;
    }
    if (!isOpen(STDERR_FILENO)) {
        ::open("/dev/null", O_WRONLY);
    }
    inputIsTerminal = ::isatty(inputFd) != 0;
    sameTerminal = isOneTerminal(inputFd, outputFd);
    modesFd = inputIsTerminal ? inputFd : ::isatty(outputFd) ? outputFd : -1;
    openOwnDescriptions();
    makeWakePipe();
    // The handlers go in before anything is taken: until then, a signal ends
    // the game with nothing to give back.
    installHandlers();
    if (!waitForForeground()) {
        return OpenResult::inBackground;
    }
    if (modesFd >= 0 && ::tcgetattr(modesFd, &savedModes) == 0) {
        if (isGamesKeyMode(savedModes)) {
            return OpenResult::anotherGame;
        }
        haveSavedModes = 1;
    }
    // A terminal that is not the game's controlling terminal sends its
    // signals to others: its foreground is some other program's
    // (setsid -w car_update). Its signal keys come to the game as bytes.
    signalKeysAsBytes = inputIsTerminal && modesFd == inputFd && haveSavedModes && (savedModes.c_lflag & ISIG) != 0 &&
                        ::tcgetsid(inputFd) < 0;
    taken = 1;
    return OpenResult::ok;
}

std::string_view terminalOpenError(OpenResult result) {
    switch (result) {
    case OpenResult::ok:
        break;
    case OpenResult::outputClosed:
        return "standard output is closed; there is nothing to show the race on";
    case OpenResult::inBackground:
        return "started in the terminal's background, from where nothing can bring it to the foreground";
    case OpenResult::anotherGame:
        return "the terminal is in a game's key mode already (another car_update on it? if none, stty sane "
               "resets it)";
    }
    return "";
}

void terminalClose() {
    giveBackForGood(Leaving::end);
    if (haveSavedModes && modesFd != inputFd && inForeground()) {
        // Only the screen is a terminal: nothing typed on it was read, and
        // none of it was meant for the shell.
        ::tcflush(modesFd, TCIFLUSH);
    }
    modesChanged = 0;
    inKeyMode = 0;
}

void terminalKeyMode() {
    if (!haveSavedModes || inKeyMode) {
        return;
    }
    termios modes = savedModes;
    // Keys arrive one by one as typed and are not shown; Ctrl-C and the other
    // signal keys still work (ISIG stays on).
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // ... but not from a terminal that is not the game's controlling
    // terminal: their signals would go to whatever has that terminal's
    // foreground, and the game takes the keys itself.
    if (signalKeysAsBytes) {
        modes.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    // Ctrl-C, Ctrl-\ and Ctrl-Z must not make the system throw away output
    // queued for the terminal: that would cut a frame, and the sequence in it,
    // in half. What was typed is thrown away on the way out instead.
    modes.c_lflag |= NOFLSH;
    // Ctrl-V and Ctrl-O are plain keys: Ctrl-O would discard our output on
    // some systems.
    modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    // Ctrl-S would stop output until Ctrl-Q, and with it the race.
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    // A read returns as soon as one byte is there; we only read when select()
    // says there is input.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    keyModes = modes;
    inKeyMode = 1;
    modesChanged = 1;
    if (taken) {
        ::tcsetattr(modesFd, TCSANOW, &keyModes);
    }
    // What was typed before the game asked for keys is not a key.
    if (modesFd == inputFd) {
        terminalDiscardInput();
    } else {
        ::tcflush(modesFd, TCIFLUSH);
    }
}

bool terminalInteractive() { return haveSavedModes && sameTerminal; }

bool terminalSize(int &columns, int &rows) {
    winsize size{};
    if (::ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
        return true;
    }
    return false;
}

namespace {

// The font map of the Linux console that the output goes to, into `map`; false
// where the output is no virtual console (KDGKBTYPE answers only on one), or
// it does not tell (outside the game's own console and the one shown).
bool consoleFontMap(std::vector<FontMapEntry> &map) {
#if defined(__linux__)
    char type = 0;
    if (::ioctl(outputFd, KDGKBTYPE, &type) != 0) {
        return false;
    }
    // The kernel says how many entries there are when they do not fit; the
    // font may change between two asks.
    std::vector<unipair> pairs(1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        unimapdesc asked{static_cast<unsigned short>(pairs.size()), pairs.data()};
        if (::ioctl(outputFd, GIO_UNIMAP, &asked) == 0) {
            map.clear();
            for (std::size_t i = 0; i < asked.entry_ct && i < pairs.size(); ++i) {
                map.push_back({pairs[i].unicode, pairs[i].fontpos});
            }
            return true;
        }
        if (errno != ENOMEM || asked.entry_ct <= pairs.size()) {
            return false;
        }
        pairs.resize(asked.entry_ct);
    }
#else
    (void)map;
#endif
    return false;
}

} // namespace

bool terminalTextUtf8() {
    std::setlocale(LC_CTYPE, "");
    const char *codeset = ::nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

GlyphSet terminalGlyphs() {
    if (!terminalTextUtf8()) {
        return GlyphSet::ascii;
    }
    // The Linux console draws each character with a glyph of its font, and
    // its fonts have far fewer than a terminal's: the board's glyphs it has
    // not are drawn as in ASCII.
    std::vector<FontMapEntry> map;
    if (consoleFontMap(map)) {
        return glyphsOfFont(GlyphSet::utf8, map.data(), map.size());
    }
    return GlyphSet::utf8;
}

char terminalEndOfInputByte() { return haveSavedModes ? static_cast<char>(savedModes.c_cc[VEOF]) : '\x04'; }

void terminalWrite(std::string_view bytes) {
    questionsWritten(questions, bytes.size());
    const Written written = writeAll(bytes.data(), bytes.size(), -1, true);
    if (written == Written::failed) {
        const int error = errno;
        if (endingSignal != 0) {
            endBy(endingSignal); // a write beyond a file's size limit, for one (SIGXFSZ)
        }
        endByFailedWrite(error);
    }
    outputCut = written == Written::cut;
    actOnSignals();
}

void terminalSetExitBytes(std::string_view restore, std::string_view place, bool confirm) {
    setBytes(exitRestore, restore);
    setBytes(exitPlace, place);
    exitConfirm = confirm ? 1 : 0;
}

void terminalSetResumeBytes(std::string_view bytes) { setBytes(resumeBytes, bytes); }

void terminalAsk(std::string_view question) {
    questionAsked(questions, nowMs(), questions.written + static_cast<long long>(question.size()));
    terminalWrite(question);
}

bool terminalMaySendFrame(int framePeriodMs) { return questionsMaySend(questions, nowMs(), framePeriodMs); }

bool terminalFrameAsks(int framePeriodMs) {
    owedNow();
    return questionsFrameAsks(questions, framePeriodMs);
}

int terminalAnswersOwed() { return owedNow(); }

void terminalAnswersWillNotCome() { questionsWrittenOff(questions); }

bool terminalMayAnswerIn8Bit() { return questionsMayAnswerIn8Bit(questions); }

void terminalHoldSignals(bool hold) {
    holding = hold;
    actOnSignals();
}

ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, int timeoutMs) {
    size = 0;
    actOnSignals();
    if (typedMeanwhileSize > 0) {
        size = std::min(capacity, typedMeanwhileSize);
        std::memcpy(buffer, typedMeanwhile, size);
        std::memmove(typedMeanwhile, typedMeanwhile + size, typedMeanwhileSize - size);
        typedMeanwhileSize -= size;
        return ReadResult::data;
    }
    if (inputClosed && timeoutMs < 0) {
        return ReadResult::closed; // nothing will ever come
    }
    bool woken = false;
    bool input = false;
    const int ready = waitReadable(!inputClosed, timeoutMs, woken, input);
    actOnSignals();
    if (ready < 0 || woken) {
        return ReadResult::woken;
    }
    if (!input) {
        return inputClosed ? ReadResult::closed : ReadResult::timeout;
    }
    const ssize_t got = readInput(buffer, capacity);
    actOnSignals(); // a signal key, where the game takes them itself
    if (got < 0) {
        inputClosed = true;
        return ReadResult::closed;
    }
    if (got == 0) {
        return ReadResult::woken; // taken by another while the game was stopped
    }
    size = static_cast<std::size_t>(got);
    return ReadResult::data;
}

void terminalPause(int milliseconds) {
    bool woken = false;
    bool input = false;
    waitReadable(false, milliseconds, woken, input);
    actOnSignals();
}

void terminalDiscardInput() {
    typedMeanwhileSize = 0;
    if (!inputIsTerminal) {
        return; // a file or a pipe: nothing the player typed
    }
    // At most a few reads: a flood that comes faster is read away over the
    // next frames instead.
    char bytes[4096];
    for (int reads = 0; reads < 64; ++reads) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(readFd, &readable);
        timeval now{0, 0};
        if (::select(readFd + 1, &readable, nullptr, nullptr, &now) <= 0 || readInput(bytes, sizeof bytes) <= 0) {
            return;
        }
    }
}

bool terminalResized() { return resized.exchange(0) != 0; }

bool terminalResumed() { return resumed.exchange(0) != 0; }

long long terminalNowMs() { return nowMs(); }
