// The screen buffer and its presenter.
#include "screen.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace {

constexpr Cell blank{};

std::size_t indexOf(int x, int y) { return static_cast<std::size_t>(y * Screen::width + x); }

bool inBuffer(int x, int y) { return x >= 0 && x < Screen::width && y >= 0 && y < Screen::height; }

// The bytes sent for one cell: the move to it (8 bytes at most on a screen of
// our size), its colour (11) and its glyph (3). They are put together here
// and added to the frame at once, which costs far less than adding each piece.
static_assert(Screen::width < 100 && Screen::height < 100, "a coordinate has at most two digits");
class CellBytes {
  public:
    void operator+=(char byte) { bytes_[size_++] = byte; }
    void operator+=(std::string_view text) { append(text.data(), text.data() + text.size()); }
    void append(const char *from, const char *to) {
        std::copy(from, to, bytes_.data() + size_);
        size_ += static_cast<std::size_t>(to - from);
    }
    void appendTo(std::string &out) const { out.append(bytes_.data(), size_); }

  private:
    std::array<char, 64> bytes_;
    std::size_t size_ = 0;
};

template <typename Out> void appendNumber(Out &out, int value) {
    char digits[12];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// ---- colours ----

// The ANSI colour index (red 1, green 2, blue 4) of a console colour nibble
// (blue 1, green 2, red 4).
int ansiIndex(int nibble) { return (nibble & 4 ? 1 : 0) | (nibble & 2) | (nibble & 1 ? 4 : 0); }

// SGR parameter of the foreground; light grey is the terminal's own
// foreground, so that the player's palette applies.
int foregroundCode(std::int16_t attribute) {
    const int nibble = attribute & 0xF;
    if (nibble == 7) {
        return 39;
    }
    return (nibble & 8 ? 90 : 30) + ansiIndex(nibble);
}

// SGR parameter of the background; black is the terminal's own background.
int backgroundCode(std::int16_t attribute) {
    const int nibble = (attribute >> 4) & 0xF;
    if (nibble == 0) {
        return 49;
    }
    return (nibble & 8 ? 100 : 40) + ansiIndex(nibble);
}

// The SGR sequence that sets `attribute` on a terminal whose colour is
// `from`, if it is known.
template <typename Out> void appendColorTo(Out &out, std::int16_t attribute, std::int16_t from, bool fromKnown) {
    if (fromKnown && attribute == from) {
        return;
    }
    if (attribute == 7) {
        out += std::string_view("\x1b[m"); // the terminal's own colours
        return;
    }
    out += std::string_view("\x1b[");
    if (fromKnown && backgroundCode(from) == backgroundCode(attribute)) {
        appendNumber(out, foregroundCode(attribute));
    } else {
        out += '0';
        out += ';';
        appendNumber(out, foregroundCode(attribute));
        out += ';';
        appendNumber(out, backgroundCode(attribute));
    }
    out += 'm';
}

// ---- cursor moves ----

// The moves are chosen by their length in bytes, counted before anything is
// written, and only the chosen one is written.

int digitCount(int value) {
    int count = 1;
    for (; value >= 10; value /= 10) {
        count += 1;
    }
    return count;
}

// An absolute move to (x, y), with the defaults of CUP left out.
int absoluteMoveLength(int x, int y) {
    int length = 3; // ESC [ H
    if (x > 0 || y > 0) {
        length += digitCount(y + 1);
    }
    if (x > 0) {
        length += 1 + digitCount(x + 1);
    }
    return length;
}

template <typename Out> void appendAbsoluteMove(Out &out, int x, int y) {
    out += std::string_view("\x1b[");
    if (x > 0 || y > 0) {
        appendNumber(out, y + 1);
    }
    if (x > 0) {
        out += ';';
        appendNumber(out, x + 1);
    }
    out += 'H';
}

// A relative move of `count` cells (at least 1) in the direction of the CSI
// final `final`; a count of 1 is left out.
int stepLength(int count) { return 3 + (count > 1 ? digitCount(count) : 0); }

template <typename Out> void appendStep(Out &out, int count, char final) {
    out += std::string_view("\x1b[");
    if (count > 1) {
        appendNumber(out, count);
    }
    out += final;
}

// How the cursor gets along its row in a relative move.
enum class Across { none, carriageReturn, backspaces, back, forward, rewrite };

// The length of writing again the cells from the terminal's cursor up to
// column x of its row, or `limit` when that is not shorter than `limit`: the
// cells must have the terminal's current colour. They were sent already and
// are unchanged, so writing them again changes nothing on the screen.
int rewriteLength(const Screen &screen, GlyphSet glyphs, int x, int limit) {
    int length = 0;
    for (int column = screen.terminalX; column < x && length < limit; ++column) {
        const Cell &cell = screen.back[indexOf(column, screen.terminalY)];
        if (cell.attribute != screen.terminalAttribute) {
            return limit;
        }
        length += static_cast<int>(glyphBytes(cell.glyph, glyphs).size());
    }
    return std::min(length, limit);
}

// Moves the terminal's cursor from where it is to (x, y) the cheapest way:
// an absolute move, or a relative one (up or down, then along the row by a
// carriage return, backspaces, CUB or CUF, or, to the right on the same
// row, by writing again the cells in between).
void appendMove(Screen &screen, GlyphSet glyphs, CellBytes &out, int x, int y) {
    const int absolute = absoluteMoveLength(x, y);
    int relative = absolute; // not taken unless shorter
    Across across = Across::none;
    const int dy = y - screen.terminalY;
    const int dx = x - screen.terminalX;
    if (screen.terminalCursorKnown) {
        relative = dy == 0 ? 0 : stepLength(dy < 0 ? -dy : dy);
        if (dx != 0 && x == 0) {
            across = Across::carriageReturn;
            relative += 1;
        } else if (dx < 0 && dx >= -3) {
            across = Across::backspaces;
            relative += -dx;
        } else if (dx < 0) {
            across = Across::back;
            relative += stepLength(-dx);
        } else if (dx > 0) {
            across = Across::forward;
            int forward = stepLength(dx);
            if (dy == 0 && screen.terminalAttributeKnown) {
                const int again = rewriteLength(screen, glyphs, x, forward);
                if (again < forward) {
                    across = Across::rewrite;
                    forward = again;
                }
            }
            relative += forward;
        }
    }
    if (relative < absolute) {
        if (dy < 0) {
            appendStep(out, -dy, 'A');
        } else if (dy > 0) {
            appendStep(out, dy, 'B');
        }
        switch (across) {
        case Across::none:
            break;
        case Across::carriageReturn:
            out += '\r';
            break;
        case Across::backspaces:
            for (int step = 0; step < -dx; ++step) {
                out += '\b';
            }
            break;
        case Across::back:
            appendStep(out, -dx, 'D');
            break;
        case Across::forward:
            appendStep(out, dx, 'C');
            break;
        case Across::rewrite:
            for (int column = screen.terminalX; column < x; ++column) {
                out += glyphBytes(screen.back[indexOf(column, y)].glyph, glyphs);
            }
            break;
        }
    } else {
        appendAbsoluteMove(out, x, y);
    }
    screen.terminalX = x;
    screen.terminalY = y;
    screen.terminalCursorKnown = true;
}

// Sends cell (x, y), which differs from what the terminal shows there.
void presentCell(Screen &screen, GlyphSet glyphs, std::string &out, int x, int y) {
    const Cell &cell = screen.back[indexOf(x, y)];
    Cell &shown = screen.front[indexOf(x, y)];
    CellBytes bytes;
    if (!screen.terminalCursorKnown || screen.terminalX != x || screen.terminalY != y) {
        appendMove(screen, glyphs, bytes, x, y);
    }
    appendColorTo(bytes, cell.attribute, screen.terminalAttribute, screen.terminalAttributeKnown);
    screen.terminalAttribute = cell.attribute;
    screen.terminalAttributeKnown = true;
    bytes += glyphBytes(cell.glyph, glyphs);
    bytes.appendTo(out);
    shown = cell;
    screen.terminalX += 1;
    // After the last column the terminal's cursor waits to wrap; where it
    // stands then differs between terminals.
    if (screen.terminalX >= screen.viewWidth) {
        screen.terminalCursorKnown = false;
    }
}

// Notes that columns from..to (exclusive) of row y of the buffer may now
// differ from what the terminal shows.
void noteChange(Screen &screen, int y, int from, int to) {
    const auto row = static_cast<std::size_t>(y);
    screen.changedFrom[row] = std::min(screen.changedFrom[row], from);
    screen.changedTo[row] = std::max(screen.changedTo[row], to);
}

void forgetChanges(Screen &screen) {
    screen.changedFrom.fill(Screen::width);
    screen.changedTo.fill(0);
}

} // namespace

void screenMove(Screen &screen, std::int32_t x, std::int32_t y) {
    screen.cursorX = static_cast<std::int16_t>(x);
    screen.cursorY = static_cast<std::int16_t>(y);
}

void screenColor(Screen &screen, std::int16_t attribute) { screen.attribute = attribute; }

void screenPut(Screen &screen, char glyph) { screenPutText(screen, std::string_view(&glyph, 1)); }

void screenPutText(Screen &screen, std::string_view text) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view run = text.substr(0, newline);
        // The part of the run inside the buffer: columns from..to of the row.
        const int x = screen.cursorX;
        const int y = screen.cursorY;
        const long long end = x + static_cast<long long>(run.size());
        const int from = std::max(x, 0);
        const int to = static_cast<int>(std::min<long long>(end, Screen::width));
        if (y >= 0 && y < Screen::height && from < to) {
            Cell *drawn = &screen.back[indexOf(0, y)];
            const Cell *shown = &screen.front[indexOf(0, y)];
            const std::int16_t attribute = screen.attribute;
            int firstChange = to;
            int lastChange = from;
            for (int column = from; column < to; ++column) {
                const Cell cell{run[static_cast<std::size_t>(column - x)], attribute};
                drawn[column] = cell;
                if (cell != shown[column]) {
                    firstChange = std::min(firstChange, column);
                    lastChange = column;
                }
            }
            if (firstChange < to) {
                noteChange(screen, y, firstChange, lastChange + 1);
            }
        }
        screen.cursorX = x + static_cast<int>(run.size());
        if (newline == std::string_view::npos) {
            return;
        }
        screen.cursorX = 0;
        screen.cursorY = y + 1;
        text.remove_prefix(newline + 1);
    }
}

Cell screenCell(const Screen &screen, int x, int y) { return inBuffer(x, y) ? screen.back[indexOf(x, y)] : blank; }

void screenClear(Screen &screen) {
    std::fill(screen.back.begin(), screen.back.end(), blank);
    screen.cursorX = 0;
    screen.cursorY = 0;
    screenForgetTerminal(screen);
}

void screenSetView(Screen &screen, int columns, int rows) {
    columns = std::clamp(columns, 0, Screen::width);
    rows = std::clamp(rows, 0, Screen::height);
    if (columns != screen.viewWidth || rows != screen.viewHeight) {
        screen.viewWidth = columns;
        screen.viewHeight = rows;
        screenForgetTerminal(screen);
    }
}

void screenForgetTerminal(Screen &screen) {
    screen.frontKnown = false;
    screen.terminalCursorKnown = false;
    screen.terminalAttributeKnown = false;
}

void screenPresent(Screen &screen, GlyphSet glyphs, std::string &out) {
    if (screen.viewWidth == 0 || screen.viewHeight == 0) {
        return;
    }
    const bool repaint = !screen.frontKnown;
    if (repaint) {
        // Start from a blank terminal, so that only what is not blank is sent.
        out += "\x1b[m\x1b[2J";
        std::fill(screen.front.begin(), screen.front.end(), blank);
        screen.frontKnown = true;
        screen.terminalAttribute = blank.attribute;
        screen.terminalAttributeKnown = true;
    }
    for (int y = 0; y < screen.viewHeight; ++y) {
        int x = 0;
        int end = screen.viewWidth;
        if (!repaint) {
            x = screen.changedFrom[static_cast<std::size_t>(y)];
            end = std::min(screen.changedTo[static_cast<std::size_t>(y)], end);
        }
        const Cell *drawn = &screen.back[indexOf(0, y)];
        const Cell *shown = &screen.front[indexOf(0, y)];
        for (; x < end; ++x) {
            if (drawn[x] != shown[x]) {
                presentCell(screen, glyphs, out, x, y);
            }
        }
    }
    forgetChanges(screen);
    const int x = std::clamp(screen.cursorX, 0, screen.viewWidth - 1);
    const int y = std::clamp(screen.cursorY, 0, screen.viewHeight - 1);
    if (!screen.terminalCursorKnown || screen.terminalX != x || screen.terminalY != y) {
        CellBytes move;
        appendMove(screen, glyphs, move, x, y);
        move.appendTo(out);
    }
}

std::string_view glyphBytes(char glyph, GlyphSet glyphs) {
    const bool utf8 = glyphs == GlyphSet::utf8;
    switch (static_cast<unsigned char>(glyph)) {
    case 0xDB:
        return utf8 ? "\u2588" : "#"; // full block
    case 0xB2:
        return utf8 ? "\u2593" : "%"; // dark shade
    case 0xBA:
        return utf8 ? "\u2551" : "|"; // double vertical line
    default:
        break;
    }
    static constexpr char printable[] = " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    const unsigned char byte = static_cast<unsigned char>(glyph);
    if (byte >= 0x20 && byte < 0x7F) {
        return {printable + (byte - 0x20), 1};
    }
    return "?";
}

void appendColor(std::string &out, std::int16_t attribute, std::int16_t from, bool fromKnown) {
    appendColorTo(out, attribute, from, fromKnown);
}
