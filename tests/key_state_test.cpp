// The key state the game's polls read: timelines of the times events arrive
// and polls happen, with and without key release reports.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "key_events.h"
#include "keys.h"

namespace {

struct Step {
    long long at;
    enum { event, poll } what;
    InputEvent input; // an event, or the key polled
    bool pressed;     // a poll's expected answer
};

Step press(long long at, ArrowKey key) { return {at, Step::event, arrow(key, KeyAction::press), false}; }
Step repeat(long long at, ArrowKey key) { return {at, Step::event, arrow(key, KeyAction::repeat), false}; }
Step release(long long at, ArrowKey key) { return {at, Step::event, arrow(key, KeyAction::release), false}; }
Step focusLost(long long at) { return {at, Step::event, {InputKind::focusOut}, false}; }
Step poll(long long at, ArrowKey key, bool pressed) { return {at, Step::poll, arrow(key), pressed}; }

// A terminal without event types sends a held key as a press, a pause of
// `delay`, then presses every `interval` until `until`.
std::vector<Step> legacyHold(ArrowKey key, long long delay, long long interval, long long until) {
    std::vector<Step> steps{press(0, key)};
    for (long long at = delay; at <= until; at += interval) {
        steps.push_back(press(at, key));
    }
    return steps;
}

// Polls of `key` once a frame, every `frame` ms from `from` to `to`, all
// expecting `pressed`.
std::vector<Step> polls(ArrowKey key, long long from, long long to, bool pressed, long long frame = 31) {
    std::vector<Step> steps;
    for (long long at = from; at <= to; at += frame) {
        steps.push_back(poll(at, key, pressed));
    }
    return steps;
}

// Presses of `key` at `from` and then after each of `gaps`.
std::vector<Step> arrivals(ArrowKey key, long long from, const std::vector<long long> &gaps) {
    std::vector<Step> steps{press(from, key)};
    for (const long long gap : gaps) {
        from += gap;
        steps.push_back(press(from, key));
    }
    return steps;
}

// Repeats at 25 a second as a link whose delay varies by up to 60 ms brings
// them: a late byte holds back the ones behind it, so gaps come bunched,
// some near 0 and some more than twice the interval.
const std::vector<long long> jitteryGaps = {52,  3,  88, 35, 0, 97, 41, 12, 66, 40, 0,
                                            100, 28, 55, 37, 0, 91, 30, 45, 2,  84};
constexpr long long jitteryStart = 712; // the second repeat, 52 ms after the first at 660
constexpr long long jitteryEnd = 1606;  // the last repeat

// Gaps a link bunches so much that the bridge they call for is longer than
// any the key state allows.
const std::vector<long long> bunchedGaps = {40, 5, 100};

std::vector<Step> merged(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    // Events that come at the same time as a poll come first.
    std::stable_sort(all.begin(), all.end(), [](const Step &a, const Step &b) {
        return a.at < b.at || (a.at == b.at && a.what == Step::event && b.what == Step::poll);
    });
    return all;
}

struct Timeline {
    const char *name;
    KeyReports reports;
    std::vector<Step> steps;
};

constexpr ArrowKey L = ArrowKey::left;
constexpr ArrowKey R = ArrowKey::right;
constexpr ArrowKey U = ArrowKey::up;

const Timeline timelines[] = {
    {"a tap steers once", KeyReports::pressesOnly,
     merged({{press(5, R)}, polls(R, 20, 20, true), polls(R, 51, 300, false)})},
    {"two taps steer twice", KeyReports::pressesOnly,
     merged({{press(5, R), press(205, R)},
             polls(R, 20, 20, true),
             polls(R, 51, 175, false),
             polls(R, 206, 206, true),
             polls(R, 237, 400, false)})},
    {"a hold repeating at 25 per second steers every frame", KeyReports::pressesOnly,
     merged({legacyHold(R, 660, 40, 1500), polls(R, 20, 20, true), polls(R, 51, 640, false), polls(R, 671, 1539, true),
             polls(R, 1570, 1800, false)})},
    {"a hold repeating at 33 per second steers every frame", KeyReports::pressesOnly,
     merged({legacyHold(R, 500, 30, 1500), polls(R, 20, 20, true), polls(R, 51, 485, false), polls(R, 516, 1508, true),
             polls(R, 1539, 1800, false)})},
    {"a hold repeating at 15 per second runs on one interval and a little", KeyReports::pressesOnly,
     merged({legacyHold(L, 660, 65, 1000), polls(L, 1001, 1001, true), polls(L, 1055, 1055, true),
             polls(L, 1061, 1300, false, 10)})},
    {"a hold over a jittery link steers every frame", KeyReports::pressesOnly,
     merged({arrivals(R, 660, jitteryGaps),
             {press(0, R)},
             polls(R, 20, 20, true),
             polls(R, 51, 640, false),
             polls(R, 661, 661, true),
             polls(R, jitteryStart, jitteryEnd, true, 7),
             polls(R, jitteryEnd + 1, jitteryEnd + 1, true),
             polls(R, jitteryEnd + 131, 2000, false)})},
    {"a held key never runs on more than 130 ms", KeyReports::pressesOnly,
     merged({arrivals(L, 660, bunchedGaps), polls(L, 806, 806, true), polls(L, 930, 930, true),
             polls(L, 936, 1200, false, 10)})},
    {"after a jittery hold, two taps 150 ms apart still steer twice", KeyReports::pressesOnly,
     merged({arrivals(R, 660, jitteryGaps),
             {press(2500, R), press(2650, R)},
             polls(R, jitteryEnd + 1, jitteryEnd + 1, true),
             polls(R, jitteryEnd + 131, 2490, false),
             polls(R, 2510, 2510, true),
             polls(R, 2541, 2640, false),
             polls(R, 2660, 2660, true),
             polls(R, 2691, 3000, false)})},
    {"a focus loss stops a repeating key", KeyReports::pressesOnly,
     merged({legacyHold(L, 660, 40, 1020),
             polls(L, 1021, 1021, true),
             {focusLost(1025)},
             polls(L, 1030, 1200, false, 10)})},
    {"without event types a release means nothing", KeyReports::pressesOnly,
     merged({{press(5, L), release(6, L)}, polls(L, 20, 20, true), polls(L, 51, 200, false)})},

    {"with event types a key is held from press to release", KeyReports::eventTypes,
     merged({{press(5, R), release(705, R)}, polls(R, 20, 702, true), polls(R, 733, 900, false)})},
    {"a press and release between two polls steer once", KeyReports::eventTypes,
     merged(
         {{press(22, R), release(27, R)}, polls(R, 20, 20, false), polls(R, 51, 51, true), polls(R, 82, 200, false)})},
    {"a repeated release is still a release", KeyReports::eventTypes,
     merged({{press(5, R), release(100, R), release(101, R)}, polls(R, 20, 82, true), polls(R, 113, 300, false)})},
    {"a focus loss releases every key", KeyReports::eventTypes,
     merged({{press(5, L), press(6, U), focusLost(100)},
             polls(L, 20, 82, true),
             polls(U, 21, 83, true),
             polls(L, 113, 300, false),
             polls(U, 114, 301, false)})},
    {"the first key stays held when a second is pressed", KeyReports::eventTypes,
     merged({{press(5, L), repeat(400, L), press(500, U), release(900, L), release(1000, U)},
             polls(L, 20, 888, true),
             polls(U, 21, 485, false),
             polls(U, 516, 981, true),
             polls(L, 919, 1200, false),
             polls(U, 1012, 1200, false)})},
};

class KeyTimeline : public testing::TestWithParam<Timeline> {};

TEST_P(KeyTimeline, PollsSeeTheKeysAsHeld) {
    KeyState state;
    state.reports = GetParam().reports;
    for (const Step &step : GetParam().steps) {
        if (step.what == Step::event) {
            keyStateApply(state, step.input, step.at);
        } else {
            EXPECT_EQ(keyStatePoll(state, step.input.key, step.at), step.pressed)
                << "poll of key " << static_cast<int>(step.input.key) << " at " << step.at << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTimeline, testing::ValuesIn(timelines), caseName<Timeline>);

TEST(KeyState, EachKeyIsItsOwn) {
    KeyState state;
    keyStateApply(state, arrow(ArrowKey::up), 0);
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::left, 10));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::right, 10));
    EXPECT_TRUE(keyStatePoll(state, ArrowKey::up, 10));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::down, 10));
}

TEST(KeyState, OtherInputIsNotAKey) {
    KeyState state;
    for (const InputEvent &event : Events{{InputKind::focusIn}, {InputKind::deviceAttributes}, other()}) {
        keyStateApply(state, event, 0);
    }
    for (const ArrowKey key : {ArrowKey::left, ArrowKey::right, ArrowKey::up, ArrowKey::down}) {
        EXPECT_FALSE(keyStatePoll(state, key, 10));
    }
}

} // namespace
