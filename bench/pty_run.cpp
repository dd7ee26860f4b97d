// Runs a program in a pseudo-terminal as a player would a race without
// keys: a space at the prompt, Enter on the end screen; answers the device
// attributes query as a terminal does, and says it has synchronized output.
// Prints the frames it drew (synchronized updates), the CPU time of the
// whole process from wait4(), the time from the key at the prompt to the end
// screen, and the score the end screen shows (the frames of the race, drawn
// with or without marks):
//
//   pty_run COMMAND [ARGUMENT...]
//   frames <n> user_us <n> sys_us <n> race_ms <n> score <n>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Counts `needle` in the output as it streams by, across reads.
struct Counter {
    explicit Counter(std::string what) : needle(std::move(what)) {}
    std::string needle;
    long long count = 0;
    std::string tail;
    void feed(const std::string &bytes) {
        std::string text = tail + bytes;
        for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
            ++count;
        }
        tail = text.substr(text.size() > needle.size() - 1 ? text.size() - (needle.size() - 1) : 0);
    }
};

void typeBytes(int master, std::string_view bytes) {
    if (::write(master, bytes.data(), bytes.size()) < 0) {
        std::perror("pty_run: write");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pty_run COMMAND [ARGUMENT...]\n");
        return 2;
    }
    int master = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        std::perror("pty_run: forkpty");
        return 1;
    }
    if (child == 0) {
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    Counter frames{"\x1b[?2026h"};
    Counter prompts{"Press any key"};
    Counter queries{"\x1b[c"};
    Counter endings{"GAME OVER"};
    using Clock = std::chrono::steady_clock;
    Clock::time_point keyAt{};
    Clock::time_point endAt{};
    std::string afterEnd; // the end screen's bytes, up to its score
    for (;;) {
        pollfd in{master, POLLIN, 0};
        const int ready = ::poll(&in, 1, 200);
        if (ready < 0) {
            break;
        }
        if (ready == 0) {
            // Enter again on the end screen: one typed before the game took
            // the line mode was discarded with the keys of the race.
            if (endings.count > 0) {
                typeBytes(master, "\r");
            }
            continue;
        }
        char bytes[4096];
        const ssize_t got = ::read(master, bytes, sizeof bytes);
        if (got <= 0) {
            break; // the program has ended and the terminal is gone
        }
        const std::string piece(bytes, static_cast<std::size_t>(got));
        const long long before[] = {prompts.count, queries.count, endings.count};
        for (Counter *counter : {&frames, &prompts, &queries, &endings}) {
            counter->feed(piece);
        }
        if (queries.count > before[1]) {
            // A terminal with synchronized output, so that the game marks,
            // and this counts, every frame.
            typeBytes(master, "\x1b[?2026;2$y\x1b[?62;22c");
        }
        if (prompts.count > before[0]) {
            typeBytes(master, " ");
            keyAt = keyAt == Clock::time_point{} ? Clock::now() : keyAt;
        }
        if (endings.count > before[2]) {
            typeBytes(master, "\r");
            endAt = endAt == Clock::time_point{} ? Clock::now() : endAt;
        }
        if (endings.count > 0 && afterEnd.size() < 4096) {
            afterEnd += piece;
        }
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) {
        std::perror("pty_run: wait4");
        return 1;
    }
    int score = -1;
    if (const std::size_t at = afterEnd.find("Score:"); at != std::string::npos) {
        score = std::atoi(afterEnd.c_str() + at + 6);
    }
    std::printf("frames %lld user_us %lld sys_us %lld race_ms %.1f score %d\n", frames.count,
                static_cast<long long>(usage.ru_utime.tv_sec) * 1'000'000 + usage.ru_utime.tv_usec,
                static_cast<long long>(usage.ru_stime.tv_sec) * 1'000'000 + usage.ru_stime.tv_usec,
                std::chrono::duration<double, std::milli>(endAt - keyAt).count(), score);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
