// Runs inside a terminal multiplexer for the tests: shows the frames of
// FrameSequence on its terminal, the next one each time a byte comes in, and
// ends after the last. Its arguments are the size the terminal must have.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ioctl.h>

#include "frame_sequence.h"

namespace {

bool writeAll(const std::string &bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t now = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (now <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(now);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    const int columns = argc > 2 ? std::atoi(argv[1]) : 80;
    const int rows = argc > 2 ? std::atoi(argv[2]) : 24;
    // A multiplexer may size its pane only just after starting the program.
    winsize size{};
    for (int tries = 0; tries < 100; ++tries) {
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col == columns && size.ws_row == rows) {
            break;
        }
        ::usleep(20'000);
    }
    if (size.ws_col != columns || size.ws_row != rows) {
        std::printf("presented_frames: the terminal is %dx%d, not %dx%d\n", size.ws_col, size.ws_row, columns, rows);
        std::fflush(stdout);
        ::sleep(5);
        return 1;
    }
    termios saved{};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    writeAll("ready");
    FrameSequence frames(columns, rows);
    std::string bytes;
    char key = 0;
    while (::read(STDIN_FILENO, &key, 1) == 1 && frames.next(bytes) && writeAll(bytes)) {
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return 0;
}
