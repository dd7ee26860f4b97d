// The terminal itself: its modes, its size, the bytes to and from it, and
// putting it back as it was on every way out of the game.
#pragma once

#include <cstddef>
#include <string_view>

#include "screen.h"

// Saves the terminal's modes and sets up the restore for every way out: the
// normal end, the signals that end a program, a crash the process can see,
// and a suspension (Ctrl-Z), after which the game's modes come back.
void terminalOpen();

// Puts the terminal back as it was and forgets the game's modes.
void terminalClose();

// Keys one by one, not echoed, Ctrl-C still a signal; or the player's own
// line mode back. Both discard keys typed and not yet read.
void terminalKeyMode();
void terminalLineMode();

// True when both the keyboard and the screen are a terminal, which can then
// be asked what it supports.
bool terminalInteractive();

// Columns and rows of the terminal, if output goes to one.
bool terminalSize(int &columns, int &rows);

// How the board's glyphs can be shown: UTF-8 only where the locale says so.
GlyphSet terminalGlyphs();

// Sends `bytes` with one write() where the terminal takes them at once, with
// the signals that write to the terminal held off until all is written, so
// that no escape sequence is cut in half. A terminal that is gone ends the
// game quietly.
void terminalWrite(std::string_view bytes);

// What is written before the modes are restored, on a way out or before a
// suspension (colours back, the cursor under what the game drew); and what is
// written when the game resumes. Up to 64 bytes each.
void terminalSetExitBytes(std::string_view bytes);
void terminalSetResumeBytes(std::string_view bytes);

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

// Throws away what was typed and not read yet.
void terminalDiscardInput();

// Whether the terminal was resized, or the game resumed after a suspension,
// since the last time this was asked.
bool terminalResized();
bool terminalResumed();

// Milliseconds on a clock that only goes forward.
long long terminalNowMs();
