// Says of screens read back from a real terminal whether each shows a whole
// frame of the race alone, for the tests that read terminals from Python:
// the same judge as the C++ tests', which tries the game's own drawing of
// every state the race could be in at the score shown.
//
//     frame_judge < SCREENS
//
// Each screen is a line "COLUMNS ROWS", then ROWS lines of its text with SGR
// sequences for the foreground colours (30-37, 90-97, 39; any other colour
// as 38;2;R;G;B). For each, one line: "alone" (a whole frame at the top-left
// corner and nothing else), "crowded" (a whole frame, with more on the
// screen), "torn" (status lines, but no frame the game could draw) or
// "other" (no status lines: the prompt, the end screen).
#include <iostream>
#include <string>

#include "vterm_screen.h"
#include "whole_frame.h"

int main() {
    std::ios::sync_with_stdio(false);
    int columns = 0;
    int rows = 0;
    while (std::cin >> columns >> rows) {
        std::cin.ignore(1);
        Emulator screen(columns, rows);
        std::string bytes = "\x1b[?7l";
        for (int y = 0; y < rows; ++y) {
            std::string line;
            std::getline(std::cin, line);
            bytes += "\x1b[" + std::to_string(y + 1) + "H\x1b[m" + line;
        }
        screen.feed(bytes);
        const RaceScreen shown = raceScreen(screen, true);
        const char *verdict = shown == RaceScreen::other       ? "other"
                              : shown == RaceScreen::tornFrame ? "torn"
                              : wholeFrameAlone(screen, true)  ? "alone"
                                                               : "crowded";
        std::cout << verdict << std::endl;
    }
    return 0;
}
