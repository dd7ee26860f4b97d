// The signals and the job control around the game: what the handlers note,
// and what the game's flow does about it.
//
// The handlers of signals from outside (Ctrl-C, kill, a hang-up, Ctrl-Z, fg,
// a resize) only raise flags in the handlers' record and wake the game's
// wait; the flow acts on them at its next wait, read or write
// (actOnSignals), where no escape sequence is half written. Only a fault in
// the game itself, after which nothing can go on, gives the terminal back
// from its handler.
//
// Nothing the game does to give the terminal back may stop it: outside the
// terminal's foreground, where the terminal stops a program that sets its
// modes, the game leaves the modes to the shell that has the terminal.
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>

#include "terminal_state.h"

namespace posix_terminal {

namespace {

// Signals that end the game from outside: noted by the handler, acted on by
// the game's flow, then taken their course as they would have (their default
// action, or the action that was there before ours). That is every signal
// whose default action ends a program, but for the faults below, SIGKILL
// (which nothing can catch), SIGALRM (the game's own tick) and SIGPIPE
// (ignored: a closed pipe shows up as a failed write). Where a system has
// signals of its own that end a program, they are here too.
constexpr int endingSignals[] = {
    SIGINT, SIGTERM,   SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS,
#if defined(__linux__)
    SIGIO, // elsewhere ignored by default
    SIGPWR, SIGSTKFLT,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};
// Signals of a fault in the game itself: the terminal is given back in the
// handler, then the signal takes its course (a sanitizer's handler still
// reports).
constexpr int faultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Calls `act` with every ending signal: those above, and the real-time
// signals, whose numbers are known only when the program runs.
template <typename Act> void forEachEndingSignal(Act act) {
    for (const int signal : endingSignals) {
        act(signal);
    }
#if defined(SIGRTMIN)
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        act(signal);
    }
#endif
}

// ---- acting on what the handlers noted ----

// Stops the game by `signal`'s default action; returns once continued, or at
// once when the system discarded the stop.
void stopBy(int signal) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    struct sigaction ours = {};
    ::sigaction(signal, &byDefault, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigset_t previous;
    ::sigprocmask(SIG_UNBLOCK, &set, &previous);
    std::raise(signal);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::sigaction(signal, &ours, nullptr);
}

// Stopped, then continued: while continued in the background (bg), the game
// stops again rather than draw over the shell, until it is in the foreground
// (fg), cannot be stopped, or is told to end.
void stayStoppedInBackground() {
    while (handlers.continued && handlers.endingSignal == 0 && !inForeground() && canBeStopped()) {
        handlers.continued = 0;
        stopBy(SIGTTOU);
    }
    handlers.continued = 0;
}

// Ctrl-Z: the terminal as the player had it while the game is stopped; the
// game's terminal again when it goes on. Where it cannot be stopped, Ctrl-Z
// changes nothing.
void suspend() {
    if (!canBeStopped()) {
        return;
    }
    giveBack(nowMs() + stalledFrameLimitMs, Leaving::suspension);
    handlers.continued = 0;
    stopBy(SIGTSTP);
    // A stop that the system discarded after all: no SIGCONT came, and the
    // game takes its terminal straight back.
    stayStoppedInBackground();
    takeBack();
}

// Continued after a stop that was not the game's own Ctrl-Z (kill -STOP, or
// a plain kill -CONT): the terminal still has the game's bytes, but the shell
// may have set its own modes meanwhile.
void continueAfterOtherStop() {
    if (!inForeground()) {
        // Continued in the background: out of the shell's way until fg.
        giveBack(nowMs() + stalledFrameLimitMs, Leaving::suspension);
        handlers.continued = 1;
        stayStoppedInBackground();
        takeBack();
        return;
    }
    if (handlers.taken && handlers.haveSavedModes && handlers.inKeyMode) {
        ::tcsetattr(handlers.modesFd, TCSANOW, &handlers.keyModes);
    }
    handlers.resumed.store(1);
}

// ---- the handlers ----

void onEndingSignal(int signal) {
    const int savedErrno = errno;
    if (handlers.endingSignal == 0) {
        handlers.endingSignal = signal;
    }
    if (handlers.writing) {
        // The write may be stuck on a terminal that takes no output.
        startTicking();
    }
    wake();
    errno = savedErrno;
}

void onSuspend(int) {
    const int savedErrno = errno;
    handlers.suspendAsked = 1;
    if (handlers.writing) {
        startTicking(); // likewise
    }
    wake();
    errno = savedErrno;
}

void onContinue(int) {
    const int savedErrno = errno;
    handlers.continued = 1;
    wake();
    errno = savedErrno;
}

void onResize(int) {
    const int savedErrno = errno;
    handlers.resized.store(1);
    wake();
    errno = savedErrno;
}

// A tick only interrupts a write; the write looks at the time.
void onTick(int) {}

void onFault(int signal) {
    const int savedErrno = errno;
    giveBackForGood(Leaving::fault);
    restorePreviousAction(signal);
    // Taken as soon as this handler returns (a fault comes back at once).
    std::raise(signal);
    errno = savedErrno;
}

void onTerminate() {
    giveBackForGood(Leaving::fault);
    std::abort();
}

// Installs `handler` for `signal` unless the signal was ignored when the game
// started (nohup, a shell's background job): then it stays ignored. No
// SA_RESTART: a signal ends a wait or a stuck write at once. The action
// replaced is kept, to be put back before the signal takes its course. One
// call where the signal was not ignored; installHandlers blocks the signals
// meanwhile, so that an ignored one that comes while ours is in for a moment
// is thrown away when the ignoring goes back in.
void install(int signal, void (*handler)(int), bool evenIfIgnored = false) {
    if (signal <= 0 || signal >= NSIG) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    struct sigaction &previous = handlers.previousActions[signal];
    if (::sigaction(signal, &action, &previous) == 0 && previous.sa_handler == SIG_IGN && !evenIfIgnored) {
        ::sigaction(signal, &previous, nullptr);
    }
}

} // namespace

void installHandlers() {
    sigset_t installing;
    sigemptyset(&installing);
    forEachEndingSignal([&](int signal) { sigaddset(&installing, signal); });
    for (const int signal : {SIGTSTP, SIGCONT, SIGWINCH, SIGALRM}) {
        sigaddset(&installing, signal);
    }
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &installing, &before);
    forEachEndingSignal([](int signal) { install(signal, onEndingSignal); });
    for (const int signal : faultSignals) {
        install(signal, onFault);
    }
    install(SIGTSTP, onSuspend);
    install(SIGCONT, onContinue);
    install(SIGWINCH, onResize);
    install(SIGALRM, onTick, true);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // A closed pipe or terminal shows up as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(onTerminate);
}

void actOnSignals() {
    if (flow.holding || flow.acting) {
        return;
    }
    flow.acting = true;
    for (;;) {
        if (handlers.endingSignal != 0) {
            endBy(handlers.endingSignal);
        }
        if (handlers.suspendAsked) {
            handlers.suspendAsked = 0;
            suspend();
        } else if (handlers.continued) {
            handlers.continued = 0;
            continueAfterOtherStop();
        } else {
            break;
        }
    }
    flow.acting = false;
}

// A game started in the terminal's background (car_update &, or under
// timeout(1) in a script) waits there, stopped as terminal programs do, until
// it is brought to the foreground: from there, the terminal's answer to a
// question would go to the shell, and setting its modes would stop the game
// anyway. An ending signal meanwhile ends it, the terminal untouched. False
// where the system discards the stop: nothing can bring the game forward.
bool waitForForeground() {
    for (;;) {
        if (handlers.endingSignal != 0) {
            endBy(handlers.endingSignal);
        }
        if (inForeground()) {
            handlers.continued = 0;
            return true;
        }
        handlers.continued = 0;
        stopBy(SIGTTOU);
        if (!handlers.continued && handlers.endingSignal == 0) {
            return inForeground();
        }
    }
}

// The terminal's foreground is the game's process group (or there is no
// terminal to be in the background of, or it is not the game's controlling
// terminal). Safe inside a signal handler.
bool inForeground() {
    if (handlers.modesFd < 0) {
        return true;
    }
    const pid_t foreground = ::tcgetpgrp(handlers.modesFd);
    return foreground < 0 || foreground == ::getpgrp();
}

// The system discards a stop signal sent to a process group with no parent
// in the session to resume it: that of the session's leader, as when the
// game is a terminal's or a tmux pane's own command, runs under script(1) or
// ssh, or was started with exec. Without a controlling terminal there is no
// job control to resume it either.
bool canBeStopped() { return !flow.signalKeysAsBytes && ::getpgrp() != ::getsid(0); }

bool suspendWaiting() { return handlers.suspendAsked && !flow.holding && canBeStopped(); }

sigset_t blockTerminalStops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTTOU);
    sigaddset(&stops, SIGTTIN);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &stops, &previous);
    return previous;
}

void neverStopAgain() {
    if (!flow.stopsBlocked) {
        blockTerminalStops();
        flow.stopsBlocked = true;
    }
}

void endBy(int signal) {
    neverStopAgain();
    giveBackForGood(Leaving::signal);
    restorePreviousAction(signal);
    raiseUnblocked(signal);
    ::_exit(128 + signal); // the action before ours did not end the program
}

void restorePreviousAction(int signal) {
    if (signal > 0 && signal < NSIG) {
        ::sigaction(signal, &handlers.previousActions[signal], nullptr);
    }
}

void raiseUnblocked(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

void startTicking() {
    itimerval tick{};
    tick.it_interval.tv_usec = static_cast<suseconds_t>(tickMs * 1000);
    tick.it_value.tv_usec = static_cast<suseconds_t>(tickMs * 1000);
    ::setitimer(ITIMER_REAL, &tick, nullptr);
}

void stopTicking() {
    const itimerval none{};
    ::setitimer(ITIMER_REAL, &none, nullptr);
}

void wake() {
    if (handlers.wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(handlers.wakeWrite, &byte, 1); // a full pipe wakes too
    }
}

int signalOfKey(char c) {
    const auto key = static_cast<cc_t>(c);
    const cc_t *keys = handlers.savedModes.c_cc;
    if (key == _POSIX_VDISABLE) {
        return 0;
    }
    return key == keys[VINTR] ? SIGINT : key == keys[VQUIT] ? SIGQUIT : key == keys[VSUSP] ? SIGTSTP : 0;
}

void noteSignalKey(int signal) {
    if (signal == SIGTSTP) {
        handlers.suspendAsked = 1;
    } else if (signal != 0 && handlers.endingSignal == 0) {
        handlers.endingSignal = signal;
    }
}

} // namespace posix_terminal
