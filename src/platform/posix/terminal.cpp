// The POSIX terminal: modes, size, raw bytes, signals and the restore.
//
// All of it is process state, kept here and nowhere else: the modes saved at
// start, the bytes to write on the way out, the flags the signal handlers
// raise. The handlers only write bytes, set modes and raise flags; the game's
// loop does the rest when it next presents or reads.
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
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int inputFd = STDIN_FILENO;
constexpr int outputFd = STDOUT_FILENO;

// Signals that end a program: the terminal is restored, then the signal takes
// its course as it would have (its default action, or a handler that was
// there before ours, such as a sanitizer's).
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Of those, the ones that come from outside and may arrive in the middle of
// a frame; held off while one is written. (A fault cannot wait.)
constexpr int asynchronousEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct sigaction previousActions[std::size(endingSignals)];

// ---- what the signal handlers touch: plain bytes, flags, atomics ----

termios savedModes;
termios keyModes;
volatile std::sig_atomic_t haveSavedModes = 0;
volatile std::sig_atomic_t modesChanged = 0;
volatile std::sig_atomic_t inKeyMode = 0;
volatile std::sig_atomic_t restored = 0;

struct Bytes {
    char data[64];
    volatile std::sig_atomic_t size = 0;
};
Bytes exitBytes;
Bytes resumeBytes;

std::atomic<int> resized{0};
std::atomic<int> resumed{0};
static_assert(std::atomic<int>::is_always_lock_free, "flags set by signal handlers");

// A self-pipe: a handler writes a byte, so that a wait for input wakes up.
int wakeRead = -1;
int wakeWrite = -1;

bool inputClosed = false;

// The signals whose handlers write to the terminal.
sigset_t writingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : asynchronousEndingSignals) {
        sigaddset(&set, signal);
    }
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    return set;
}

// Writes all of `bytes`, retrying short writes; false when the terminal is
// gone. Safe inside a signal handler.
bool writeAll(const char *bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(outputFd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                fd_set writable;
                FD_ZERO(&writable);
                FD_SET(outputFd, &writable);
                ::select(outputFd + 1, nullptr, &writable, nullptr, nullptr);
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void writeBytes(const Bytes &bytes) { writeAll(bytes.data, static_cast<std::size_t>(bytes.size)); }

void wake() {
    if (wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeWrite, &byte, 1); // a full pipe wakes too
    }
}

// The way out of every ending: the exit bytes, then the saved modes. Runs
// once; safe inside a signal handler (write and tcsetattr only).
void restoreTerminal() {
    if (restored) {
        return;
    }
    restored = 1;
    writeBytes(exitBytes);
    if (haveSavedModes && modesChanged) {
        ::tcsetattr(inputFd, TCSAFLUSH, &savedModes);
    }
}

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    restoreTerminal();
    // Let the signal take its course: the action it had before ours, taken
    // as soon as this handler returns.
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        if (endingSignals[i] == signal) {
            ::sigaction(signal, &previousActions[i], nullptr);
        }
    }
    std::raise(signal);
    errno = savedErrno;
}

void installSuspendHandler();

// Ctrl-Z: the terminal as the player had it while the game is stopped.
void onSuspend(int) {
    const int savedErrno = errno;
    writeBytes(exitBytes);
    if (haveSavedModes && modesChanged) {
        ::tcsetattr(inputFd, TCSADRAIN, &savedModes);
    }
    // Stop as the default action would; this returns once continued.
    std::signal(SIGTSTP, SIG_DFL);
    sigset_t suspend;
    sigemptyset(&suspend);
    sigaddset(&suspend, SIGTSTP);
    sigset_t previous;
    ::sigprocmask(SIG_UNBLOCK, &suspend, &previous);
    std::raise(SIGTSTP);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    installSuspendHandler();
    errno = savedErrno;
}

// Continued (fg, or after any stop): the game's modes back, and a full
// repaint at the next frame, since the shell wrote over the screen.
void onResume(int) {
    const int savedErrno = errno;
    if (haveSavedModes && inKeyMode) {
        ::tcsetattr(inputFd, TCSADRAIN, &keyModes);
    }
    writeBytes(resumeBytes);
    resumed.store(1);
    wake();
    errno = savedErrno;
}

void onResize(int) {
    const int savedErrno = errno;
    resized.store(1);
    wake();
    errno = savedErrno;
}

// Installs `handler` for `signal` unless the signal was ignored when the game
// started (nohup, a shell's background job): then it stays ignored.
bool install(int signal, void (*handler)(int), struct sigaction *previous = nullptr) {
    struct sigaction old {};
    ::sigaction(signal, nullptr, &old);
    if (previous != nullptr) {
        *previous = old;
    }
    if (old.sa_handler == SIG_IGN) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    // One handler at a time: none of them interrupts another.
    action.sa_mask = writingSignals();
    sigaddset(&action.sa_mask, SIGWINCH);
    ::sigaction(signal, &action, nullptr);
    return true;
}

void installSuspendHandler() { install(SIGTSTP, onSuspend); }

void onTerminate() {
    restoreTerminal();
    std::abort();
}

// Ends the game quietly when the terminal is gone, as the signal of a closed
// pipe or a hung-up terminal would have, but with the modes restored.
[[noreturn]] void endWithClosedTerminal(int error) {
    exitBytes.size = 0; // nothing can be shown any more
    restoreTerminal();
    const int signal = error == EPIPE ? SIGPIPE : SIGHUP;
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    ::_exit(1);
}

void setModes(const termios &modes) {
    if (haveSavedModes) {
        modesChanged = 1;
        ::tcsetattr(inputFd, TCSAFLUSH, &modes);
    }
}

void setBytes(Bytes &bytes, std::string_view text) {
    const std::size_t kept = static_cast<std::size_t>(bytes.size);
    if (std::string_view(bytes.data, kept) == text.substr(0, sizeof bytes.data)) {
        return; // as they are: most frames change nothing of them
    }
    const sigset_t writing = writingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &writing, &previous);
    const std::size_t size = std::min(text.size(), sizeof bytes.data);
    std::memcpy(bytes.data, text.data(), size);
    bytes.size = static_cast<std::sig_atomic_t>(size);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void makeWakePipe() {
    int ends[2];
    if (::pipe(ends) != 0) {
        return; // then a wait only ends by input or its timeout
    }
    for (const int end : ends) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
}

} // namespace

void terminalOpen() {
    if (::isatty(inputFd) && ::tcgetattr(inputFd, &savedModes) == 0) {
        haveSavedModes = 1;
    }
    makeWakePipe();
    // The handlers go in after the modes are saved, so that they always have
    // something to restore.
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        install(endingSignals[i], onEndingSignal, &previousActions[i]);
    }
    installSuspendHandler();
    install(SIGCONT, onResume);
    install(SIGWINCH, onResize);
    // A closed pipe or terminal shows up as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(onTerminate);
}

void terminalClose() {
    restoreTerminal();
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
    // Ctrl-V and Ctrl-O are plain keys: Ctrl-O would discard our output on
    // some systems.
    modes.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    // Ctrl-S would stop output until Ctrl-Q, and with it the race.
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    // A read returns as soon as one byte is there; we only read when select()
    // says there is input.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    const sigset_t writing = writingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &writing, &previous);
    keyModes = modes;
    inKeyMode = 1;
    setModes(modes);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminalLineMode() {
    inKeyMode = 0;
    setModes(savedModes);
}

bool terminalInteractive() { return haveSavedModes && ::isatty(outputFd); }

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

void terminalWrite(std::string_view bytes) {
    const sigset_t writing = writingSignals();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &writing, &previous);
    const bool written = writeAll(bytes.data(), bytes.size());
    const int error = errno;
    if (!written) {
        endWithClosedTerminal(error);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminalSetExitBytes(std::string_view bytes) { setBytes(exitBytes, bytes); }

void terminalSetResumeBytes(std::string_view bytes) { setBytes(resumeBytes, bytes); }

namespace {

// Waits up to `timeoutMs` (negative: without limit) for the wake pipe, and
// with `withInput` for the keyboard, to have something to read. select(),
// not poll(): some systems' poll() does not take terminals. -1 when a signal
// came, else the number of those ready.
int waitReadable(bool withInput, int timeoutMs, bool &woken, bool &input) {
    fd_set readable;
    FD_ZERO(&readable);
    int top = -1;
    if (wakeRead >= 0) {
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
    return ready;
}

} // namespace

ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, int timeoutMs) {
    size = 0;
    if (inputClosed && timeoutMs < 0) {
        return ReadResult::closed; // nothing will ever come
    }
    bool woken = false;
    bool input = false;
    const int ready = waitReadable(!inputClosed, timeoutMs, woken, input);
    if (ready < 0 || woken) {
        char drained[64];
        while (woken && ::read(wakeRead, drained, sizeof drained) > 0) {
        }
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
}

void terminalDiscardInput() {
    if (haveSavedModes) {
        ::tcflush(inputFd, TCIFLUSH);
    }
}

bool terminalResized() { return resized.exchange(0) != 0; }

bool terminalResumed() { return resumed.exchange(0) != 0; }

long long terminalNowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
