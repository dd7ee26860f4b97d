// A program in a pseudo-terminal of its own, whose terminal (the tests'
// libvterm emulator) is at the far end of a slow link: a serial line of a
// given rate in each direction, a fixed latency each way, or both. The pty
// is read only as fast as the link carries, so that the kernel's buffer is
// the queue, as on a serial console or a congested ssh session. Keys typed
// and the terminal's answers go back over the same kind of link.
//
// The terminal shows a screen only where a synchronized frame is complete,
// as a terminal with synchronized output does, and answers what the
// PtyOptions say (device attributes, the synchronized output mode known).
// What the program does meanwhile is read from /proc: the bytes it has
// written, whether it sleeps, and whether it waits to write.
#pragma once

#include <termios.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "game_in_pty.h"
#include "vterm_screen.h"

struct LinkOptions {
    // The program's output to the terminal, as a serial line of this rate:
    // baud / 10 bytes a second (a start bit, eight data bits, a stop bit),
    // each byte taking its time. 0: no limit.
    int outputBaud = 0;
    // The keys and the terminal's answers to the program, likewise.
    int inputBaud = 0;
    // What every byte takes besides, one way, in each direction.
    double latencyMs = 0;

    // A serial line of `baud` both ways.
    static LinkOptions serial(int baud) { return {baud, baud, 0}; }
    // "unlimited", "2400 baud", "100 ms each way", "9600 baud, 50 ms each way".
    std::string name() const;
};

// A screen the terminal showed: at the end of a synchronized frame, or after
// output outside a frame.
struct ShownScreen {
    double at = 0;          // seconds since the link started: when its last byte arrived
    std::size_t offset = 0; // into SlowLink::output(): the screen is what the bytes before it draw
    bool frame = false;     // the end of a synchronized frame
    bool changed = false;   // it differs from the screen shown before it
};

// Bytes sent to the program over the link: keys the player typed, or what
// the terminal answered.
struct Sent {
    double at = 0;           // when they left the player, or the terminal
    double deliveredAt = -1; // when the last of them reached the program; -1 while on the way
    std::string bytes;
    bool answer = false;
};

// What /proc shows of the program; a sample is kept where something
// changed since the one before, and holds until it is seen to change.
struct ProgramSample {
    double at = 0;               // first seen so
    double lastSeen = 0;         // last seen so
    long long written = -1;      // bytes it has written so far (-1: unknown)
    long long wakeups = -1;      // times it has been scheduled in so far
    bool sleeping = false;       // blocked in a system call
    bool waitingToWrite = false; // ... a write, or a select or poll for writing
};

// The longest the program slept in one system call, and whether that was a
// wait for the terminal to take output.
struct LongestSleep {
    double seconds = 0;
    double from = 0;
    bool toWrite = false;
};

// Its stops: stretches in which it waited to write and wrote nothing.
struct Stops {
    int count = 0;
    double seconds = 0; // all of them
    double longest = 0;
};

// On its way from the program to the terminal and back, in bytes.
struct Queued {
    long long kernel = 0; // written by the program, not yet taken from the pty (-1: unknown)
    long long onLink = 0; // taken from the pty, not yet at the terminal
    long long input = 0;  // typed or answered, not yet at the program
};

class SlowLink {
  public:
    // Starts `terminal.command` in an 80 x 24 pty (or the options' size) at
    // the program's end of the link. The options of a terminal that answers
    // late or in pieces, and of output to a pipe or another system's pty,
    // are GameInPty's alone: here the link makes answers late.
    explicit SlowLink(LinkOptions link, PtyOptions terminal = {});
    ~SlowLink();
    SlowLink(const SlowLink &) = delete;
    SlowLink &operator=(const SlowLink &) = delete;

    // The player types `bytes`: they leave now, over the link. Returns the
    // index of their record in sent().
    std::size_t type(std::string_view bytes);
    // Sends a signal to the program, at once (not over the link).
    void signal(int number);

    // Relays until `condition` holds for a screen the terminal shows,
    // checked at each one; false if it does not within `seconds`.
    bool waitFor(const std::function<bool(const Emulator &)> &condition, double seconds = 30);
    // Relays for `seconds`.
    void run(double seconds);
    // Relays until the program has ended; its wait status, or nothing.
    std::optional<int> waitExit(double seconds = 30);
    // Relays until the program has ended and everything it wrote has
    // reached the terminal; false if that takes more than `seconds`.
    bool waitDelivered(double seconds = 30);

    // Seconds since the link started.
    double now() const;
    // What is on its way now, in each place.
    Queued queued() const;
    // The most that stood written and not yet taken from the pty at any
    // moment between `from` and `to` (-1: unknown).
    long long mostQueued(double from, double to) const;

    // The terminal's screen: always the last screen shown (a frame on its
    // way is not).
    const Emulator &screen() const { return shown_; }
    Emulator &screen() { return shown_; }
    // The terminal's modes now, and before the program started.
    termios modes() const;
    const termios &modesAtStart() const { return modesAtStart_; }
    const std::vector<int> &keyboardFlags() const { return terminal_.keyboardFlags(); }
    bool focusReports() const { return terminal_.focusReports(); }
    bool autowrap() const { return terminal_.autowrap(); }
    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }

    // Everything taken from the pty so far, and how much of it has reached
    // the terminal.
    const std::string &output() const { return output_; }
    std::size_t delivered() const { return delivered_; }
    const std::vector<ShownScreen> &screens() const { return screens_; }
    const std::vector<Sent> &sent() const { return sent_; }
    const std::vector<ProgramSample> &samples() const { return samples_; }
    // Whether /proc told what the program wrote and did (if not, the
    // figures below are unknown).
    bool programSeen() const { return programSeen_; }

    // When the program's write of byte `offset` of output() returned, as
    // the samples tell (within half a millisecond while the relay keeps
    // its pace); -1 if not known.
    double writtenAt(std::size_t offset) const;
    // The longest sleep of the program between `from` and `to`.
    LongestSleep longestSleep(double from, double to) const;
    // Its stops between `from` and `to` of at least `atLeast` seconds.
    Stops stops(double from, double to, double atLeast) const;

    // Replays output() into a fresh emulator of the terminal's size and
    // calls `each` with every screen shown, in order: to judge the screens
    // after the run, without slowing the relay.
    void replayScreens(const std::function<void(const ShownScreen &, const Emulator &)> &each) const;

  private:
    struct Flight {              // bytes on the line, in one direction
        double firstArrives = 0; // when the first of them arrives
        double byteSeconds = 0;  // and each next one after it
        std::string bytes;
        // How many of them have arrived by `at`, once the first has.
        std::size_t arrivedBy(double at) const;
    };
    void step(double until);
    void sampleProgram(double now);
    void takeOutput(double now);
    void deliverOutput(double now);
    void arrive(std::string_view bytes, double at);
    void showWhatCame();
    void show(double at, bool frame);
    void sendBack(std::string_view bytes, double at, bool answer);
    void deliverInput(double now);
    void reap();
    double nextWake(double now, double until) const;
    long long programOffset(std::size_t offset) const; // of output(), in the bytes the program wrote
    long long writtenNow() const;
    double changedAt(std::size_t sample) const; // when samples_[sample] came to be, as near as the samples tell

    LinkOptions link_;
    PtyOptions options_;
    AnsweringTerminal terminal_;
    Emulator parser_; // reads every byte as it comes, and answers
    Emulator shown_;  // shows what a terminal with synchronized output shows
    int master_ = -1;
    int slave_ = -1;
    termios modesAtStart_{};
    pid_t pid_ = -1;
    bool exited_ = false;
    double exitedAt_ = 0; // when the relay saw it
    int status_ = 0;
    long long startNs_ = 0;
    bool newlinesGrow_ = false; // the pty turns "\n" into "\r\n"
    long long newlinesTaken_ = 0;

    // The program's end.
    int ioFile_ = -1; // /proc/PID/io, schedstat, syscall
    int schedFile_ = -1;
    int syscallFile_ = -1;
    bool programSeen_ = false;
    std::vector<ProgramSample> samples_;

    // Output: the pty, the line, the terminal.
    std::string output_;
    std::vector<std::pair<double, long long>> taken_; // when the program's bytes taken from the pty came to this
    double outputFreeAt_ = 0;                         // when the line can begin its next byte
    bool outputIdle_ = true;                          // the pty had nothing more for it
    std::deque<Flight> outputFlights_;
    std::size_t delivered_ = 0;
    std::string unread_;        // at the terminal, not yet a whole character or sequence
    std::string unshown_;       // read, not yet shown: a frame that has not ended, or held by a condition
    double unshownAt_ = 0;      // when the last of it arrived
    std::size_t shownUpTo_ = 0; // output_ before unshown_
    std::string shownDigest_;
    std::vector<ShownScreen> screens_;
    const std::function<bool(const Emulator &)> *condition_ = nullptr;
    bool conditionHeld_ = false;

    // Input: the line to the program.
    double inputFreeAt_ = 0;
    std::deque<Flight> inputFlights_;
    std::string toProgram_;                                     // arrived, not yet taken by the pty
    long long inputQueued_ = 0;                                 // bytes ever sent
    long long inputWritten_ = 0;                                // ... and taken by the pty
    std::deque<std::pair<std::size_t, long long>> undelivered_; // sent_ index, where it ends among all bytes sent
    std::vector<Sent> sent_;
};
