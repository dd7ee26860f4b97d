// The rules of a frame: one advance from a given state with given keys held.
#include <gtest/gtest.h>

#include "case_name.h"

#include <string>
#include <vector>

#include "race_test_support.h"
#include "scripted_platform.h"

namespace {

// One row of the rule table. Both states are written with designated initializers, so a field left
// out keeps its RaceState default; `after` must name each field that should end up different from
// that default, including those merely carried over from `before`, such as the car's position.
struct RuleCase {
    const char *name;
    // The defaults that rows lean on put the car at 10,15 and the obstacle at 2,2, with health 100
    // and fuel 200. A row names only what its rule needs.
    RaceState before;
    scripted::Keys keys;
    // In the order the advance draws them: in the row where both passes end, {3, 7} sends the can
    // to column 3 and the obstacle to column 7. An empty list accepts the first seed tried, so it
    // suits only rows in which neither pass ends.
    std::initializer_list<int> columnsDrawn; // rand() % 17 of the draws this advance makes
    // The whole state expected, side effects included. For a pickup at fuel 100 that is 100 - 1 +
    // 25 = 124; at fuel 200 the burn comes first and the refill is then capped, which gives 200
    // and not 199.
    RaceState after;
};

// Most cases start from a state on the open road, away from every edge and
// pass end, so that only the rule they show changes what would otherwise be:
// points +1, fuel -1, the can, the dashes and the obstacle one row on.
// clang-format off
const RuleCase ruleCases[] = {
    {"start of the race, no key", RaceState{}, {}, {},
     RaceState{.obstacleY = 3, .dashPhase = 2, .canX = -1, .canY = 0, .fuelLevel = 199, .points = 1}},

    // Fuel can passes.
    {"a can at the bottom starts a new pass", RaceState{.canX = 7, .canY = 19, .canTaken = 1}, {}, {5},
     RaceState{.obstacleY = 3, .dashPhase = 2, .canX = 5, .canY = 1, .canTaken = 0, .fuelLevel = 199, .points = 1}},
    {"a draw of 0 puts the can in column 1", RaceState{.canX = 7, .canY = 19}, {}, {0},
     RaceState{.obstacleY = 3, .dashPhase = 2, .canX = 1, .canY = 1, .fuelLevel = 199, .points = 1}},
    {"a draw of 16 puts the can in column 16", RaceState{.canX = 7, .canY = 19}, {}, {16},
     RaceState{.obstacleY = 3, .dashPhase = 2, .canX = 16, .canY = 1, .fuelLevel = 199, .points = 1}},
    {"the first can stays off the board", RaceState{.canX = -1, .canY = 18}, {}, {},
     RaceState{.obstacleY = 3, .dashPhase = 2, .canX = -1, .canY = 19, .fuelLevel = 199, .points = 1}},

    // Pickups.
    {"a can right above the car is picked up",
     RaceState{.carX = 5, .carY = 8, .canX = 5, .canY = 7, .fuelLevel = 100}, {}, {},
     RaceState{.carX = 5, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canX = 5, .canY = 8, .canTaken = 1, .fuelLevel = 124, .points = 1}},
    {"a can already taken refuels again",
     RaceState{.carX = 5, .carY = 8, .canX = 5, .canY = 7, .canTaken = 1, .fuelLevel = 100}, {}, {},
     RaceState{.carX = 5, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canX = 5, .canY = 8, .canTaken = 1, .fuelLevel = 124, .points = 1}},
    {"a can on the car's lower body cell is not picked up",
     RaceState{.carX = 5, .carY = 8, .canX = 5, .canY = 8}, {}, {},
     RaceState{.carX = 5, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canX = 5, .canY = 9, .fuelLevel = 199, .points = 1}},
    {"a can beside the car is not picked up",
     RaceState{.carX = 5, .carY = 8, .canX = 6, .canY = 7}, {}, {},
     RaceState{.carX = 5, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canX = 6, .canY = 8, .fuelLevel = 199, .points = 1}},
    {"a new pass picks up a car in row 1 of its column",
     RaceState{.carX = 4, .carY = 1, .canX = 9, .canY = 19}, {.up = true}, {4},
     RaceState{.carX = 4, .carY = 1, .obstacleY = 3, .dashPhase = 2, .canX = 4, .canY = 1, .canTaken = 1, .fuelLevel = 200, .points = 1}},
    {"a full tank stays at 200",
     RaceState{.carX = 5, .carY = 8, .canX = 5, .canY = 7, .fuelLevel = 200}, {}, {},
     RaceState{.carX = 5, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canX = 5, .canY = 8, .canTaken = 1, .fuelLevel = 200, .points = 1}},
    {"a pickup on the last unit of fuel keeps the race going",
     RaceState{.carX = 5, .carY = 8, .canX = 5, .canY = 7, .fuelLevel = 1}, {}, {},
     RaceState{.carX = 5, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canX = 5, .canY = 8, .canTaken = 1, .fuelLevel = 25, .points = 1}},
    {"the last unit of fuel burns", RaceState{.fuelLevel = 1}, {}, {},
     RaceState{.obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 0, .points = 1}},

    // Hits.
    {"the obstacle's lower body cell on the car hits",
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 8}, {}, {},
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 9, .dashPhase = 2, .canY = 0, .health = 80, .fuelLevel = 199, .points = 1}},
    {"the obstacle's upper body cell on the car hits",
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 9}, {}, {},
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 10, .dashPhase = 2, .canY = 0, .health = 80, .fuelLevel = 199, .points = 1}},
    {"the obstacle on the car's lower body cell misses",
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 10}, {}, {},
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 11, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"wheels touching do not hit",
     RaceState{.carX = 6, .carY = 9, .obstacleX = 8, .obstacleY = 9}, {}, {},
     RaceState{.carX = 6, .carY = 9, .obstacleX = 8, .obstacleY = 10, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"the fifth hit takes the last health",
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 9, .health = 20}, {}, {},
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 10, .dashPhase = 2, .canY = 0, .health = 0, .fuelLevel = 199, .points = 1}},
    {"the car steered away after the frame is still hit",
     RaceState{.carX = 6, .carY = 9, .obstacleX = 6, .obstacleY = 9}, {.left = true}, {},
     RaceState{.carX = 5, .carY = 9, .obstacleX = 6, .obstacleY = 10, .dashPhase = 2, .canY = 0, .health = 80, .fuelLevel = 199, .points = 1}},

    // Centre line and obstacle passes.
    {"the dash phase wraps from 3 to 1", RaceState{.dashPhase = 3}, {}, {},
     RaceState{.obstacleY = 3, .dashPhase = 1, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"an obstacle at the bottom starts a new pass", RaceState{.obstacleX = 9, .obstacleY = 18}, {}, {12},
     RaceState{.obstacleX = 12, .obstacleY = 2, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"a draw of 0 puts the obstacle in column 2", RaceState{.obstacleX = 9, .obstacleY = 18}, {}, {0},
     RaceState{.obstacleX = 2, .obstacleY = 2, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"a draw of 1 puts the obstacle in column 2", RaceState{.obstacleX = 9, .obstacleY = 18}, {}, {1},
     RaceState{.obstacleX = 2, .obstacleY = 2, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"a draw of 16 puts the obstacle in column 16", RaceState{.obstacleX = 9, .obstacleY = 18}, {}, {16},
     RaceState{.obstacleX = 16, .obstacleY = 2, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"both passes end: the can draws first", RaceState{.obstacleX = 9, .obstacleY = 18, .canX = 4, .canY = 19}, {}, {3, 7},
     RaceState{.obstacleX = 7, .obstacleY = 2, .dashPhase = 2, .canX = 3, .canY = 1, .fuelLevel = 199, .points = 1}},

    // Push-back and steering.
    {"left moves left", RaceState{.carX = 8, .carY = 9}, {.left = true}, {},
     RaceState{.carX = 7, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"right moves right", RaceState{.carX = 8, .carY = 9}, {.right = true}, {},
     RaceState{.carX = 9, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"up moves up", RaceState{.carX = 8, .carY = 9}, {.up = true}, {},
     RaceState{.carX = 8, .carY = 8, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"down moves down", RaceState{.carX = 8, .carY = 9}, {.down = true}, {},
     RaceState{.carX = 8, .carY = 10, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"a diagonal takes two keys", RaceState{.carX = 8, .carY = 9}, {.right = true, .down = true}, {},
     RaceState{.carX = 9, .carY = 10, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"left from column 2 reaches column 1", RaceState{.carX = 2, .carY = 9}, {.left = true}, {},
     RaceState{.carX = 1, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"left held in column 1 stays there", RaceState{.carX = 1, .carY = 9}, {.left = true}, {},
     RaceState{.carX = 1, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"let go in column 1, back to column 2", RaceState{.carX = 1, .carY = 9}, {}, {},
     RaceState{.carX = 2, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"let go in column 18, back to column 17", RaceState{.carX = 18, .carY = 9}, {}, {},
     RaceState{.carX = 17, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"let go in row 1, back to row 2", RaceState{.carX = 8, .carY = 1}, {}, {},
     RaceState{.carX = 8, .carY = 2, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"let go in row 17, back to row 16", RaceState{.carX = 8, .carY = 17}, {}, {},
     RaceState{.carX = 8, .carY = 16, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"right held in column 18 stays there", RaceState{.carX = 18, .carY = 9}, {.right = true}, {},
     RaceState{.carX = 18, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"left and right together cancel, after the push-back", RaceState{.carX = 18, .carY = 9}, {.left = true, .right = true}, {},
     RaceState{.carX = 17, .carY = 9, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
    {"up and down together cancel, after the push-back", RaceState{.carX = 8, .carY = 1}, {.up = true, .down = true}, {},
     RaceState{.carX = 8, .carY = 2, .obstacleY = 3, .dashPhase = 2, .canY = 0, .fuelLevel = 199, .points = 1}},
};
// clang-format on

class RuleTest : public testing::TestWithParam<RuleCase> {
  protected:
    // The scripted platform is reached through free functions, so what one case leaves in it would
    // otherwise carry over to the next case run in the same process.
    void SetUp() override { scripted::reset(); }
};

TEST_P(RuleTest, OneAdvance) {
    const RuleCase &rule = GetParam();
    // Has to come before the advance, with no other rand() call in between: one extra draw would
    // shift every column the row expects.
    seedForColumns(rule.columnsDrawn);
    scripted::holdKeys(rule.keys);
    // A copy, because advanceFrame changes the state in place and the table row is const.
    RaceState race = rule.before;
    advanceFrame(race);
    // Comparing states instead of single fields makes a row fail on an unexpected change as well.
    // PrintTo in race_test_support.h spells out both states when they differ.
    EXPECT_EQ(race, rule.after);
}

// The last argument supplies the suffix of each test's name, and GoogleTest requires those
// suffixes to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Rules, RuleTest, testing::ValuesIn(ruleCases), caseName<RuleCase>);

TEST(AdvanceFrame, WaitsOnceThenReadsTheKeysInOrder) {
    scripted::reset();
    RaceState race;
    advanceFrame(race);
    // Compared as a whole list, so a second wait, a key asked for twice or a different order fails
    // too. No key is held here, yet all four are expected to be asked for.
    const std::vector<std::string> expected{"wait 30", "key left", "key right", "key up", "key down"};
    EXPECT_EQ(scripted::calls(), expected);
}

TEST(AdvanceFrame, PushBackComesAfterTheWaitAndBeforeSteering) {
    // Column 1 with left held: the push-back (to 2) must happen before the
    // key (to 1); the other order would leave the car in column 2.
    scripted::reset();
    scripted::holdKeys({.left = true});
    RaceState race{.carX = 1};
    advanceFrame(race);
    EXPECT_EQ(race.carX, 1);
}

// ---- whole passes ----

// Advances `frames` times with `keys` held and returns the state.
RaceState run(RaceState race, int frames, scripted::Keys keys = {}) {
    // Done even when the caller gives no keys: the default value then asks for none held.
    scripted::holdKeys(keys);
    for (int i = 0; i < frames; ++i) {
        advanceFrame(race);
    }
    // The state came in by value, so the caller's own is untouched and the result has to be
    // assigned. The random generator is not rewound: a second run goes on from where the first
    // left off.
    return race;
}

// No seed is needed: the obstacle's first draw comes in the 17th advance and the can's in the
// 21st, both after the 16 made here.
TEST(Passes, TheFirstObstacleRunsDownColumn2AndMissesTheCar) {
    scripted::reset();
    RaceState race;
    // Each turn looks at the state before its advance, so the loop sees rows 2 to 17; row 18, the
    // last of the pass, is checked after it.
    for (int frame = 0; frame < 16; ++frame) {
        EXPECT_EQ(race.obstacleX, 2);
        EXPECT_EQ(race.obstacleY, 2 + frame);
        advanceFrame(race);
    }
    EXPECT_EQ(race.obstacleY, 18);
    EXPECT_EQ(race.health, 100);
    EXPECT_EQ(race.carX, 10);
    EXPECT_EQ(race.carY, 15);
}

TEST(Passes, TheFirstCanAppearsInRow1OfThe22ndFrame) {
    scripted::reset();
    // The obstacle draws first here only because its pass ends earlier, in the 17th advance
    // against the can's 21st. When both end in the same advance, the can goes first.
    seedForColumns({9, 9}); // the obstacle's first draw, then the can's
    const RaceState before22nd = run(RaceState{}, 21);
    // The can starts in row -1, so 20 advances bring it to row 19 and the 21st begins a new pass
    // in row 1. That is the state the 22nd frame starts from.
    EXPECT_EQ(before22nd.canY, 1);
    EXPECT_GE(before22nd.canX, 1);
    // Starts afresh without seeding again. That does no harm, since the can makes no draw in its
    // first 20 advances and its place depends on the count of advances alone.
    const RaceState before21st = run(RaceState{}, 20);
    EXPECT_EQ(before21st.canY, 19);
    EXPECT_EQ(before21st.canX, -1);
}

struct HitsPerPass {
    const char *name;
    int carY;
    // Held for the whole pass. Row 1 needs the up key, or the push-back would move the car to row
    // 2 in the first advance.
    scripted::Keys keys;
    int healthLost;
};

// Carries the parameter type and nothing else; unlike RuleTest it has no SetUp, so the test body
// resets the platform itself.
class ObstaclePass : public testing::TestWithParam<HitsPerPass> {};

// One whole obstacle pass down column 5, over a car standing in that column.
TEST_P(ObstaclePass, CostsHealthByTheRowTheCarStandsIn) {
    scripted::reset();
    const HitsPerPass &pass = GetParam();
    // One value is enough: the obstacle draws in the first advance, while the can only gets from
    // row -1 to row 17 in these 18 advances and draws nothing.
    seedForColumns({5});
    // The obstacle stands at the end of an earlier pass, in another column, so that the pass under
    // test begins through the game's own draw.
    RaceState race{.carX = 5, .carY = pass.carY, .obstacleX = 9, .obstacleY = 18};
    // The first advance ends the old pass; the other 17 start with the obstacle in rows 2 to 18.
    // An advance hits when it starts with the obstacle in the car's row or the row above. A car in
    // row 9 meets rows 8 and 9 and loses 2 * 20 = 40; one in row 2 meets only row 2 and loses 20.
    // The last advance draws a further column, but no advance follows to hit with it.
    race = run(race, 1 + 17, pass.keys);
    EXPECT_EQ(race.health, 100 - pass.healthLost);
}

// Rows 2 and 16 are the outermost ones a car keeps with no key held, as rows 1 and 17 push it
// back.
const HitsPerPass hitsPerPass[] = {
    {"row 9 is hit twice", 9, {}, 40},
    {"row 16 is hit twice", 16, {}, 40},
    {"row 2, where a pass begins, is hit once", 2, {}, 20},
    {"row 1, held by the up key, is never hit", 1, {.up = true}, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, ObstaclePass, testing::ValuesIn(hitsPerPass), caseName<HitsPerPass>);

TEST(Passes, ACarFollowingATakenCanDownIsRefuelledEveryFrame) {
    scripted::reset();
    // The can starts one row above the car. Each advance moves it onto the car, refuels, and then
    // steers the car down a row, which restores that distance: can and car go from 3 and 4 to 4
    // and 5, and so on to 6 and 7.
    RaceState race{.carX = 5, .carY = 4, .canX = 5, .canY = 3, .fuelLevel = 100};
    race = run(race, 3, {.down = true});
    // Each frame burns 1 and adds 25, giving 124, 148 and 172. Starting at 100 keeps the sum under
    // the cap of 200, which would hide a refill.
    EXPECT_EQ(race.fuelLevel, 100 + 3 * 24);
    EXPECT_EQ(race.canTaken, 1);
    EXPECT_EQ(race.canY, 6);
    EXPECT_EQ(race.carY, 7);
}

TEST(Passes, AStillCarInColumn10WithNothingComingLasts200Frames) {
    scripted::reset();
    // Columns that never bring a can or an obstacle down column 10.
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        bool clear = true;
        // More draws than the race makes: in 200 advances the obstacle draws every 17th, 11 times,
        // and the can in the 21st and every 19th after it, 10 times, so 21 in all.
        for (int draw = 0; draw < 40; ++draw) {
            // Once a 10 has come up, the && skips the remaining rand() calls; the seed is rejected
            // anyway.
            clear = clear && std::rand() % 17 != 10;
        }
        if (clear) {
            // The trial used up the values it checked, so the same seed is set again for the race
            // to draw them from the start.
            std::srand(seed);
            break;
        }
    }
    RaceState race;
    int frames = 0;
    // Either condition can end the race, so the frame count alone does not tell which one did; the
    // health check at the end does.
    while (race.health > 0 && race.fuelLevel > 0) {
        advanceFrame(race);
        frames += 1;
    }
    // A full tank of 200 burns 1 a frame, and the frame that burns the last unit still counts and
    // scores its point.
    EXPECT_EQ(frames, 200);
    EXPECT_EQ(race.points, 200);
    EXPECT_EQ(race.health, 100);
}

} // namespace
