// The frames the presenter is put through inside terminal multiplexers, the
// same from run to run: those of a seeded race with the car steered about,
// then frames in which bands of rows move up and down at random, cells change
// and the cursor goes anywhere. The test program and the program it runs in
// the multiplexer each draw them.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "race.h"
#include "screen.h"

class FrameSequence {
  public:
    // For a terminal of `columns` x `rows`.
    FrameSequence(int columns, int rows);
    // Draws the next frame into the scripted platform's screen and puts the
    // presenter's bytes for it in `bytes`; false after the last frame.
    bool next(std::string &bytes);
    // The screen the frame was drawn into.
    const Screen &screen() const;

  private:
    void drawRandomFrame();
    int frame_ = 0;
    RaceState race_;
    std::mt19937 random_{2026};
    std::vector<std::string> rows_;
};
