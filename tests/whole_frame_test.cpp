// The check behind the Windows benchmark's torn frames: every frame of a
// race is whole on the screen, and the screens a terminal passes through
// while one frame is painted over the last are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "console.h"
#include "race.h"
#include "scripted_platform.h"
#include "whole_frame.h"

namespace {

// The frames of a race, each as the cells drawFrame leaves.
struct Frame {
    std::vector<Cell> cells; // frameColumns x frameRows
};

std::vector<Frame> raceFrames(const scripted::Keys &keys) {
    std::vector<Frame> frames;
    RaceState race;
    scripted::reset();
    scripted::holdKeys(keys);
    while (race.health > 0 && race.fuelLevel > 0) {
        scripted::reset();
        scripted::holdKeys(keys);
        drawFrame(race);
        Frame frame;
        for (int y = 0; y < frameRows; ++y) {
            for (int x = 0; x < frameColumns; ++x) {
                frame.cells.push_back(screenCell(scripted::screen(), x, y));
            }
        }
        frames.push_back(frame);
        advanceFrame(race);
    }
    return frames;
}

// A terminal shown frame after frame by the presenter, each frame's cells
// one at a time, from the top-left.
class Painter {
  public:
    Painter() : terminal_(80, 24) { screenSetView(screen_, 80, 24); }

    // Paints the first `cells` cells of `frame`, and tells what the terminal
    // shows then, judged with its colours or by its text alone.
    RaceScreen paint(const Frame &frame, std::size_t cells, bool colours) {
        for (std::size_t i = 0; i < cells && i < frame.cells.size(); ++i) {
            const Cell &cell = frame.cells[i];
            screenMove(screen_, static_cast<int>(i) % frameColumns, static_cast<int>(i) / frameColumns);
            screenColor(screen_, cell.attribute);
            screenPut(screen_, cell.glyph);
        }
        std::string bytes;
        screenPresent(screen_, GlyphSet::utf8, bytes);
        terminal_.feed(bytes);
        return raceScreen(terminal_, true, colours);
    }

  private:
    Screen screen_;
    Emulator terminal_;
};

struct RaceCase {
    const char *name;
    scripted::Keys keys;
    bool colours; // the screen judged with its colours, or as text
};

class WholeFrames : public testing::TestWithParam<RaceCase> {};

TEST_P(WholeFrames, EveryFrameIsWholeAndAFrameHalfPaintedIsTorn) {
    const std::vector<Frame> frames = raceFrames(GetParam().keys);
    ASSERT_GT(frames.size(), 100u);
    const bool colours = GetParam().colours;
    Painter painter;
    EXPECT_EQ(painter.paint(frames[0], frames[0].cells.size(), colours), RaceScreen::wholeFrame);
    int torn = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // Half a frame over the last, then the rest of it.
        const std::size_t half = (i * 37) % (frameColumns * boardSize);
        torn += painter.paint(frames[i], half, colours) == RaceScreen::tornFrame ? 1 : 0;
        ASSERT_EQ(painter.paint(frames[i], frames[i].cells.size(), colours), RaceScreen::wholeFrame) << "frame " << i;
    }
    // Some frames differ from the last only above the cut (the obstacle's
    // new pass, say): painted half way they are already whole.
    EXPECT_GT(torn, static_cast<int>(frames.size()) * 8 / 10);
}

const RaceCase raceCases[] = {
    {"WithoutKeys", {}, true},
    {"SteeredLeftAndUp", {.left = true, .up = true}, true},
    {"WithoutKeysAsText", {}, false},
    {"SteeredLeftAndUpAsText", {.left = true, .up = true}, false},
};

INSTANTIATE_TEST_SUITE_P(Races, WholeFrames, testing::ValuesIn(raceCases), caseName<RaceCase>);

TEST(WholeFrame, AScreenWithoutStatusLinesIsNoRace) {
    Emulator terminal(80, 24);
    terminal.feed("Press any key to start the race . . .");
    EXPECT_EQ(raceScreen(terminal, true), RaceScreen::other);
}

} // namespace
