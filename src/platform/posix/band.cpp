// The band search.
#include "band.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr Cell blank{};

// The most rows a band is tried moved by: beyond the centre line's period
// and the cars' height, a longer move finds nothing a shorter one does not.
constexpr int mostRowsMoved = 12;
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

// A hash of the cells of `row` between from and to: rows with different
// hashes differ. Each cell is read as a word through its bytes, as in
// differences(): both so take some 10 % fewer instructions a frame than
// through Cell's own comparison (callgrind).
std::uint32_t rowHash(const Cell *row, int from, int to) {
    static_assert(sizeof(Cell) == sizeof(std::uint32_t));
    const auto *cells = reinterpret_cast<const unsigned char *>(row);
    std::uint32_t hash = 0;
    for (int x = from; x < to; ++x) {
        std::uint32_t cell = 0;
        std::memcpy(&cell, cells + static_cast<std::size_t>(x) * sizeof(Cell), sizeof cell);
        hash = (hash ^ cell) * 0x9E3779B1U;
    }
    return hash;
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
    const auto shiftIndex = [](int shift) {
        return static_cast<std::size_t>(shift > 0 ? shift - 1 : mostRowsMoved - shift - 1);
    };
    // Whether row y of the buffer is what the terminal shows `shift` rows
    // above it (shift > 0) or below it (shift < 0), each worked out once.
    std::array<std::array<signed char, Screen::height>, 2 * mostRowsMoved> known{};
    std::array<bool, 2 * mostRowsMoved> knownFilled{};
    // Where many rows are compared with many others: each row's cells, as
    // the buffer has them and as the terminal shows them, told apart by a
    // hash first.
    std::array<std::uint32_t, Screen::height> backHashes{};
    std::array<std::uint32_t, Screen::height> frontHashes{};
    bool hashed = false;
    const auto shows = [&](int y, int shift) {
        auto &forShift = known[shiftIndex(shift)];
        if (!knownFilled[shiftIndex(shift)]) {
            forShift.fill(-1);
            knownFilled[shiftIndex(shift)] = true;
        }
        signed char &same = forShift[static_cast<std::size_t>(y)];
        if (same < 0) {
            const int source = y - shift;
            same = static_cast<signed char>(
                source >= 0 && source < rows &&
                (!hashed || backHashes[static_cast<std::size_t>(y)] == frontHashes[static_cast<std::size_t>(source)]) &&
                sameCells(&screen.back[indexOf(0, y)], &screen.front[indexOf(0, source)], from, to));
        }
        return same > 0;
    };
    // What the changed rows that would come out right after a move of
    // `shift` rows save: by this the moves worth working out are chosen.
    const auto savedBy = [&](int shift) {
        int saved = 0;
        for (int y = 0; y < rows; ++y) {
            saved += cost(y) > 0 && shows(y, shift) ? cost(y) : 0;
        }
        return saved;
    };
    // What row y saves when it shows the row that moved into it (from
    // `shift` rows above or below), or blank as a row a move brings in.
    const auto moved = [&](int y, int shift) {
        if (shows(y, shift)) {
            return cost(y);
        }
        const Cell *row = &screen.back[indexOf(0, y)];
        return cost(y) - rowCost(differences(row, &screen.front[indexOf(0, y - shift)], from, to));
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

    // The best band: its rows' savings add up to the most.
    Band best;
    int bestSaving = leastSaving - 1;
    // A row down, as the road comes every frame, or up: the direction in
    // which the changed rows that would come out right save the most. A
    // blank row's saving is worked out only where it could give a better
    // band.
    const int down = savedBy(1);
    const int up = savedBy(-1);
    const int shift = down >= up ? 1 : -1;
    if (std::max(down, up) >= leastSaving && shift > 0) {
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
            sum += moved(y, 1);
            if (start + sum > bestSaving) {
                bestSaving = start + sum;
                best = {startTop, y, 1, {}};
            }
        }
    } else if (std::max(down, up) >= leastSaving) {
        // Up: every row shows the one below it, the bottom row comes in
        // blank. `run` is the best run of rows ending at the one above y.
        int run = 0;
        int runTop = -1;
        for (int y = 1; y < rows; ++y) {
            const int here = moved(y - 1, -1);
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
    // Several rows at once, where a row's move leaves most of what changed
    // unexplained: the road moved by several frames, as over a slow link
    // that carries some of the frames only, or after a pause. `count` rows
    // come in blank at the band's top (down) or bottom (up), and every
    // other row shows the one `count` rows above (below) it. With the sums
    // of the rows' savings before each row, as blank rows and as moved
    // ones, a band's saving is a difference of sums at each end.
    if (2 * std::max(down, up) < total) {
        for (int y = 0; y < rows; ++y) {
            backHashes[static_cast<std::size_t>(y)] = rowHash(&screen.back[indexOf(0, y)], from, to);
            frontHashes[static_cast<std::size_t>(y)] = rowHash(&screen.front[indexOf(0, y)], from, to);
        }
        hashed = true;
        // Only the two moves that make the most changed rows come out right,
        // and more of them than a row's move does.
        std::array<int, 2> tried{};
        std::array<int, 2> triedSaves{std::max(down, up), std::max(down, up)};
        for (int count = 2; count <= std::min(mostRowsMoved, rows - 1); ++count) {
            for (const int each : {count, -count}) {
                if (const int saved = savedBy(each); saved > triedSaves[1]) {
                    const bool first = saved > triedSaves[0];
                    tried[1] = first ? tried[0] : each;
                    triedSaves[1] = first ? triedSaves[0] : saved;
                    tried[0] = first ? each : tried[0];
                    triedSaves[0] = first ? saved : triedSaves[0];
                }
            }
        }
        std::array<int, Screen::height + 1> blankSums{};
        for (int y = 0; tried[0] != 0 && y < rows; ++y) {
            blankSums[static_cast<std::size_t>(y) + 1] = blankSums[static_cast<std::size_t>(y)] + blanked(y);
        }
        const auto blankFrom = [&](int a, int b) {
            return blankSums[static_cast<std::size_t>(b)] - blankSums[static_cast<std::size_t>(a)];
        };
        for (const int each : tried) {
            if (each != 0) {
                const int count = std::abs(each);
                std::array<int, Screen::height + 1> movedSums{};
                for (int y = 0; y < rows; ++y) {
                    const int source = y - each;
                    movedSums[static_cast<std::size_t>(y) + 1] =
                        movedSums[static_cast<std::size_t>(y)] + (source >= 0 && source < rows ? moved(y, each) : 0);
                }
                const auto movedTo = [&](int b) { return movedSums[static_cast<std::size_t>(b)]; };
                int bestTop = -1;
                int bestStart = 0;
                for (int y = count; y < rows; ++y) {
                    // The tops that leave at least one moved row in the band.
                    const int t = y - count;
                    const int start = each > 0 ? blankFrom(t, t + count) - movedTo(t + count) : -movedTo(t);
                    if (bestTop < 0 || start > bestStart) {
                        bestStart = start;
                        bestTop = t;
                    }
                    const int saving = each > 0 ? bestStart + movedTo(y + 1)
                                                : bestStart + movedTo(y - count + 1) + blankFrom(y - count + 1, y + 1);
                    if (saving > bestSaving) {
                        bestSaving = saving;
                        best = {bestTop, y, each, {}};
                    }
                }
            }
        }
    }
    // The region the terminal has costs nothing to set again: it stays
    // unless another band saves more than setting that one costs.
    const int regionShift = best.rows != 0 ? best.rows : shift;
    const int count = std::abs(regionShift);
    const TerminalState &terminal = screen.terminal;
    if (terminal.regionKnown && terminal.regionBottom >= 0 && terminal.regionBottom < rows &&
        terminal.regionBottom - terminal.regionTop >= count &&
        (best.top != terminal.regionTop || best.bottom != terminal.regionBottom || best.rows == 0)) {
        const Band region{terminal.regionTop, terminal.regionBottom, regionShift, {}};
        // The rows that come in blank: `count` at the region's top (down)
        // or bottom (up).
        const int firstBlank = regionShift > 0 ? region.top : region.bottom - count + 1;
        int saving = 0;
        for (int y = region.top; y <= region.bottom; ++y) {
            saving += y >= firstBlank && y < firstBlank + count ? blanked(y) : moved(y, regionShift);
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
            source >= best.top && source <= best.bottom && shows(y, best.rows);
    }
    return best;
}
