#include "game_in_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::string_view frameBegin = "\x1b[?2026h";
constexpr std::string_view frameEnd = "\x1b[?2026l";

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsUntil(Clock::time_point deadline) {
    return std::chrono::duration<double>(deadline - Clock::now()).count();
}

// The home of what runs in the terminal: a folder beside the test program,
// so that what a shell keeps there (its history) stays in the build tree.
std::string testHome() {
    const auto home = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "test-home";
    std::filesystem::create_directories(home);
    return home.string();
}

} // namespace

pid_t startOnTerminal(const PtyOptions &options, int master, int slave, int output, int alsoClose) {
    std::map<std::string, std::string> variables{{"PATH", "/usr/bin:/bin"}, {"HOME", testHome()}};
    for (const auto &[name, value] : options.environment) {
        variables[name] = value;
    }
    std::vector<std::string> environment;
    for (const auto &[name, value] : variables) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> command = options.command;
    std::vector<char *> argv;
    for (std::string &word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A signal that dumps core leaves no file behind in the test's folder.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // Every signal as a terminal gives its shell: what the test was
        // started with is not the player's (a background job of a script
        // ignores Ctrl-C and Ctrl-\, which the program would then keep).
        for (int signal = 1; signal < NSIG; ++signal) {
            ::signal(signal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, 0);
        ::dup2(output >= 0 ? output : slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::close(slave);
        if (output >= 0) {
            ::close(output);
        }
        if (alsoClose >= 0) {
            ::close(alsoClose);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    return pid;
}

GameInPty::GameInPty(PtyOptions options)
    : emulator_(options.columns, options.rows), options_(options), terminal_(options) {
    // A tool the test runs that is not there fails the test at once, by name,
    // rather than as a terminal that never shows what it waits for.
    if (options.command.empty() || ::access(options.command[0].c_str(), X_OK) != 0) {
        throw std::runtime_error((options.command.empty() ? std::string("no command") : options.command[0]) +
                                 " is not installed (tools/install-deps installs what the tests run)");
    }
    answer(options.modesBefore);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = static_cast<unsigned short>(options.rows);
    if (options.ptmx == "/dev/ptmx") {
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            throw std::runtime_error("openpty failed");
        }
    } else {
        master_ = ::open(options.ptmx.c_str(), O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal from " + options.ptmx);
        }
        slave_ = ::ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY);
        if (slave_ < 0 || ::ioctl(slave_, TIOCSWINSZ, &size) != 0) {
            throw std::runtime_error("cannot open the terminal of " + options.ptmx);
        }
    }
    ::tcgetattr(slave_, &modesAtStart_);
    // Output is read while input is typed, so neither side ever waits on
    // the other.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    int pipeEnds[2] = {-1, -1};
    if (options.outputToPipe && ::pipe(pipeEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = startOnTerminal(options, master_, slave_, options.outputToPipe ? pipeEnds[1] : -1,
                           options.outputToPipe ? pipeEnds[0] : -1);
    if (options.outputToPipe) {
        ::close(pipeEnds[1]);
        outputPipe_ = pipeEnds[0];
    }
}

GameInPty::~GameInPty() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    ::close(outputPipe_);
}

void GameInPty::type(std::string_view bytes) {
    terminal_.typed(bytes);
    writeInput(bytes);
}

// Sends `bytes` to the program's input, all of them, reading its output
// meanwhile so that neither side waits on the other.
void GameInPty::writeInput(std::string_view bytes) {
    while (!bytes.empty()) {
        sendDueAnswers();
        pollfd fds{master_, static_cast<short>(stalled_ ? POLLOUT : POLLOUT | POLLIN), 0};
        if (::poll(&fds, 1, 1000) <= 0) {
            return; // the program takes no more input
        }
        if (fds.revents & POLLIN) {
            char output[4096];
            const ssize_t got = ::read(master_, output, sizeof output);
            if (got > 0) {
                pending_.append(output, static_cast<std::size_t>(got));
                output_.append(output, static_cast<std::size_t>(got));
            }
        }
        if (fds.revents & POLLOUT) {
            const ssize_t written = ::write(master_, bytes.data(), std::min<std::size_t>(bytes.size(), 1024));
            if (written > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(written));
            } else if (written < 0 && errno != EAGAIN) {
                return;
            }
        }
        if ((fds.revents & (POLLHUP | POLLERR)) != 0 && (fds.revents & (POLLIN | POLLOUT)) == 0) {
            return;
        }
    }
}

void GameInPty::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // The emulator first: what the program sends after the signal is for the
    // new size.
    while (step(0)) {
    }
    emulator_.resize(columns, rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
}

void GameInPty::hangUp() {
    ::close(master_);
    ::close(slave_);
    master_ = -1;
    slave_ = -1;
}

void GameInPty::closeOutputPipe() {
    ::close(outputPipe_);
    outputPipe_ = -1;
}

void GameInPty::signal(int number) { ::kill(pid_, number); }

void GameInPty::stallOutput(bool stalled) { stalled_ = stalled; }

int GameInPty::unreadInput() const {
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    int unread = -1;
    if (terminal < 0 || ::ioctl(terminal, FIONREAD, &unread) != 0) {
        throw std::runtime_error("cannot read the terminal's input queue");
    }
    ::close(terminal);
    return unread;
}

void GameInPty::flowOutput(bool flowing) {
    const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::tcflow(terminal, flowing ? TCOON : TCOOFF) != 0) {
        throw std::runtime_error("cannot set the terminal's flow control");
    }
    ::close(terminal);
}

// The length of the piece of `pending` that can go to the emulator now: what
// stands before the next frame, or one whole frame; 0 when more must be read.
static std::size_t pieceLength(const std::string &pending, bool &isFrame) {
    isFrame = false;
    const std::size_t begin = pending.find(frameBegin);
    if (begin == 0) {
        const std::size_t end = pending.find(frameEnd);
        isFrame = end != std::string::npos;
        return isFrame ? end + frameEnd.size() : 0;
    }
    if (begin != std::string::npos) {
        return begin;
    }
    // Keep back what may be the first bytes of a frame.
    for (std::size_t keep = std::min(frameBegin.size() - 1, pending.size()); keep > 0; --keep) {
        if (frameBegin.starts_with(std::string_view(pending).substr(pending.size() - keep))) {
            return pending.size() - keep;
        }
    }
    return pending.size();
}

bool GameInPty::step(double seconds) {
    // A whole frame, or what stands before the next frame, goes to the
    // emulator in one piece, so that a condition never sees half a frame.
    bool isFrame = false;
    if (const std::size_t length = pieceLength(pending_, isFrame); length > 0) {
        answer(std::string_view(pending_).substr(0, length));
        pending_.erase(0, length);
        frames_ += isFrame ? 1 : 0;
        return true;
    }
    sendDueAnswers();
    pollfd in{master_, POLLIN, 0};
    int timeout = std::min(seconds <= 0 ? 0 : static_cast<int>(seconds * 1000) + 1, 50);
    if (const int answerDue = msUntilNextAnswer(); answerDue >= 0) {
        timeout = std::min(timeout, answerDue);
    }
    // A stalled terminal reads nothing: the wait is only for the time to pass.
    if (::poll(&in, stalled_ ? 0 : 1, timeout) > 0) {
        char bytes[4096];
        const ssize_t got = ::read(master_, bytes, sizeof bytes);
        if (got > 0) {
            pending_.append(bytes, static_cast<std::size_t>(got));
            output_.append(bytes, static_cast<std::size_t>(got));
            return true;
        }
    }
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
    }
    return seconds > 0;
}

// The terminal's part in what the program asks of it.
void GameInPty::answer(std::string_view piece) { send(terminal_.take(piece, emulator_)); }

// Each answer leaves at once, or as a terminal on a slow link would send it:
// later, in 8-bit form, in two pieces.
void GameInPty::send(const std::string &answers) {
    if (answers.empty()) {
        return;
    }
    if (options_.answerDelayMs == 0 && options_.answerSplitGapMs == 0 && !options_.eightBitAnswers) {
        writeInput(answers); // all of a long answer too; it ends where the program has gone
        return;
    }
    // One answer after another, each from its ESC.
    std::vector<std::string> each;
    for (std::size_t at = 0; at < answers.size();) {
        const std::size_t next = std::min(answers.find('\x1b', at + 1), answers.size());
        std::string one = answers.substr(at, next - at);
        if (options_.eightBitAnswers && one.starts_with("\x1b[")) {
            one.replace(0, 2, "\x9b");
        }
        each.push_back(std::move(one));
        at = next;
    }
    // After what is still owed: answers keep their order.
    auto at = std::max(deadlineAfter(options_.answerDelayMs / 1000.0),
                       scheduled_.empty() ? Clock::time_point{} : scheduled_.back().at);
    for (const std::string &one : each) {
        if (options_.answerSplitGapMs > 0 && one.size() > 1) {
            scheduled_.push_back({at, one.substr(0, 1)});
            at += std::chrono::milliseconds(options_.answerSplitGapMs);
            scheduled_.push_back({at, one.substr(1)});
        } else {
            scheduled_.push_back({at, one});
        }
    }
}

void GameInPty::sendDueAnswers() {
    while (!scheduled_.empty() && scheduled_.front().at <= Clock::now()) {
        const std::string &bytes = scheduled_.front().bytes;
        if (master_ >= 0 && ::write(master_, bytes.data(), bytes.size()) < 0) {
            // Whoever reads the terminal now has gone too.
        }
        scheduled_.pop_front();
    }
}

int GameInPty::msUntilNextAnswer() const {
    if (scheduled_.empty()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(scheduled_.front().at - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

bool GameInPty::waitFor(const std::function<bool(const Emulator &)> &condition, double seconds) {
    const auto deadline = deadlineAfter(seconds);
    for (;;) {
        if (condition(emulator_)) {
            return true;
        }
        if (secondsUntil(deadline) <= 0) {
            return false;
        }
        step(secondsUntil(deadline));
    }
}

std::optional<int> GameInPty::waitExit(double seconds) {
    const auto deadline = deadlineAfter(seconds);
    while (!exited_ && secondsUntil(deadline) > 0) {
        step(secondsUntil(deadline));
    }
    if (!exited_) {
        return std::nullopt;
    }
    // Everything written before the end is in the pty's buffer by now.
    while (step(0)) {
    }
    if (!pending_.empty()) {
        answer(pending_);
        pending_.clear();
    }
    return status_;
}

termios GameInPty::modes() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes;
}

bool rowIs(const Emulator &screen, int row, const std::string &text) { return screen.row(row) == text; }

// The release report of a signal key, as kitty sends it with event types on.
static std::string_view releaseOf(char key) {
    switch (key) {
    case '\x03':
        return "\x1b[99;5:3u";
    case '\x1a':
        return "\x1b[122;5:3u";
    case '\x1c':
        return "\x1b[92;5:3u";
    default:
        return "";
    }
}

void AnsweringTerminal::typed(std::string_view bytes) {
    if (options_.quickSignalKeyReleases && !flags_.empty() && (flags_.back() & 2) != 0) {
        for (const char key : bytes) {
            releasesOwed_ += releaseOf(key);
        }
    }
}

// The keyboard flags stack and its query, focus reports and wrapping here;
// the emulator answers the rest, as the options have the terminal answer.
std::string AnsweringTerminal::take(std::string_view piece, Emulator &emulator) {
    std::string answers;
    for (std::size_t at = piece.find("\x1b["); at != std::string_view::npos; at = piece.find("\x1b[", at + 1)) {
        const std::string_view rest = piece.substr(at + 2);
        const std::size_t end = rest.find_first_of("uhlc");
        if (end == std::string_view::npos || end > 6) {
            continue;
        }
        const std::string_view sequence = rest.substr(0, end + 1);
        if (sequence == "?1004h" || sequence == "?1004l") {
            focusReports_ = sequence.back() == 'h';
        } else if (sequence == "?7h" || sequence == "?7l") {
            autowrap_ = sequence.back() == 'h';
        } else if (!options_.keyboardProtocol) {
            continue;
        } else if (sequence == "?u") {
            answers += "\x1b[?" + std::to_string(flags_.empty() ? 0 : flags_.back()) + "u";
        } else if (sequence.size() > 2 && sequence.front() == '>' && sequence.back() == 'u') {
            flags_.push_back(std::stoi(std::string(sequence.substr(1, sequence.size() - 2))));
        } else if (sequence == "<u" && !flags_.empty()) {
            // Keys let go before the terminal reads the pop are reported.
            answers += releasesOwed_;
            releasesOwed_.clear();
            flags_.pop_back();
        }
    }
    emulator.feed(piece);
    std::string emulatorAnswers = emulator.takeAnswers();
    // libvterm knows nothing of synchronized output; this terminal may.
    constexpr std::string_view unknownSync = "\x1b[?2026;0$y";
    if (const std::size_t at = emulatorAnswers.find(unknownSync); at != std::string::npos && options_.syncOutput) {
        emulatorAnswers.replace(at, unknownSync.size(), "\x1b[?2026;2$y");
    }
    // One answer at a time, from its ESC, as the options have it.
    for (std::size_t at = 0; at < emulatorAnswers.size();) {
        const std::size_t next = std::min(emulatorAnswers.find('\x1b', at + 1), emulatorAnswers.size());
        const std::string_view one = std::string_view(emulatorAnswers).substr(at, next - at);
        if (one.ends_with("$y") && !options_.modeReports) {
            // a terminal that does not know the question says nothing
        } else if (one.starts_with("\x1b[?") && one.ends_with("c") && options_.attributesAnswer) {
            answers += *options_.attributesAnswer;
        } else {
            answers += one;
        }
        at = next;
    }
    return answers;
}
