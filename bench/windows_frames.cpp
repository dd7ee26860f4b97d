// The Windows game under Wine in a pseudo-terminal (80 x 25): every screen
// the terminal passes through in a race without keys, read with the tests'
// terminal emulator after each read of the console's output, and whether it
// is a whole frame or one half painted over the last (tests/whole_frame.h).
// Each screen counts once, however many reads left it as it was, and for as
// long as it stood, as a screen caught at a random moment would.
//
//   windows_frames RACES COMMAND [ARGUMENT...]
//
// COMMAND is given by its whole path (wine itself, say); the Wine prefix and
// its folders come from the environment (WINEPREFIX, HOME, TMPDIR, XDG_*).
// Prints a line a race, and on standard error its first torn screen:
//   race 1: 200 frames, 8123 screens, 7900 of the race, 0 torn (0.00 % of the race's time)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game_in_pty.h"
#include "screen_checks.h"
#include "whole_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Race {
    int frames = -1; // the end screen's score
    long long screens = 0;
    long long raceScreens = 0;
    long long torn = 0;
    double raceSeconds = 0;
    double tornSeconds = 0;
};

PtyOptions options(int argc, char **argv) {
    PtyOptions options;
    options.rows = 25;
    options.command.assign(argv + 2, argv + argc);
    for (const char *name : {"WINEPREFIX", "HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        if (const char *value = std::getenv(name); value != nullptr) {
            options.environment[name] = value;
        }
    }
    options.environment["WINEDEBUG"] = "-all";
    return options;
}

// What the screen shows, to tell one screen from the next.
std::string shownCells(const Emulator &screen) {
    std::string cells;
    for (int y = 0; y < screen.rows(); ++y) {
        cells += screen.row(y);
        cells += '\n';
        for (int x = 0; x < 20; ++x) {
            cells += static_cast<char>('A' + screen.foreground(x, y) + 1);
        }
    }
    return cells;
}

bool runRace(const PtyOptions &options, Race &race) {
    GameInPty game(options);
    if (!game.waitFor(showsPrompt, 120)) {
        std::fprintf(stderr, "windows_frames: no prompt; the terminal shows:%s\n", dump(game.screen()).c_str());
        return false;
    }
    game.type(" ");
    std::string seen;
    RaceScreen last = RaceScreen::other;
    Clock::time_point lastAt = Clock::now();
    const bool ended = game.waitFor(
        [&](const Emulator &screen) {
            if (const std::string now = shownCells(screen); now != seen) {
                seen = now;
            } else {
                return false;
            }
            const Clock::time_point at = Clock::now();
            const double stood = std::chrono::duration<double>(at - lastAt).count();
            if (last != RaceScreen::other) {
                race.raceSeconds += stood;
                race.tornSeconds += last == RaceScreen::tornFrame ? stood : 0;
            }
            last = raceScreen(screen, true);
            lastAt = at;
            if (last == RaceScreen::tornFrame && race.torn == 0) {
                std::fprintf(stderr, "windows_frames: the first torn screen of the race:%s", dump(screen).c_str());
            }
            race.screens += 1;
            race.raceScreens += last != RaceScreen::other ? 1 : 0;
            race.torn += last == RaceScreen::tornFrame ? 1 : 0;
            return showsGameOver(screen) && screen.row(2).rfind("Score:", 0) == 0;
        },
        600);
    if (!ended) {
        std::fprintf(stderr, "windows_frames: the race did not end\n");
        return false;
    }
    std::sscanf(game.screen().row(2).c_str(), "Score:%dp", &race.frames);
    // An Enter typed before the end screen reads is thrown away with the
    // keys of the race: again until it is read.
    for (int tries = 0; tries < 60; ++tries) {
        game.type("\r");
        if (game.waitExit(1)) {
            return true;
        }
    }
    std::fprintf(stderr, "windows_frames: Enter does not end the game\n");
    return false;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: windows_frames RACES COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const int races = std::atoi(argv[1]);
    const PtyOptions pty = options(argc, argv);
    for (int i = 1; i <= races; ++i) {
        Race race;
        if (!runRace(pty, race)) {
            return 1;
        }
        std::printf("race %d: %d frames, %lld screens, %lld of the race, %lld torn (%.2f %% of the race's time)\n", i,
                    race.frames, race.screens, race.raceScreens, race.torn,
                    race.raceSeconds > 0 ? 100 * race.tornSeconds / race.raceSeconds : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
