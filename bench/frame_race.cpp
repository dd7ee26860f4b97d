// One race through one painter, for callgrind to count its instructions:
//   valgrind --tool=callgrind --toggle-collect='measuredRace*' frame_race ours
// counts only the race's frames (ours, literal or ncurses; UTF-8 glyphs, or
// ASCII with a second argument "ascii"). Prints the number of frames.
#include <cstdio>
#include <cstring>
#include <memory>

#include "timed_races.h"

namespace {

// A race before this one brings every buffer to its size.
[[gnu::noinline]] void measuredRace(TimedRace &race) { race.run(); }

std::unique_ptr<TimedRace> namedRace(const char *painter, GlyphSet glyphs) {
    if (std::strcmp(painter, "ours") == 0) {
        return std::make_unique<OurRace>(glyphs);
    }
    if (std::strcmp(painter, "literal") == 0) {
        return std::make_unique<LiteralRace>(glyphs);
    }
    if (std::strcmp(painter, "ncurses") == 0) {
        return std::make_unique<NcursesRace>(glyphs);
    }
    return nullptr;
}

} // namespace

int main(int argc, char **argv) {
    const GlyphSet glyphs = argc > 2 && std::strcmp(argv[2], "ascii") == 0 ? GlyphSet::ascii : GlyphSet::utf8;
    const std::unique_ptr<TimedRace> race = namedRace(argc > 1 ? argv[1] : "", glyphs);
    if (race == nullptr) {
        std::fprintf(stderr, "usage: frame_race ours|literal|ncurses [utf8|ascii]\n");
        return 2;
    }
    race->run();
    measuredRace(*race);
    std::printf("%d\n", race->frames());
    return 0;
}
