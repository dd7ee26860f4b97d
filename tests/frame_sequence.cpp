/*
 * Produces up to 400 frames, each drawn into the one scripted screen and returned as the bytes
 * screenPresent makes for it. Constructing a sequence resets that screen and reseeds std::rand, so
 * two sequences in one process would disturb each other. A race comes first, drawn before it is
 * advanced so that its start state is shown; when it ends or its frames run out, random pictures
 * follow, each made by altering the rows of the last.
 */
#include "frame_sequence.h"

#include <algorithm>
#include <cstdlib>

#include "board_picture.h"
#include "console.h"
#include "scripted_platform.h"

namespace {

constexpr int raceFrames = 240;
constexpr int randomFrames = 160;

} // namespace

FrameSequence::FrameSequence(int columns, int rows) {
    scripted::reset();
    std::srand(1);
    screenSetView(scripted::screen(), columns, rows);
    screenClear(scripted::screen());
}

const Screen &FrameSequence::screen() const { return scripted::screen(); }

bool FrameSequence::next(std::string &bytes) {
    bytes.clear();
    if (frame_ >= raceFrames + randomFrames) {
        return false;
    }
    if (frame_ < raceFrames && race_.health > 0 && race_.fuelLevel > 0) {
        // Steered about: a while to the left and up, to the right and down,
        // then not at all.
        const int stint = frame_ / 30 % 3;
        scripted::holdKeys({.left = stint == 0, .right = stint == 1, .up = stint == 0, .down = stint == 1});
        drawFrame(race_);
        advanceFrame(race_);
    } else {
        // A race that ends early, say at frame 150, skips to 240, so 160 random frames still
        // follow and the race is not resumed.
        frame_ = std::max(frame_, raceFrames);
        drawRandomFrame();
    }
    screenPresent(scripted::screen(), GlyphSet::utf8, bytes);
    frame_ += 1;
    return true;
}

void FrameSequence::drawRandomFrame() {
    const auto below = [&](int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); };
    const std::string drawn = "#RC|: abc";
    const Screen &screen = scripted::screen();
    const int rows = screen.viewHeight;
    if (rows_.empty()) {
        rows_.assign(static_cast<std::size_t>(rows), std::string(30, ' '));
        for (std::string &row : rows_) {
            for (char &c : row) {
                c = below(3) == 0 ? drawn[static_cast<std::size_t>(below(9))] : ' ';
            }
        }
    }
    const auto at = [](int y) { return static_cast<std::size_t>(y); };
    if (below(10) < 7) {
        // A band moves a row up or down; the row it brings in is new.
        const int top = below(rows - 1);
        // The band spans at least two rows and stops at the last: with 24 rows and top 20, a draw
        // of 9 gives min(23, 30) = 23. The view needs two rows or more, since below(0) would
        // divide by zero.
        const int bottom = std::min(rows - 1, top + 1 + below(rows));
        std::string incoming(30, ' ');
        for (char &c : incoming) {
            c = below(4) == 0 ? drawn[static_cast<std::size_t>(below(9))] : ' ';
        }
        if (below(2) == 0) {
            // The rotation carries the bottom row to the top, where the incoming row replaces it.
            std::rotate(rows_.begin() + top, rows_.begin() + bottom, rows_.begin() + bottom + 1);
            rows_[at(top)] = incoming;
        } else {
            std::rotate(rows_.begin() + top, rows_.begin() + top + 1, rows_.begin() + bottom + 1);
            rows_[at(bottom)] = incoming;
        }
    }
    for (int changes = below(4); changes > 0; --changes) {
        rows_[at(below(rows))][static_cast<std::size_t>(below(30))] = drawn[static_cast<std::size_t>(below(9))];
    }
    drawPicture(rows_);
    // The row runs from -1 to rows, one beyond the view at either end.
    gotoxy(below(40), below(rows + 2) - 1);
}
