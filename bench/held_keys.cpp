// Held keys and taps through the real key state and the real game loop, on a
// scripted clock: every stream of the bench, each in a race of its own (a
// fresh process, so nothing learnt carries over from another stream).
//
//   held_keys [holds per stream, 40 by default]
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "hold_figures.h"
#include "platform.h"
#include "race.h"
#include "scripted_terminal.h"

namespace {

// Races through `stream`, the car placed before each gesture; the car's
// column after each frame's keys were sampled.
std::vector<FrameSample> race(const Stream &stream) {
    scripted_terminal::setInput(stream.bytes);
    startConsole(frameColumns, frameRows);
    beginPhase(GamePhase::race);
    clearScreen();
    RaceState race;
    std::vector<FrameSample> frames;
    std::size_t next = 0;
    const long long endUs = stream.gestures.back().endUs + 1'000'000;
    while (scripted_terminal::nowUs() < endUs) {
        if (next < stream.gestures.size() && scripted_terminal::nowUs() >= stream.gestures[next].startUs - 200'000) {
            race.carX = stream.gestures[next].kind == Gesture::hold ? notHeldColumn : tapColumn;
            ++next;
        }
        race.health = 100; // the race never ends
        race.fuelLevel = 200;
        drawFrame(race);
        advanceFrame(race);
        frames.push_back({scripted_terminal::nowUs(), race.carX});
    }
    endConsole();
    return frames;
}

} // namespace

int main(int argc, char **argv) {
    const int holds = argc > 1 ? std::atoi(argv[1]) : 40;
    std::printf("%-16s | %-16s | %-17s | %-10s | %s\n", "stream", "frames held", "run-on med / max", "start miss",
                "taps off, pairs off");
    std::uint64_t seed = 1;
    for (const StreamShape &shape : benchStreams()) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const Stream stream = makeStream(shape, seed, holds, 1'000'000);
            const HoldFigures figures = holdFigures(stream, race(stream));
            std::printf("%-16s | %s\n", shape.name().c_str(), figures.row().c_str());
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the race of %s failed\n", shape.name().c_str());
            return 1;
        }
        ++seed;
    }
    return 0;
}
