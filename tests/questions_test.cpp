// The questions asked of the terminal and the answers it owes: how long a
// way out waits for an answer follows what the terminal has shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "questions.h"

namespace {

struct Step {
    enum { ask, read, writeOff, check } what;
    long long at;
    std::string bytes; // read: what the terminal sent
    int owed;          // check: the answers owed then
    bool answered;     // check: whether a question at the end is worth asking
};

Step ask(long long at) { return {Step::ask, at, "", 0, false}; }
Step read(long long at, std::string bytes) { return {Step::read, at, std::move(bytes), 0, false}; }
Step writeOff(long long at) { return {Step::writeOff, at, "", 0, false}; }
Step check(long long at, int owed, bool answered) { return {Step::check, at, "", owed, answered}; }

constexpr const char *attributes = "\x1b[?62;22c";

struct TimelineCase {
    const char *name;
    std::vector<Step> steps;
};

// clang-format off
const TimelineCase timelineCases[] = {
    {"a terminal that has not answered yet gets a slow link's patience",
     {ask(0), check(1999, 1, false), check(2000, 0, false)}},
    {"a late first answer still counts, and is a round trip",
     {ask(0), read(900, attributes), check(900, 0, true), ask(1000), check(2999, 1, true), check(3000, 0, true)}},
    {"a fast terminal that stops answering is waited for briefly",
     {ask(0), read(5, attributes), ask(1000), check(1299, 1, true), check(1300, 0, true)}},
    {"a link of 100 ms round trips gets four of them and a margin",
     {ask(0), read(100, attributes), ask(1000), check(1499, 1, true), check(1500, 0, true)}},
    {"the slowest round trip kept counts",
     {ask(0), read(150, attributes), ask(200), read(210, attributes), ask(300), check(999, 1, true), check(1000, 0, true)}},
    {"answers come in the order asked",
     {ask(0), ask(10), read(20, "\x1b[?1u\x1b[?62c"), check(20, 1, true), read(30, attributes), check(30, 0, true)}},
    {"an answer in pieces and in 8-bit form counts once whole",
     {ask(0), read(5, "\x9b?62;"), check(5, 1, false), read(6, "22c"), check(6, 0, true)}},
    {"keys and other answers are no answer",
     {ask(0), read(5, "a\x1b[C\x1b[?2026;2$y"), check(5, 1, false)}},
    {"a terminal written off is waited for no more, and asked nothing",
     {ask(0), writeOff(400), check(400, 0, false), ask(500), check(500, 0, false)}},
    {"an answer after all makes it one that answers again",
     {ask(0), read(5, attributes), writeOff(10), ask(20), read(25, attributes), check(25, 0, true)}},
};
// clang-format on

class Timeline : public testing::TestWithParam<TimelineCase> {};

TEST_P(Timeline, OwesWhatTheTerminalHasShown) {
    Questions questions;
    for (const Step &step : GetParam().steps) {
        switch (step.what) {
        case Step::ask:
            questionAsked(questions, step.at);
            break;
        case Step::read:
            questionsRead(questions, step.bytes.data(), step.bytes.size(), step.at);
            break;
        case Step::writeOff:
            questionsWrittenOff(questions);
            break;
        case Step::check:
            EXPECT_EQ(questionsOwed(questions, step.at), step.owed) << "at " << step.at << " ms";
            EXPECT_EQ(questionsAnswered(questions), step.answered) << "at " << step.at << " ms";
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Questions, Timeline, testing::ValuesIn(timelineCases), caseName<TimelineCase>);

} // namespace
