// The POSIX terminal: its modes and size, the bytes to and from it, and
// giving it back on every way out of the game. (The signals and the job
// control around the game are signals.cpp's; the state both halves keep,
// terminal_state.h's.)
//
// A read never waits for more than select() said was there: the game may be
// stopped between the two, and the shell read the input meanwhile.
#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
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
#include "terminal_state.h"

namespace posix_terminal {

HandlerState handlers;
FlowState flow;

long long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

namespace {

// Waits no longer than this are not woken by the wake pipe (see waitReadable).
constexpr int shortWaitMs = 50;

// ---- input ----

// The answers owed, once those past waiting for are forgotten.
int owedNow() { return questionsOwed(flow.questions, nowMs()); }

// Hands `size` bytes read from the terminal, in the order they came, to the
// one decoder of everything it sends, when they are handed on or thrown
// away: the events they make go to `events` (to none, for bytes thrown
// away), and the answers among them are counted.
void decodeRead(const char *bytes, std::size_t size, std::vector<InputEvent> *events) {
    flow.decoder.answerOwed = owedNow() > 0 && questionsMayAnswerIn8Bit(flow.questions);
    flow.events.clear();
    decodeInput(flow.decoder, bytes, size, flow.events);
    questionsRead(flow.questions, flow.events, nowMs());
    if (events != nullptr) {
        events->insert(events->end(), flow.events.begin(), flow.events.end());
    }
}

// Forgets a sequence half read: what comes next begins afresh.
void resetDecoder() {
    const bool utf8 = flow.decoder.utf8;
    flow.decoder = KeyDecoder{};
    flow.decoder.utf8 = utf8;
}

// Throws away what was read while a write waited, counting its answers.
void dropTypedMeanwhile() {
    decodeRead(flow.typedMeanwhile, flow.typedMeanwhileSize, nullptr);
    flow.typedMeanwhileSize = 0;
}

timeval timevalOfMs(long long ms) {
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
}

// Takes the signal keys out of `size` bytes just read, noting them as their
// handlers would note the signals; returns the bytes kept.
std::size_t takeSignalKeys(char *bytes, std::size_t size) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (const int signal = signalOfKey(bytes[i]); signal != 0) {
            noteSignalKey(signal);
        } else {
            bytes[kept++] = bytes[i];
        }
    }
    return kept;
}

// Reads what the keyboard has sent, up to `capacity` bytes, without waiting.
// Returns the number of bytes kept, 0 when there was nothing (any more), or
// -1 at the end of input. Every byte read comes through here, so that the
// signal keys act wherever the game takes them itself.
ssize_t readInput(char *bytes, std::size_t capacity) {
    if (!flow.ownInput && flow.inputIsTerminal) {
        // A blocking description: read only what is there.
        int available = 0;
        if (::ioctl(flow.readFd, FIONREAD, &available) == 0 && available == 0) {
            return 0;
        }
    }
    const ssize_t got = ::read(flow.readFd, bytes, capacity);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return 0;
    }
    if (got <= 0) {
        return -1;
    }
    const auto size = static_cast<std::size_t>(got);
    return static_cast<ssize_t>(flow.signalKeysAsBytes ? takeSignalKeys(bytes, size) : size);
}

// Reads away what the terminal sends until every answer owed has come, or
// the last question is past waiting for; a byte at a time, so that what
// comes after the last answer stays for the shell. True when all have come.
bool waitOutAnswers() {
    dropTypedMeanwhile();
    bool allCame = true;
    while (flow.questions.owed > 0) {
        if (flow.inputClosed) {
            questionsWrittenOff(flow.questions); // nothing more can come
            return false;
        }
        const long long left = questionsDeadlineMs(flow.questions) - nowMs();
        if (left <= 0) {
            owedNow(); // forgets the question past waiting for
            allCame = false;
            continue;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(flow.readFd, &readable);
        timeval timeout = timevalOfMs(left);
        const int ready = ::select(flow.readFd + 1, &readable, nullptr, nullptr, &timeout);
        char byte = 0;
        const ssize_t got = ready > 0 ? readInput(&byte, 1) : 0;
        if (got > 0) {
            decodeRead(&byte, 1, nullptr);
        } else if (got < 0 || (ready < 0 && errno != EINTR)) {
            flow.inputClosed = true;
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
    while (::read(handlers.wakeRead, drained, sizeof drained) > 0) {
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
    FD_SET(handlers.writeFd, &writable);
    int top = handlers.writeFd;
    const bool input = withInput && flow.inputIsTerminal && !flow.inputClosed;
    if (input) {
        FD_SET(flow.readFd, &readable);
        top = std::max(top, flow.readFd);
    }
    if (handlers.wakeRead >= 0) {
        FD_SET(handlers.wakeRead, &readable);
        top = std::max(top, handlers.wakeRead);
    }
    const long long left = deadlineMs < 0 ? -1 : std::max(0LL, deadlineMs - nowMs());
    timeval timeout = timevalOfMs(left);
    if (::select(top + 1, &readable, &writable, nullptr, left < 0 ? nullptr : &timeout) <= 0) {
        return;
    }
    if (handlers.wakeRead >= 0 && FD_ISSET(handlers.wakeRead, &readable)) {
        drainWakePipe(); // the flags tell what came
    }
    if (input && FD_ISSET(flow.readFd, &readable)) {
        char discarded[4096];
        const bool room = flow.typedMeanwhileSize < sizeof flow.typedMeanwhile;
        char *into = room ? flow.typedMeanwhile + flow.typedMeanwhileSize : discarded;
        const std::size_t capacity = room ? sizeof flow.typedMeanwhile - flow.typedMeanwhileSize : sizeof discarded;
        const ssize_t got = readInput(into, capacity);
        if (got > 0 && room) {
            flow.typedMeanwhileSize += static_cast<std::size_t>(got);
        }
    }
}

// Writes all of `bytes`, retrying short writes, until `deadlineMs` (negative:
// none, unless the game is told to end or to stop meanwhile); with
// `withInput`, reads what is typed while the terminal takes no output. Safe
// inside a signal handler without `withInput`.
Written writeAll(const char *bytes, std::size_t size, long long deadlineMs, bool withInput = false) {
    bool ticking = false;
    Written result = Written::all;
    while (size > 0) {
        if (deadlineMs < 0 && (handlers.endingSignal != 0 || (withInput && suspendWaiting()))) {
            // Told to end or to stop: the rest of this write gets a little
            // time, then the game goes on even if the terminal takes nothing
            // more.
            deadlineMs = nowMs() + stalledFrameLimitMs;
        }
        if (handlers.endingSignal != 0 && withInput) {
            neverStopAgain(); // a write from the background must not stop it now
        }
        if (deadlineMs >= 0 && !ticking && !handlers.ownOutput) {
            // A blocking write looks at the time only when interrupted.
            startTicking();
            ticking = true;
        }
        if (deadlineMs >= 0 && nowMs() >= deadlineMs) {
            result = Written::cut;
            break;
        }
        handlers.writing = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const ssize_t written = ::write(handlers.writeFd, bytes, size);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        handlers.writing = 0;
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The terminal takes no more for now (or someone made
                // standard output non-blocking: then a tick at a time).
                waitToWrite(handlers.ownOutput ? deadlineMs : nowMs() + tickMs, withInput && handlers.ownOutput);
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

// ---- giving the terminal back, and taking it again ----

// Whether the terminal takes output at once: a terminal that stopped reading
// (a full queue) or that flow control stopped does not. Safe inside a
// signal handler.
bool takesOutputNow() {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(handlers.writeFd, &writable);
    timeval now{0, 0};
    return ::select(handlers.writeFd + 1, nullptr, &writable, nullptr, &now) != 0; // an error: the write will tell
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
    ::tcflush(handlers.writeFd, TCOFLUSH);
    ::tcflow(handlers.writeFd, TCOON);
}

// Makes sure, after the exit bytes, that nothing the terminal sent for the
// game is left for the shell: where the exit bytes ask for it, a question that
// the terminal answers only once it has read them; then every answer owed is
// waited out, and everything before it read away. True when the terminal
// answered that question: all it sent up to the exit bytes has been read.
bool confirmGivenBack(long long deadlineMs) {
    bool asked = false;
    if (handlers.exitConfirm && flow.sameTerminal && questionsAnswered(flow.questions)) {
        asked = writeAll(attributesQuestion.data(), attributesQuestion.size(), deadlineMs) == Written::all;
        if (asked) {
            questionsWritten(flow.questions, attributesQuestion.size());
            questionAsked(flow.questions, nowMs(), flow.questions.written);
        }
    }
    return waitOutAnswers() && asked;
}

} // namespace

// Gives the terminal back to the player: the exit bytes, then the saved
// modes. Outside the terminal's foreground (continued in the background, then
// told to stop again or to end) only the bytes that restore the terminal's
// state: its modes, and the cursor, are the shell's there. Safe inside a
// signal handler (write, tcsetattr and the clock only) for a fault.
void giveBack(long long deadlineMs, Leaving leaving) {
    if (!handlers.taken) {
        return;
    }
    handlers.taken = 0;
    const sigset_t previous = blockTerminalStops();
    const bool stalled = !takesOutputNow();
    if (stalled) {
        makeRoomForTheWayOut();
    }
    bool whole = true;
    if (handlers.outputCut || stalled) {
        // The last write stopped inside a sequence, or the terminal may have
        // read part of a frame it will never read the rest of: CAN ends the
        // sequence, so that the exit bytes are read as they are.
        whole = writeAll("\x18", 1, deadlineMs) == Written::all;
    }
    whole = whole && writeBytes(handlers.exitRestore, deadlineMs) == Written::all;
    if (inForeground()) {
        whole = whole && writeBytes(handlers.exitPlace, deadlineMs) == Written::all;
        // A terminal that was not reading answers nothing until it reads
        // again: it is not asked.
        const bool allRead = leaving != Leaving::fault && whole && !stalled && confirmGivenBack(deadlineMs);
        if (handlers.haveSavedModes && !allRead && (leaving == Leaving::signal || leaving == Leaving::suspension)) {
            // What was typed for the game is not for the shell.
            ::tcflush(handlers.modesFd, TCIFLUSH);
        }
        if (handlers.haveSavedModes && handlers.modesChanged) {
            // At once: draining first would wait for ever on a terminal that
            // takes no output, and what the player typed stays typed.
            ::tcsetattr(handlers.modesFd, TCSANOW, &handlers.savedModes);
        }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// Gives the terminal back for the last time: nothing takes it again.
void giveBackForGood(Leaving leaving) {
    giveBack(nowMs() + stalledExitLimitMs, leaving);
    handlers.closedForGood = 1;
}

// Takes the terminal again after a suspension: the game's modes, then the
// resume bytes; the next frame repaints in full. Not once the game is told to
// end.
void takeBack() {
    if (handlers.taken || handlers.closedForGood || handlers.endingSignal != 0) {
        return;
    }
    handlers.taken = 1;
    if (handlers.haveSavedModes && handlers.inKeyMode) {
        ::tcsetattr(handlers.modesFd, TCSANOW, &handlers.keyModes);
    }
    writeBytes(handlers.resumeBytes, -1);
    handlers.resumed.store(1);
}

namespace {

// Ends the game after a write that failed for good, with the modes restored:
// quietly where the terminal or pipe is gone, as the signal of a closed pipe
// or a hung-up terminal would have; with one line for any other error (a
// full disk, a file too large).
[[noreturn]] void endByFailedWrite(int error) {
    handlers.exitRestore.size = 0; // nothing can be shown any more
    handlers.exitPlace.size = 0;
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
    struct stat opened = {};
    struct stat standard = {};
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
        handlers.writeFd = fd;
        handlers.ownOutput = true;
    }
    if (const int fd = openAnew(inputFd, O_RDONLY); fd >= 0) {
        flow.readFd = fd;
        flow.ownInput = true;
    }
}

// Whether `a` and `b` are one terminal: the same device, or both the game's
// controlling terminal (one of them may be /dev/tty, a device of its own).
bool isOneTerminal(int a, int b) {
    struct stat first = {};
    struct stat second = {};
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
    handlers.wakeRead = ends[0];
    handlers.wakeWrite = ends[1];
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
    if (handlers.wakeRead >= 0 && (timeoutMs < 0 || timeoutMs > shortWaitMs)) {
        FD_SET(handlers.wakeRead, &readable);
        top = handlers.wakeRead;
    }
    if (withInput) {
        FD_SET(flow.readFd, &readable);
        top = std::max(top, flow.readFd);
    }
    timeval timeout = timevalOfMs(timeoutMs);
    const int ready = ::select(top + 1, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
    woken = ready > 0 && handlers.wakeRead >= 0 && FD_ISSET(handlers.wakeRead, &readable);
    input = ready > 0 && withInput && FD_ISSET(flow.readFd, &readable);
    if (woken) {
        drainWakePipe();
    }
    return ready;
}

} // namespace

} // namespace posix_terminal

using namespace posix_terminal;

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
    flow.inputIsTerminal = ::isatty(inputFd) != 0;
    flow.sameTerminal = isOneTerminal(inputFd, outputFd);
    handlers.modesFd = flow.inputIsTerminal ? inputFd : ::isatty(outputFd) ? outputFd : -1;
    openOwnDescriptions();
    makeWakePipe();
    // The handlers go in before anything is taken: until then, a signal ends
    // the game with nothing to give back.
    installHandlers();
    if (!waitForForeground()) {
        return OpenResult::inBackground;
    }
    if (handlers.modesFd >= 0 && ::tcgetattr(handlers.modesFd, &handlers.savedModes) == 0) {
        if (isGamesKeyMode(handlers.savedModes)) {
            return OpenResult::anotherGame;
        }
        handlers.haveSavedModes = 1;
    }
    // A terminal that is not the game's controlling terminal sends its
    // signals to others: its foreground is some other program's
    // (setsid -w car_update). Its signal keys come to the game as bytes.
    flow.decoder.utf8 = terminalTextUtf8();
    flow.signalKeysAsBytes = flow.inputIsTerminal && handlers.modesFd == inputFd && handlers.haveSavedModes &&
                             (handlers.savedModes.c_lflag & ISIG) != 0 && ::tcgetsid(inputFd) < 0;
    handlers.taken = 1;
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
    if (handlers.haveSavedModes && handlers.modesFd != inputFd && inForeground()) {
        // Only the screen is a terminal: nothing typed on it was read, and
        // none of it was meant for the shell.
        ::tcflush(handlers.modesFd, TCIFLUSH);
    }
    handlers.modesChanged = 0;
    handlers.inKeyMode = 0;
}

void terminalKeyMode() {
    if (!handlers.haveSavedModes || handlers.inKeyMode) {
        return;
    }
    termios modes = handlers.savedModes;
    // Keys arrive one by one as typed and are not shown; Ctrl-C and the other
    // signal keys still work (ISIG stays on).
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // ... but not from a terminal that is not the game's controlling
    // terminal: their signals would go to whatever has that terminal's
    // foreground, and the game takes the keys itself.
    if (flow.signalKeysAsBytes) {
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
    handlers.keyModes = modes;
    handlers.inKeyMode = 1;
    handlers.modesChanged = 1;
    if (handlers.taken) {
        ::tcsetattr(handlers.modesFd, TCSANOW, &handlers.keyModes);
    }
    // What was typed before the game asked for keys is not a key.
    if (handlers.modesFd == inputFd) {
        terminalDiscardInput();
    } else {
        ::tcflush(handlers.modesFd, TCIFLUSH);
    }
}

bool terminalInteractive() { return handlers.haveSavedModes && flow.sameTerminal; }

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

char terminalEndOfInputByte() {
    return handlers.haveSavedModes ? static_cast<char>(handlers.savedModes.c_cc[VEOF]) : '\x04';
}

void terminalWrite(std::string_view bytes) {
    questionsWritten(flow.questions, bytes.size());
    const Written written = writeAll(bytes.data(), bytes.size(), -1, true);
    if (written == Written::failed) {
        const int error = errno;
        if (handlers.endingSignal != 0) {
            endBy(handlers.endingSignal); // a write beyond a file's size limit, for one (SIGXFSZ)
        }
        endByFailedWrite(error);
    }
    handlers.outputCut = written == Written::cut;
    actOnSignals();
}

void terminalSetExitBytes(std::string_view restore, std::string_view place, bool confirm) {
    setBytes(handlers.exitRestore, restore);
    setBytes(handlers.exitPlace, place);
    handlers.exitConfirm = confirm ? 1 : 0;
}

void terminalSetResumeBytes(std::string_view bytes) { setBytes(handlers.resumeBytes, bytes); }

void terminalAsk(std::string_view question) {
    questionAsked(flow.questions, nowMs(), flow.questions.written + static_cast<long long>(question.size()));
    terminalWrite(question);
}

bool terminalMaySendFrame(int framePeriodMs) { return questionsMaySend(flow.questions, nowMs(), framePeriodMs); }

bool terminalFrameAsks(int framePeriodMs) {
    owedNow();
    return questionsFrameAsks(flow.questions, framePeriodMs);
}

int terminalAnswersOwed() { return owedNow(); }

void terminalAnswersWillNotCome() { questionsWrittenOff(flow.questions); }

bool terminalMayAnswerIn8Bit() { return questionsMayAnswerIn8Bit(flow.questions); }

void terminalHoldSignals(bool hold) {
    flow.holding = hold;
    actOnSignals();
}

ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, std::vector<InputEvent> &events,
                        int timeoutMs) {
    size = 0;
    actOnSignals();
    if (flow.typedMeanwhileSize > 0) {
        size = std::min(capacity, flow.typedMeanwhileSize);
        std::memcpy(buffer, flow.typedMeanwhile, size);
        std::memmove(flow.typedMeanwhile, flow.typedMeanwhile + size, flow.typedMeanwhileSize - size);
        flow.typedMeanwhileSize -= size;
        decodeRead(buffer, size, &events);
        return ReadResult::data;
    }
    if (flow.inputClosed && timeoutMs < 0) {
        return ReadResult::closed; // nothing will ever come
    }
    bool woken = false;
    bool input = false;
    const int ready = waitReadable(!flow.inputClosed, timeoutMs, woken, input);
    actOnSignals();
    if (ready < 0 || woken) {
        return ReadResult::woken;
    }
    if (!input) {
        return flow.inputClosed ? ReadResult::closed : ReadResult::timeout;
    }
    const ssize_t got = readInput(buffer, capacity);
    actOnSignals(); // a signal key, where the game takes them itself
    if (got < 0) {
        flow.inputClosed = true;
        return ReadResult::closed;
    }
    if (got == 0) {
        return ReadResult::woken; // taken by another while the game was stopped
    }
    size = static_cast<std::size_t>(got);
    decodeRead(buffer, size, &events);
    return ReadResult::data;
}

void terminalInputIdle(std::vector<InputEvent> &events) { decodeIdle(flow.decoder, events); }

bool terminalInputOpen() { return flow.decoder.state != KeyDecoder::State::ground; }

void terminalForgetSequence() { resetDecoder(); }

void terminalPause(int milliseconds) {
    bool woken = false;
    bool input = false;
    waitReadable(false, milliseconds, woken, input);
    actOnSignals();
}

void terminalDiscardInput() {
    dropTypedMeanwhile();
    if (flow.inputIsTerminal) {
        // At most a few reads: a flood that comes faster is read away over
        // the next frames instead. (A file or a pipe holds nothing the
        // player typed.)
        char bytes[4096];
        for (int reads = 0; reads < 64; ++reads) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(flow.readFd, &readable);
            timeval now{0, 0};
            const ssize_t got =
                ::select(flow.readFd + 1, &readable, nullptr, nullptr, &now) > 0 ? readInput(bytes, sizeof bytes) : 0;
            if (got <= 0) {
                break;
            }
            decodeRead(bytes, static_cast<std::size_t>(got), nullptr);
        }
    }
    resetDecoder();
}

bool terminalResized() { return handlers.resized.exchange(0) != 0; }

bool terminalResumed() { return handlers.resumed.exchange(0) != 0; }

long long terminalNowMs() { return nowMs(); }
