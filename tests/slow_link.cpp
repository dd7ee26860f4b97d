#include "slow_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::string_view frameBegin = "\x1b[?2026h";
constexpr std::string_view frameEnd = "\x1b[?2026l";

// How often the program is looked at, at least, while it runs: the
// resolution of every time told of it.
constexpr double sampleSeconds = 0.001;
// The shortest sleep of the relay between two looks at the line: a fast
// line's bytes are carried a few at a time.
constexpr double shortestSleep = 0.00025;

long long steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time one byte takes on a serial line of `baud`; 0 without a limit.
double byteSeconds(int baud) { return baud > 0 ? 10.0 / baud : 0.0; }

// Whether the escape sequence at the start of `s` (its ESC) is complete.
bool sequenceEnds(std::string_view s) {
    if (s.size() < 2) {
        return false;
    }
    if (s.size() > 256) {
        return true; // not a sequence a terminal would wait for
    }
    switch (s[1]) {
    case '[':
        return std::any_of(s.begin() + 2, s.end(), [](char c) { return c >= 0x40 && c <= 0x7e; });
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X':
        // A string: its ending ESC \ would be the last ESC, so only BEL ends it here.
        return s.find('\a') != std::string_view::npos;
    case '(':
    case ')':
    case '*':
    case '+':
    case '#':
    case '%':
        return s.size() >= 3;
    default:
        return true;
    }
}

// The length of the start of `s` that ends outside an escape sequence and
// outside a UTF-8 character: what a terminal has wholly read. (libvterm
// shows a character split across two writes, after printable text, as two
// U+FFFD, and a sequence split across writes is no different to it from
// one whole, but the terminal's own bookkeeping reads whole sequences.)
std::size_t wholeLength(std::string_view s) {
    std::size_t length = s.size();
    if (const std::size_t escape = s.rfind('\x1b');
        escape != std::string_view::npos && !sequenceEnds(s.substr(escape))) {
        length = escape;
    }
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, length); ++back) {
        const auto c = static_cast<unsigned char>(s[length - back]);
        if ((c & 0xc0) == 0x80) {
            continue; // a continuation byte: its lead is further back
        }
        const std::size_t needed = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (back < needed) {
            length -= back;
        }
        break;
    }
    return length;
}

// What the screen shows, to tell one screen from the next.
std::string digest(const Emulator &screen) {
    std::string out;
    for (int y = 0; y < screen.rows(); ++y) {
        for (int x = 0; x < screen.columns(); ++x) {
            out += screen.text(x, y);
            out += static_cast<char>(screen.foreground(x, y) + 3);
        }
    }
    return out;
}

// The number after `name` in the text of a /proc file, or -1.
long long fieldOf(const char *text, const char *name) {
    const char *at = std::strstr(text, name);
    return at == nullptr ? -1 : std::atoll(at + std::strlen(name));
}

// Reads a whole small /proc file from its start; "" if it cannot be read.
std::string readProc(int fd) {
    char bytes[512];
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, bytes, sizeof bytes - 1, 0);
    return got > 0 ? std::string(bytes, static_cast<std::size_t>(got)) : std::string();
}

// Whether a system call, as /proc/PID/syscall gives it (its number and
// arguments), waits for the terminal to take output: a write, or a select
// with descriptors to write to. (A poll's events are in the program's
// memory, and not looked at.)
bool waitsToWrite(long long number, const std::vector<unsigned long long> &arguments) {
    if (number == SYS_write || number == SYS_writev || number == SYS_pwrite64) {
        return true;
    }
#ifdef SYS_select
    if (number == SYS_select) {
        return arguments.size() > 2 && arguments[2] != 0;
    }
#endif
    return number == SYS_pselect6 && arguments.size() > 2 && arguments[2] != 0;
}

} // namespace

std::string LinkOptions::name() const {
    std::string text;
    if (outputBaud > 0 || inputBaud > 0) {
        text = outputBaud == inputBaud ? std::to_string(outputBaud) + " baud"
                                       : std::to_string(outputBaud) + " baud out, " + std::to_string(inputBaud) + " in";
    }
    if (latencyMs > 0) {
        char latency[64];
        std::snprintf(latency, sizeof latency, "%g ms each way", latencyMs);
        text += text.empty() ? latency : std::string(", ") + latency;
    }
    return text.empty() ? "unlimited" : text;
}

SlowLink::SlowLink(LinkOptions link, PtyOptions terminal)
    : link_(link), options_(std::move(terminal)), terminal_(options_), parser_(options_.columns, options_.rows),
      shown_(options_.columns, options_.rows), startNs_(steadyNs()) {
    if (options_.outputToPipe || options_.ptmx != "/dev/ptmx" || options_.answerDelayMs != 0 ||
        options_.answerSplitGapMs != 0 || options_.eightBitAnswers) {
        throw std::invalid_argument(
            "SlowLink: the link makes the terminal's answers late; those options are GameInPty's");
    }
    if (options_.command.empty() || ::access(options_.command[0].c_str(), X_OK) != 0) {
        throw std::runtime_error((options_.command.empty() ? std::string("no command") : options_.command[0]) +
                                 " is not installed (tools/install-deps installs what the tests run)");
    }
    // What the player had set before the program: both emulators take it.
    terminal_.take(options_.modesBefore, parser_);
    shown_.feed(options_.modesBefore);
    shownDigest_ = digest(shown_);
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options_.columns);
    size.ws_row = static_cast<unsigned short>(options_.rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty failed");
    }
    ::tcgetattr(slave_, &modesAtStart_);
    newlinesGrow_ = (modesAtStart_.c_oflag & OPOST) != 0 && (modesAtStart_.c_oflag & ONLCR) != 0;
    // The relay reads and writes the master as the link allows, never
    // waiting on it.
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    pid_ = startOnTerminal(options_, master_, slave_);
    const std::string proc = "/proc/" + std::to_string(pid_) + "/";
    ioFile_ = ::open((proc + "io").c_str(), O_RDONLY | O_CLOEXEC);
    schedFile_ = ::open((proc + "schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    syscallFile_ = ::open((proc + "syscall").c_str(), O_RDONLY | O_CLOEXEC);
    sampleProgram(now());
}

SlowLink::~SlowLink() {
    if (!exited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, slave_, ioFile_, schedFile_, syscallFile_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

double SlowLink::now() const { return static_cast<double>(steadyNs() - startNs_) / 1e9; }

std::size_t SlowLink::type(std::string_view bytes) {
    terminal_.typed(bytes);
    sendBack(bytes, now(), false);
    return sent_.size() - 1;
}

void SlowLink::signal(int number) { ::kill(pid_, number); }

// ---- the relay ----

void SlowLink::step(double until) {
    const double at = now();
    sampleProgram(at);
    takeOutput(at);
    deliverOutput(at);
    showWhatCame();
    deliverInput(at);
    reap();
    if (conditionHeld_) {
        return;
    }
    const double wake = nextWake(at, until);
    pollfd fds{master_, 0, 0};
    if (link_.outputBaud == 0) {
        fds.events |= POLLIN; // read as soon as the program writes
    }
    if (!toProgram_.empty()) {
        fds.events |= POLLOUT;
    }
    const double left = std::max(0.0, wake - now());
    timespec timeout{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
    ::ppoll(&fds, fds.events != 0 ? 1 : 0, &timeout, nullptr);
}

double SlowLink::nextWake(double at, double until) const {
    double wake = std::min(until, at + sampleSeconds);
    if (!outputFlights_.empty()) {
        const Flight &next = outputFlights_.front();
        wake = std::min(wake, next.firstArrives);
    }
    if (!inputFlights_.empty()) {
        wake = std::min(wake, inputFlights_.front().firstArrives);
    }
    if (link_.outputBaud > 0 && !outputIdle_) {
        wake = std::min(wake, outputFreeAt_);
    }
    return std::max(wake, std::min(until, at + shortestSleep));
}

// Takes from the pty what the line can have begun to carry by `at`: all
// there is without a limit, otherwise a byte for each byte time since the
// line was last free. A line with nothing to carry does not save its time.
void SlowLink::takeOutput(double at) {
    const double perByte = byteSeconds(link_.outputBaud);
    std::size_t budget = 1 << 20;
    if (perByte > 0) {
        if (outputIdle_) {
            outputFreeAt_ = std::max(outputFreeAt_, at);
        }
        budget = outputFreeAt_ > at ? 0 : static_cast<std::size_t>((at - outputFreeAt_) / perByte) + 1;
    }
    std::string bytes;
    while (bytes.size() < budget) {
        char chunk[4096];
        const ssize_t got = ::read(master_, chunk, std::min(sizeof chunk, budget - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    outputIdle_ = bytes.size() < budget;
    if (bytes.empty()) {
        return;
    }
    const double begins = perByte > 0 ? outputFreeAt_ : at;
    outputFreeAt_ = begins + perByte * static_cast<double>(bytes.size());
    if (newlinesGrow_) {
        newlinesTaken_ += std::count(bytes.begin(), bytes.end(), '\n');
    }
    output_ += bytes;
    taken_.emplace_back(at, static_cast<long long>(output_.size()) - newlinesTaken_);
    outputFlights_.push_back({begins + perByte + link_.latencyMs / 1000, perByte, std::move(bytes)});
}

std::size_t SlowLink::Flight::arrivedBy(double at) const {
    if (byteSeconds <= 0) {
        return bytes.size();
    }
    return std::min(bytes.size(), static_cast<std::size_t>((at - firstArrives) / byteSeconds) + 1);
}

// Hands the terminal the bytes that have arrived by `at`.
void SlowLink::deliverOutput(double at) {
    while (!outputFlights_.empty()) {
        Flight &flight = outputFlights_.front();
        if (flight.firstArrives > at) {
            return;
        }
        const std::size_t arrived = flight.arrivedBy(at);
        const double lastAt = flight.firstArrives + flight.byteSeconds * static_cast<double>(arrived - 1);
        arrive(std::string_view(flight.bytes).substr(0, arrived), lastAt);
        if (arrived == flight.bytes.size()) {
            outputFlights_.pop_front();
        } else {
            flight.bytes.erase(0, arrived);
            flight.firstArrives = lastAt + flight.byteSeconds;
        }
    }
}

// The terminal reads what arrived, whole characters and sequences at a
// time, and answers at once; what it shows follows (showWhatCame).
void SlowLink::arrive(std::string_view bytes, double at) {
    delivered_ += bytes.size();
    unread_ += bytes;
    const std::size_t whole = wholeLength(unread_);
    if (whole == 0) {
        return;
    }
    const std::string_view piece = std::string_view(unread_).substr(0, whole);
    sendBack(terminal_.take(piece, parser_), at, true);
    unshown_ += piece;
    unshownAt_ = at;
    unread_.erase(0, whole);
}

// Shows what has been read: what stands outside a synchronized frame at
// once, a frame when its end has come. Stops at a screen where the awaited
// condition holds, so that the caller sees that screen.
void SlowLink::showWhatCame() {
    while (!conditionHeld_ && !unshown_.empty()) {
        std::size_t length = 0;
        bool frame = false;
        if (unshown_.starts_with(frameBegin)) {
            const std::size_t end = unshown_.find(frameEnd);
            if (end == std::string::npos) {
                return; // the terminal waits for the frame's end
            }
            length = end + frameEnd.size();
            frame = true;
        } else {
            length = std::min(unshown_.find(frameBegin), unshown_.size());
        }
        shown_.feed(std::string_view(unshown_).substr(0, length));
        shownUpTo_ += length;
        unshown_.erase(0, length);
        show(unshownAt_, frame);
    }
}

void SlowLink::show(double at, bool frame) {
    std::string now = digest(shown_);
    const bool changed = now != shownDigest_;
    shownDigest_ = std::move(now);
    screens_.push_back({at, shownUpTo_, frame, changed});
    if (condition_ != nullptr && (*condition_)(shown_)) {
        conditionHeld_ = true;
    }
}

// Puts `bytes` on the line to the program: after what is already on it, a
// byte time each, and the latency.
void SlowLink::sendBack(std::string_view bytes, double at, bool answer) {
    if (bytes.empty()) {
        return;
    }
    const double perByte = byteSeconds(link_.inputBaud);
    const double begins = std::max(inputFreeAt_, at);
    inputFreeAt_ = begins + perByte * static_cast<double>(bytes.size());
    inputFlights_.push_back({begins + perByte + link_.latencyMs / 1000, perByte, std::string(bytes)});
    sent_.push_back({at, -1, std::string(bytes), answer});
    inputQueued_ += static_cast<long long>(bytes.size());
    undelivered_.emplace_back(sent_.size() - 1, inputQueued_);
}

// Gives the program the bytes that have arrived for it, as far as the pty
// takes them.
void SlowLink::deliverInput(double at) {
    while (!inputFlights_.empty()) {
        Flight &flight = inputFlights_.front();
        if (flight.firstArrives > at) {
            break;
        }
        const std::size_t arrived = flight.arrivedBy(at);
        toProgram_.append(flight.bytes, 0, arrived);
        if (arrived == flight.bytes.size()) {
            inputFlights_.pop_front();
        } else {
            flight.bytes.erase(0, arrived);
            flight.firstArrives += flight.byteSeconds * static_cast<double>(arrived);
        }
    }
    while (!toProgram_.empty()) {
        const ssize_t written = ::write(master_, toProgram_.data(), toProgram_.size());
        if (written <= 0) {
            break; // the pty's input queue is full, or the program has gone
        }
        toProgram_.erase(0, static_cast<std::size_t>(written));
        inputWritten_ += written;
    }
    const double deliveredAt = now();
    while (!undelivered_.empty() && undelivered_.front().second <= inputWritten_) {
        sent_[undelivered_.front().first].deliveredAt = deliveredAt;
        undelivered_.pop_front();
    }
}

void SlowLink::reap() {
    if (!exited_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
        exitedAt_ = now();
        for (int *fd : {&ioFile_, &schedFile_, &syscallFile_}) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// ---- the program's end ----

long long SlowLink::writtenNow() const { return fieldOf(readProc(ioFile_).c_str(), "wchar: "); }

void SlowLink::sampleProgram(double at) {
    if (exited_) {
        return;
    }
    ProgramSample sample;
    sample.at = at;
    sample.written = writtenNow();
    const std::string sched = readProc(schedFile_);
    long long run = 0;
    long long waited = 0;
    if (std::sscanf(sched.c_str(), "%lld %lld %lld", &run, &waited, &sample.wakeups) != 3) {
        sample.wakeups = -1;
    }
    // "running", or the number of the system call it is blocked in and
    // its arguments.
    const std::string call = readProc(syscallFile_);
    if (!call.empty() && call.rfind("running", 0) != 0) {
        char *end = nullptr;
        const long long number = std::strtoll(call.c_str(), &end, 10);
        std::vector<unsigned long long> arguments;
        while (end != nullptr && *end == ' ' && arguments.size() < 6) {
            arguments.push_back(std::strtoull(end + 1, &end, 16));
        }
        sample.sleeping = number >= 0;
        sample.waitingToWrite = waitsToWrite(number, arguments);
    }
    programSeen_ = programSeen_ || (sample.written >= 0 && sample.wakeups >= 0 && !call.empty());
    if (!samples_.empty()) {
        ProgramSample &last = samples_.back();
        if (last.written == sample.written && last.wakeups == sample.wakeups && last.sleeping == sample.sleeping &&
            last.waitingToWrite == sample.waitingToWrite) {
            last.lastSeen = at;
            return;
        }
    }
    sample.lastSeen = at;
    samples_.push_back(sample);
}

long long SlowLink::programOffset(std::size_t offset) const {
    offset = std::min(offset, output_.size());
    const auto newlines =
        newlinesGrow_ ? std::count(output_.begin(), output_.begin() + static_cast<long>(offset), '\n') : 0;
    return static_cast<long long>(offset) - newlines;
}

// Between the last look that saw the sample before and the first that saw
// this one.
double SlowLink::changedAt(std::size_t sample) const {
    return sample == 0 ? samples_[0].at : (samples_[sample - 1].lastSeen + samples_[sample].at) / 2;
}

double SlowLink::writtenAt(std::size_t offset) const {
    const long long wanted = programOffset(offset) + 1;
    const auto found =
        std::find_if(samples_.begin(), samples_.end(), [&](const ProgramSample &s) { return s.written >= wanted; });
    return found == samples_.end() ? -1 : changedAt(static_cast<std::size_t>(found - samples_.begin()));
}

LongestSleep SlowLink::longestSleep(double from, double to) const {
    LongestSleep longest;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const ProgramSample &sample = samples_[i];
        if (!sample.sleeping) {
            continue;
        }
        // The last sample holds until now, or until the program ended.
        const double next = i + 1 < samples_.size() ? changedAt(i + 1) : exited_ ? exitedAt_ : now();
        const double begins = std::max(from, changedAt(i));
        const double ends = std::min(to, next);
        if (ends - begins > longest.seconds) {
            longest = {ends - begins, begins, sample.waitingToWrite};
        }
    }
    return longest;
}

Stops SlowLink::stops(double from, double to, double atLeast) const {
    Stops found;
    const auto add = [&](double begins, double ends) {
        const double seconds = std::min(to, ends) - std::max(from, begins);
        if (seconds >= atLeast) {
            found.count += 1;
            found.seconds += seconds;
            found.longest = std::max(found.longest, seconds);
        }
    };
    double began = -1;
    long long writtenThen = 0;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        const ProgramSample &sample = samples_[i];
        if (began >= 0 && (sample.written > writtenThen || (sample.sleeping && !sample.waitingToWrite))) {
            add(began, changedAt(i));
            began = -1;
        }
        if (began < 0 && sample.waitingToWrite) {
            began = changedAt(i);
            writtenThen = sample.written;
        }
    }
    if (began >= 0) {
        add(began, exited_ ? exitedAt_ : now());
    }
    return found;
}

long long SlowLink::mostQueued(double from, double to) const {
    if (!programSeen_) {
        return -1;
    }
    long long most = 0;
    std::size_t t = 0;
    long long taken = 0;
    for (const ProgramSample &sample : samples_) {
        while (t < taken_.size() && taken_[t].first <= sample.at) {
            taken = taken_[t++].second;
        }
        if (sample.at >= from && sample.at <= to && sample.written >= 0) {
            most = std::max(most, sample.written - taken);
        }
    }
    return most;
}

Queued SlowLink::queued() const {
    Queued queued;
    const long long written = exited_ ? (samples_.empty() ? -1 : samples_.back().written) : writtenNow();
    const long long taken = static_cast<long long>(output_.size()) - newlinesTaken_;
    queued.kernel = written < 0 ? -1 : std::max(0LL, written - taken);
    queued.onLink = static_cast<long long>(output_.size() - delivered_);
    queued.input = inputQueued_ - inputWritten_;
    return queued;
}

termios SlowLink::modes() const {
    termios modes{};
    ::tcgetattr(slave_, &modes);
    return modes;
}

// ---- waiting ----

bool SlowLink::waitFor(const std::function<bool(const Emulator &)> &condition, double seconds) {
    conditionHeld_ = false;
    if (condition(shown_)) {
        return true;
    }
    condition_ = &condition;
    const double deadline = now() + seconds;
    while (!conditionHeld_ && now() < deadline) {
        step(deadline);
    }
    condition_ = nullptr;
    return conditionHeld_;
}

void SlowLink::run(double seconds) {
    conditionHeld_ = false;
    const double deadline = now() + seconds;
    while (now() < deadline) {
        step(deadline);
    }
}

std::optional<int> SlowLink::waitExit(double seconds) {
    conditionHeld_ = false;
    const double deadline = now() + seconds;
    while (!exited_ && now() < deadline) {
        step(deadline);
    }
    return exited_ ? std::optional<int>(status_) : std::nullopt;
}

bool SlowLink::waitDelivered(double seconds) {
    conditionHeld_ = false;
    const double deadline = now() + seconds;
    // Everything written has arrived (a frame that never ends is never shown).
    const auto done = [&] { return exited_ && outputIdle_ && outputFlights_.empty(); };
    while (!done() && now() < deadline) {
        step(deadline);
    }
    return done();
}

void SlowLink::replayScreens(const std::function<void(const ShownScreen &, const Emulator &)> &each) const {
    Emulator replay(options_.columns, options_.rows);
    replay.feed(options_.modesBefore);
    std::size_t fed = 0;
    for (const ShownScreen &screen : screens_) {
        replay.feed(std::string_view(output_).substr(fed, screen.offset - fed));
        fed = screen.offset;
        each(screen, replay);
    }
}
