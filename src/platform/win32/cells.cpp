// The kept cells of a console screen buffer.
#include "cells.h"

#include <algorithm>

#include "../../board_glyphs.h"

namespace {

// The UTF-16 character the console gets for a byte the game writes, as
// writeBytes gives it to WriteConsoleW.
WCHAR wide(char byte) { return static_cast<WCHAR>(characterOf(byte)); }

// A byte the console shows as a glyph, whatever its output mode: not one of
// the controls that processed output acts on, nor DEL.
bool printable(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value >= 0x20 && value != 0x7F;
}

std::size_t indexOf(int x, int y) { return static_cast<std::size_t>(y * KeptCells::maxColumns + x); }

bool same(const CHAR_INFO &a, const CHAR_INFO &b) {
    return a.Char.UnicodeChar == b.Char.UnicodeChar && a.Attributes == b.Attributes;
}

// A cell of the console that the cells know nothing of: no cell drawn is the
// same as it (the console never gets U+FFFF), so the next show writes it.
CHAR_INFO unknownCell() {
    CHAR_INFO cell{};
    cell.Char.UnicodeChar = 0xFFFF;
    cell.Attributes = 0xFFFF;
    return cell;
}

// Takes the buffer's size and output modes: what the cells keep of it, and
// how its lines end.
void takeShape(KeptCells &cells, COORD buffer, DWORD mode) {
    cells.buffer = buffer;
    cells.columns = std::min(buffer.X, KeptCells::maxColumns);
    cells.rows = std::min(buffer.Y, KeptCells::maxRows);
    const bool processed = (mode & ENABLE_PROCESSED_OUTPUT) != 0;
    // With virtual terminal processing a line that reaches the last column
    // waits there to wrap, where the classic console has already wrapped.
    cells.wraps = (mode & ENABLE_WRAP_AT_EOL_OUTPUT) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
                  cells.columns == buffer.X;
    cells.newlines = processed && (mode & DISABLE_NEWLINE_AUTO_RETURN) == 0;
}

void forgetChanges(KeptCells &cells) {
    cells.left = KeptCells::maxColumns;
    cells.top = KeptCells::maxRows;
    cells.right = 0;
    cells.bottom = 0;
}

void noteChange(KeptCells &cells, SHORT x, SHORT y) {
    cells.left = std::min(cells.left, x);
    cells.top = std::min(cells.top, y);
    cells.right = std::max(cells.right, static_cast<SHORT>(x + 1));
    cells.bottom = std::max(cells.bottom, static_cast<SHORT>(y + 1));
}

// Reads what the console shows of the kept part into `shown`.
bool readShown(KeptCells &cells) {
    SMALL_RECT region{0, 0, static_cast<SHORT>(cells.columns - 1), static_cast<SHORT>(cells.rows - 1)};
    return cells.columns > 0 && cells.rows > 0 &&
           ReadConsoleOutputW(cells.console, cells.shown.data(), COORD{KeptCells::maxColumns, KeptCells::maxRows},
                              COORD{0, 0}, &region) != 0;
}

// Blanks what was drawn before this frame, the game having blanked the
// screen, and notes the cells that then differ from what is shown.
void blankUntouched(KeptCells &cells) {
    for (SHORT y = 0; y < cells.rows; ++y) {
        for (SHORT x = 0; x < cells.columns; ++x) {
            CHAR_INFO &drawn = cells.drawn[indexOf(x, y)];
            if (!cells.touched[indexOf(x, y)]) {
                drawn = cells.blank;
            }
            if (!same(drawn, cells.shown[indexOf(x, y)])) {
                noteChange(cells, x, y);
            }
        }
    }
}

// The console's buffer is no longer the size the cells were kept for (its
// window was resized, and the buffer with it). Where the game blanked the
// screen, nothing the console shows is known any more: the game's drawing
// is kept where it still fits, the cells gained are blank, and all of them
// are written. Otherwise what it shows is read again, the game's drawing
// kept where it still fits, and every cell compared.
bool reshape(KeptCells &cells, COORD buffer, DWORD mode) {
    const SHORT oldColumns = cells.columns;
    const SHORT oldRows = cells.rows;
    takeShape(cells, buffer, mode);
    forgetChanges(cells);
    if (cells.cleared) {
        for (SHORT y = 0; y < cells.rows; ++y) {
            for (SHORT x = 0; x < cells.columns; ++x) {
                if (x >= oldColumns || y >= oldRows) {
                    cells.drawn[indexOf(x, y)] = cells.blank;
                }
                cells.shown[indexOf(x, y)] = unknownCell();
            }
        }
        noteChange(cells, 0, 0);
        noteChange(cells, static_cast<SHORT>(cells.columns - 1), static_cast<SHORT>(cells.rows - 1));
        cells.resized = true;
        return true;
    }
    if (!readShown(cells)) {
        return false;
    }
    for (SHORT y = 0; y < cells.rows; ++y) {
        for (SHORT x = 0; x < cells.columns; ++x) {
            CHAR_INFO &drawn = cells.drawn[indexOf(x, y)];
            const CHAR_INFO &shown = cells.shown[indexOf(x, y)];
            if (x >= oldColumns || y >= oldRows) {
                drawn = shown; // never drawn by the game
            } else if (!same(drawn, shown)) {
                noteChange(cells, x, y);
            }
        }
    }
    return true;
}

} // namespace

bool cellsRead(KeptCells &cells, HANDLE console) {
    const COORD lastBuffer = cells.buffer;
    cells.cleared = cells.cleared && cells.console == console;
    cells.known = false;
    cells.console = console;
    CONSOLE_SCREEN_BUFFER_INFO info;
    DWORD mode = 0;
    if (!GetConsoleScreenBufferInfo(console, &info) || !GetConsoleMode(console, &mode)) {
        return false;
    }
    takeShape(cells, info.dwSize, mode);
    if (!readShown(cells)) {
        return false;
    }
    cells.drawn = cells.shown;
    cells.cursor = info.dwCursorPosition;
    cells.attribute = info.wAttributes;
    cells.touched.fill(false);
    forgetChanges(cells);
    cells.readThisFrame = true;
    cells.resized = cells.cleared && (cells.resized || lastBuffer.X != info.dwSize.X || lastBuffer.Y != info.dwSize.Y);
    cells.known = true;
    return true;
}

bool cellsCleared(KeptCells &cells, HANDLE console, const CONSOLE_SCREEN_BUFFER_INFO &info, WORD attribute,
                  CHAR_INFO blank) {
    cells.known = false;
    cells.console = console;
    DWORD mode = 0;
    if (!GetConsoleMode(console, &mode)) {
        return false;
    }
    takeShape(cells, info.dwSize, mode);
    cells.cleared = true;
    cells.blank = blank;
    cells.resized = false;
    cells.readThisFrame = false;
    cells.drawn.fill(blank);
    cells.shown.fill(blank);
    cells.touched.fill(false);
    cells.cursor = COORD{0, 0};
    cells.attribute = attribute;
    forgetChanges(cells);
    cells.known = true;
    return true;
}

void cellsMove(KeptCells &cells, SHORT x, SHORT y) {
    if (x >= 0 && x < cells.buffer.X && y >= 0 && y < cells.buffer.Y) {
        cells.cursor = COORD{x, y};
    }
}

std::size_t cellsWrite(KeptCells &cells, std::string_view text) {
    const int width = cells.buffer.X;
    std::size_t taken = 0;
    while (taken < text.size()) {
        const COORD at = cells.cursor;
        if (text[taken] == '\n') {
            if (!cells.newlines || at.Y + 1 >= cells.buffer.Y) {
                break; // the buffer would scroll
            }
            cells.cursor = COORD{0, static_cast<SHORT>(at.Y + 1)};
            taken += 1;
            continue;
        }
        std::size_t end = taken;
        while (end < text.size() && printable(text[end])) {
            end += 1;
        }
        if (end == taken) {
            break; // a control character
        }
        // The run fills the cells from the cursor on; where it wraps, on
        // into the next rows. The cursor ends just after it: the start of
        // the next row when it ends at the last column.
        const long long length = static_cast<long long>(end - taken);
        const long long first = static_cast<long long>(at.Y) * width + at.X;
        const long long after = first + length;
        const bool inRow = at.X + length <= cells.columns && at.X + length < width && at.Y < cells.rows;
        const bool wrapped = cells.wraps && (after - 1) / width < cells.rows && after / width < cells.buffer.Y;
        if (!inRow && !wrapped) {
            break;
        }
        for (long long cell = first; cell < after; ++cell) {
            const auto x = static_cast<SHORT>(cell % width);
            const auto y = static_cast<SHORT>(cell / width);
            CHAR_INFO &drawn = cells.drawn[indexOf(x, y)];
            drawn.Char.UnicodeChar = wide(text[taken + static_cast<std::size_t>(cell - first)]);
            drawn.Attributes = cells.attribute;
            cells.touched[indexOf(x, y)] = true;
            if (!same(drawn, cells.shown[indexOf(x, y)])) {
                noteChange(cells, x, y);
            }
        }
        cells.cursor = COORD{static_cast<SHORT>(after % width), static_cast<SHORT>(after / width)};
        taken = end;
    }
    return taken;
}

void cellsShow(KeptCells &cells, bool wholeFrame) {
    if (!cells.known) {
        return;
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    DWORD mode = 0;
    if (!GetConsoleScreenBufferInfo(cells.console, &info)) {
        cells.known = false;
        return;
    }
    if (info.dwSize.X != cells.buffer.X || info.dwSize.Y != cells.buffer.Y) {
        if (!GetConsoleMode(cells.console, &mode) || !reshape(cells, info.dwSize, mode)) {
            cells.known = false;
            return;
        }
    } else if (wholeFrame && cells.resized && !cells.readThisFrame) {
        // The first frame drawn whole into the cells since: what it did
        // not draw was drawn for the other size. All of it is written, so
        // that a console that follows a terminal (Wine's) draws it all
        // anew: its terminal may still show what it drew outside a smaller
        // window.
        cells.shown.fill(unknownCell());
        blankUntouched(cells);
        cells.resized = false;
    }
    if (wholeFrame) {
        cells.touched.fill(false);
        cells.readThisFrame = false;
    }
    // Whatever else moved the cursor or changed the colour, they are
    // brought to where the game left them. The cursor first: a console that
    // shows each call at once (Wine's in a terminal) then shows the frame's
    // cells with their cursor in one piece.
    if (info.dwCursorPosition.X != cells.cursor.X || info.dwCursorPosition.Y != cells.cursor.Y) {
        SetConsoleCursorPosition(cells.console, cells.cursor);
    }
    if (info.wAttributes != cells.attribute) {
        SetConsoleTextAttribute(cells.console, cells.attribute);
    }
    if (cells.left < cells.right) {
        SMALL_RECT region{cells.left, cells.top, static_cast<SHORT>(cells.right - 1),
                          static_cast<SHORT>(cells.bottom - 1)};
        if (!WriteConsoleOutputW(cells.console, cells.drawn.data(), COORD{KeptCells::maxColumns, KeptCells::maxRows},
                                 COORD{cells.left, cells.top}, &region)) {
            cells.known = false;
            return;
        }
        for (SHORT y = cells.top; y < cells.bottom; ++y) {
            std::copy_n(cells.drawn.begin() + static_cast<std::ptrdiff_t>(indexOf(cells.left, y)),
                        cells.right - cells.left,
                        cells.shown.begin() + static_cast<std::ptrdiff_t>(indexOf(cells.left, y)));
        }
        forgetChanges(cells);
    }
}
