// The band search.
#include "band.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr Cell blank{};
constexpr std::array<Cell, Screen::width> blankRow{};

std::size_t indexOf(int x, int y) { return static_cast<std::size_t>(y * Screen::width + x); }

// The digits of a row's number, up to the screen's 25 rows.
int digitCount(int value) { return value < 10 ? 1 : 2; }

// Whether `row` and `shown` hold the same cells between from and to.
bool sameCells(const Cell *row, const Cell *shown, int from, int to) {
    return from >= to || std::memcmp(row + from, shown + from, static_cast<std::size_t>(to - from) * sizeof(Cell)) == 0;
}

// The cells of `row` that differ from `shown` between from and to.
int differences(const Cell *row, const Cell *shown, int from, int to) {
    static_assert(sizeof(Cell) == sizeof(std::uint32_t));
    const auto *cells = reinterpret_cast<const unsigned char *>(row);
    const auto *seen = reinterpret_cast<const unsigned char *>(shown);
    int count = 0;
    for (int x = from; x < to; ++x) {
        std::uint32_t a = 0;
        std::uint32_t b = 0;
        std::memcpy(&a, cells + static_cast<std::size_t>(x) * sizeof(Cell), sizeof a);
        std::memcpy(&b, seen + static_cast<std::size_t>(x) * sizeof(Cell), sizeof b);
        count += a != b ? 1 : 0;
    }
    return count;
}

// Roughly the bytes that sending `cells` cells of a row costs: a move, and
// a glyph each. Only to spot a band worth trying.
int rowCost(int cells) { return cells == 0 ? 0 : 4 + 3 * cells; }

} // namespace

Band findBand(const Screen &screen, int from, int to) {
    const int rows = screen.viewHeight;
    // What sending each row's changed cells would roughly cost.
    std::array<int, Screen::height> costs{};
    int total = 0;
    for (int y = 0; y < rows; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const int width = std::min(screen.changedTo[row], screen.viewWidth) - screen.changedFrom[row];
        costs[row] = width > 0 ? rowCost(width) : 0;
        total += costs[row];
    }
    constexpr int leastSaving = 8; // below this no move pays
    if (total < leastSaving) {
        return {};
    }
    const auto cost = [&](int y) { return costs[static_cast<std::size_t>(y)]; };
    // Whether row y of the buffer is what the terminal shows one row above
    // it (shift 1) or below it (shift -1), each worked out once.
    std::array<std::array<signed char, Screen::height>, 2> known{};
    for (auto &each : known) {
        each.fill(-1);
    }
    const auto shows = [&](int y, int shift) {
        signed char &same = known[shift > 0 ? 0 : 1][static_cast<std::size_t>(y)];
        if (same < 0) {
            const int source = y - shift;
            same = static_cast<signed char>(
                source >= 0 && source < rows &&
                sameCells(&screen.back[indexOf(0, y)], &screen.front[indexOf(0, source)], from, to));
        }
        return same > 0;
    };
    // The direction in which the changed rows that would come out right
    // save the most.
    int down = 0;
    int up = 0;
    for (int y = 0; y < rows; ++y) {
        if (cost(y) > 0) {
            down += shows(y, 1) ? cost(y) : 0;
            up += shows(y, -1) ? cost(y) : 0;
        }
    }
    if (std::max(down, up) < leastSaving) {
        return {};
    }
    const int shift = down >= up ? 1 : -1;
    // What each row saves when it shows the row that moved into it, or
    // blank as the row a move brings in.
    std::array<int, Screen::height> savings{};
    const auto moved = [&](int y) {
        int &saving = savings[static_cast<std::size_t>(y)];
        if (shows(y, shift)) {
            saving = cost(y);
        } else {
            const Cell *row = &screen.back[indexOf(0, y)];
            saving = cost(y) - rowCost(differences(row, &screen.front[indexOf(0, y - shift)], from, to));
        }
        return saving;
    };
    const auto blanked = [&](int y) {
        return cost(y) - rowCost(differences(&screen.back[indexOf(0, y)], blankRow.data(), from, to));
    };
    // At most the row's own cost, and a row with anything in it costs a cell.
    const auto blankedAtMost = [&](int y) {
        const Cell *row = &screen.back[indexOf(0, y)];
        const bool empty = row[from] == blank && sameCells(row, blankRow.data(), from + 1, to);
        return cost(y) - (empty ? 0 : rowCost(1));
    };
    // The best band: its rows' savings add up to the most. A blank row's
    // saving is worked out only where it could give a better band.
    Band best;
    int bestSaving = leastSaving - 1;
    if (shift > 0) {
        // Down: the top row t comes in blank, every other row shows the one
        // above it. With `sum` the savings of rows 1 to y, a band t..y saves
        // blanked(t) - sum(t) + sum(y): `start` keeps the best top so far.
        int sum = 0;
        int start = 0;
        int startTop = -1;
        for (int y = 1; y < rows; ++y) {
            const int t = y - 1;
            if (startTop < 0 || blankedAtMost(t) - sum > start) {
                if (const int here = blanked(t) - sum; startTop < 0 || here > start) {
                    start = here;
                    startTop = t;
                }
            }
            sum += moved(y);
            if (start + sum > bestSaving) {
                bestSaving = start + sum;
                best = {startTop, y, 1, {}};
            }
        }
    } else {
        // Up: every row shows the one below it, the bottom row comes in
        // blank. `run` is the best run of rows ending at the one above y.
        int run = 0;
        int runTop = -1;
        for (int y = 1; y < rows; ++y) {
            const int here = moved(y - 1);
            if (runTop < 0 || run < 0) {
                run = here;
                runTop = y - 1;
            } else {
                run += here;
            }
            if (run + blankedAtMost(y) > bestSaving) {
                if (const int saving = run + blanked(y); saving > bestSaving) {
                    bestSaving = saving;
                    best = {runTop, y, -1, {}};
                }
            }
        }
    }
    // The region the terminal has costs nothing to set again: it stays
    // unless another band saves more than setting that one costs.
    const TerminalState &terminal = screen.terminal;
    if (terminal.regionKnown && terminal.regionBottom >= 0 && terminal.regionBottom < rows &&
        (best.top != terminal.regionTop || best.bottom != terminal.regionBottom || best.rows == 0)) {
        const Band region{terminal.regionTop, terminal.regionBottom, shift, {}};
        const int comesBlank = shift > 0 ? region.top : region.bottom;
        int saving = blanked(comesBlank);
        for (int y = region.top; y <= region.bottom; ++y) {
            saving += y != comesBlank ? savings[static_cast<std::size_t>(y)] : 0;
        }
        const int setting = best.rows == 0 ? 0 : 4 + digitCount(best.top + 1) + digitCount(best.bottom + 1);
        if (saving >= leastSaving && saving >= bestSaving - setting) {
            best = region;
        }
    }
    // Only rows that show another row of the band: the one brought in is
    // blank, whatever lay beyond the band.
    for (int y = best.top; y <= best.bottom; ++y) {
        const int source = y - best.rows;
        best.shownOnceMoved[static_cast<std::size_t>(y)] =
            source >= best.top && source <= best.bottom && known[shift > 0 ? 0 : 1][static_cast<std::size_t>(y)] > 0;
    }
    return best;
}
