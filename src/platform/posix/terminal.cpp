// The POSIX terminal: modes, size, raw bytes, and the restore.
//
// All of it is process state, kept here and nowhere else: the modes saved at
// start, the bytes to write on the way out, whether input has ended.
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int inputFd = STDIN_FILENO;
constexpr int outputFd = STDOUT_FILENO;

// The signals that end the game; each restores the terminal first.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only what a signal handler may touch: plain bytes and flags.
termios savedModes;
volatile std::sig_atomic_t haveSavedModes = 0;
volatile std::sig_atomic_t modesChanged = 0;
volatile std::sig_atomic_t restored = 0;
char exitBytes[64];
volatile std::sig_atomic_t exitLength = 0;

bool inputClosed = false;

sigset_t endingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : endingSignals) {
        sigaddset(&set, signal);
    }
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
                pollfd out{outputFd, POLLOUT, 0};
                ::poll(&out, 1, -1);
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// The way out of every ending: the exit bytes, then the saved modes. Runs
// once; safe inside a signal handler (write and tcsetattr only).
void restoreTerminal() {
    if (restored) {
        return;
    }
    restored = 1;
    writeAll(exitBytes, static_cast<std::size_t>(exitLength));
    if (haveSavedModes && modesChanged) {
        ::tcsetattr(inputFd, TCSAFLUSH, &savedModes);
    }
}

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    restoreTerminal();
    // End with the signal's own status: the default action, delivered as soon
    // as this handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = savedErrno;
}

void onTerminate() {
    restoreTerminal();
    std::abort();
}

// Ends the game quietly when the terminal is gone, as the signal of a closed
// pipe or a hung-up terminal would have, but with the modes restored.
[[noreturn]] void endWithClosedTerminal(int error) {
    exitLength = 0; // nothing can be shown any more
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

} // namespace

void terminalOpen() {
    if (::isatty(inputFd) && ::tcgetattr(inputFd, &savedModes) == 0) {
        haveSavedModes = 1;
    }
    // The handlers go in after the modes are saved, so that they always have
    // something to restore; they hold each other off while one runs.
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    action.sa_mask = endingSignalSet();
    for (const int signal : endingSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    // A closed pipe or terminal shows up as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(onTerminate);
}

void terminalClose() {
    restoreTerminal();
    modesChanged = 0;
}

void terminalKeyMode() {
    if (!haveSavedModes) {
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
    // A read returns as soon as one byte is there; we only read when poll()
    // says there is input.
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    setModes(modes);
}

void terminalLineMode() { setModes(savedModes); }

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
    const sigset_t ending = endingSignalSet();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    const bool written = writeAll(bytes.data(), bytes.size());
    const int error = errno;
    if (!written) {
        endWithClosedTerminal(error);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminalSetExitBytes(std::string_view bytes) {
    const sigset_t ending = endingSignalSet();
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &ending, &previous);
    const std::size_t size = std::min(bytes.size(), sizeof exitBytes);
    std::memcpy(exitBytes, bytes.data(), size);
    exitLength = static_cast<std::sig_atomic_t>(size);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, int timeoutMs) {
    size = 0;
    if (inputClosed) {
        if (timeoutMs > 0) {
            const timespec pause{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
            ::nanosleep(&pause, nullptr);
        }
        return ReadResult::timeout;
    }
    pollfd in{inputFd, POLLIN, 0};
    const int ready = ::poll(&in, 1, timeoutMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
        return ReadResult::timeout;
    }
    const ssize_t got = ready > 0 ? ::read(inputFd, buffer, capacity) : -1;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return ReadResult::timeout;
    }
    if (got <= 0) {
        inputClosed = true;
        return ReadResult::closed;
    }
    size = static_cast<std::size_t>(got);
    return ReadResult::data;
}

long long terminalNowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}
