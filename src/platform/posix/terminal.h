// The terminal itself: its modes, its size, the bytes to and from it, and
// putting it back as it was on every way out of the game.
#pragma once

#include <cstddef>
#include <string_view>

#include "screen.h"

// Saves the terminal's modes and sets up the restore for every way out:
// the normal end, the usual ending signals, a crash the process can see.
void terminalOpen();

// Puts the terminal back as it was and forgets the game's modes.
void terminalClose();

// Keys one by one, not echoed, Ctrl-C still a signal; or the player's own
// line mode back. Both discard keys typed and not yet read.
void terminalKeyMode();
void terminalLineMode();

// Columns and rows of the terminal, if output goes to one.
bool terminalSize(int &columns, int &rows);

// How the board's glyphs can be shown: UTF-8 only where the locale says so.
GlyphSet terminalGlyphs();

// Sends `bytes` with one write() where the terminal takes them at once, with
// the ending signals held off until all is written, so that no escape
// sequence is cut in half. A terminal that is gone ends the game quietly.
void terminalWrite(std::string_view bytes);

// What is written before the terminal's modes are restored on a way out
// (colours back, the cursor under what the game drew); up to 64 bytes.
void terminalSetExitBytes(std::string_view bytes);

enum class ReadResult { data, timeout, closed };

// Waits up to `timeoutMs` (negative: without limit) for input and reads what
// is there, up to `capacity` bytes. At the end of input it reports `closed`
// once and then waits out the timeouts.
ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, int timeoutMs);

// Milliseconds on a clock that only goes forward.
long long terminalNowMs();
