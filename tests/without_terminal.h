// Running a program as a script or a package check would, with no
// terminal at all: standard input from /dev/null, no controlling terminal,
// standard output collected.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

struct Ran {
    int status = -1; // as waitpid gives it
    std::string output;
};

// Runs `argv` (no shell) with standard input from /dev/null, without a
// controlling terminal, and the environment `envp`; its standard output is
// collected.
inline Ran runWithoutTerminal(std::vector<std::string> argv,
                              std::vector<std::string> envp = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"}) {
    if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0) {
        throw std::runtime_error((argv.empty() ? std::string("no command") : argv[0]) +
                                 " is not installed (tools/install-deps installs what the tests run)");
    }
    Ran ran;
    int ends[2];
    if (::pipe(ends) != 0) {
        return ran;
    }
    std::vector<char *> args;
    for (std::string &word : argv) {
        args.push_back(word.data());
    }
    args.push_back(nullptr);
    std::vector<char *> variables;
    for (std::string &entry : envp) {
        variables.push_back(entry.data());
    }
    variables.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(ends[1], 1);
        ::close(ends[0]);
        ::close(ends[1]);
        ::execve(args[0], args.data(), variables.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        ran.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    ::waitpid(pid, &ran.status, 0);
    return ran;
}
