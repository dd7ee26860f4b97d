// The screen buffer and its presenter.
#include "screen.h"

#include "band.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>

namespace {

constexpr Cell blank{};
constexpr std::array<Cell, Screen::width> blankRow{};

std::size_t indexOf(int x, int y) { return static_cast<std::size_t>(y * Screen::width + x); }

bool inBuffer(int x, int y) { return x >= 0 && x < Screen::width && y >= 0 && y < Screen::height; }

// The bytes sent for one cell: the move to it (8 bytes at most on a screen of
// our size), its colour (11) and its glyph (3); or for one move of rows (some
// 30 at most). They are put together here and added to the frame at once,
// which costs far less than adding each piece.
static_assert(Screen::width < 100 && Screen::height < 100, "a coordinate has at most two digits");
class CellBytes {
  public:
    void operator+=(char byte) { bytes_[size_++] = byte; }
    void operator+=(std::string_view text) { append(text.data(), text.data() + text.size()); }
    void append(const char *from, const char *to) {
        std::copy(from, to, bytes_.data() + size_);
        size_ += static_cast<std::size_t>(to - from);
    }
    template <typename Out> void appendTo(Out &out) const { out.append(bytes_.data(), bytes_.data() + size_); }
    std::size_t size() const { return size_; }

  private:
    std::array<char, 64> bytes_;
    std::size_t size_ = 0;
};

// Counts the bytes a way of presenting would send, without writing them.
class ByteCount {
  public:
    void operator+=(char) { size_ += 1; }
    void operator+=(std::string_view text) { size_ += text.size(); }
    void append(const char *from, const char *to) { size_ += static_cast<std::size_t>(to - from); }
    void add(std::size_t bytes) { size_ += bytes; }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_ = 0;
};

int digitCount(int value) {
    int count = 1;
    for (; value >= 10; value /= 10) {
        count += 1;
    }
    return count;
}

template <typename Out> void appendNumber(Out &out, int value) {
    if constexpr (std::is_same_v<Out, ByteCount>) {
        out.add(static_cast<std::size_t>(value < 10 ? 1 : value < 100 ? 2 : digitCount(value)));
    } else if (value >= 0 && value < 10) {
        out += static_cast<char>('0' + value);
    } else if (value >= 10 && value < 100) { // the coordinates and colours
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    } else {
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    }
}

// ---- glyphs ----

// Each board glyph's UTF-8 form, worked out once from the table, and its
// ASCII stand-in as a string; the glyph's bit in GlyphSet is its index.
struct GlyphForms {
    Utf8 utf8;
    char ascii;
};
constexpr std::array<GlyphForms, boardGlyphs.size()> glyphForms = [] {
    std::array<GlyphForms, boardGlyphs.size()> forms{};
    for (std::size_t i = 0; i < boardGlyphs.size(); ++i) {
        forms[i] = {utf8Of(boardGlyphs[i].unicode), boardGlyphs[i].ascii};
    }
    return forms;
}();

bool shownInUtf8(int index, GlyphSet glyphs) { return ((glyphs.inUtf8 >> index) & 1) != 0; }

// The length of glyphBytes(glyph, glyphs), worked out faster.
int glyphLength(char glyph, GlyphSet glyphs) {
    const int index = boardGlyphIndex(glyph);
    return index >= 0 && shownInUtf8(index, glyphs)
               ? static_cast<int>(glyphForms[static_cast<std::size_t>(index)].utf8.length)
               : 1;
}

// Whether `unicode` has a glyph of its own in every font that has it: a
// printable ASCII character, or a box drawing or block element character.
bool shapeOfItsOwn(std::uint16_t unicode) {
    return (unicode >= 0x20 && unicode < 0x7F) || (unicode >= 0x2500 && unicode <= 0x259F);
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
// `from`, if it is known. A foreground alone where only the foreground
// changes, but for a light one to a dark one: the Linux console shows a light
// colour (SGR 90 to 97) as the dark one made bright, and keeps it bright
// through a dark colour (30 to 37) until told otherwise. The reset before
// the colours (0) tells it, and means the same on every terminal; 22 (normal
// intensity) would too, a byte longer.
template <typename Out> void appendColorTo(Out &out, std::int16_t attribute, std::int16_t from, bool fromKnown) {
    if (fromKnown && attribute == from) {
        return;
    }
    if (attribute == 7) {
        out += std::string_view("\x1b[m"); // the terminal's own colours
        return;
    }
    out += std::string_view("\x1b[");
    const bool darker = (from & 8) != 0 && (attribute & 8) == 0;
    if (fromKnown && backgroundCode(from) == backgroundCode(attribute) && !darker) {
        appendNumber(out, foregroundCode(attribute));
    } else {
        // After the reset the background is the terminal's own.
        out += '0';
        out += ';';
        appendNumber(out, foregroundCode(attribute));
        if (const int background = backgroundCode(attribute); background != 49) {
            out += ';';
            appendNumber(out, background);
        }
    }
    out += 'm';
}

// ---- cursor moves ----

// The moves are chosen by their length in bytes, counted before anything is
// written, and only the chosen one is written.

// An absolute move to (x, y), with the defaults of CUP left out.
int absoluteMoveLength(int x, int y) {
    int length = 3; // ESC [ H
    if (x > 0 || y > 0) {
        length += y + 1 < 10 ? 1 : 2;
    }
    if (x > 0) {
        length += x + 1 < 10 ? 2 : 3;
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
int stepLength(int count) { return count == 1 ? 3 : count < 10 ? 4 : 5; }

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
int rewriteLength(const Screen &screen, const TerminalState &terminal, GlyphSet glyphs, int x, int limit) {
    int length = 0;
    for (int column = terminal.x; column < x && length < limit; ++column) {
        const Cell &cell = screen.back[indexOf(column, terminal.y)];
        if (cell.attribute != terminal.attribute) {
            return limit;
        }
        length += glyphLength(cell.glyph, glyphs);
    }
    return std::min(length, limit);
}

// Whether moving the cursor up or down from its row to row y, by CUU or CUD,
// gets there in every terminal. With a scrolling region set, only a row of
// the region is reached so: from inside it, CUU stops at its top margin and
// CUD at its bottom one, and terminals differ on moves that end outside it
// (Emacs's terminal ignores a CUD from its bottom margin or below, and takes
// a CUU from above the region to its top margin). Rows outside the region
// are reached by absolute moves.
bool stepReaches(const TerminalState &terminal, int y) {
    if (!terminal.regionKnown) {
        return false;
    }
    return terminal.regionBottom < 0 || (y >= terminal.regionTop && y <= terminal.regionBottom);
}

// Moves the terminal's cursor from where it is to (x, y) the cheapest way:
// an absolute move, or a relative one (up or down, then along the row by a
// carriage return, backspaces, CUB or CUF, or, to the right on the same
// row, by writing again the cells in between).
template <typename Out>
void appendMove(const Screen &screen, TerminalState &terminal, GlyphSet glyphs, Out &out, int x, int y) {
    const int absolute = absoluteMoveLength(x, y);
    int relative = absolute; // not taken unless shorter
    Across across = Across::none;
    const int dy = y - terminal.y;
    const int dx = x - terminal.x;
    if (terminal.cursorKnown && (dy == 0 || stepReaches(terminal, y))) {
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
            if (dy == 0 && terminal.attributeKnown) {
                const int again = rewriteLength(screen, terminal, glyphs, x, forward);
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
            for (int column = terminal.x; column < x; ++column) {
                out += glyphBytes(screen.back[indexOf(column, y)].glyph, glyphs);
            }
            break;
        }
    } else {
        appendAbsoluteMove(out, x, y);
    }
    terminal.x = x;
    terminal.y = y;
    terminal.cursorKnown = true;
}

// Sends cell (x, y), which differs from what the terminal shows there (or
// counts what that would send).
template <typename Out>
void presentCell(const Screen &screen, TerminalState &terminal, GlyphSet glyphs, Out &out, int x, int y) {
    const Cell &cell = screen.back[indexOf(x, y)];
    const auto send = [&](auto &bytes) {
        if (!terminal.cursorKnown || terminal.x != x || terminal.y != y) {
            appendMove(screen, terminal, glyphs, bytes, x, y);
        }
        appendColorTo(bytes, cell.attribute, terminal.attribute, terminal.attributeKnown);
        bytes += glyphBytes(cell.glyph, glyphs);
    };
    if constexpr (std::is_same_v<Out, ByteCount>) {
        send(out);
    } else {
        CellBytes bytes;
        send(bytes);
        bytes.appendTo(out);
    }
    terminal.attribute = cell.attribute;
    terminal.attributeKnown = true;
    terminal.x += 1;
    // After the last column the terminal's cursor waits to wrap; where it
    // stands then differs between terminals.
    if (terminal.x >= screen.viewWidth) {
        terminal.cursorKnown = false;
    }
}

// ---- what a present compares ----

// For each row of the view: what the terminal shows there (before a present,
// or after the rows were moved), and the columns where it may differ from
// the buffer.
struct Shown {
    std::array<const Cell *, Screen::height> rows;
    std::array<int, Screen::height> from;
    std::array<int, Screen::height> to;
};

// The terminal as it is: each row where it is, compared where the game wrote.
void shownAsIs(const Screen &screen, Shown &shown) {
    for (int y = 0; y < screen.viewHeight; ++y) {
        const auto row = static_cast<std::size_t>(y);
        shown.rows[row] = &screen.front[indexOf(0, y)];
        shown.from[row] = screen.changedFrom[row];
        shown.to[row] = std::min(screen.changedTo[row], screen.viewWidth);
    }
}

// Sends every cell of the view that differs from what `shown` says the
// terminal shows, then moves the cursor to the game's; or counts what that
// would send, up to `limit` bytes: there it stops, the terminal state left
// unfinished.
template <typename Out>
void sendDifferences(const Screen &screen, const Shown &shown, TerminalState &terminal, GlyphSet glyphs, Out &out,
                     std::size_t limit = std::string::npos) {
    for (int y = 0; y < screen.viewHeight; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const Cell *drawn = &screen.back[indexOf(0, y)];
        const Cell *seen = shown.rows[row];
        for (int x = shown.from[row]; x < shown.to[row]; ++x) {
            if (drawn[x] != seen[x]) {
                presentCell(screen, terminal, glyphs, out, x, y);
            }
        }
        if (out.size() >= limit) {
            return;
        }
    }
    const int x = std::clamp(screen.cursorX, 0, screen.viewWidth - 1);
    const int y = std::clamp(screen.cursorY, 0, screen.viewHeight - 1);
    if (!terminal.cursorKnown || terminal.x != x || terminal.y != y) {
        CellBytes move;
        appendMove(screen, terminal, glyphs, move, x, y);
        move.appendTo(out);
    }
}

// ---- moving rows on the terminal ----

// Reverse index at the region's top row moves its rows down, a blank row
// coming in at the top; index at its bottom row moves them up.
constexpr std::string_view rowsDown = "\x1bM";
constexpr std::string_view rowsUp = "\x1b"
                                    "D";

// With the band as the scrolling region: reverse index at its top row, or
// index at its bottom row, as many times as the band moved.
template <typename Out>
void appendScroll(const Screen &screen, TerminalState &terminal, GlyphSet glyphs, Out &out, const Band &band) {
    const bool down = band.rows > 0;
    const int edge = down ? band.top : band.bottom;
    if (down && (!terminal.cursorKnown || terminal.y != edge || terminal.x != 0)) {
        // From the first column: elsewhere Emacs's terminal leaves the
        // cursor on the row the reverse index moved down, not on the top row.
        CellBytes move;
        appendMove(screen, terminal, glyphs, move, 0, edge);
        move.appendTo(out);
    } else if (!down && (!terminal.cursorKnown || terminal.y != edge)) {
        // To the edge's row, in whichever column costs least.
        TerminalState there = terminal;
        CellBytes move;
        appendMove(screen, there, glyphs, move, 0, edge);
        if (terminal.cursorKnown && terminal.x != 0) {
            TerminalState along = terminal;
            CellBytes straight;
            appendMove(screen, along, glyphs, straight, terminal.x, edge);
            if (straight.size() < move.size()) {
                move = straight;
                there = along;
            }
        }
        terminal = there;
        move.appendTo(out);
    }
    for (int row = 0; row < (down ? band.rows : -band.rows); ++row) {
        out += down ? rowsDown : rowsUp;
    }
}

// Makes the band the scrolling region (which homes the cursor), then
// scrolls it.
template <typename Out>
void appendRegionAndScroll(const Screen &screen, TerminalState &terminal, GlyphSet glyphs, Out &out, const Band &band) {
    out += std::string_view("\x1b[");
    appendNumber(out, band.top + 1);
    out += ';';
    appendNumber(out, band.bottom + 1);
    out += 'r';
    terminal.regionTop = band.top;
    terminal.regionBottom = band.bottom;
    terminal.regionKnown = true;
    terminal.x = 0;
    terminal.y = 0;
    terminal.cursorKnown = true;
    appendScroll(screen, terminal, glyphs, out, band);
}

// Inside the scrolling region the terminal has, moves the band by deleting
// lines at one end of it and inserting as many at the other: the rows
// beyond the band come back where they were. At the region's bottom margin
// the delete (for a move down) or the insert (for a move up) is left out:
// what falls off or comes in there is the band's own.
template <typename Out>
void appendLineMoves(const Screen &screen, TerminalState &terminal, GlyphSet glyphs, Out &out, const Band &band) {
    const bool down = band.rows > 0;
    const int count = down ? band.rows : -band.rows;
    const bool atBottom = terminal.regionBottom >= 0 && band.bottom == terminal.regionBottom;
    const auto lines = [&](int y, char final) {
        // From the first column, where both line operations leave the cursor.
        if (!terminal.cursorKnown || terminal.x != 0 || terminal.y != y) {
            appendMove(screen, terminal, glyphs, out, 0, y);
        }
        appendStep(out, count, final);
    };
    if (down) {
        if (!atBottom) {
            lines(band.bottom - count + 1, 'M');
        }
        lines(band.top, 'L');
    } else {
        lines(band.top, 'M');
        if (!atBottom) {
            lines(band.bottom - count + 1, 'L');
        }
    }
}

// Moves the band's rows on the terminal the cheapest way; the rows brought in
// are blank in the terminal's own colours.
void appendBandMove(const Screen &screen, TerminalState &terminal, GlyphSet glyphs, std::string &out,
                    const Band &band) {
    if (!terminal.attributeKnown || terminal.attribute != blank.attribute) {
        out += "\x1b[m";
        terminal.attribute = blank.attribute;
        terminal.attributeKnown = true;
    }
    const bool isRegion =
        terminal.regionKnown && terminal.regionTop == band.top && terminal.regionBottom == band.bottom;
    if (isRegion) {
        appendScroll(screen, terminal, glyphs, out, band);
        return;
    }
    TerminalState byRegion = terminal;
    CellBytes region;
    appendRegionAndScroll(screen, byRegion, glyphs, region, band);
    const bool inRegion =
        terminal.regionKnown &&
        (terminal.regionBottom < 0 || (terminal.regionTop <= band.top && band.bottom <= terminal.regionBottom));
    if (inRegion) {
        TerminalState byLines = terminal;
        CellBytes lines;
        appendLineMoves(screen, byLines, glyphs, lines, band);
        if (lines.size() <= region.size()) {
            lines.appendTo(out);
            terminal = byLines;
            return;
        }
    }
    region.appendTo(out);
    terminal = byRegion;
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
            screen.drawnFrom = std::min(screen.drawnFrom, from);
            screen.drawnTo = std::max(screen.drawnTo, to);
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
    screen.drawnFrom = Screen::width;
    screen.drawnTo = 0;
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
    screen.terminal.cursorKnown = false;
    screen.terminal.attributeKnown = false;
    // A region of ours may or may not still be there.
    screen.terminal.regionKnown = screen.terminal.regionKnown && screen.terminal.regionBottom < 0;
}

void screenPresent(Screen &screen, GlyphSet glyphs, std::string &out) {
    if (screen.viewWidth == 0 || screen.viewHeight == 0) {
        return;
    }
    TerminalState &terminal = screen.terminal;
    const bool repaint = !screen.frontKnown;
    if (repaint) {
        // Start from a blank terminal, so that only what is not blank is sent.
        out += "\x1b[m";
        if (!terminal.regionKnown) {
            out += "\x1b[r"; // the whole screen again; the cursor goes home
            terminal.regionTop = 0;
            terminal.regionBottom = -1;
            terminal.regionKnown = true;
            terminal.x = 0;
            terminal.y = 0;
            terminal.cursorKnown = true;
        }
        out += "\x1b[2J";
        std::fill(screen.front.begin(), screen.front.end(), blank);
        screen.frontKnown = true;
        terminal.attribute = blank.attribute;
        terminal.attributeKnown = true;
    }
    const int rows = screen.viewHeight;
    // The columns where anything was drawn, as far as the terminal shows them.
    const int from = std::max(screen.drawnFrom, 0);
    const int to = std::min(screen.drawnTo, screen.viewWidth);
    Shown shown{};
    shownAsIs(screen, shown);
    if (repaint) {
        for (int y = 0; y < rows; ++y) {
            shown.from[static_cast<std::size_t>(y)] = 0;
            shown.to[static_cast<std::size_t>(y)] = screen.viewWidth;
        }
    }

    const std::size_t start = out.size();
    const Band band = !repaint && rows > 1 && from < to ? findBand(screen, from, to) : Band{};
    bool bandMoved = false;
    if (band.rows != 0) {
        // The band moved on the terminal first, then each of its rows
        // compared that did not already come out right; against that, the
        // cells sent where they are, counted until they cost more.
        Shown movedShown = shown;
        for (int y = band.top; y <= band.bottom; ++y) {
            const auto row = static_cast<std::size_t>(y);
            const int source = y - band.rows;
            movedShown.rows[row] =
                source < band.top || source > band.bottom ? blankRow.data() : &screen.front[indexOf(0, source)];
            movedShown.from[row] = from;
            movedShown.to[row] = band.shownOnceMoved[row] ? from : to;
        }
        TerminalState moved = terminal;
        appendBandMove(screen, moved, glyphs, out, band);
        sendDifferences(screen, movedShown, moved, glyphs, out);
        const std::size_t movedSize = out.size() - start;
        TerminalState asIs = terminal;
        ByteCount inPlace;
        sendDifferences(screen, shown, asIs, glyphs, inPlace, movedSize + 1);
        bandMoved = inPlace.size() > movedSize; // a tie leaves the rows where they are
        if (bandMoved) {
            terminal = moved;
        } else {
            out.resize(start);
        }
    }
    if (!bandMoved) {
        sendDifferences(screen, shown, terminal, glyphs, out);
    }

    // The terminal now shows the buffer wherever it was compared or moved,
    // and elsewhere showed it already.
    for (int y = 0; y < rows; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const bool inBand = bandMoved && y >= band.top && y <= band.bottom;
        const int first = inBand ? from : shown.from[row];
        const int last = inBand ? to : shown.to[row];
        if (first < last) {
            std::copy(&screen.back[indexOf(first, y)], &screen.back[indexOf(last, y)],
                      &screen.front[indexOf(first, y)]);
        }
    }
    forgetChanges(screen);
}

bool screenRegionSet(const Screen &screen) { return !screen.terminal.regionKnown || screen.terminal.regionBottom >= 0; }

GlyphSet glyphSetWithout(GlyphSet glyphs, char glyph) {
    if (const int index = boardGlyphIndex(glyph); index >= 0) {
        glyphs.inUtf8 = static_cast<std::uint8_t>(glyphs.inUtf8 & ~(1u << index));
    }
    return glyphs;
}

GlyphSet glyphsOfFont(GlyphSet glyphs, const FontMapEntry *map, std::size_t size) {
    for (const BoardGlyph &glyph : boardGlyphs) {
        const FontMapEntry *end = map + size;
        const FontMapEntry *own =
            std::find_if(map, end, [&](const FontMapEntry &entry) { return entry.unicode == glyph.unicode; });
        const bool shared = own != end && std::any_of(map, end, [&](const FontMapEntry &entry) {
                                return entry.position == own->position && entry.unicode != glyph.unicode &&
                                       shapeOfItsOwn(entry.unicode);
                            });
        if (own == end || shared) {
            glyphs = glyphSetWithout(glyphs, glyph.byte);
        }
    }
    return glyphs;
}

std::string_view glyphBytes(char glyph, GlyphSet glyphs) {
    if (const int index = boardGlyphIndex(glyph); index >= 0) {
        const GlyphForms &forms = glyphForms[static_cast<std::size_t>(index)];
        return shownInUtf8(index, glyphs) ? forms.utf8.view() : std::string_view(&forms.ascii, 1);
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
