// What the game says on the screen around the race, the same on every
// platform: its prompt, and the line that says the terminal is too small.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view promptText = "Press any key to start the race . . .";

// The line shown while the terminal (on Windows, the console: `screen`
// names it) is `columns` x `rows` where the race needs `neededColumns` x
// `neededRows`.
inline std::string tooSmallText(int neededColumns, int neededRows, int columns, int rows, std::string_view screen) {
    return "The race needs " + std::to_string(neededColumns) + "x" + std::to_string(neededRows) + "; this " +
           std::string(screen) + " is " + std::to_string(columns) + "x" + std::to_string(rows) + ".";
}
