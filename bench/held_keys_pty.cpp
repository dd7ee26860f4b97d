// Held keys through the real game in a pseudo-terminal, at real times: a
// driver types each byte of a repeat stream when it is due to arrive, and
// reads the car's column from every frame with the tests' terminal emulator.
// The car is first steered against the right edge, where every frame shows
// whether the key counted as held. A race lasts about 6 s, room for two
// holds; every stream of J 0, 20, 40 and 60 ms at 25 repeats a second after a
// 500 ms delay gets `races` races.
//
//   held_keys_pty [races per stream, 3 by default] [the game's binary]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "game_in_pty.h"
#include "hold_figures.h"
#include "screen_checks.h"

namespace {

using Clock = std::chrono::steady_clock;

class Driver {
  public:
    explicit Driver(PtyOptions options) : game_(std::move(options)), start_(Clock::now()) {}

    long long nowUs() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }

    // Reads frames until `atUs`, noting the car's column in each.
    void readUntil(long long atUs) {
        game_.waitFor(
            [&](const Emulator &screen) {
                if (game_.frames() != seen_) {
                    seen_ = game_.frames();
                    frames.push_back({nowUs(), carColumn(screen)});
                }
                return false;
            },
            static_cast<double>(atUs - nowUs()) / 1e6);
    }

    bool start() {
        if (!game_.waitFor([](const Emulator &s) { return showsPrompt(s); })) {
            return false;
        }
        game_.type(" ");
        return game_.waitFor([](const Emulator &s) { return carColumn(s) == 10; });
    }

    // Taps the right arrow until the car stands against the edge.
    void toTheEdge() {
        for (int i = 0; i < 9; ++i) {
            game_.type(rightArrow);
            readUntil(nowUs() + 200'000);
        }
    }

    void play(const Stream &stream) {
        for (const TimedByte &byte : stream.bytes) {
            readUntil(byte.atUs);
            game_.type(std::string_view(&byte.byte, 1));
        }
    }

    bool finish() {
        if (!game_.waitFor([&](const Emulator &s) {
                if (game_.frames() != seen_) {
                    seen_ = game_.frames();
                    frames.push_back({nowUs(), carColumn(s)});
                }
                return showsGameOver(s);
            })) {
            return false;
        }
        game_.type("\r");
        return game_.waitExit().has_value();
    }

    std::vector<FrameSample> frames;

  private:
    GameInPty game_;
    Clock::time_point start_;
    int seen_ = 0;
};

} // namespace

int main(int argc, char **argv) {
    const int races = argc > 1 ? std::atoi(argv[1]) : 3;
    PtyOptions options;
    if (argc > 2) {
        options.command = {argv[2]};
    }
    std::printf("%-16s | %-16s | %-17s | %-10s\n", "stream", "frames held", "run-on med / max", "start miss");
    std::uint64_t seed = 1000;
    for (const int jitter : {0, 20, 40, 60}) {
        const StreamShape shape{jitter, 25, 500};
        HoldFigures all;
        for (int race = 0; race < races; ++race) {
            Driver driver(options);
            if (!driver.start()) {
                std::fprintf(stderr, "the game did not start its race\n");
                return 1;
            }
            driver.toTheEdge();
            Stream stream = makeStream(shape, seed++, 3, driver.nowUs() + 300'000, false);
            driver.play(stream);
            if (!driver.finish()) {
                std::fprintf(stderr, "the race did not end\n");
                return 1;
            }
            // Only holds that the race saw to their end and a little after.
            const long long lastFrame = driver.frames.empty() ? 0 : driver.frames.back().atUs;
            std::erase_if(stream.gestures, [&](const Gesture &g) { return g.endUs + 400'000 > lastFrame; });
            all.add(holdFigures(stream, driver.frames));
        }
        const std::string row = all.row();
        std::printf("%-16s | %s\n", shape.name().c_str(), row.substr(0, row.rfind(" | ")).c_str());
    }
    return 0;
}
