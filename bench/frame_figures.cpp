// The bytes a frame costs on the wire, for the game's presenter, the literal
// painter and ncurses, over all frames of the seeded race; and, for each
// painter, whether its bytes give the game's screen in a real terminal
// emulator, frame by frame. Exits 1 if one does not.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "painters.h"
#include "race_frames.h"
#include "vterm_screen.h"

namespace {

// Bytes of the frames after the first, which repaints a blank terminal.
struct Sizes {
    std::size_t first = 0;
    std::size_t total = 0; // after the first
    std::size_t most = 0;
    int frames = 0;

    void add(std::size_t bytes) {
        if (frames == 0) {
            first = bytes;
        } else {
            total += bytes;
            most = std::max(most, bytes);
        }
        frames += 1;
    }
    double mean() const { return frames > 1 ? static_cast<double>(total) / (frames - 1) : 0.0; }
};

// What a painter's terminal shows, against what the presenter's shows.
// Prints the first few cells that differ; returns false if any does.
bool sameScreen(const Emulator &painted, const Emulator &reference, const char *painter, int frame) {
    int wrong = 0;
    for (int y = 0; y < terminalRows; ++y) {
        for (int x = 0; x < terminalColumns; ++x) {
            const bool same = painted.text(x, y) == reference.text(x, y) &&
                              painted.foreground(x, y) == reference.foreground(x, y) &&
                              painted.defaultBackground(x, y) == reference.defaultBackground(x, y);
            if (!same && wrong++ < 3) {
                std::printf("%s, frame %d: cell %d,%d shows '%s' in %d, the game's '%s' in %d\n", painter, frame, x, y,
                            painted.text(x, y).c_str(), painted.foreground(x, y), reference.text(x, y).c_str(),
                            reference.foreground(x, y));
            }
        }
    }
    if (painted.cursorX() != reference.cursorX() || painted.cursorY() != reference.cursorY()) {
        std::printf("%s, frame %d: cursor at %d,%d, the game's at %d,%d\n", painter, frame, painted.cursorX(),
                    painted.cursorY(), reference.cursorX(), reference.cursorY());
        wrong += 1;
    }
    return wrong == 0;
}

// The bytes appended to a file since the last call.
std::string newBytes(std::FILE *file, long &offset) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t size = ::pread(::fileno(file), buffer, sizeof buffer, offset);
        if (size <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(size));
        offset += size;
    }
}

struct Figures {
    Sizes ours;
    Sizes literal;
    Sizes ncurses;
    int literalWrites = 0; // after the first frame
    bool shownExactly = true;
};

// Every frame of the race through the presenter and, `withOthers`, the
// other painters at once.
Figures paintRace(unsigned seed, GlyphSet glyphs, bool withOthers) {
    const std::vector<RaceState> frames = raceFrames(seed);
    Screen &screen = blankScreen();
    Figures figures;
    Emulator reference(terminalColumns, terminalRows);
    Emulator literalTerminal(terminalColumns, terminalRows);
    Emulator ncursesTerminal(terminalColumns, terminalRows);
    CapturedStream literalOut(_IOLBF);
    std::FILE *ncursesOut = std::tmpfile();
    long ncursesOffset = 0;
    std::optional<NcursesPainter> ncurses;
    if (withOthers) {
        ncurses.emplace(glyphs, ncursesOut);
    }
    std::string bytes;
    for (const RaceState &race : frames) {
        const int frame = figures.ours.frames;
        drawFrame(race);
        bytes.clear();
        screenPresent(screen, glyphs, bytes);
        figures.ours.add(bytes.size());
        if (!withOthers) {
            continue;
        }
        reference.feed(bytes);

        paintLiterally(screen, glyphs, literalOut.file());
        const std::string literal = literalOut.takeBytes();
        const int writes = literalOut.takeWrites();
        figures.literal.add(literal.size());
        figures.literalWrites += frame > 0 ? writes : 0;
        literalTerminal.feed(literal);

        ncurses->paint(ncurses->prepare(screen));
        const std::string painted = newBytes(ncursesOut, ncursesOffset);
        figures.ncurses.add(painted.size());
        ncursesTerminal.feed(painted);

        const bool literalExact = sameScreen(literalTerminal, reference, "literal painter", frame);
        const bool ncursesExact = sameScreen(ncursesTerminal, reference, "ncurses", frame);
        figures.shownExactly = figures.shownExactly && literalExact && ncursesExact;
    }
    ncurses.reset();
    std::fclose(ncursesOut);
    return figures;
}

void printSizes(const char *painter, const Sizes &sizes, const char *writes) {
    std::printf("| %-16s | %9.1f | %8zu | %11zu | %-15s |\n", painter, sizes.mean(), sizes.most, sizes.first, writes);
}

} // namespace

int main() {
    bool shownExactly = true;
    for (const GlyphSet glyphs : {GlyphSet::utf8, GlyphSet::ascii}) {
        const Figures figures = paintRace(raceSeed, glyphs, true);
        shownExactly = shownExactly && figures.shownExactly;
        std::printf("\n%s glyphs, seed %u, %d frames, %dx%d terminal; bytes a frame after the first\n",
                    glyphs == GlyphSet::utf8 ? "UTF-8" : "ASCII", raceSeed, figures.ours.frames, terminalColumns,
                    terminalRows);
        std::printf("| %-16s | %9s | %8s | %11s | %-15s |\n", "painter", "mean", "most", "first frame",
                    "write() a frame");
        std::printf("|------------------|-----------|----------|-------------|-----------------|\n");
        printSizes("game's presenter", figures.ours, "1 (see strace)");
        const std::string literalWrites =
            std::to_string(static_cast<double>(figures.literalWrites) / (figures.literal.frames - 1)).substr(0, 4);
        printSizes("literal painter", figures.literal, literalWrites.c_str());
        printSizes("ncurses", figures.ncurses, "");
        std::printf("presenter against ncurses: %.1f%% of its bytes; literal painter: %.1fx the presenter's\n",
                    100.0 * figures.ours.mean() / figures.ncurses.mean(), figures.literal.mean() / figures.ours.mean());
    }

    // The same over many races, to show the seed was not picked for them.
    double least = 1e9;
    double most = 0;
    double sum = 0;
    constexpr unsigned seeds = 100;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        const double mean = paintRace(seed, GlyphSet::utf8, false).ours.mean();
        least = std::min(least, mean);
        most = std::max(most, mean);
        sum += mean;
    }
    std::printf("\npresenter, UTF-8, seeds 1-%u: bytes a frame after the first, %.1f to %.1f, %.1f on average\n", seeds,
                least, most, sum / seeds);

    std::printf("%s\n", shownExactly ? "every frame of every painter shows exactly the game's screen"
                                     : "A PAINTER DOES NOT SHOW THE GAME'S SCREEN");
    return shownExactly ? 0 : 1;
}
