// The real game binary in a pseudo-terminal, its output read by a real
// terminal emulator, as a player would see it.
#pragma once

#include <termios.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "vterm_screen.h"

struct PtyOptions {
    int columns = 80;
    int rows = 24;
    std::map<std::string, std::string> environment = {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}};
    // What runs in the terminal: the game, unless a test says otherwise.
    std::vector<std::string> command = {CAR_UPDATE_BINARY};
    // The pseudo-terminal multiplexer the terminal is made from: this
    // machine's, or another system's (ROOT/dev/ptmx), so that a program run
    // chrooted there finds its terminal in that system's /dev/pts.
    std::string ptmx = "/dev/ptmx";
    // Where the program's standard output goes: the terminal, or a pipe whose
    // other end the test holds (see closeOutputPipe).
    bool outputToPipe = false;
    // Whether the terminal has the keyboard protocol with key release
    // reports: it then answers the keyboard flags query and keeps a stack of
    // pushed flags. Either way it answers device attributes, as every
    // terminal does.
    bool keyboardProtocol = false;
    // Whether the terminal says it has synchronized output when asked. The
    // harness counts a frame by its marks, so most tests want it.
    bool syncOutput = true;
    // A terminal on a slow link: every answer it sends (device attributes,
    // keyboard flags, any other) leaves this long after the question came.
    int answerDelayMs = 0;
    // ... and arrives in two pieces, its first byte (the ESC) and, this long
    // after, the rest.
    int answerSplitGapMs = 0;
    // ... and in 8-bit form: CSI as the one byte 0x9b instead of ESC [.
    bool eightBitAnswers = false;
    // What the terminal answers to device attributes, instead of the
    // emulator's short answer: a long list of features, or an answer that
    // never ends.
    std::optional<std::string> attributesAnswer;
    // Whether it answers a mode query (DECRQM), as most do and st does not.
    bool modeReports = true;
    // What the player had set on the terminal before the program started, as
    // the bytes that set it: "\x1b[?7l", no autowrap.
    std::string modesBefore;
    // The player lets go of Ctrl-C, Ctrl-Z and Ctrl-\ at once: where the
    // program has pushed keyboard flags with event types, the terminal
    // reports the release before it reads the program's pop of those flags
    // (kitty, with the key up within a millisecond).
    bool quickSignalKeyReleases = false;
};

// The terminal's side of what a program says to it, as `options` describe
// the terminal: it keeps the keyboard flags the program pushes, focus
// reports and line wrapping as the program sets them, and works out what the
// terminal answers. The timing of the answers (answerDelayMs and the rest)
// is the caller's.
class AnsweringTerminal {
  public:
    explicit AnsweringTerminal(const PtyOptions &options) : options_(options) {}

    // Feeds `piece` of the program's output to `emulator` and returns what
    // the terminal answers to it, in the order of the questions.
    std::string take(std::string_view piece, Emulator &emulator);
    // Notes keys the player types: with quickSignalKeyReleases, the release
    // of a signal key is owed until the terminal reads the pop of the flags.
    void typed(std::string_view bytes);

    const std::vector<int> &keyboardFlags() const { return flags_; }
    bool focusReports() const { return focusReports_; }
    bool autowrap() const { return autowrap_; }

  private:
    PtyOptions options_;
    std::vector<int> flags_;
    std::string releasesOwed_; // see quickSignalKeyReleases
    bool focusReports_ = false;
    bool autowrap_ = true;
};

// Starts `options.command` (with `options.environment`) as the leader of a
// session whose controlling terminal is `slave`, with its standard output
// on `output` (the terminal where -1); the child closes `master`, `slave`,
// `output` and `alsoClose` before it starts. Returns its pid.
pid_t startOnTerminal(const PtyOptions &options, int master, int slave, int output = -1, int alsoClose = -1);

class GameInPty {
  public:
    explicit GameInPty(PtyOptions options = {});
    ~GameInPty();
    GameInPty(const GameInPty &) = delete;
    GameInPty &operator=(const GameInPty &) = delete;

    // Types `bytes` on the terminal's keyboard.
    void type(std::string_view bytes);
    // Sends a signal to the game.
    void signal(int number);
    // The window changes size: the terminal tells the program (SIGWINCH).
    void resize(int columns, int rows);
    // The terminal goes away, as when its window is closed.
    void hangUp();
    // The reader of the program's output pipe goes away.
    void closeOutputPipe();
    // The terminal stops taking output (flow control, a stalled link): the
    // program's writes fill the pty's buffer and then wait. `false` takes
    // output again.
    void stallOutput(bool stalled);
    // Output stopped, or started again, by flow control on the terminal
    // (tcflow): a stopped terminal takes no byte at all.
    void flowOutput(bool flowing);
    // The bytes typed that the program has not read yet.
    int unreadInput() const;

    // Reads the game's output until `condition` holds for the screen, checked
    // after every whole frame and every piece of output between frames.
    // False if it does not hold within `seconds`.
    bool waitFor(const std::function<bool(const Emulator &)> &condition, double seconds = 30);

    // Waits for the game to end; its wait status, or nothing if it has not
    // ended within `seconds`. Output up to its end is read.
    std::optional<int> waitExit(double seconds = 30);

    // The terminal's modes now, and as they were before the program started
    // (read here, it may already have set its own).
    termios modes() const;
    const termios &modesAtStart() const { return modesAtStart_; }

    const Emulator &screen() const { return emulator_; }
    Emulator &screen() { return emulator_; }
    // The whole output so far, and the number of whole frames in it.
    const std::string &output() const { return output_; }
    int frames() const { return frames_; }
    // The keyboard flags the program pushed and has not popped, and whether
    // it has focus reports on.
    const std::vector<int> &keyboardFlags() const { return terminal_.keyboardFlags(); }
    bool focusReports() const { return terminal_.focusReports(); }
    // Whether long lines wrap (DECAWM), as the program last set it.
    bool autowrap() const { return terminal_.autowrap(); }
    // Answers the terminal owes and has not sent yet (see answerDelayMs).
    bool answersAwaited() const { return !scheduled_.empty(); }
    // The process that runs in the terminal.
    pid_t pid() const { return pid_; }

  private:
    bool step(double seconds); // reads or feeds one piece; false on timeout
    void writeInput(std::string_view bytes);
    void answer(std::string_view piece);
    void send(const std::string &answers); // now, or as the options say
    void sendDueAnswers();
    int msUntilNextAnswer() const; // -1: none owed
    Emulator emulator_;
    int master_ = -1;
    termios modesAtStart_{};
    int outputPipe_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string pending_; // read, not yet fed
    std::string output_;
    int frames_ = 0;
    const PtyOptions options_; // how this terminal answers, among the rest
    AnsweringTerminal terminal_;
    bool stalled_ = false;
    struct Scheduled {
        std::chrono::steady_clock::time_point at;
        std::string bytes;
    };
    std::deque<Scheduled> scheduled_; // in the order they leave
};

// Whether `row` of the screen reads `text` (trailing blanks ignored).
bool rowIs(const Emulator &screen, int row, const std::string &text);
