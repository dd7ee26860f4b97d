// What runs beside the game inside the virtual machine of the Linux console
// case: it reads the first virtual console's screen and sends it out on the
// first serial port, and says what state the console is in.
//
//   probe sample              reads /dev/vcsa1 every few milliseconds and
//                             sends each screen that differs from the last;
//                             forwards what the other modes say; takes
//                             commands from the host on the same port
//   probe state STATUS        says the console's state, as the shell's prompt
//                             comes with STATUS ($?)
//   probe run COMMAND...      runs COMMAND as the shell would, saying the
//                             console's state before it and the moment it
//                             has ended, before the shell touches anything
//   probe login COMMAND...    runs COMMAND on tty1 as a login would: in a
//                             session of its own whose terminal tty1 is,
//                             every signal as a program starts with it
//
// On the serial port each packet is "CUPK", its kind (S: a screen as
// /dev/vcsa1 gives it; M: a line of text; F: the font map, pairs of 16-bit
// character and font position), the length of what follows (4 bytes), the
// time (8 bytes, microseconds), all little-endian, then the payload. From the
// host come lines: "term" sends SIGTERM to the game, "font" asks for the
// font map, "full" for the screen as it is now (W), changed or not.
#include <dirent.h>
#include <fcntl.h>
#include <linux/kd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr const char *screenDevice = "/dev/vcsa1";
constexpr const char *serialDevice = "/dev/ttyS0";
constexpr const char *messages = "/run/probe.fifo";
constexpr const char *gameName = "car_update";
constexpr int sampleEveryMs = 3;

long long nowUs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void appendLittleEndian(std::string &out, unsigned long long value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

void sendPacket(int serial, char kind, const std::string &payload) {
    std::string packet = "CUPK";
    packet += kind;
    appendLittleEndian(packet, payload.size(), 4);
    appendLittleEndian(packet, static_cast<unsigned long long>(nowUs()), 8);
    packet += payload;
    writeAll(serial, packet.data(), packet.size());
}

// The modes as `stty -g` shows them.
std::string sttyOf(int fd) {
    termios modes{};
    if (::tcgetattr(fd, &modes) != 0) {
        return "none";
    }
    char text[512];
    int length = std::snprintf(text, sizeof text, "%lx:%lx:%lx:%lx", static_cast<unsigned long>(modes.c_iflag),
                               static_cast<unsigned long>(modes.c_oflag), static_cast<unsigned long>(modes.c_cflag),
                               static_cast<unsigned long>(modes.c_lflag));
    for (const cc_t c : modes.c_cc) {
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ":%x",
                                static_cast<unsigned>(c));
    }
    return text;
}

// The console's state as seen on fd: its modes, its keyboard's mode, text or
// graphics.
std::string stateOf(int fd) {
    int keyboard = -1;
    if (::ioctl(fd, KDGKBMODE, &keyboard) != 0) {
        keyboard = -1;
    }
    int display = -1;
    if (::ioctl(fd, KDGETMODE, &display) != 0) {
        display = -1;
    }
    return "stty=" + sttyOf(fd) + " keyboard=" + std::to_string(keyboard) + " display=" + std::to_string(display);
}

// Hands a line to the sampler, which sends it on.
void say(const std::string &line) {
    const int fd = ::open(messages, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "probe: cannot open %s: %s\n", messages, std::strerror(errno));
        return;
    }
    const std::string text = line + "\n";
    writeAll(fd, text.data(), text.size());
    ::close(fd);
}

// The process ids of the game.
std::vector<pid_t> gamePids() {
    std::vector<pid_t> pids;
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent *entry = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const std::string path = std::string("/proc/") + entry->d_name + "/comm";
        if (FILE *comm = std::fopen(path.c_str(), "r")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, comm) != nullptr) {
                name[std::strcspn(name, "\n")] = '\0';
                if (std::strcmp(name, gameName) == 0) {
                    pids.push_back(static_cast<pid_t>(pid));
                }
            }
            std::fclose(comm);
        }
    }
    ::closedir(proc);
    return pids;
}

// A screen as /dev/vcsa1 gives it: a header (rows, columns, cursor column,
// cursor row) and two bytes a cell, its character's font position and its
// attribute. The kernel reads it 4096 bytes at a time, each with the console
// locked, so that the header and the first rows (25 of 80 columns: the
// race's 23 among them) never show half of a write to the console.
bool readScreen(int fd, std::string &screen) {
    unsigned char header[4];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    screen.resize(sizeof header + 2 * static_cast<std::size_t>(header[0]) * header[1]);
    const ssize_t got = ::pread(fd, screen.data(), screen.size(), 0);
    if (got < 0) {
        return false;
    }
    screen.resize(static_cast<std::size_t>(got));
    return true;
}

std::string fontMap(int console) {
    std::vector<unipair> pairs(4096);
    unimapdesc asked{static_cast<unsigned short>(pairs.size()), pairs.data()};
    if (::ioctl(console, GIO_UNIMAP, &asked) != 0) {
        return "";
    }
    std::string payload;
    for (std::size_t i = 0; i < asked.entry_ct; ++i) {
        appendLittleEndian(payload, pairs[i].unicode, 2);
        appendLittleEndian(payload, pairs[i].fontpos, 2);
    }
    return payload;
}

int sample() {
    const int screen = ::open(screenDevice, O_RDONLY | O_CLOEXEC);
    const int console = ::open("/dev/tty1", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    const int serial = ::open(serialDevice, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (screen < 0 || console < 0 || serial < 0) {
        std::fprintf(stderr, "probe: cannot open the screen, the console or the serial port: %s\n",
                     std::strerror(errno));
        return 1;
    }
    termios raw{};
    ::tcgetattr(serial, &raw);
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B115200);
    ::tcsetattr(serial, TCSANOW, &raw);
    ::unlink(messages);
    if (::mkfifo(messages, 0666) != 0) {
        std::fprintf(stderr, "probe: cannot make %s: %s\n", messages, std::strerror(errno));
        return 1;
    }
    const int fifo = ::open(messages, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int keepOpen = ::open(messages, O_WRONLY | O_CLOEXEC); // no end of file when a writer goes
    (void)keepOpen;

    sendPacket(serial, 'M', "sampler up");
    std::string last;
    std::string screenBytes;
    std::string fromHost;
    std::string said;
    for (;;) {
        pollfd waits[2] = {{serial, POLLIN, 0}, {fifo, POLLIN, 0}};
        ::poll(waits, 2, sampleEveryMs);
        char buffer[512];
        if ((waits[1].revents & POLLIN) != 0) {
            const ssize_t got = ::read(fifo, buffer, sizeof buffer);
            if (got > 0) {
                said.append(buffer, static_cast<std::size_t>(got));
            }
            for (std::size_t end; (end = said.find('\n')) != std::string::npos; said.erase(0, end + 1)) {
                // What the console showed when it was said comes first.
                if (readScreen(screen, screenBytes) && screenBytes != last) {
                    sendPacket(serial, 'S', screenBytes);
                    last = screenBytes;
                }
                sendPacket(serial, 'M', said.substr(0, end));
            }
        }
        if ((waits[0].revents & POLLIN) != 0) {
            const ssize_t got = ::read(serial, buffer, sizeof buffer);
            if (got > 0) {
                fromHost.append(buffer, static_cast<std::size_t>(got));
            }
            for (std::size_t end; (end = fromHost.find('\n')) != std::string::npos; fromHost.erase(0, end + 1)) {
                const std::string command = fromHost.substr(0, end);
                if (command == "term") {
                    const std::vector<pid_t> pids = gamePids();
                    for (const pid_t pid : pids) {
                        ::kill(pid, SIGTERM);
                    }
                    sendPacket(serial, 'M', "sent SIGTERM to " + std::to_string(pids.size()));
                } else if (command == "font") {
                    sendPacket(serial, 'F', fontMap(console));
                } else if (command == "full") {
                    if (readScreen(screen, screenBytes)) {
                        sendPacket(serial, 'W', screenBytes);
                    }
                } else {
                    sendPacket(serial, 'M', "unknown command " + command);
                }
            }
        }
        if (readScreen(screen, screenBytes) && screenBytes != last) {
            sendPacket(serial, 'S', screenBytes);
            last = screenBytes;
        }
    }
}

void quietly(int) {}

int run(char **command) {
    say("before " + stateOf(STDIN_FILENO));
    const pid_t game = ::fork();
    if (game == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "probe: cannot run %s: %s\n", command[0], std::strerror(errno));
        ::_exit(127);
    }
    // The game's keys and signals are the game's: this waits them out. It
    // stops when the game has stopped (Ctrl-Z), not before: the shell waits
    // for this, and would take the console back while the game still gives
    // it back. Both go on with fg.
    struct sigaction ignore = {};
    ignore.sa_handler = quietly;
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGTSTP}) {
        ::sigaction(signal, &ignore, nullptr);
    }
    int status = 0;
    for (;;) {
        if (::waitpid(game, &status, WUNTRACED) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (!WIFSTOPPED(status)) {
            break;
        }
        ::signal(SIGTSTP, SIG_DFL);
        ::raise(SIGTSTP);
        ::sigaction(SIGTSTP, &ignore, nullptr);
    }
    std::string how = WIFSIGNALED(status) ? "signal=" + std::to_string(WTERMSIG(status))
                                          : "exit=" + std::to_string(WEXITSTATUS(status));
    say("after " + how + " " + stateOf(STDIN_FILENO));
    // Ended as the game ended, so that the shell sees what it would have.
    if (WIFSIGNALED(status)) {
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}

// A login on tty1: init's shell started this in its background, with
// Ctrl-C and Ctrl-\ ignored, which the login shell's commands would inherit.
int login(char **command) {
    for (int signal = 1; signal < NSIG; ++signal) {
        ::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::setsid() < 0) {
        std::fprintf(stderr, "probe: setsid: %s\n", std::strerror(errno));
        return 1;
    }
    const int console = ::open("/dev/tty1", O_RDWR);
    if (console < 0 || ::ioctl(console, TIOCSCTTY, 1) != 0) {
        std::fprintf(stderr, "probe: cannot make tty1 the terminal: %s\n", std::strerror(errno));
        return 1;
    }
    for (int fd = 0; fd < 3; ++fd) {
        ::dup2(console, fd);
    }
    if (console > 2) {
        ::close(console);
    }
    ::execvp(command[0], command);
    std::fprintf(stderr, "probe: cannot run %s: %s\n", command[0], std::strerror(errno));
    return 127;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "sample") == 0) {
        return sample();
    }
    if (argc >= 3 && std::strcmp(argv[1], "state") == 0) {
        say(std::string("prompt status=") + argv[2] + " " + stateOf(STDIN_FILENO));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        return run(argv + 2);
    }
    if (argc >= 3 && std::strcmp(argv[1], "login") == 0) {
        return login(argv + 2);
    }
    std::fprintf(stderr, "usage: probe sample | probe state STATUS | probe run COMMAND... | probe login COMMAND...\n");
    return 2;
}
