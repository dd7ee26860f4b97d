// The terminal itself: its modes, its size, the bytes to and from it, and
// putting it back as it was on every way out of the game.
//
// Signals that come from outside (Ctrl-C, kill, a hang-up, Ctrl-Z, fg, a
// resize) are only noted by their handlers; the game's own flow acts on them
// the next time it waits, reads or writes here, so that nothing is ever done
// to the terminal in the middle of an escape sequence.
#pragma once

#include <cstddef>
#include <string_view>

#include "keys.h"
#include "screen.h"

enum class OpenResult {
    ok,
    outputClosed, // standard output is not open: nothing could be shown
    inBackground, // the game is in the terminal's background, and nothing can bring it to the front
    anotherGame,  // the terminal is in the key mode of a game already: two cannot share it
};

// Saves the terminal's modes and sets up the restore for every way out: the
// normal end, every signal that ends a program, a crash the process can see,
// and a suspension (Ctrl-Z), after which the game's modes come back. A game
// started in the terminal's background (`car_update &`) first waits there,
// stopped, until it is brought to the foreground (fg): it takes nothing from
// the terminal before. A closed standard input reads as end of input; a
// closed standard output is an error.
OpenResult terminalOpen();

// The line to show for a failed open.
std::string_view terminalOpenError(OpenResult result);

// Puts the terminal back as it was and forgets the game's modes. What the
// player typed and the game did not read stays for the next program; answers
// still owed are waited for first (see terminalAsk).
void terminalClose();

// Keys one by one, not echoed, Ctrl-C still a signal; what was typed before
// is thrown away. Where only the screen is a terminal, it still does not echo.
// Where the keyboard's terminal is not the game's controlling terminal
// (`setsid -w car_update`), no signal would reach the game from it: the
// interrupt, quit and suspend keys (Ctrl-C, Ctrl-\, Ctrl-Z) then come as
// bytes, and the game acts on them as on their signals.
void terminalKeyMode();

// True when the keyboard and the screen are one terminal, which can then be
// asked what it supports: its answers come in with the keys.
bool terminalInteractive();

// Columns and rows of the terminal, if output goes to one.
bool terminalSize(int &columns, int &rows);

// Whether text to and from the terminal is UTF-8, as the locale says.
bool terminalTextUtf8();

// How the board's glyphs can be shown: UTF-8 only where the locale says so,
// and on the Linux console only those its font has a glyph of their own for.
GlyphSet terminalGlyphs();

// The byte that ends input at the start of a line in the player's own modes
// (Ctrl-D, as a rule).
char terminalEndOfInputByte();

// Sends `bytes` with one write() where the terminal takes them at once. A
// signal that comes meanwhile waits until they are all written; where the
// terminal stops taking output, an ending signal or Ctrl-Z waits half a
// second at most. A terminal that is gone ends the game quietly.
void terminalWrite(std::string_view bytes);

// What is written before the modes are restored, on a way out or before a
// suspension: `restore` puts the terminal's own state back (colours, line
// wrapping, keyboard flags, focus reports), then `place` puts the cursor on a
// fresh line under what the game drew. Where the game is not in the
// terminal's foreground (continued in the background and then killed), only
// `restore` is written: the cursor is the shell's. With `confirm`, the
// terminal may still send what was meant for the game (key releases) until it
// has read `restore`: a question follows it, and everything that comes before
// the answer is read away. Up to 64 bytes each.
void terminalSetExitBytes(std::string_view restore, std::string_view place, bool confirm);
// What is written when the game takes the terminal back after a suspension.
void terminalSetResumeBytes(std::string_view bytes);

// Sends `question`, which ends with the device attributes question: every
// terminal answers that one, and answers come in the order asked, so its
// answer is the last of those to `question`. Until it has come the answer is
// owed, and the terminal is given back only once owed answers have come (read
// away there, never left for the shell), for as long as the terminal's
// round trips so far make worth it (see questions.h): up to two seconds
// after the question; a terminal that takes longer is taken for one that
// does not answer.
void terminalAsk(std::string_view question);

// How many of the questions asked are still owed an answer.
int terminalAnswersOwed();

// Whether a frame of a race whose frames come every `framePeriodMs` goes out
// now: not while the link has yet to carry more of what the terminal has
// not read than it can in about a frame's time (see questions.h). A frame
// held back is merged into the next one sent.
bool terminalMaySendFrame(int framePeriodMs);

// Whether a frame of such a race should end with a question (see
// terminalAsk), so that its answer tells when the terminal has read it:
// where the terminal answers questions and none is owed, and over a fast
// link only now and then.
bool terminalFrameAsks(int framePeriodMs);

// Whether an answer owed may come in 8-bit form (CSI as the one byte 0x9b,
// which in UTF-8 also continues letters): until the terminal has answered
// in its own form, it may.
bool terminalMayAnswerIn8Bit();

// The player typed a key on seeing what was sent after the questions owed,
// and it came before their answers: the terminal does not answer them (it
// reads what it is sent in order, and answers as it reads). They are waited
// for no more, and the terminal is asked nothing on the way out.
void terminalAnswersWillNotCome();

// While held, a signal that would end or suspend the game only waits: the
// game holds them while it reads the answers to its questions, so that it
// sees them. Letting go acts on what came meanwhile.
void terminalHoldSignals(bool hold);

enum class ReadResult {
    data,    // `size` bytes were read
    timeout, // nothing came in time
    closed,  // input has ended: after waiting out the timeout, or at once without one
    woken,   // the terminal was resized or the game resumed: see below
};

// Waits up to `timeoutMs` (negative: without limit) for input and reads what
// is there, up to `capacity` bytes; appends to `events` the keys and answers
// they make. Every byte the terminal sends goes through one decoder, once,
// in the order it came: what is read here, and what is thrown away or read
// away on the way out. Never waits longer: a read finds the input gone when
// the shell took it while the game was stopped, and says `woken` then.
ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, std::vector<InputEvent> &events,
                        int timeoutMs);

// Gives up a sequence left open (see decodeIdle) once the rest of it is
// overdue, its events appended to `events`; and whether one is open.
void terminalInputIdle(std::vector<InputEvent> &events);
bool terminalInputOpen();

// Forgets a sequence half read (the game went on after a stop).
void terminalForgetSequence();

// Waits `milliseconds` without reading input; a resize or a resumption ends
// the wait early.
void terminalPause(int milliseconds);

// Reads and throws away what was typed and not read yet, and forgets a
// sequence half read. (Reading it, rather than flushing it, lets the terminal
// act on a Ctrl-C still queued behind it, and counts the answers in it.)
void terminalDiscardInput();

// Whether the terminal was resized, or the game resumed after a suspension,
// since the last time this was asked.
bool terminalResized();
bool terminalResumed();

// Milliseconds on a clock that only goes forward.
long long terminalNowMs();
