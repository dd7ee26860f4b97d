// The screen buffer and its presenter.
#include "screen.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr Cell blank{};

std::size_t indexOf(int x, int y) { return static_cast<std::size_t>(y * Screen::width + x); }

bool inBuffer(int x, int y) { return x >= 0 && x < Screen::width && y >= 0 && y < Screen::height; }

void appendNumber(std::string &out, int value) {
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

// ---- cursor moves ----

// An absolute move to (x, y), with the defaults of CUP left out.
void appendAbsoluteMove(std::string &out, int x, int y) {
    out += "\x1b[";
    if (x > 0 || y > 0) {
        appendNumber(out, y + 1);
    }
    if (x > 0) {
        out += ';';
        appendNumber(out, x + 1);
    }
    out += 'H';
}

// A relative move of `count` cells in the direction of the CSI final `final`.
void appendStep(std::string &out, int count, char final) {
    out += "\x1b[";
    if (count > 1) {
        appendNumber(out, count);
    }
    out += final;
}

// The cheapest way to move the terminal's cursor from where it is to (x, y):
// an absolute move, a relative one, or, to the right on the same row,
// writing again the cells in between when they have the current colour.
void appendMove(Screen &screen, GlyphSet glyphs, std::string &out, int x, int y) {
    std::string best;
    appendAbsoluteMove(best, x, y);
    if (screen.terminalCursorKnown) {
        std::string relative;
        const int dy = y - screen.terminalY;
        if (dy < 0) {
            appendStep(relative, -dy, 'A');
        } else if (dy > 0) {
            appendStep(relative, dy, 'B');
        }
        const int dx = x - screen.terminalX;
        if (dx != 0 && x == 0) {
            relative += '\r';
        } else if (dx < 0 && dx >= -3) {
            relative.append(static_cast<std::size_t>(-dx), '\b');
        } else if (dx < 0) {
            appendStep(relative, -dx, 'D');
        } else if (dx > 0) {
            std::string forward;
            appendStep(forward, dx, 'C');
            if (dy == 0 && screen.terminalAttributeKnown) {
                // The cells in between were sent already and are unchanged.
                std::string again;
                for (int column = screen.terminalX; column < x; ++column) {
                    const Cell &cell = screen.back[indexOf(column, y)];
                    if (cell.attribute != screen.terminalAttribute) {
                        again.clear();
                        break;
                    }
                    again += glyphBytes(cell.glyph, glyphs);
                    if (again.size() >= forward.size()) {
                        break;
                    }
                }
                if (!again.empty() && again.size() < forward.size()) {
                    forward = again;
                }
            }
            relative += forward;
        }
        if (relative.size() < best.size()) {
            best = relative;
        }
    }
    out += best;
    screen.terminalX = x;
    screen.terminalY = y;
    screen.terminalCursorKnown = true;
}

// Sends cell (x, y), which differs from what the terminal shows there.
void presentCell(Screen &screen, GlyphSet glyphs, std::string &out, int x, int y) {
    const Cell &cell = screen.back[indexOf(x, y)];
    Cell &shown = screen.front[indexOf(x, y)];
    if (!screen.terminalCursorKnown || screen.terminalX != x || screen.terminalY != y) {
        appendMove(screen, glyphs, out, x, y);
    }
    appendColor(out, cell.attribute, screen.terminalAttribute, screen.terminalAttributeKnown);
    screen.terminalAttribute = cell.attribute;
    screen.terminalAttributeKnown = true;
    out += glyphBytes(cell.glyph, glyphs);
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

void screenPut(Screen &screen, char glyph) {
    if (glyph == '\n') {
        screen.cursorX = 0;
        screen.cursorY += 1;
        return;
    }
    if (inBuffer(screen.cursorX, screen.cursorY)) {
        const std::size_t at = indexOf(screen.cursorX, screen.cursorY);
        screen.back[at] = Cell{glyph, screen.attribute};
        if (screen.back[at] != screen.front[at]) {
            noteChange(screen, screen.cursorY, screen.cursorX, screen.cursorX + 1);
        }
    }
    screen.cursorX += 1;
}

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
        appendMove(screen, glyphs, out, x, y);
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
    if (fromKnown && attribute == from) {
        return;
    }
    if (attribute == 7) {
        out += "\x1b[m"; // the terminal's own colours
        return;
    }
    out += "\x1b[";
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
