// The race: its state, the rules of one frame, and the drawing of one frame.
#pragma once

#include <cstdint>

// The board is boardSize x boardSize cells, border included; a frame covers
// it and the three status lines under it.
inline constexpr int boardSize = 20;
inline constexpr int frameColumns = boardSize;
inline constexpr int frameRows = boardSize + 3;

// Every value of a running race. A default-constructed RaceState holds the
// start values of a new race.
struct RaceState {
    std::int32_t carX = 10;       // column of the player's car (both body cells)
    std::int32_t carY = 15;       // row of its upper body cell; the lower one is carY + 1
    std::int32_t obstacleX = 2;   // column of the obstacle car
    std::int32_t obstacleY = 2;   // row of its upper body cell
    std::int32_t dashColumn = 10; // column of the dashed centre line
    std::int32_t dashPhase = 1;   // row offset of the dash pattern: 1, 2, 3, 1, ...
    std::int32_t canX = -1;       // column of the fuel can (off the board until its first pass ends)
    std::int32_t canY = -1;       // row of the fuel can
    std::int32_t canTaken = 0;    // 1 once this pass's fuel can has been picked up
    std::int32_t health = 100;    // shown as "Hp"
    std::int32_t fuelLevel = 200; // shown as "Fuel"; never above 200 after an advance
    std::int32_t points = 0;      // frames advanced so far; shown as "Score"

    bool operator==(const RaceState &) const = default;
};

// Applies one frame of the rules to `race`, right after that frame was drawn:
// score, fuel, fuel can and pickup, hit, centre line, obstacle car, the
// frame's wait, push-back from the edges, then steering from the arrow keys.
void advanceFrame(RaceState &race);

// Paints the board and the three status lines for `race`, which it only reads,
// and leaves the cursor just right of the car's upper body cell.
void drawFrame(const RaceState &race);
