// What a stream of held keys and taps did to the car, frame by frame, summed
// up the same way for the scripted race and the race in a pty.
#pragma once

#include <string>
#include <vector>

#include "repeat_streams.h"

// One frame: when its keys were sampled (or, in a pty, when it was seen) and
// the column the car took from them.
struct FrameSample {
    long long atUs;
    int carX;
};

struct HoldFigures {
    int heldFrames = 0;  // frames held, from a hold's second repeat to its last
    int holdFrames = 0;  // ... of all such frames
    int startMisses = 0; // holds with a frame not held between the first and second repeat
    int holds = 0;
    std::vector<long long> runOnUs; // each hold: its last repeat's arrival to the first frame not held
    int tapsOff = 0;                // taps that did not move the car exactly one column
    int taps = 0;
    int tapPairsOff = 0; // pairs of taps that did not move it exactly two
    int tapPairs = 0;
    void add(const HoldFigures &other);
    // "held %  run-on median/max  start misses  taps" as one table row.
    std::string row() const;
};

// The car is against the right edge during holds (column 18 when the key
// counts as held, 17 when not), and at `tapColumn` before taps.
inline constexpr int heldColumn = 18;
inline constexpr int notHeldColumn = 17;
inline constexpr int tapColumn = 9;

HoldFigures holdFigures(const Stream &stream, const std::vector<FrameSample> &frames);
