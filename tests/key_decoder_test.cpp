// The key decoder: what the bytes a terminal sends, in any pieces, mean.
#include <gtest/gtest.h>

#include "case_name.h"

#include <string>
#include <vector>

#include "key_events.h"
#include "keys.h"

namespace {

// These tests feed byte strings to a `KeyDecoder` through `decodeInput` and compare the whole list
// of events that comes out with the expected one. Tables of cases drive parameterized tests, which
// run each case on a fresh decoder, so decoder state passes only between the reads of one case.
// Most cases are also split in two at every byte, since a read may end anywhere inside a sequence.
// Where input stops for a while, `decodeIdle` is called between the reads, and what was left open
// must not reach into the second one.
Events decodeAll(std::string_view bytes) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, bytes.data(), bytes.size(), events);
    return events;
}

// The same bytes in two reads, split after `cut` bytes.
Events decodeSplit(std::string_view bytes, std::size_t cut) {
    // One decoder and one list serve both reads: the decoder carries a half-read sequence over the
    // cut, and the list collects the events of both. `cut` must not exceed `bytes.size()`, or the
    // length of the second read would wrap around to a huge value.
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, bytes.data(), cut, events);
    decodeInput(decoder, bytes.data() + cut, bytes.size() - cut, events);
    return events;
}

struct DecodeCase {
    const char *name;
    // A `std::string` holds NUL bytes, but a plain literal would end at the first one, so a case
    // with NULs passes its length. Literals such as `"\x9b" "D"` are in two pieces because a hex
    // escape takes in every hex digit that follows, and D is one.
    std::string bytes;
    // The complete list, in order. An empty list means the bytes must be swallowed without a
    // trace, which differs from `other()`: the release in `\x1b[113;1:3u` gives nothing, while the
    // press `\x1b[113u` gives one key.
    Events events;
};

// clang-format off
const DecodeCase decodeCases[] = {
    // The classic forms.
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

    // With event types.
    {"a press", "\x1b[1;1:1D", {arrow(ArrowKey::left, KeyAction::press)}},
    {"a repeat", "\x1b[1;1:2D", {arrow(ArrowKey::left, KeyAction::repeat)}},
    {"a release", "\x1b[1;1:3D", {arrow(ArrowKey::left, KeyAction::release)}},
    {"a release with NumLock on", "\x1b[1;129:3D", {arrow(ArrowKey::left, KeyAction::release)}},
    {"a repeat with Ctrl and CapsLock", "\x1b[1;69:2A", {arrow(ArrowKey::up, KeyAction::repeat)}},
    {"keypad arrows", "\x1b[57417u\x1b[57418u\x1b[57419u\x1b[57420u",
     {arrow(ArrowKey::left), arrow(ArrowKey::right), arrow(ArrowKey::up), arrow(ArrowKey::down)}},
    {"a keypad arrow's release", "\x1b[57418;1:3u", {arrow(ArrowKey::right, KeyAction::release)}},
    {"an unknown event type is no event", "\x1b[1;1:7D", {other()}},
    {"another key's press is a key", "\x1b[113u\x1b[113;1:2u", {other(), other()}},
    {"another key's release is nothing", "\x1b[113;1:3u\x1b[13;1:3u", {}},

    // Answers and focus.
    {"keyboard flags", "\x1b[?3u", {{InputKind::keyboardFlags, ArrowKey::left, KeyAction::press, 3}}},
    {"no keyboard flags", "\x1b[?0u", {{InputKind::keyboardFlags, ArrowKey::left, KeyAction::press, 0}}},
    {"device attributes", "\x1b[?62;22c", {{InputKind::deviceAttributes}}},
    {"focus in and out", "\x1b[I\x1b[O", {{InputKind::focusIn}, {InputKind::focusOut}}},
    {"answers and keys interleaved", "\x1b[?1ua\x1b[1;1:3C\x1b[?62c",
     {{InputKind::keyboardFlags, ArrowKey::left, KeyAction::press, 1}, other(),
      arrow(ArrowKey::right, KeyAction::release), {InputKind::deviceAttributes}}},
    {"other reports are nothing", "\x1b[>1;10;0c\x1b[<0;5;5M", {}},
    {"synchronized output there", "\x1b[?2026;2$y",
     {{InputKind::modeReport, ArrowKey::left, KeyAction::press, 2026, 2}}},
    {"synchronized output unknown", "\x1b[?2026;0$y",
     {{InputKind::modeReport, ArrowKey::left, KeyAction::press, 2026, 0}}},
    {"answers in 8-bit form are answers, not keys", "\x9b?1u\x9b?2026;1$y\x9b?62;22c",
     {{InputKind::keyboardFlags, ArrowKey::left, KeyAction::press, 1},
      {InputKind::modeReport, ArrowKey::left, KeyAction::press, 2026, 1},
      {InputKind::deviceAttributes, ArrowKey::left, KeyAction::press, 0, 1}}},
    {"8-bit introducers of arrows", "\x9b" "D\x8f" "C", {arrow(ArrowKey::left), arrow(ArrowKey::right)}},
    // An answer is an answer whatever its length: xterm with sixel graphics
    // lists 34 bytes of features, and nothing bounds what a terminal sends.
    {"a device attributes answer longer than is kept", "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c",
     {{InputKind::deviceAttributes}}},
    {"an over-long report is nothing", "\x1b[?" + std::string(100, '1') + ";2$y\x1b[>" + std::string(40, '1') + "c", {}},

    // Everything else.
    {"several keys in one read", "\x1b[A\x1b[D\x1bOC", {arrow(ArrowKey::up), arrow(ArrowKey::left), arrow(ArrowKey::right)}},
    {"letters and Enter between arrows", "ab\x1b[Cq\r\x1b[D",
     {other(), other(), arrow(ArrowKey::right), other(), other(), arrow(ArrowKey::left)}},
    {"other special keys are keys", "\x1b[H\x1b[2~\x1bOP\x1b[15~", {other(), other(), other(), other()}},
    {"Alt with a letter", "\x1bx\x1b[A", {other(), arrow(ArrowKey::up)}},
    {"an ESC inside a sequence starts a new one", "\x1b[1;\x1b[B", {arrow(ArrowKey::down)}},
    {"an arrow with a private marker is not an arrow", "\x1b[?1A\x1b[>C", {}},
    {"an arrow with another key number is not an arrow", "\x1b[2A\x1b[1;2;3C", {other(), other()}},
    {"an over-long sequence is dropped whole", "\x1b[" + std::string(100, '1') + "A\x1b[C", {other(), arrow(ArrowKey::right)}},
    {"a huge parameter does not overflow", "\x1b[99999999999999999999;1A\x1b[C", {other(), arrow(ArrowKey::right)}},
    {"non-ASCII bytes cancel a sequence", "\x1b[\xc3\xa9" "A\x1b[D", {other(), other(), arrow(ArrowKey::left)}},
    {"NUL bytes are keys", std::string("\0\x1b[A\0", 5), {other(), arrow(ArrowKey::up), other()}},
};
// clang-format on

class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, InOneRead) { EXPECT_EQ(decodeAll(GetParam().bytes), GetParam().events); }

TEST_P(Decode, SplitAcrossTwoReadsAtEveryByte) {
    const DecodeCase &c = GetParam();
    // Both ends are included, so one of the reads may be empty and must change nothing. The three
    // bytes of `\x1b[A` make four runs, cut after 0, 1, 2 and 3. In the run cut after 1 the first
    // read is a lone ESC, which has to wait for the next byte rather than count as a key.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        EXPECT_EQ(decodeSplit(c.bytes, cut), c.events) << "cut after " << cut;
    }
}

// GoogleTest needs distinct test names within a suite, so two cases of one table can't share a
// name. The two tables may, as "Alt with a letter" does.
INSTANTIATE_TEST_SUITE_P(Keys, Decode, testing::ValuesIn(decodeCases), caseName<DecodeCase>);

// Letters typed in a UTF-8 locale whose bytes are also the 8-bit forms of
// CSI (0x9b) and SS3 (0x8f): text, never the start of an arrow, but where
// they cannot continue a letter or an answer is owed.
struct TextCase {
    const char *name;
    std::string bytes;
    // Decides what 0x9b means after a lead byte. `\xc3\x9b` then D is a letter and a D when this
    // is true, but a key and a left arrow when it is false.
    bool utf8;
    // Overrides the letter reading: with an answer owed, the 0x9b in `\xc3\x9b?62c` opens the
    // answer, and the 0xc3 before it counts as a key by itself.
    bool answerOwed;
    Events events;
};

// The final 1 marks a device attributes answer that came with the one-byte introducer; cases with
// `\x1b[` leave it out. The 0 before it shows that the answer's own numbers, such as 62 and 22,
// aren't passed on.
const InputEvent attributes8{InputKind::deviceAttributes, ArrowKey::left, KeyAction::press, 0, 1};

// clang-format off
const TextCase textCases[] = {
    {"U circumflex then D is a letter and a D", "\xc3\x9b" "D", true, false, {other(), other()}},
    {"e caron (the 2 key of a Czech keyboard) then D", "\xc4\x9b" "D", true, false, {other(), other()}},
    {"Cyrillic El then C", "\xd0\x9b" "C", true, false, {other(), other()}},
    {"d caron then A is no SS3 arrow", "\xc4\x8f" "A", true, false, {other(), other()}},
    {"three-byte letters", "\xe2\x82\xac\xe2\x9b\x84" "D", true, false, {other(), other(), other()}},
    {"a four-byte letter whose last byte is 0x9b", "\xf0\x9f\x8f\x9b" "D", true, false, {other(), other()}},
    {"Alt with a letter", "\x1b\xc3\x9b" "D", true, false, {other(), other()}},
    {"letters between arrows", "\x1b[D\xc3\x9b\x1b[C", true, false, {arrow(ArrowKey::left), other(), arrow(ArrowKey::right)}},
    {"an introducer after a whole letter is one", "\xc3\xa9\x9b" "D", true, false, {other(), arrow(ArrowKey::left)}},
    {"an introducer on its own is one", "\x9b" "D\x8f" "C", true, false, {arrow(ArrowKey::left), arrow(ArrowKey::right)}},
    {"an 8-bit answer while one is owed", "\x9b?62;22c", true, true, {attributes8}},
    {"while an answer is owed 0x9b is an introducer", "\xc3\x9b?62c", true, true, {other(), attributes8}},
    {"another locale's bytes are what they always were", "\xc3\x9b" "D", false, false, {other(), arrow(ArrowKey::left)}},
};
// clang-format on

class DecodeText : public testing::TestWithParam<TextCase> {};

TEST_P(DecodeText, InAnyPieces) {
    const TextCase &c = GetParam();
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        KeyDecoder decoder;
        // Both flags must be set before the first byte is decoded, which is why this test doesn't
        // go through `decodeSplit`. With `\xc3\x9b` then D cut after 1, the decoder has to
        // remember that a letter is unfinished, or the second read would look like a left arrow.
        decoder.utf8 = c.utf8;
        decoder.answerOwed = c.answerOwed;
        Events events;
        decodeInput(decoder, c.bytes.data(), cut, events);
        decodeInput(decoder, c.bytes.data() + cut, c.bytes.size() - cut, events);
        EXPECT_EQ(events, c.events) << "cut after " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeText, testing::ValuesIn(textCases), caseName<TextCase>);

TEST(Decode, ALoneEscAtTheEndOfTheInputIsTheEscKey) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, "\x1b", 1, events);
    // Settles the open ESC as a key. Without this call the three bytes would read as `\x1b[C`, a
    // right arrow.
    decodeIdle(decoder, events);
    // A '[' and 'C' typed later are two keys, not the end of an arrow.
    decodeInput(decoder, "[C", 2, events);
    EXPECT_EQ(events, (Events{other(), other(), other()}));
}

// Only the kind of this answer is reported, so its length doesn't matter, unlike a mode report,
// whose numbers are needed. The arrow behind it shows that the decoder finds the end of the answer
// and reads on normally.
TEST(Decode, A64KBAnswerIsAnAnswerInAnyPieces) {
    const std::string bytes = "\x1b[?" + std::string(65536, '1') + "c\x1b[C";
    const Events expected{{InputKind::deviceAttributes}, arrow(ArrowKey::right)};
    EXPECT_EQ(decodeAll(bytes), expected);
    // A few telling cuts, as trying all would decode 65,543 bytes over 65,000 times: after the
    // ESC, before the first digit, among the digits, and just before the closing `c`, which is the
    // fourth byte from the end.
    for (const std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{40}, bytes.size() - 4}) {
        EXPECT_EQ(decodeSplit(bytes, cut), expected) << "cut after " << cut;
    }
}

// What stays open when nothing more comes for as long as the rest of a
// sequence may take is given up, and the bytes after it are keys: an opened
// sequence no longer swallows Space, Enter and digits.
struct GiveUpCase {
    const char *name;
    std::string opened; // then nothing for a while
    // One key for an opened sequence that could have been a key, such as `\x1b[1;`, however many
    // bytes it has. Nothing once a `?` has marked it as an answer, so a truncated answer never
    // turns into a key press.
    Events givenUp;     // what giving it up makes of it
    std::string after;  // typed next
    Events afterEvents;
};

const GiveUpCase giveUpCases[] = {
    {"AltOpenBracketThenSpace", "\x1b[", {other()}, " ", {other()}},
    {"EightBitIntroducerThenDigits", "\x9b", {other()}, "12", {other(), other()}},
    {"AnOpenedAnswerThenEnter", "\x1b[?", {}, "\r", {other()}},
    {"AnOpenedParameterListThenDigits", "\x1b[1;", {other()}, "34", {other(), other()}},
    {"AnAnswerCutShortThenLetters", "\x1b[?62;22", {}, "ab", {other(), other()}},
    {"AnAnswerTooLongToKeepThenEnter", "\x1b[?" + std::string(100, '1'), {}, "\r", {other()}},
    {"AltOThenAnArrow", "\x1bO", {other()}, "\x1b[C", {arrow(ArrowKey::right)}},
    {"AnArrowCutInHalfThenTheRest", "\x1b[1;1:", {other()}, "3C", {other(), other()}},
    {"NothingOpen", "\x1b[C", {arrow(ArrowKey::right)}, "x", {other()}},
};

class GiveUp : public testing::TestWithParam<GiveUpCase> {};

TEST_P(GiveUp, ASequenceLeftOpenIsGivenUpAndTheKeysAfterItCount) {
    const GiveUpCase &c = GetParam();
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, c.opened.data(), c.opened.size(), events);
    decodeIdle(decoder, events);
    EXPECT_EQ(events, c.givenUp);
    // Checked directly, since the events so far can't show whether a sequence is still open.
    EXPECT_EQ(decoder.state, KeyDecoder::State::ground);
    // `decodeInput` adds to the list, so the events already checked must go before the next
    // comparison. For `\x1b[1;1:` followed by `3C`, one key is checked above and two more below,
    // and no release of the right arrow appears.
    events.clear();
    decodeInput(decoder, c.after.data(), c.after.size(), events);
    EXPECT_EQ(events, c.afterEvents);
}

INSTANTIATE_TEST_SUITE_P(Keys, GiveUp, testing::ValuesIn(giveUpCases), caseName<GiveUpCase>);

} // namespace
