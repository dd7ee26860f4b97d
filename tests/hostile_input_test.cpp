// Floods and garbage on the keyboard: the race neither crashes nor stops,
// and the keys still steer.
#include <gtest/gtest.h>

#include <csignal>

#include <random>
#include <string>

#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

TEST(HostileInput, FloodsAndGarbageNeitherCrashNorStopTheRace) {
    GameInPty game;
    start(game);
    std::mt19937 random(2026);
    std::string garbage(256 * 1024, '\0');
    for (char &c : garbage) {
        c = static_cast<char>(random());
    }
    const std::string inputs[] = {
        garbage,
        std::string(100'000, '\0'),
        "\x1b[" + std::string(1'000'000, '1'), // a sequence that never ends
        std::string(500'000, 'x'),             // a paste
        "\x1b[1;\x1bO\x1b\x1b[?",              // cut sequences
    };
    for (const std::string &input : inputs) {
        // Ctrl-C, Ctrl-Z and Ctrl-\ are the player's, not the test's.
        std::string typed = input;
        for (char &c : typed) {
            if (c == '\x03' || c == '\x1a' || c == '\x1c' || c == '\x7f' || c == '\x15' || c == '\x04') {
                c = ' ';
            }
        }
        game.type(typed);
        const int frames = game.frames();
        ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() > frames + 2; })) << "the race stopped";
    }
    // The keys still steer.
    const int column = carColumn(game.screen());
    game.type("\x1b[D");
    ASSERT_TRUE(game.waitFor([&](const Emulator &s) { return carColumn(s) != column; }));
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

} // namespace
