// The key decoder and the key state the game's polls read.
#include <gtest/gtest.h>

#include "case_name.h"

#include <string>
#include <vector>

#include "keys.h"

namespace {

using Events = std::vector<InputEvent>;

InputEvent arrow(ArrowKey key, KeyAction action = KeyAction::press) { return {InputKind::arrow, key, action, 0}; }

Events decodeAll(std::string_view bytes) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, bytes.data(), bytes.size(), events);
    return events;
}

// The same bytes in two reads, split after `cut` bytes.
Events decodeSplit(std::string_view bytes, std::size_t cut) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, bytes.data(), cut, events);
    decodeInput(decoder, bytes.data() + cut, bytes.size() - cut, events);
    return events;
}

struct DecodeCase {
    const char *name;
    std::string bytes;
    Events events;
};

const DecodeCase decodeCases[] = {
    {"CSI up", "\x1b[A", {arrow(ArrowKey::up)}},
    {"CSI down", "\x1b[B", {arrow(ArrowKey::down)}},
    {"CSI right", "\x1b[C", {arrow(ArrowKey::right)}},
    {"CSI left", "\x1b[D", {arrow(ArrowKey::left)}},
    {"SS3 up", "\x1bOA", {arrow(ArrowKey::up)}},
    {"SS3 down", "\x1bOB", {arrow(ArrowKey::down)}},
    {"SS3 right", "\x1bOC", {arrow(ArrowKey::right)}},
    {"SS3 left", "\x1bOD", {arrow(ArrowKey::left)}},
    {"Shift left is left", "\x1b[1;2D", {arrow(ArrowKey::left)}},
    {"Ctrl right is right", "\x1b[1;5C", {arrow(ArrowKey::right)}},
    {"several keys in one read",
     "\x1b[A\x1b[D\x1bOC",
     {arrow(ArrowKey::up), arrow(ArrowKey::left), arrow(ArrowKey::right)}},
    {"letters and Enter between arrows", "ab\x1b[Cq\r\n\x1b[D", {arrow(ArrowKey::right), arrow(ArrowKey::left)}},
    {"other special keys are ignored", "\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1bOP\x1b[15~", {}},
    {"Alt with a letter is ignored", "\x1bx\x1b[A", {arrow(ArrowKey::up)}},
    {"an ESC inside a sequence starts a new one", "\x1b[1;\x1b[B", {arrow(ArrowKey::down)}},
    {"an arrow with a private marker is not an arrow", "\x1b[?1A\x1b[>C", {}},
    {"an arrow with another key number is not an arrow", "\x1b[2A\x1b[1;2;3C", {}},
    {"an over-long sequence is dropped whole", "\x1b[" + std::string(100, '1') + "A\x1b[C", {arrow(ArrowKey::right)}},
    {"a huge parameter does not overflow", "\x1b[99999999999999999999;1A\x1b[C", {arrow(ArrowKey::right)}},
    {"non-ASCII bytes cancel a sequence",
     "\x1b[\xc3\xa9"
     "A\x1b[D",
     {arrow(ArrowKey::left)}},
    {"NUL bytes are ignored", std::string("\0\x1b[A\0", 5), {arrow(ArrowKey::up)}},
};

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, InOneRead) { EXPECT_EQ(decodeAll(GetParam().bytes), GetParam().events); }

TEST_P(Decode, SplitAcrossTwoReadsAtEveryByte) {
    const DecodeCase &c = GetParam();
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        EXPECT_EQ(decodeSplit(c.bytes, cut), c.events) << "cut after " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Decode, testing::ValuesIn(decodeCases), caseName<DecodeCase>);

TEST(Decode, ALoneEscAtTheEndOfTheInputIsTheEscKey) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, "\x1b", 1, events);
    decodeIdle(decoder);
    // A '[' and 'C' typed later are two keys, not the end of an arrow.
    decodeInput(decoder, "[C", 2, events);
    EXPECT_EQ(events, Events{});
}

TEST(KeyState, APressCountsAtTheNextPollOnly) {
    KeyState state;
    keyStateApply(state, arrow(ArrowKey::left));
    EXPECT_TRUE(keyStatePoll(state, ArrowKey::left));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::left));
}

TEST(KeyState, EachKeyIsItsOwn) {
    KeyState state;
    keyStateApply(state, arrow(ArrowKey::up));
    keyStateApply(state, arrow(ArrowKey::up));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::left));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::right));
    EXPECT_TRUE(keyStatePoll(state, ArrowKey::up));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::down));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::up));
}

TEST(KeyState, OtherInputIsNotAKey) {
    KeyState state;
    keyStateApply(state, {InputKind::focusIn});
    keyStateApply(state, {InputKind::deviceAttributes});
    for (const ArrowKey key : {ArrowKey::left, ArrowKey::right, ArrowKey::up, ArrowKey::down}) {
        EXPECT_FALSE(keyStatePoll(state, key));
    }
}

} // namespace
