// The POSIX terminal: modes, size, raw bytes, signals and the restore.
//
// All of it is process state, kept here and nowhere else: the modes saved at
// start, the bytes to write on the way out, the flags the signal handlers
// raise. The handlers of signals from outside only raise flags and wake the
// game's wait; the game's flow acts on them at its next wait, read or write
// (actOnSignals), where no escape sequence is half written. Only a fault in
// the game itself, after which nothing can go on, restores the terminal from
// its handler.
#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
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

namespace {

constexpr int inputFd = STDIN_FILENO;
constexpr int outputFd = STDOUT_FILENO;

// How long a write may wait for a terminal that takes no output once the game
// has been told to end, and how long the bytes of the way out may wait: the
// game ends within a second whatever its output is doing.
constexpr long long stalledFrameLimitMs = 400;
constexpr long long stalledExitLimitMs = 200;
// While one of those limits runs, a timer interrupts a write that is stuck.
constexpr suseconds_t tickUs = 50'000;
// Waits no longer than this are not woken by the wake pipe (see waitReadable).
constexpr int shortWaitMs = 50;

// Signals that end the game from outside: noted by the handler, acted on by
// the game's flow, then taken their course as they would have (their default
// action, or the action that was there before ours).
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Signals of a fault in the game itself: the terminal is restored in the
// handler, then the signal takes its course (a sanitizer's handler still
// reports).
constexpr int faultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct sigaction previousEnding[std::size(endingSignals)];
struct sigaction previousFault[std::size(faultSignals)];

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
Bytes exitBytes;
Bytes resumeBytes;

// A self-pipe: a handler writes a byte, so that a wait for input wakes up.
int wakeRead = -1;
int wakeWrite = -1;

// Where the game writes: the terminal of standard output opened anew, its own
// description of it, non-blocking without touching the shell's (a flag set
// on standard output itself would outlive the game if it were killed); or
// standard output itself where that cannot be.
int writeFd = outputFd;
bool ownOutput = false;

// What was typed while a write waited for the terminal to take output: read
// then, so that the terminal can still act on a Ctrl-C typed behind it, and
// handed to the next read. Beyond its size, a flood, and thrown away.
char typedMeanwhile[4096];
std::size_t typedMeanwhileSize = 0;

// ---- the game's flow only ----

bool holding = false;   // signals wait: an answer is owed
bool acting = false;    // acting on signals now
bool outputCut = false; // a write gave up half way through

long long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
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

enum class Written { all, cut, failed };

// Empties the wake pipe once a wait has woken: the handlers' flags say what
// came. Safe inside a signal handler.
void drainWakePipe() {
    char drained[64];
    while (::read(wakeRead, drained, sizeof drained) > 0) {
    }
}

bool inputIsTerminal = false;
bool inputClosed = false;

// Waits until the terminal takes output again, `deadlineMs` (negative: none)
// or a signal, whichever comes first; with `readInput`, reads what is typed
// meanwhile. Safe inside a signal handler without `readInput`.
void waitToWrite(long long deadlineMs, bool readInput) {
    fd_set writable;
    fd_set readable;
    FD_ZERO(&writable);
    FD_ZERO(&readable);
    FD_SET(writeFd, &writable);
    int top = writeFd;
    const bool input = readInput && inputIsTerminal && !inputClosed;
    if (input) {
        FD_SET(inputFd, &readable);
        top = std::max(top, inputFd);
    }
    if (wakeRead >= 0) {
        FD_SET(wakeRead, &readable);
        top = std::max(top, wakeRead);
    }
    const long long left = deadlineMs < 0 ? -1 : std::max(0LL, deadlineMs - nowMs());
    timeval timeout{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000) * 1000};
    if (::select(top + 1, &readable, &writable, nullptr, left < 0 ? nullptr : &timeout) <= 0) {
        return;
    }
    if (wakeRead >= 0 && FD_ISSET(wakeRead, &readable)) {
        drainWakePipe(); // the flags tell what came
    }
    if (input && FD_ISSET(inputFd, &readable)) {
        char discarded[4096];
        const bool room = typedMeanwhileSize < sizeof typedMeanwhile;
        char *into = room ? typedMeanwhile + typedMeanwhileSize : discarded;
        const std::size_t capacity = room ? sizeof typedMeanwhile - typedMeanwhileSize : sizeof discarded;
        const ssize_t got = ::read(inputFd, into, capacity);
        if (got > 0 && room) {
            typedMeanwhileSize += static_cast<std::size_t>(got);
        }
    }
}

// Writes all of `bytes`, retrying short writes, until `deadlineMs` (negative:
// none, unless the game is told to end meanwhile); with `readInput`, reads
// what is typed while the terminal takes no output. Safe inside a signal
// handler without `readInput`.
Written writeAll(const char *bytes, std::size_t size, long long deadlineMs, bool readInput = false) {
    bool ticking = false;
    Written result = Written::all;
    while (size > 0) {
        if (deadlineMs < 0 && endingSignal != 0) {
            // Told to end: the rest of this write gets a little time, then
            // the game ends even if the terminal takes nothing more.
            deadlineMs = nowMs() + stalledFrameLimitMs;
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
                waitToWrite(ownOutput ? deadlineMs : nowMs() + tickUs / 1000, readInput && ownOutput);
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

void writeBytes(const Bytes &bytes, long long deadlineMs) {
    writeAll(bytes.data, static_cast<std::size_t>(bytes.size), deadlineMs);
}

void wake() {
    if (wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1); // a full pipe wakes too
    }
}

// Gives the terminal back to the player: the exit bytes, then the saved
// modes. Safe inside a signal handler (write, tcsetattr and the clock only).
void giveBack(long long deadlineMs) {
    if (!taken) {
        return;
    }
    taken = 0;
    if (outputCut) {
        // The last write stopped inside a sequence: CAN ends it, so that the
        // exit bytes are read as they are.
        writeAll("\x18", 1, deadlineMs);
    }
    writeBytes(exitBytes, deadlineMs);
    if (haveSavedModes && modesChanged) {
        // At once: draining first would wait for ever on a terminal that
        // takes no output, and what the player typed stays typed.
        ::tcsetattr(modesFd, TCSANOW, &savedModes);
    }
}

// Gives the terminal back for the last time: nothing takes it again.
void giveBackForGood() {
    giveBack(nowMs() + stalledExitLimitMs);
    closedForGood = 1;
}

// Puts back the action `signal` had before ours. Safe inside a signal
// handler.
void restorePreviousAction(int signal) {
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        if (endingSignals[i] == signal) {
            ::sigaction(signal, &previousEnding[i], nullptr);
        }
    }
    for (std::size_t i = 0; i < std::size(faultSignals); ++i) {
        if (faultSignals[i] == signal) {
            ::sigaction(signal, &previousFault[i], nullptr);
        }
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
// resume bytes; the next frame repaints in full.
void takeBack() {
    if (taken || closedForGood) {
        return;
    }
    taken = 1;
    if (haveSavedModes && inKeyMode) {
        ::tcsetattr(modesFd, TCSANOW, &keyModes);
    }
    writeBytes(resumeBytes, -1);
    resumed.store(1);
}

// The terminal's foreground is the game's process group (or there is no
// terminal to be in the background of).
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
// command, runs under script(1) or ssh, or was started with exec.
bool canBeStopped() { return ::getpgrp() != ::getsid(0); }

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
// (fg) or cannot be stopped.
void stayStoppedInBackground() {
    while (continued && !inForeground() && canBeStopped()) {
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
    giveBack(nowMs() + stalledFrameLimitMs);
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
        giveBack(nowMs() + stalledFrameLimitMs);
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
    giveBackForGood();
    if (haveSavedModes) {
        ::tcflush(modesFd, TCIFLUSH);
    }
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
    giveBackForGood();
    restorePreviousAction(signal);
    // Taken as soon as this handler returns (a fault comes back at once).
    std::raise(signal);
    errno = savedErrno;
}

void onTerminate() {
    giveBackForGood();
    std::abort();
}

// Installs `handler` for `signal` unless the signal was ignored when the game
// started (nohup, a shell's background job): then it stays ignored. No
// SA_RESTART: a signal ends a wait or a stuck write at once.
bool install(int signal, void (*handler)(int), struct sigaction *previous = nullptr, bool evenIfIgnored = false) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (previous != nullptr) {
        *previous = old;
    }
    if (old.sa_handler == SIG_IGN && !evenIfIgnored) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    return true;
}

// Ends the game quietly when the terminal is gone, as the signal of a closed
// pipe or a hung-up terminal would have, but with the modes restored.
[[noreturn]] void endWithClosedTerminal(int error) {
    exitBytes.size = 0; // nothing can be shown any more
    giveBackForGood();
    const int signal = error == EPIPE ? SIGPIPE : SIGHUP;
    std::signal(signal, SIG_DFL);
    raiseUnblocked(signal);
    ::_exit(1);
}

void setBytes(Bytes &bytes, std::string_view text) {
    // Only a fault's handler reads them, and a fault never comes from here.
    const std::size_t size = std::min(text.size(), sizeof bytes.data);
    std::memcpy(bytes.data, text.data(), size);
    bytes.size = static_cast<std::sig_atomic_t>(size);
}

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF; }

// Opens the terminal of standard output anew for the game's own writes.
void openOwnOutput() {
    const char *name = ::isatty(outputFd) ? ::ttyname(outputFd) : nullptr;
    if (name == nullptr) {
        return;
    }
    const int fd = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    struct stat standard {};
    if (fd < 0) {
        return;
    }
    if (::fstat(fd, &opened) != 0 || ::fstat(outputFd, &standard) != 0 || opened.st_rdev != standard.st_rdev) {
        ::close(fd); // not the same terminal after all
        return;
    }
    writeFd = fd;
    ownOutput = true;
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
        FD_SET(inputFd, &readable);
        top = std::max(top, inputFd);
    }
    timeval timeout{timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000};
    const int ready = ::select(top + 1, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
    woken = ready > 0 && wakeRead >= 0 && FD_ISSET(wakeRead, &readable);
    input = ready > 0 && withInput && FD_ISSET(inputFd, &readable);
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
    modesFd = inputIsTerminal ? inputFd : ::isatty(outputFd) ? outputFd : -1;
    if (modesFd >= 0 && ::tcgetattr(modesFd, &savedModes) == 0) {
        haveSavedModes = 1;
    }
    taken = 1;
    openOwnOutput();
    makeWakePipe();
    // The handlers go in after the modes are saved, so that they always have
    // something to restore.
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        install(endingSignals[i], onEndingSignal, &previousEnding[i]);
    }
    for (std::size_t i = 0; i < std::size(faultSignals); ++i) {
        install(faultSignals[i], onFault, &previousFault[i]);
    }
    install(SIGTSTP, onSuspend);
    install(SIGCONT, onContinue);
    install(SIGWINCH, onResize);
    install(SIGALRM, onTick, nullptr, true);
    // A closed pipe or terminal shows up as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(onTerminate);
    return OpenResult::ok;
}

std::string_view terminalOpenError(OpenResult result) {
    switch (result) {
    case OpenResult::ok:
        break;
    case OpenResult::outputClosed:
        return "standard output is closed; there is nothing to show the race on";
    }
    return "";
}

void terminalClose() {
    giveBackForGood();
    if (haveSavedModes && modesFd != inputFd) {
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

bool terminalInteractive() { return haveSavedModes && ::isatty(inputFd) && ::isatty(outputFd); }

bool terminalSize(int &columns, int &rows) {
    winsize size{};
    if (::ioctl(outputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
        return true;
    }
    return false;
}

GlyphSet terminalGlyphs() {
    std::setlocale(LC_CTYPE, "");
    const char *codeset = ::nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8 ? GlyphSet::utf8 : GlyphSet::ascii;
}

char terminalEndOfInputByte() { return haveSavedModes ? static_cast<char>(savedModes.c_cc[VEOF]) : '\x04'; }

void terminalWrite(std::string_view bytes) {
    const Written written = writeAll(bytes.data(), bytes.size(), -1, true);
    if (written == Written::failed) {
        endWithClosedTerminal(errno);
    }
    outputCut = written == Written::cut;
    actOnSignals();
}

void terminalSetExitBytes(std::string_view bytes) { setBytes(exitBytes, bytes); }

void terminalSetResumeBytes(std::string_view bytes) { setBytes(resumeBytes, bytes); }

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
    const ssize_t got = ::read(inputFd, buffer, capacity);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return ReadResult::woken;
    }
    if (got <= 0) {
        inputClosed = true;
        return ReadResult::closed;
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
        FD_SET(inputFd, &readable);
        timeval now{0, 0};
        if (::select(inputFd + 1, &readable, nullptr, nullptr, &now) <= 0 ||
            ::read(inputFd, bytes, sizeof bytes) <= 0) {
            return;
        }
    }
}

bool terminalResized() { return resized.exchange(0) != 0; }

bool terminalResumed() { return resumed.exchange(0) != 0; }

long long terminalNowMs() { return nowMs(); }
