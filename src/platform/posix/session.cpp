// The game's session on a POSIX terminal, console.h and platform.h on top of
// the screen buffer (screen.h), the keys (keys.h) and the terminal
// (terminal.h): the game draws into the buffer, and every wait first
// presents it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../../console.h"
#include "../../platform.h"
#include "../../texts.h"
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
std::string frame; // kept between frames so that its memory is reused
int neededColumns = 0;
int neededRows = 0;
bool sizeKnown = false;

bool keyboardProtocol = false; // the terminal can report key releases
bool keyWaiting = false;       // a key came in while the terminal was being asked
long long inputTakenMs = -1;   // when the input was last read up to the moment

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

// ---- the modes the game sets, and the way out ----

// What the game has set on the terminal, and what the player had there: the
// bytes that give the terminal back, and those that set the game's modes
// again after a stop, are all worked out from this one record.
struct GameModes {
    GamePhase phase = GamePhase::prompt;
    bool wrapOff = false;      // line wrapping off, for the race: a narrow terminal clips
    bool focusReports = false; // for the race, where the terminal reports focus
    bool flagsPushed = false;  // the game's keyboard flags on the terminal's stack
    bool regionUsed = false;   // the presenter has set a scrolling region at some point
    bool syncOutput = false;   // the terminal shows a frame at once when asked to
    // The player's, as the terminal answered when asked at start (or as a
    // terminal has them by default, where it did not answer).
    bool wrapBefore = true;
    bool focusBefore = false;
};
GameModes modes;

// What undoes the modes of `set` that `to` has not.
std::string undoing(const GameModes &set, const GameModes &to) {
    std::string bytes;
    if (set.wrapOff && !to.wrapOff && set.wrapBefore) {
        bytes += wrapOn;
    }
    if (set.flagsPushed && !to.flagsPushed) {
        bytes += popFlags;
    }
    if (set.focusReports && !to.focusReports && !set.focusBefore) {
        bytes += focusOff;
    }
    return bytes;
}

// What sets the modes of `to` that `set` has not.
std::string setting(const GameModes &set, const GameModes &to) {
    std::string bytes;
    if (to.wrapOff && !set.wrapOff) {
        bytes += wrapOff;
    }
    if (to.focusReports && !set.focusReports) {
        bytes += focusOn;
    }
    if (to.flagsPushed && !set.flagsPushed) {
        bytes += pushFlags;
    }
    return bytes;
}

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

// Works out anew, from the modes and what the terminal shows, the bytes of
// every way out and of a resumption. They are worked out beforehand, each
// time either changes, because a fault's handler, which gives the terminal
// back too, cannot build them: it writes them as they are.
//
// On a way out, or a suspension: the end of a synchronized update (a frame
// cut short by a stalled terminal may have left the terminal in one, showing
// nothing), colours back (to the terminal's defaults), the whole screen
// scrolling (once a region has been set: a frame cut short may have left one
// the presenter thinks is gone), what undoes the game's modes, and, in the
// middle of the game, the cursor on a fresh line under what the game drew.
// On resuming: the game's modes again (the presenter sets its scrolling
// region again when it needs one).
void updateExitBytes() {
    modes.regionUsed = modes.regionUsed || screenRegionSet(screen);
    std::string out(modes.syncOutput ? syncEnd : "");
    out += colorsBack;
    if (modes.regionUsed) {
        out += regionOff;
    }
    const GameModes players{modes.phase, false, false, false, false, false, modes.wrapBefore, modes.focusBefore};
    out += undoing(modes, players);
    std::string place;
    if (modes.phase == GamePhase::race) {
        if (const int row = lastShownRow(); row >= 0) {
            place += "\x1b[";
            place += std::to_string(row + 1);
            place += 'H';
        }
    }
    place += "\r\n"; // under the prompt, what the race drew, or the score
    // With the keyboard flags pushed, the terminal reports the release of
    // the key that ends or suspends the game (Ctrl-C, Ctrl-Z) until it reads
    // the pop: the release is read away.
    terminalSetExitBytes(out, place, modes.flagsPushed);
    terminalSetResumeBytes(setting(players, modes));
}

// The game's modes become `next`: what changes is written (but for what
// `before` holds, which goes first), and the way out worked out anew.
// Returns the bytes written, with `write` false, unwritten.
std::string changeModes(const GameModes &next, bool write = true) {
    std::string bytes = undoing(modes, next) + setting(modes, next);
    modes = next;
    updateExitBytes();
    if (write && !bytes.empty()) {
        terminalWrite(bytes);
    }
    return bytes;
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
            modes.syncOutput = event.detail == 1 || event.detail == 2;
        } else if (event.value == wrapMode) {
            modes.wrapBefore = !modeReset(event);
        } else if (event.value == focusMode) {
            modes.focusBefore = modeSet(event);
        }
        modesAnswered = true;
    }
    events.clear();
    if (modesAnswered) {
        updateExitBytes();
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
    frame.assign(modes.syncOutput ? syncBegin : std::string_view());
    const std::size_t empty = frame.size();
    screenPresent(screen, glyphSet, frame);
    if (frame.size() == empty) {
        return;
    }
    if (modes.syncOutput) {
        frame += syncEnd;
    }
    // Before the write: a signal acted on once it is written finds the
    // terminal as the frame leaves it.
    updateExitBytes();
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
        const std::string line = "\x1b[H\x1b[J" + tooSmallText(neededColumns, neededRows, columns, rows, "terminal");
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
    const std::string_view prompt = promptText;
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
    GameModes race = modes;
    race.phase = GamePhase::race;
    race.wrapOff = true;
    race.focusReports = terminalInteractive();
    race.flagsPushed = keyboardProtocol;
    const std::string setup = changeModes(race, !race.flagsPushed);
    if (race.flagsPushed) {
        // Only a terminal that took the flags reports releases.
        const int flags = askTerminal(setup, false).keyboardFlags;
        keys.reports = flags >= 0 && (flags & flagEventTypes) != 0 ? KeyReports::eventTypes : KeyReports::pressesOnly;
    }
}

// The race is over: the keyboard, focus reports and line wrapping as the
// player had them.
void endRace() {
    GameModes after = modes;
    after.phase = GamePhase::endScreen;
    after.wrapOff = false;
    after.focusReports = false;
    after.flagsPushed = false;
    changeModes(after);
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
    updateExitBytes();
    if (terminalInteractive()) {
        terminalKeyMode(); // the answers must not be echoed
        const Answers answers = askTerminal("", true);
        keyboardProtocol = answers.keyboardFlags >= 0;
    }
    return true;
}

void endConsole() {
    present();
    if (modes.phase == GamePhase::race) {
        endRace();
    }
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

void beginPhase(GamePhase phase) {
    if (phase == GamePhase::race && modes.phase == GamePhase::prompt) {
        takeTerminalForRace();
    } else if (phase == GamePhase::endScreen && modes.phase == GamePhase::race) {
        // Keys typed during the race, an arrow held through its end among
        // them, are not for the end screen; but a key typed once it shows is,
        // however long the terminal takes to show it: what was typed is
        // thrown away first, then the race's modes are undone. (What the
        // terminal may still report of the race's keys once their flags are
        // popped holds no Enter.)
        terminalDiscardInput();
        events.clear();
        endRace();
    }
}

void clearScreen() {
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
    // puts it there (see updateExitBytes), as it does on every way out.
}
