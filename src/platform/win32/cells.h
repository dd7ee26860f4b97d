// The cells of a console screen buffer that the game draws on, kept while
// the race runs: what the game drew, drawn as the console itself would have
// drawn it, beside what the console shows; and the one call that brings the
// console from the one to the other.
//
// The cells are the top-left part of the buffer, as much of it as fits
// here. They follow the console exactly for what the game does: cursor moves
// inside the buffer, text of printable bytes and newlines, a line that
// wraps at the buffer's edge. Anything else (a write outside them, a
// control character, a line that would scroll the buffer) is not drawn here,
// and the caller gives it to the console itself.
#pragma once

#include <windows.h>

#include <array>
#include <string_view>

struct KeptCells {
    static constexpr SHORT maxColumns = 80; // a classic console window
    static constexpr SHORT maxRows = 25;

    HANDLE console = nullptr; // the screen buffer they are cells of
    bool known = false;       // false: nothing is kept; the console is read again first
    COORD buffer{};           // the size of the whole screen buffer
    SHORT columns = 0;        // the kept part: the top-left columns x rows cells
    SHORT rows = 0;
    bool wraps = false;    // a line written to the buffer's last column goes on at the start of the next row
    bool newlines = false; // '\n' goes to the start of the next row

    // What the game drew, its cursor and its colour.
    std::array<CHAR_INFO, maxColumns * maxRows> drawn{};
    COORD cursor{};
    WORD attribute = 7;

    // What the console shows, as far as these cells know; its cursor and
    // colour are asked of it at every show.
    std::array<CHAR_INFO, maxColumns * maxRows> shown{};

    // The cells drawn since the last show of a whole frame: this frame's.
    std::array<bool, maxColumns * maxRows> touched{};

    // Where the game blanked the screen before drawing (cellsCleared), a
    // cell of it: what the game drew wherever it has drawn nothing since.
    bool cleared = false;
    CHAR_INFO blank{};
    // The buffer changed size: what the first frame drawn whole into these
    // cells since does not draw was drawn for the other size (a line that
    // the console wrapped or scrolled meanwhile, as they read it again).
    bool resized = false;
    bool readThisFrame = false; // the cells were read again in this frame: it was not drawn whole into them

    // The rectangle that holds every cell drawn differently from what is
    // shown (left, top inclusive; right, bottom exclusive; empty when left
    // >= right).
    SHORT left = maxColumns;
    SHORT top = maxRows;
    SHORT right = 0;
    SHORT bottom = 0;
};

// Keeps the cells of `console` from what it shows now, its cursor and its
// colour. False, keeping nothing, where `console` is no console.
bool cellsRead(KeptCells &cells, HANDLE console);

// Keeps the cells of `console` just blanked in `blank` with its cursor at
// (0, 0), its size as `info` gives it, without reading them; the game's
// colour is `attribute`. False where its output mode cannot be had.
bool cellsCleared(KeptCells &cells, HANDLE console, const CONSOLE_SCREEN_BUFFER_INFO &info, WORD attribute,
                  CHAR_INFO blank);

// Moves the game's cursor to (x, y), where the console would: nowhere when
// (x, y) is outside the buffer.
void cellsMove(KeptCells &cells, SHORT x, SHORT y);

// Draws code page 437 bytes at the game's cursor in its colour, as the
// console would, and returns how many it drew: all of them, or up to the
// first that the cells cannot follow.
std::size_t cellsWrite(KeptCells &cells, std::string_view text);

// Makes the console show what the game drew: the cursor where the game left
// it and the colour it set, then the cells that differ, in one call. Where
// the console cannot be reached, nothing is kept any more.
//
// A console whose buffer has changed size since the last show is written
// whole, what it gained blank where the game blanked the screen. And at the
// end of the first `wholeFrame` drawn whole into the cells after a size
// change (a frame of the race, which draws all it shows), what that frame
// did not draw is blanked, and everything written again: it was drawn for
// the other size, as a line the console wrapped or the rows the buffer lost
// and got back.
void cellsShow(KeptCells &cells, bool wholeFrame = false);
