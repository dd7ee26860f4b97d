/*
 * Scores how a car followed a stream of gestures, from one column sample a frame. Each gesture's
 * times are looked up in the samples by binary search, so the samples must be in time order. Holds
 * and taps are tallied separately, and the tallies of several races can be summed before they are
 * formatted as a row.
 */
#include "hold_figures.h"

#include <algorithm>
#include <cstdio>

void HoldFigures::add(const HoldFigures &other) {
    heldFrames += other.heldFrames;
    holdFrames += other.holdFrames;
    startMisses += other.startMisses;
    holds += other.holds;
    // Keeps the single run-ons rather than a median of each race, since medians cannot be summed.
    runOnUs.insert(runOnUs.end(), other.runOnUs.begin(), other.runOnUs.end());
    tapsOff += other.tapsOff;
    taps += other.taps;
    tapPairsOff += other.tapPairsOff;
    tapPairs += other.tapPairs;
}

std::string HoldFigures::row() const {
    std::vector<long long> sorted = runOnUs;
    std::sort(sorted.begin(), sorted.end());
    // For an even count this takes the upper of the two middle values: 10, 20, 30 and 40 ms give
    // 30.
    const double median = sorted.empty() ? 0 : static_cast<double>(sorted[sorted.size() / 2]) / 1000;
    const double most = sorted.empty() ? 0 : static_cast<double>(sorted.back()) / 1000;
    char line[160];
    std::snprintf(line, sizeof line, "%6.2f %% of %5d | %5.0f / %5.0f ms | %3d of %3d | %d of %d, %d of %d",
                  holdFrames == 0 ? 0.0 : 100.0 * heldFrames / holdFrames, holdFrames, median, most, startMisses, holds,
                  tapsOff, taps, tapPairsOff, tapPairs);
    return line;
}

HoldFigures holdFigures(const Stream &stream, const std::vector<FrameSample> &frames) {
    HoldFigures figures;
    auto framesFrom = [&](long long fromUs) {
        return std::lower_bound(frames.begin(), frames.end(), fromUs,
                                [](const FrameSample &f, long long at) { return f.atUs < at; });
    };
    for (const Gesture &gesture : stream.gestures) {
        const auto &events = gesture.eventsUs;
        if (gesture.kind != Gesture::hold) {
            // The column the car has when the next gesture starts.
            const auto after = framesFrom(gesture.endUs + 400'000);
            // Without a frame before that time there is no column to read, and std::prev would
            // step before the first one.
            if (after == frames.begin()) {
                continue;
            }
            const int moved = std::prev(after)->carX - tapColumn;
            const int expected = gesture.kind == Gesture::tap ? 1 : 2;
            (gesture.kind == Gesture::tap ? figures.taps : figures.tapPairs) += 1;
            (gesture.kind == Gesture::tap ? figures.tapsOff : figures.tapPairsOff) += moved != expected ? 1 : 0;
            continue;
        }
        if (events.size() < 3) {
            continue;
        }
        figures.holds += 1;
        bool missed = false;
        // A hold with no frame in this gap counts as not missed.
        for (auto f = framesFrom(events[1]); f != frames.end() && f->atUs < events[2]; ++f) {
            missed = missed || f->carX != heldColumn;
        }
        figures.startMisses += missed ? 1 : 0;
        auto f = framesFrom(events[2]);
        for (; f != frames.end() && f->atUs <= events.back(); ++f) {
            figures.holdFrames += 1;
            figures.heldFrames += f->carX == heldColumn ? 1 : 0;
        }
        while (f != frames.end() && f->carX == heldColumn) {
            ++f;
        }
        // A car still held in the last frame has no known end, so runOnUs can have fewer entries
        // than holds.
        if (f != frames.end()) {
            figures.runOnUs.push_back(f->atUs - events.back());
        }
    }
    return figures;
}
