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

#include "screen.h"

enum class OpenResult {
    ok,
    outputClosed, // standard output is not open: nothing could be shown
};

// Saves the terminal's modes and sets up the restore for every way out: the
// normal end, the signals that end a program, a crash the process can see,
// and a suspension (Ctrl-Z), after which the game's modes come back. A closed
// standard input reads as end of input; a closed standard output is an error.
OpenResult terminalOpen();

// The line to show for a failed open.
std::string_view terminalOpenError(OpenResult result);

// Puts the terminal back as it was and forgets the game's modes. What the
// player typed and the game did not read stays for the next program.
void terminalClose();

// Keys one by one, not echoed, Ctrl-C still a signal; what was typed before
// is thrown away. Where only the screen is a terminal, it still does not echo.
void terminalKeyMode();

// True when both the keyboard and the screen are a terminal, which can then
// be asked what it supports.
bool terminalInteractive();

// Columns and rows of the terminal, if output goes to one.
bool terminalSize(int &columns, int &rows);

// How the board's glyphs can be shown: UTF-8 only where the locale says so.
GlyphSet terminalGlyphs();

// The byte that ends input at the start of a line in the player's own modes
// (Ctrl-D, as a rule).
char terminalEndOfInputByte();

// Sends `bytes` with one write() where the terminal takes them at once. A
// signal that comes meanwhile waits until they are all written; where the
// terminal stops taking output, it waits half a second at most. A terminal
// that is gone ends the game quietly.
void terminalWrite(std::string_view bytes);

// What is written before the modes are restored, on a way out or before a
// suspension (colours back, the cursor under what the game drew); and what is
// written when the game takes the terminal back after one. Up to 64 bytes each.
void terminalSetExitBytes(std::string_view bytes);
void terminalSetResumeBytes(std::string_view bytes);

// While held, a signal that would end or suspend the game only waits: the
// game holds them while the terminal owes it an answer, so that the answer
// never reaches the shell. Letting go acts on what came meanwhile.
void terminalHoldSignals(bool hold);

enum class ReadResult {
    data,    // `size` bytes were read
    timeout, // nothing came in time
    closed,  // input has ended: after waiting out the timeout, or at once without one
    woken,   // the terminal was resized or the game resumed: see below
};

// Waits up to `timeoutMs` (negative: without limit) for input and reads what
// is there, up to `capacity` bytes.
ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, int timeoutMs);

// Waits `milliseconds` without reading input; a resize or a resumption ends
// the wait early.
void terminalPause(int milliseconds);

// Reads and throws away what was typed and not read yet. (Reading it, rather
// than flushing it, lets the terminal act on a Ctrl-C still queued behind it.)
void terminalDiscardInput();

// Whether the terminal was resized, or the game resumed after a suspension,
// since the last time this was asked.
bool terminalResized();
bool terminalResumed();

// Milliseconds on a clock that only goes forward.
long long terminalNowMs();
