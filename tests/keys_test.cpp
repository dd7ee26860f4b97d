// The key decoder and the key state the game's polls read.
#include <gtest/gtest.h>

#include "case_name.h"

#include <algorithm>
#include <string>
#include <vector>

#include "keys.h"

namespace {

using Events = std::vector<InputEvent>;

// Press is the default because the classic forms, such as ESC [ A, carry no event type and are
// expected to decode as presses. The key polls below reuse this too, just to carry a key.
InputEvent arrow(ArrowKey key, KeyAction action = KeyAction::press) { return {InputKind::arrow, key, action, 0}; }

// Takes a fresh decoder for each call, so a sequence that one case leaves open cannot run into the
// next case.
Events decodeAll(std::string_view bytes) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, bytes.data(), bytes.size(), events);
    return events;
}

// The same bytes in two reads, split after `cut` bytes.
Events decodeSplit(std::string_view bytes, std::size_t cut) {
    // One decoder serves both reads, since what it remembers of an unfinished sequence is what
    // lets the second read complete it. With a decoder for each read, ESC [ and then A could never
    // become an arrow.
    KeyDecoder decoder;
    Events events;
    // A cut of 0 or of the whole length makes one of the two reads empty. An empty read has to add
    // no event and leave an open sequence as it is.
    decodeInput(decoder, bytes.data(), cut, events);
    // decodeInput appends to the events it is given, so both reads build one list in the order the
    // bytes came.
    decodeInput(decoder, bytes.data() + cut, bytes.size() - cut, events);
    return events;
}

struct DecodeCase {
    const char *name;
    // A std::string rather than a C string, so that a case can hold NUL bytes. Such a case must
    // give its length, as in std::string("\0\x1b[A\0", 5), because building from a bare literal
    // stops at the first NUL.
    std::string bytes;
    // The complete list in order, so an extra event fails a case as surely as a missing one. An
    // empty list means the bytes are consumed without a trace, as with the release of a key that
    // is not an arrow.
    Events events;
};

// A key that is no arrow is known by its kind alone: the decoder does not report which key it was.
// One such event stands for a whole sequence like ESC [ 2 ~, not for each of its bytes.
InputEvent other() { return {InputKind::otherKey}; }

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

// How the terminal's bytes fall into reads must make no difference. An ESC that ends the first
// read therefore cannot be reported as a key at once, for the rest of its sequence may be in the
// next one.
TEST_P(Decode, SplitAcrossTwoReadsAtEveryByte) {
    const DecodeCase &c = GetParam();
    // The bound includes the full length, so the three bytes of ESC [ A are tried with the four
    // cuts 0, 1, 2 and 3.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        EXPECT_EQ(decodeSplit(c.bytes, cut), c.events) << "cut after " << cut;
    }
}

// GoogleTest takes only letters, digits and underscores in a parameter's name and wants each name
// once in a suite. Two cases in the table must therefore not end up with the same name.
INSTANTIATE_TEST_SUITE_P(Keys, Decode, testing::ValuesIn(decodeCases), caseName<DecodeCase>);

// Letters typed in a UTF-8 locale whose bytes are also the 8-bit forms of
// CSI (0x9b) and SS3 (0x8f): text, never the start of an arrow, but where
// they cannot continue a letter or an answer is owed.
struct TextCase {
    const char *name;
    std::string bytes;
    // Decides what 0x9b after a lead byte means. For the bytes c3 9b D, true gives one event for
    // the two-byte letter and one for D, while false gives a key for c3 and then a left arrow from
    // 9b D.
    bool utf8;
    // Overrides the UTF-8 reading while the terminal still has an answer to send. In c3 9b ? 6 2 c
    // the byte 9b then opens the answer, and c3 is left as a key of its own instead of the first
    // half of a letter.
    bool answerOwed;
    Events events;
};

// The last number is 1 because the answer came with the one-byte introducer 0x9b; the same answer
// after ESC [ is expected without it. In a mode report that field holds the number after the
// semicolon instead, so its meaning depends on the kind.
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

// Cuts fall inside letters too. With c3 in one read and 9b in the next, the decoder has to
// remember that a letter is unfinished, or the second read would begin with what looks like the
// start of an arrow.
TEST_P(DecodeText, InAnyPieces) {
    const TextCase &c = GetParam();
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
        // Made anew for each cut, so that every split starts from the same state. The two flags
        // are set before the first byte because they change how the bytes are read.
        KeyDecoder decoder;
        decoder.utf8 = c.utf8;
        decoder.answerOwed = c.answerOwed;
        Events events;
        decodeInput(decoder, c.bytes.data(), cut, events);
        decodeInput(decoder, c.bytes.data() + cut, c.bytes.size() - cut, events);
        EXPECT_EQ(events, c.events) << "cut after " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, DecodeText, testing::ValuesIn(textCases), caseName<TextCase>);

// The bytes alone cannot tell the Esc key from the start of a sequence. Only the pause that
// decodeIdle stands for settles it.
TEST(Decode, ALoneEscAtTheEndOfTheInputIsTheEscKey) {
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, "\x1b", 1, events);
    // Without this call the decoder would still hold the ESC, and the next two bytes would
    // complete ESC [ C, a right arrow.
    decodeIdle(decoder, events);
    // A '[' and 'C' typed later are two keys, not the end of an arrow.
    decodeInput(decoder, "[C", 2, events);
    // One event each for the ESC, the '[' and the 'C'.
    EXPECT_EQ(events, (Events{other(), other(), other()}));
}

TEST(Decode, A64KBAnswerIsAnAnswerInAnyPieces) {
    // The digits far outnumber what the decoder keeps of a sequence, so it has to recognize the
    // answer by its '?' and its final 'c' without storing what lies between. The arrow behind it
    // shows that the decoder found the end and went on from there.
    const std::string bytes = "\x1b[?" + std::string(65536, '1') + "c\x1b[C";
    const Events expected{{InputKind::deviceAttributes}, arrow(ArrowKey::right)};
    EXPECT_EQ(decodeAll(bytes), expected);
    // The cuts fall after the ESC, after the '?', among the digits and just before the 'c', which
    // is the fourth byte from the end. Trying every cut, as the short cases do, would decode some
    // 65,500 bytes about 65,500 times, over four billion bytes in all.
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
    // An open key sequence counts as one key however many bytes it had: ESC [ 1 ; 1 : gives a
    // single event. One opened with '?' gives none, since it is the start of an answer and nobody
    // pressed a key. Where nothing is open, this holds what was decoded before the pause.
    Events givenUp;     // what giving it up makes of it
    std::string after;  // typed next
    // The bytes in `after` judged on their own. After ESC [ 1 ; 1 : is given up, "3C" is two keys
    // and not the end of a right arrow.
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

// Goes through the three stages in order: open a sequence, let the pause pass through decodeIdle,
// then type on with the same decoder. A new decoder for the last stage would hide anything left
// over from the first.
TEST_P(GiveUp, ASequenceLeftOpenIsGivenUpAndTheKeysAfterItCount) {
    const GiveUpCase &c = GetParam();
    KeyDecoder decoder;
    Events events;
    decodeInput(decoder, c.opened.data(), c.opened.size(), events);
    decodeIdle(decoder, events);
    EXPECT_EQ(events, c.givenUp);
    // Checked directly as well, because a leftover state might not show in the events of every
    // `after`.
    EXPECT_EQ(decoder.state, KeyDecoder::State::ground);
    // The decoder only adds to the list, so the events checked so far must go before the later
    // keys can be compared alone.
    events.clear();
    decodeInput(decoder, c.after.data(), c.after.size(), events);
    EXPECT_EQ(events, c.afterEvents);
}

INSTANTIATE_TEST_SUITE_P(Keys, GiveUp, testing::ValuesIn(giveUpCases), caseName<GiveUpCase>);

// ---- key state: timelines with the times events arrive and polls happen ----

struct Step {
    // Milliseconds on the timeline's own clock. The times are handed to the key state as
    // arguments, so no test sleeps or depends on the speed of the machine.
    long long at;
    enum { event, poll } what;
    InputEvent input; // an event, or the key polled
    // Read for polls only; the steps that are events set it to false as a filler.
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
    // A hold with delay 660, interval 40 and `until` 1500 presses at 0, 660, 700 and so on up to
    // 1500.
    std::vector<Step> steps{press(0, key)};
    // `until` is a limit, not a time that is always hit: with delay 660, interval 65 and `until`
    // 1000 the last press is at 985. Expectations about when the key stops count from that press.
    for (long long at = delay; at <= until; at += interval) {
        steps.push_back(press(at, key));
    }
    return steps;
}

// Polls of `key` once a frame, every `frame` ms from `from` to `to`, all
// expecting `pressed`.
std::vector<Step> polls(ArrowKey key, long long from, long long to, bool pressed, long long frame = 31) {
    std::vector<Step> steps;
    // Both ends count, so equal `from` and `to` make exactly one poll. The last poll may fall
    // short of `to` when the span is no multiple of `frame`.
    for (long long at = from; at <= to; at += frame) {
        steps.push_back(poll(at, key, pressed));
    }
    return steps;
}

// Presses of `key` at `from` and then after each of `gaps`.
std::vector<Step> arrivals(ArrowKey key, long long from, const std::vector<long long> &gaps) {
    std::vector<Step> steps{press(from, key)};
    for (const long long gap : gaps) {
        // Each gap counts from the press before it, so `from` moves along as the running time. The
        // gaps 40, 5 and 100 after 660 give presses at 660, 700, 705 and 805. A gap of 0 gives two
        // presses at the same time.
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
// The unbroken run of polls expected to be true starts here, at 660 + 52. Before it, the first
// repeat is checked by the single poll at 661, and nothing is asked of the frames in between.
constexpr long long jitteryStart = 712; // the second repeat, 52 ms after the first at 660
constexpr long long jitteryEnd = 1606;  // the last repeat

// Gaps a link bunches so much that the bridge they call for is longer than
// any the key state allows.
const std::vector<long long> bunchedGaps = {40, 5, 100};

// Parts can be listed in whatever order reads best, for instance with the press at 0 after the
// repeats that follow it. Sorting makes sure the key state sees times that never run backwards.
std::vector<Step> merged(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    // Events that come at the same time as a poll come first.
    std::stable_sort(all.begin(), all.end(), [](const Step &a, const Step &b) {
        // For two events or two polls at one time neither counts as less, so the stable sort keeps
        // them in the order they were listed.
        return a.at < b.at || (a.at == b.at && a.what == Step::event && b.what == Step::poll);
    });
    return all;
}

struct Timeline {
    const char *name;
    // Says whether the key state must infer a hold from the rhythm of presses or can rely on
    // releases being reported.
    KeyReports reports;
    // Must be in time order, as the test replays the steps just as they stand; merged() provides
    // that.
    std::vector<Step> steps;
};

constexpr ArrowKey L = ArrowKey::left;
constexpr ArrowKey R = ArrowKey::right;
constexpr ArrowKey U = ArrowKey::up;

// With presses only, one press answers one poll, so a hold pauses until its repeats begin. Repeats
// 40 ms apart, the last at 1500, keep the key down at the 1539 poll but not at 1570. The limit on
// running on is pinned from both sides: after presses at 660, 700, 705 and 805, the poll at 930
// comes 125 ms after the last and is true, the one at 936 comes 131 ms after and is false. With
// event types, a press at 22 released at 27 still answers the poll at 51, then no more.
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

// One key state lives through the whole timeline, and each answer depends on the steps before it.
// Polls therefore cannot be dropped or reordered without changing what the later ones mean.
TEST_P(KeyTimeline, PollsSeeTheKeysAsHeld) {
    KeyState state;
    // Set before the first step because it changes what events do: a release at 6 after a press at
    // 5 is ignored with presses only, but ends the hold with event types.
    state.reports = GetParam().reports;
    for (const Step &step : GetParam().steps) {
        if (step.what == Step::event) {
            keyStateApply(state, step.input, step.at);
        } else {
            // EXPECT rather than ASSERT lets the replay go on after a wrong answer, so one run
            // lists every poll that failed, with its key and time.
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
    // Asked after two other keys on purpose: polling left and right must not use up the press that
    // is waiting for up.
    EXPECT_TRUE(keyStatePoll(state, ArrowKey::up, 10));
    EXPECT_FALSE(keyStatePoll(state, ArrowKey::down, 10));
}

// Every input event has a key field, even one that is no arrow, so the key state has to go by the
// kind. Going by the key alone, it would take an answer from the terminal for a pressed arrow.
TEST(KeyState, OtherInputIsNotAKey) {
    KeyState state;
    for (const InputEvent &event : Events{{InputKind::focusIn}, {InputKind::deviceAttributes}, other()}) {
        keyStateApply(state, event, 0);
    }
    // Polls all four arrows, since a stray press could land on whichever key the event's unused
    // field happens to name.
    for (const ArrowKey key : {ArrowKey::left, ArrowKey::right, ArrowKey::up, ArrowKey::down}) {
        EXPECT_FALSE(keyStatePoll(state, key, 10));
    }
}

} // namespace
