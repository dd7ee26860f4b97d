#include "game_in_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

} // namespace

GameInPty::GameInPty(PtyOptions options) : emulator_(options.columns, options.rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = static_cast<unsigned short>(options.rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    std::vector<std::string> environment{"PATH=/usr/bin:/bin"};
    for (const auto &[name, value] : options.environment) {
        environment.push_back(name + "=" + value);
    }
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (std::string &word : options.command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        ::ioctl(slave_, TIOCSCTTY, 0);
        ::dup2(slave_, 0);
        ::dup2(slave_, 1);
        ::dup2(slave_, 2);
        ::close(master_);
        ::close(slave_);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

GameInPty::~GameInPty() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
}

void GameInPty::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(master_, bytes.data(), bytes.size());
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void GameInPty::signal(int number) { ::kill(pid_, number); }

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
        emulator_.feed(std::string_view(pending_).substr(0, length));
        pending_.erase(0, length);
        frames_ += isFrame ? 1 : 0;
        return true;
    }
    pollfd in{master_, POLLIN, 0};
    const int timeout = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000) + 1;
    if (::poll(&in, 1, std::min(timeout, 50)) > 0) {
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
        emulator_.feed(pending_);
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
