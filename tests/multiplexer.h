// A tmux server or a GNU screen session of a test's own, run in a
// pseudo-terminal that the test reads with libvterm.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "game_in_pty.h"
#include "temporary_folder.h"

enum class MultiplexerKind { tmux, screen };

// A tmux server or a GNU screen session of the test's own, on a socket in a
// folder of its own, without a status line, running `command` in its one
// window of the outer terminal's size.
class Multiplexer {
  public:
    explicit Multiplexer(MultiplexerKind kind) : kind_(kind) {
        dir_ = makeTemporaryFolder("car_update_multiplexer_").string();
        ::chmod(dir_.c_str(), 0700); // GNU screen insists
    }
    ~Multiplexer() {
        // Whatever still runs in it ends with it.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv(kind_ == MultiplexerKind::tmux ? "TMUX_TMPDIR" : "SCREENDIR", dir_.c_str(), 1);
            const int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, 0);
            ::dup2(none, 1);
            ::dup2(none, 2);
            if (kind_ == MultiplexerKind::tmux) {
                ::execl(program(), "tmux", "-L", "game", "kill-server", static_cast<char *>(nullptr));
            } else {
                ::execl(program(), "screen", "-S", "game", "-X", "quit", static_cast<char *>(nullptr));
            }
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Multiplexer(const Multiplexer &) = delete;
    Multiplexer &operator=(const Multiplexer &) = delete;

    const std::string &dir() const { return dir_; }

    // Runs a command of tmux's own against the server (`resize-window -y
    // 10`, say) and waits for it: what it printed, or nothing if it failed.
    std::optional<std::string> control(const std::vector<std::string> &arguments) const {
        int ends[2] = {-1, -1};
        if (::pipe(ends) != 0) {
            return std::nullopt;
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMUX_TMPDIR", dir_.c_str(), 1);
            const int none = ::open("/dev/null", O_RDWR);
            ::dup2(none, 0);
            ::dup2(ends[1], 1);
            ::dup2(none, 2);
            ::close(ends[0]);
            std::vector<std::string> words = {"tmux", "-L", "game"};
            words.insert(words.end(), arguments.begin(), arguments.end());
            std::vector<char *> argv;
            for (std::string &word : words) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            ::execv(program(), argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        std::string printed;
        char bytes[256];
        for (ssize_t got = 0; (got = ::read(ends[0], bytes, sizeof bytes)) > 0;) {
            printed.append(bytes, static_cast<std::size_t>(got));
        }
        ::close(ends[0]);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return std::nullopt;
        }
        return printed;
    }

    // The process named `name` (as /proc shows it) that runs in this
    // multiplexer, or -1. The server is no child of the client the test
    // started: the process is known by the multiplexer's folder in its
    // environment.
    pid_t processNamed(const std::string &name) const {
        const std::string marker = (kind_ == MultiplexerKind::tmux ? "TMUX_TMPDIR=" : "SCREENDIR=") + dir_;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream comm(entry.path() / "comm");
            std::string found;
            if (!std::getline(comm, found) || found != name) {
                continue;
            }
            std::ifstream in(entry.path() / "environ");
            for (std::string variable; std::getline(in, variable, '\0');) {
                if (variable == marker) {
                    return std::stoi(entry.path().filename().string());
                }
            }
        }
        return -1;
    }

    const char *program() const { return kind_ == MultiplexerKind::tmux ? "/usr/bin/tmux" : "/usr/bin/screen"; }

    // Makes `options` start the multiplexer with `command` in its window.
    void run(PtyOptions &options, const std::vector<std::string> &command) const {
        const std::string config = dir_ + "/config";
        // GNU screen writes a window's output on in pieces of 256 bytes by
        // default, with screens half drawn in between; a frame goes whole.
        std::ofstream(config) << (kind_ == MultiplexerKind::tmux ? "set -g status off\n"
                                                                 : "startup_message off\ndefobuflimit 16384\n");
        if (kind_ == MultiplexerKind::tmux) {
            options.environment["TMUX_TMPDIR"] = dir_;
            options.command = {program(), "-L", "game", "-f", config, "new-session"};
        } else {
            options.environment["SCREENDIR"] = dir_;
            options.command = {program(), "-c", config, "-S", "game"};
        }
        options.command.insert(options.command.end(), command.begin(), command.end());
    }

  private:
    MultiplexerKind kind_;
    std::string dir_;
};
