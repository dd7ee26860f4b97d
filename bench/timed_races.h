// One race's frames through each painter, as the benchmarks time them and
// callgrind counts them: everything a frame costs from its race state to
// its bytes handed to the system, in one write() or as the painter writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "painters.h"
#include "race.h"

class TimedRace {
  public:
    virtual ~TimedRace();
    TimedRace(const TimedRace &) = delete;
    TimedRace &operator=(const TimedRace &) = delete;
    // Paints every frame of the race once.
    virtual void run() = 0;
    int frames() const { return static_cast<int>(frames_.size()); }

  protected:
    TimedRace();
    std::vector<RaceState> frames_;
    std::FILE *sink_; // /dev/null: the bytes cost their write, and no more
};

// The game: the frame drawing into the screen buffer, then the presenter,
// then one write() a frame.
class OurRace : public TimedRace {
  public:
    explicit OurRace(GlyphSet glyphs);
    void run() override;

  private:
    GlyphSet glyphs_;
    Screen &screen_;
    std::string bytes_;
};

// The frame drawing, then the literal painter through stdio, line-buffered
// as stdout on a terminal.
class LiteralRace : public TimedRace {
  public:
    explicit LiteralRace(GlyphSet glyphs);
    void run() override;

  private:
    GlyphSet glyphs_;
};

// ncurses alone: the frames are drawn and turned into ncurses's cells once,
// ahead of the timing; each frame then costs feeding its cells and updating.
class NcursesRace : public TimedRace {
  public:
    explicit NcursesRace(GlyphSet glyphs);
    void run() override;

  private:
    NcursesPainter painter_;
    std::vector<int> prepared_;
};
