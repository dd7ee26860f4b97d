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
     {ask(0), read(900, attributes), check(900, 0, true), ask(1000), check(2999, 1, true), check(3000, 0, false)}},
    {"a fast terminal that stops answering is waited for briefly, and asked no more",
     {ask(0), read(5, attributes), ask(1000), check(1299, 1, true), check(1300, 0, false)}},
    {"a link of 100 ms round trips gets four of them and a margin",
     {ask(0), read(100, attributes), ask(1000), check(1499, 1, true), check(1500, 0, false)}},
    {"the slowest round trip kept counts",
     {ask(0), read(150, attributes), ask(200), read(210, attributes), ask(300), check(999, 1, true), check(1000, 0, false)}},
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

// What the terminal sent, through the decoder as the terminal layer's one
// decoder takes it, to the questions.
void terminalSent(Questions &questions, KeyDecoder &decoder, std::string_view bytes, long long at) {
    decoder.answerOwed = true;
    std::vector<InputEvent> events;
    decodeInput(decoder, bytes.data(), bytes.size(), events);
    questionsRead(questions, events, at);
}

TEST_P(Timeline, OwesWhatTheTerminalHasShown) {
    Questions questions;
    KeyDecoder decoder;
    for (const Step &step : GetParam().steps) {
        switch (step.what) {
        case Step::ask:
            questionAsked(questions, step.at, questions.written);
            break;
        case Step::read:
            terminalSent(questions, decoder, step.bytes, step.at);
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

// ---- pacing the race's frames over a link ----

// A link in a few lines: a serial line of `bytesPerMs` each way (0: no
// limit), `latencyMs` each way besides, and a terminal at its end that
// answers each question as it reads it.
struct LinkCase {
    const char *name;
    double bytesPerMs;
    double latencyMs;
    double leastSent;          // of the race's frames, the share that go out
    long long mostQueuedBytes; // the most ever written and not yet carried, after the first frame
};

// clang-format off
const LinkCase linkCases[] = {
    {"a local terminal gets every frame", 0, 0, 1.0, 0},
    {"a link far away but fast gets nearly every frame", 0, 100, 0.9, 0},
    {"a satellite's round trip too", 0, 300, 0.8, 0},
    {"a line just fast enough gets most frames", 3.84, 0, 0.8, 300},
    {"a line too slow gets a frame at a time", 0.96, 0, 0.0, 300},
    {"so does a slower one", 0.24, 0, 0.0, 300},
    // Far away, the line would stand idle for a round trip after each
    // frame: one more frame may follow it.
    {"a slow one far away gets two frames at a time", 0.96, 50, 0.0, 400},
};
// clang-format on

class Pacing : public testing::TestWithParam<LinkCase> {};

TEST_P(Pacing, NeverQueuesFramesBehindEachOther) {
    const LinkCase &c = GetParam();
    const auto carry = [&](long long bytes) {
        return c.bytesPerMs > 0 ? static_cast<double>(bytes) / c.bytesPerMs : 0;
    };
    struct Piece {
        double arrives;
        bool question;
    };
    std::vector<Piece> toTerminal;
    std::vector<double> answers; // when each reaches the game
    double outFree = 0;          // when the line to the terminal is free
    double inFree = 0;
    const std::string answer = "\x1b[?62;c";
    Questions questions;
    KeyDecoder decoder;
    const auto write = [&](double now, long long bytes, bool asks) {
        questionsWritten(questions, static_cast<std::size_t>(bytes));
        if (asks) {
            questionAsked(questions, static_cast<long long>(now), questions.written);
        }
        outFree = std::max(now, outFree) + carry(bytes);
        toTerminal.push_back({outFree + c.latencyMs, asks});
    };
    write(0, 40, true); // the questions at the start
    const long long sizes[] = {94, 60, 120, 185, 40, 100, 130, 70};
    int frames = 0;
    int sent = 0;
    long long mostQueued = 0;
    for (long long now = 0; now < 10'000; ++now) {
        for (std::size_t i = 0; i < answers.size(); ++i) {
            if (answers[i] >= 0 && answers[i] <= static_cast<double>(now)) {
                terminalSent(questions, decoder, answer, now);
                answers[i] = -1;
            }
        }
        for (Piece &piece : toTerminal) {
            if (piece.question && piece.arrives <= static_cast<double>(now)) {
                inFree = std::max(static_cast<double>(now), inFree) + carry(static_cast<long long>(answer.size()));
                answers.push_back(inFree + c.latencyMs);
                piece.question = false;
            }
        }
        if (now >= 500 && now % 30 == 0) {
            ++frames;
            if (questionsMaySend(questions, now, 30)) {
                // The first frame draws the whole board.
                const long long bytes = frames == 1 ? 609 : sizes[frames % 8];
                const bool asks = questionsFrameAsks(questions, 30);
                write(static_cast<double>(now), bytes + (asks ? 3 : 0), asks);
                ++sent;
            }
        }
        if (now > 4000) { // the first frame long carried
            const double queued = (outFree - static_cast<double>(now)) * c.bytesPerMs;
            mostQueued = std::max(mostQueued, static_cast<long long>(queued));
        }
    }
    EXPECT_GE(sent, static_cast<int>(c.leastSent * frames)) << sent << " frames of " << frames << " sent";
    EXPECT_LE(mostQueued, c.mostQueuedBytes) << "frames waited behind each other";
    EXPECT_GT(sent, 8) << "the race stopped going out";
}

INSTANTIATE_TEST_SUITE_P(Questions, Pacing, testing::ValuesIn(linkCases), caseName<LinkCase>);
