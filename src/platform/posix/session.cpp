// The console and the platform of the game on a POSIX terminal: the game
// draws into a screen buffer, and every wait first presents it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../../console.h"
#include "../../platform.h"
#include "keys.h"
#include "questions.h"
#include "screen.h"
#include "terminal.h"

namespace {

// ---- the layer's state ----

Screen screen;
GlyphSet glyphSet = GlyphSet::ascii;
KeyState keys;
std::vector<InputEvent> events;
std::string frame;       // kept between frames so that its memory is reused
std::string exitBytes;   // what the terminal gets on a way out, likewise kept
std::string exitPlace;   // ... then, in the foreground, where the cursor goes
std::string resumeBytes; // ... and on resuming
int neededColumns = 0;
int neededRows = 0;
bool sizeKnown = false;

enum class Phase { prompt, race, endScreen };
Phase phase = Phase::prompt;
bool keyboardProtocol = false; // the terminal can report key releases
bool syncOutput = false;       // the terminal shows a frame at once when asked to
bool flagsPushed = false;      // our keyboard flags are on the terminal's stack
bool focusReports = false;
// The player's modes, as the terminal answered when asked at start (or as a
// terminal has them by default, where it did not answer).
bool wrapBefore = true;
bool focusBefore = false;
bool keyWaiting = false;     // a key came in while the terminal was being asked
long long inputTakenMs = -1; // when the input was last read up to the moment

constexpr std::string_view syncBegin = "\x1b[?2026h"; // show the frame at once where supported
constexpr std::string_view syncEnd = "\x1b[?2026l";
constexpr std::string_view colorsBack = "\x1b[m";
constexpr std::string_view wrapOff = "\x1b[?7l"; // a narrow terminal clips instead of wrapping
constexpr std::string_view wrapOn = "\x1b[?7h";
// The whole screen scrolls again, the cursor kept where it is (setting the
// scrolling region homes it).
constexpr std::string_view regionOff = "\x1b"
                                       "7\x1b[r\x1b"
                                       "8";
// Report event types (presses, repeats, releases), and nothing more: with
// "disambiguate" on too, Ctrl-C, Ctrl-\ and Ctrl-Z would come as keys
// instead of signals, and the player could not stop the race.
constexpr std::string_view pushFlags = "\x1b[>2u";
constexpr std::string_view popFlags = "\x1b[<u";
constexpr std::string_view focusOn = "\x1b[?1004h";
constexpr std::string_view focusOff = "\x1b[?1004l";

// Input read in one poll beyond this is a flood (a paste, a stuck key
// repeater, garbage): it is thrown away, so that a frame never waits for it.
constexpr std::size_t inputBudget = 4096;

// ---- what the terminal gets on the way out and back ----

// The lowest row of the view that shows anything, or -1.
int lastShownRow() {
    for (int y = screen.viewHeight - 1; y >= 0; --y) {
        for (int x = 0; x < screen.viewWidth; ++x) {
            if (screen.front[static_cast<std::size_t>(y * Screen::width + x)] != Cell{}) {
                return y;
            }
        }
    }
    return -1;
}

bool regionUsed = false; // the presenter has set a scrolling region at some point

// On a way out, or a suspension: colours back (to the terminal's defaults),
// the whole screen scrolling, line wrapping, the keyboard and focus reports
// as they were; and, in the middle of the game, the cursor on a fresh line
// under what the game drew. On resuming: the game's modes again (the
// presenter sets its scrolling region again when it needs one).
void updateTerminalBytes() {
    std::string &out = exitBytes;
    std::string &place = exitPlace;
    std::string &back = resumeBytes;
    // A frame cut short by a stalled terminal may have left it in a
    // synchronized update, in which it shows nothing.
    out.assign(syncOutput ? syncEnd : "");
    out += colorsBack;
    place.clear();
    back.clear();
    // Once a region has been set, every way out resets it: a frame cut short
    // on a stalled terminal may have left one the presenter thinks is gone.
    regionUsed = regionUsed || screenRegionSet(screen);
    if (regionUsed) {
        out += regionOff;
    }
    if (phase == Phase::race) {
        out += wrapBefore ? wrapOn : "";
        back += wrapOff;
    }
    if (flagsPushed) {
        out += popFlags;
        back += pushFlags;
    }
    if (focusReports) {
        out += focusBefore ? "" : focusOff;
        back += focusOn;
    }
    if (phase == Phase::race) {
        if (const int row = lastShownRow(); row >= 0) {
            place += "\x1b[";
            place += std::to_string(row + 1);
            place += 'H';
        }
        place += "\r\n";
    } else {
        place += "\r\n"; // under the prompt, or under the score
    }
    // With the keyboard flags pushed, the terminal reports the release of
    // the key that ends or suspends the game (Ctrl-C, Ctrl-Z) until it reads
    // the pop: the release is read away.
    terminalSetExitBytes(out, place, flagsPushed);
    terminalSetResumeBytes(back);
}

// The newest frame of the race was held back, the link having yet to carry
// the ones before it, at the pace of this race (see presentRaceFrame).
bool frameHeldBack = false;
int racePeriodMs = 0;

void present(bool raceFrame = false);

// ---- input ----

// A mode report's setting: 1 set, 2 reset, 3 and 4 the same for good, 0 a
// mode the terminal does not know.
bool modeSet(const InputEvent &report) { return report.detail == 1 || report.detail == 3; }
bool modeReset(const InputEvent &report) { return report.detail == 2 || report.detail == 4; }

// Takes decoded events into the key state. Answers are taken whenever they
// come, also late, over a slow link.
void takeEvents(long long nowMs) {
    bool modesAnswered = false;
    for (const InputEvent &event : events) {
        keyStateApply(keys, event, nowMs);
        keyWaiting = keyWaiting || event.kind == InputKind::arrow || event.kind == InputKind::otherKey;
        if (event.kind != InputKind::modeReport) {
            continue;
        }
        if (event.value == syncOutputMode) {
            syncOutput = event.detail == 1 || event.detail == 2;
        } else if (event.value == wrapMode) {
            wrapBefore = !modeReset(event);
            modesAnswered = true;
        } else if (event.value == focusMode) {
            focusBefore = modeSet(event);
            modesAnswered = true;
        }
    }
    events.clear();
    if (modesAnswered) {
        updateTerminalBytes();
    }
}

// Reads the input that arrives within `timeoutMs` (0: only what is there)
// into the key state.
void takeInput(int timeoutMs) {
    const long long deadline = terminalNowMs() + timeoutMs;
    std::size_t taken = 0;
    char bytes[256];
    for (;;) {
        const long long left = deadline - terminalNowMs();
        std::size_t size = 0;
        const ReadResult result =
            terminalRead(bytes, sizeof bytes, size, events, left > 0 ? static_cast<int>(left) : 0);
        if (result == ReadResult::data) {
            taken += size;
            if (taken > inputBudget) {
                // No more reading in this wait: a flood may come faster than
                // it can be read.
                terminalDiscardInput();
                events.clear();
                terminalPause(static_cast<int>(std::max(0LL, deadline - terminalNowMs())));
                return;
            }
            takeEvents(terminalNowMs());
            if (frameHeldBack && terminalMaySendFrame(racePeriodMs)) {
                // An answer says the terminal has read what was sent: the
                // frame held back goes now, not a frame later.
                frameHeldBack = false;
                present(true);
            }
            continue; // more may be there at once
        }
        if (result == ReadResult::closed) {
            terminalInputIdle(events);
            takeEvents(terminalNowMs());
        }
        // Otherwise a started sequence waits for the rest of its bytes, which
        // a slow link may bring a frame or two later: an ESC alone would be
        // the Esc key, of no use in the race, and the arrow after it lost. (A
        // sequence that never ends holds nothing up: the next arrow's ESC
        // starts afresh, and other keys do nothing in the race.)
        if (const long long now = terminalNowMs(); deadline - now <= 0) {
            inputTakenMs = now;
            return;
        }
    }
}

struct Answers {
    int keyboardFlags = -1; // the flags the terminal has, or -1: it did not answer that question
};

// Sends `before`, then asks the terminal for its keyboard flags (and, with
// `withModes`, for the modes the game changes), with device attributes
// behind: every terminal answers the latter, so its answer ends the wait.
// Ctrl-C or Ctrl-Z meanwhile waits for the answers, so that the game reads
// them; an answer that comes later is read when it comes, and never left for
// the shell (see terminalAsk).
Answers askTerminal(std::string_view before, bool withModes) {
    terminalHoldSignals(true);
    terminalAsk(std::string(before) + startQuestions(withModes));
    const long long deadline = terminalNowMs() + startAnswersWaitMs;
    Answers answers;
    char bytes[256];
    for (long long left = startAnswersWaitMs; left > 0 && terminalAnswersOwed() > 0;
         left = deadline - terminalNowMs()) {
        std::size_t size = 0;
        if (terminalRead(bytes, sizeof bytes, size, events, static_cast<int>(left)) != ReadResult::data) {
            continue;
        }
        for (const InputEvent &event : events) {
            if (event.kind == InputKind::keyboardFlags) {
                // The last: answers to earlier questions, late, come first.
                answers.keyboardFlags = event.value;
            }
        }
        takeEvents(terminalNowMs()); // keys pressed meanwhile stay keys
    }
    terminalHoldSignals(false);
    return answers;
}

// ---- output ----

// Takes in what the signal handlers noted since the last frame: a change of
// size, or a resumption, after which what the terminal shows is unknown, and
// after a resumption the keys too.
void takeTerminalChanges() {
    const bool resumed = terminalResumed();
    const bool resized = terminalResized();
    if (resized || resumed || !sizeKnown) {
        int columns = Screen::width;
        int rows = Screen::height;
        terminalSize(columns, rows);
        screenSetView(screen, columns, rows);
        sizeKnown = true;
    }
    // After any change of size, even one that leaves the game's view as it
    // was (a terminal larger than the view before and after, or made smaller
    // and back between two frames), the terminal may have moved or cut what
    // it shows: multiplexers bring back history lines when they grow, and
    // many terminals reflow their lines. Only it knows; the next frame
    // repaints in full.
    if (resized || resumed) {
        screenForgetTerminal(screen);
    }
    if (resumed) {
        keyStateReleaseAll(keys); // keys held when the game stopped were let go
        terminalForgetSequence();
    }
}

// Sends what the game drew since the last present, in one write; a frame of
// the race may end with a question (see presentRaceFrame).
void present(bool raceFrame) {
    frameHeldBack = false; // whatever was held back goes now
    takeTerminalChanges();
    frame.assign(syncOutput ? syncBegin : std::string_view());
    const std::size_t empty = frame.size();
    screenPresent(screen, glyphSet, frame);
    if (frame.size() == empty) {
        return;
    }
    if (syncOutput) {
        frame += syncEnd;
    }
    // Before the write: a signal acted on once it is written finds the
    // terminal as the frame leaves it.
    updateTerminalBytes();
    if (raceFrame && terminalFrameAsks(racePeriodMs)) {
        // Its answer tells when the terminal has read the frame: the pace
        // of the link (see presentRaceFrame).
        frame += attributesQuestion;
        terminalAsk(frame);
    } else {
        terminalWrite(frame);
    }
}

// Sends a frame of the race whose frames come every `periodMs`, unless the
// link between the game and the terminal has yet to carry the last ones: a
// slow link then gets the newest frame it can carry, holding all that the
// frames held back changed, rather than every frame late.
void presentRaceFrame(int periodMs) {
    racePeriodMs = periodMs;
    frameHeldBack = !terminalMaySendFrame(periodMs);
    if (!frameHeldBack) {
        present(true);
    }
}

bool tooSmall(int &columns, int &rows) {
    return terminalSize(columns, rows) && (columns < neededColumns || rows < neededRows);
}

// A terminal too small for the race gets one line saying so, and the game
// waits until it is large enough (Ctrl-C still ends it).
void waitForRoom() {
    int columns = 0;
    int rows = 0;
    if (!tooSmall(columns, rows)) {
        return;
    }
    terminalKeyMode();
    std::string shown;
    char bytes[256];
    while (tooSmall(columns, rows)) {
        // At the top of a blank screen, where a line that wraps in a narrow
        // terminal is still rewritten whole.
        const std::string line = "\x1b[H\x1b[JThe race needs " + std::to_string(neededColumns) + "x" +
                                 std::to_string(neededRows) + "; this terminal is " + std::to_string(columns) + "x" +
                                 std::to_string(rows) + ".";
        if (line != shown) {
            terminalWrite(line);
            shown = line;
        }
        // Keys are of no use here; a resize wakes the wait, and so, in case
        // the keyboard is gone, does a second going by.
        std::size_t size = 0;
        terminalRead(bytes, sizeof bytes, size, events, 1000);
        events.clear();
        terminalResized();
        if (terminalResumed()) {
            shown.clear(); // back from Ctrl-Z: the shell has written over it
        }
    }
    terminalWrite("\x1b[H\x1b[J");
}

// Shows the prompt and waits for a key: any key, but not a terminal's late
// answer to a question.
void promptForKey() {
    constexpr std::string_view prompt = "Press any key to start the race . . .";
    terminalResumed(); // back from a Ctrl-Z before the prompt was shown: it is shown now
    terminalWrite(prompt);
    // A sequence not ended in time is given up, and the keys after it count:
    // an answer that never ends, or Alt+[, does not swallow them.
    long long openedMs = -1; // when the sequence being read began
    while (!keyWaiting) {
        const long long now = terminalNowMs();
        openedMs = !terminalInputOpen() ? -1 : openedMs < 0 ? now : openedMs;
        const int gap = terminalAnswersOwed() > 0 ? answerSequenceGapMs : keySequenceGapMs;
        const long long left = openedMs < 0 ? -1 : openedMs + gap - now;
        if (openedMs >= 0 && left <= 0) {
            terminalInputIdle(events);
            takeEvents(now);
            continue;
        }
        // A byte at a time: what comes after the key is the race's.
        char byte = 0;
        std::size_t size = 0;
        const ReadResult result = terminalRead(&byte, 1, size, events, static_cast<int>(left));
        if (result == ReadResult::closed) {
            return; // no key will ever come: go on
        }
        if (result == ReadResult::timeout) {
            terminalInputIdle(events);
        } else if (terminalResumed()) {
            // Back from Ctrl-Z: the shell has written over the line.
            terminalWrite("\r\n" + std::string(prompt));
        }
        takeEvents(terminalNowMs());
        if (keyWaiting && terminalAnswersOwed() > 0) {
            // The prompt went out after the questions: from a terminal that
            // answers, a key typed on seeing it comes after the answers.
            terminalAnswersWillNotCome();
        }
    }
}

// The race begins: clipping instead of wrapping, focus reports, and where
// the terminal has them, key releases.
void takeTerminalForRace() {
    phase = Phase::race;
    std::string setup(wrapOff);
    if (terminalInteractive()) {
        setup += focusOn;
        focusReports = true;
    }
    if (keyboardProtocol) {
        setup += pushFlags;
        flagsPushed = true;
    }
    updateTerminalBytes();
    if (flagsPushed) {
        // Only a terminal that took the flags reports releases.
        const int flags = askTerminal(setup, false).keyboardFlags;
        keys.reports = flags >= 0 && (flags & flagEventTypes) != 0 ? KeyReports::eventTypes : KeyReports::pressesOnly;
    } else {
        terminalWrite(setup);
    }
}

// The race is over: the keyboard, focus reports and line wrapping as the
// player had them.
void endRace() {
    std::string bytes;
    if (phase == Phase::race) {
        bytes += wrapBefore ? wrapOn : "";
        phase = Phase::endScreen;
    }
    if (flagsPushed) {
        bytes += popFlags;
        flagsPushed = false;
    }
    if (focusReports) {
        bytes += focusBefore ? "" : focusOff;
        focusReports = false;
    }
    if (!bytes.empty()) {
        terminalWrite(bytes);
    }
    updateTerminalBytes();
}

} // namespace

// ---- console.h ----

void gotoxy(std::int32_t x, std::int32_t y) { screenMove(screen, x, y); }

void color(std::int16_t attribute) { screenColor(screen, attribute); }

char charAt(std::int16_t x, std::int16_t y) { return screenCell(screen, x, y).glyph; }

void putChar(char c) { screenPut(screen, c); }

void putText(std::string_view text) { screenPutText(screen, text); }

// ---- platform.h ----

bool startConsole(int columns, int rows) {
    neededColumns = columns;
    neededRows = rows;
    if (const OpenResult opened = terminalOpen(); opened != OpenResult::ok) {
        std::fprintf(stderr, "car_update: %s\n", std::string(terminalOpenError(opened)).c_str());
        return false;
    }
    glyphSet = terminalGlyphs();
    updateTerminalBytes();
    if (terminalInteractive()) {
        terminalKeyMode(); // the answers must not be echoed
        const Answers answers = askTerminal("", true);
        keyboardProtocol = answers.keyboardFlags >= 0;
    }
    return true;
}

void endConsole() {
    present();
    endRace();
    terminalClose(); // with the cursor on a fresh line under what was drawn
}

void pressAnyKey() {
    waitForRoom();
    terminalKeyMode();
    promptForKey();
    // The key that starts the race does not steer.
    keys = KeyState{};
    keyWaiting = false;
    terminalWrite("\r\n");
}

void clearScreen() {
    if (phase == Phase::prompt) {
        takeTerminalForRace();
    }
    screenClear(screen);
    present();
}

void waitFor(int milliseconds) {
    presentRaceFrame(milliseconds);
    takeInput(milliseconds);
}

bool keyPressed(ArrowKey key) {
    // The frame's wait has just read the input up to its end: the keys asked
    // right after it, one after another, answer from the key state without a
    // read of their own. Asked later, a key reads what came meanwhile.
    const long long now = terminalNowMs();
    if (now != inputTakenMs) {
        takeInput(0);
    }
    return keyStatePoll(keys, key, terminalNowMs());
}

void waitForLine() {
    // Keys typed during the race, an arrow held through its end among them,
    // are not for the end screen; but a key typed once it shows is, however
    // long the terminal takes to show it: what was typed is thrown away
    // first, then the end screen goes out, with the race's modes undone.
    // (What the terminal may still report of the race's keys once their
    // flags are popped holds no Enter.)
    terminalDiscardInput();
    events.clear();
    endRace();
    present();
    // What the player types is not shown: the wait ends on Enter, on the
    // end-of-input key, or at the end of input, as a line read would. A byte
    // at a time, so that what is typed after the Enter stays for the shell.
    const char endOfInput = terminalEndOfInputByte();
    for (;;) {
        char byte = 0;
        std::size_t size = 0;
        const ReadResult result = terminalRead(&byte, 1, size, events, -1);
        events.clear(); // only the byte counts here
        if (result == ReadResult::closed) {
            break;
        }
        if (result == ReadResult::woken) {
            present(); // resized, or back from Ctrl-Z
        } else if (result == ReadResult::data && (byte == '\n' || byte == '\r' || byte == endOfInput)) {
            break;
        }
    }
    // The shell's prompt comes on a fresh line under the score: the way out
    // puts it there (see updateTerminalBytes), as it does on every way out.
}
