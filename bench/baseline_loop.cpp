// The least a frame loop on a terminal can do, to weigh the game's frame
// against: write a frame of the same size in one write(), sleep 30 ms, poll
// the keyboard once. Runs `frames` frames of `bytes` bytes each.
//
//   baseline_loop [frames, 200 by default] [bytes a frame, 110 by default]
#include <sys/select.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char **argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    const auto bytes = static_cast<std::size_t>(argc > 2 ? std::atoi(argv[2]) : 110);
    // Something like a frame: cursor moves and cells between the sync marks.
    std::string frame = "\x1b[?2026h";
    while (frame.size() + 8 < bytes) {
        frame += "\x1b[5;10H:";
    }
    frame.resize(bytes - 8, ' ');
    frame += "\x1b[?2026l";
    for (int i = 0; i < frames; ++i) {
        if (::write(STDOUT_FILENO, frame.data(), frame.size()) < 0) {
            return 1;
        }
        const timespec pause{0, 30'000'000};
        ::nanosleep(&pause, nullptr);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        timeval none{0, 0};
        if (::select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &none) > 0) {
            char input[256];
            if (::read(STDIN_FILENO, input, sizeof input) <= 0) {
                return 1;
            }
        }
    }
    return 0;
}
