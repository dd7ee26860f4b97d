// The keyboard as a terminal reports it: a decoder from input bytes to key
// events, and the key state that the game's polls read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../../platform.h"

// ---- decoding ----

enum class InputKind {
    arrow,            // an arrow key event: key and action
    otherKey,         // any other key, text byte or sequence: nothing the race uses
    focusIn,          // the terminal's window got the focus
    focusOut,         // ... and lost it
    keyboardFlags,    // the answer to a keyboard flags query: value
    modeReport,       // the answer to a mode query: the mode in value, its setting in detail
    deviceAttributes, // the answer to a primary device attributes query: detail 1 where it came in 8-bit form
};

enum class KeyAction { press, repeat, release };

struct InputEvent {
    InputKind kind = InputKind::arrow;
    ArrowKey key = ArrowKey::left;
    KeyAction action = KeyAction::press;
    int value = 0;
    int detail = 0;
    bool operator==(const InputEvent &) const = default;
};

// The decoder's state between reads: a sequence may arrive in pieces.
struct KeyDecoder {
    enum class State : std::uint8_t { ground, escape, csi, ss3 };
    // Longer sequences are kept only in part: a key is dropped whole, an
    // answer (a sequence with a private marker, as answers have) is still the
    // answer its final byte says, whatever its length.
    static constexpr std::size_t maxSequence = 32;

    // Set by the reader: what the bytes can be. In UTF-8, the bytes 0x9b and
    // 0x8f, the 8-bit forms of CSI and SS3, also continue letters (Û is C3 9B,
    // ě C4 9B, ď C4 8F): inside a character they are text, unless an answer
    // is owed, which a terminal may send in 8-bit form.
    bool utf8 = false;
    bool answerOwed = false;

    State state = State::ground;
    bool eightBit = false;     // the sequence being read began with an 8-bit introducer
    std::uint8_t textLeft = 0; // UTF-8: bytes still to come of the character being typed
    std::size_t length = 0;    // bytes of the sequence's parameters kept
    bool overflow = false;
    char parameters[maxSequence] = {};
};

// Decodes `size` bytes, appending the events they complete to `events`.
// Bytes that are not arrows or answers (other keys, text, unknown or broken
// sequences) come out as otherKey events, releases of other keys as nothing;
// in UTF-8 a letter is one otherKey, at its first byte.
void decodeInput(KeyDecoder &decoder, const char *bytes, std::size_t size, std::vector<InputEvent> &events);

// Ends what the decoder holds once the rest of a sequence is overdue (the
// caller knows how long it may take): an ESC with nothing after it is the Esc
// key, and a sequence left open is given up, so that the bytes after it are
// keys again. Given up, it is a key (Alt+[ and what followed it) unless it has a
// private marker: then it was an answer cut short, and is nothing.
void decodeIdle(KeyDecoder &decoder, std::vector<InputEvent> &events);

// ---- key state ----

// How a key counts as held between polls.
enum class KeyReports {
    // Presses, repeats and releases (the terminal reports event types): a key
    // is held from its press to its release.
    eventTypes,
    // Presses and auto-repeats only, never releases: a key repeating faster
    // than any hand taps counts as held across the gaps between its repeats.
    pressesOnly,
};

// Without releases, a key counts as held across the gaps between its
// repeats. How long those gaps are is learnt from what arrives: the repeat
// interval of the keyboard and, over a link whose delay varies, the spread
// of the gaps around it (a late byte holds back the bytes behind it, so gaps
// come bunched: some near 0, then a long one).
struct RepeatGaps {
    static constexpr int kept = 16; // the most recent gaps between repeats
    long long gaps[kept] = {};
    int count = 0;
    int next = 0;          // where the next gap goes
    double intervalMs = 0; // their mean: bunching moves gaps, not their mean
    double spreadMs = 0;   // their mean distance from it
};

// What the game's polls see of the four arrow keys. Times are milliseconds
// on any clock that only goes forward.
struct KeyState {
    struct Key {
        bool held = false;             // with event types: pressed and not released
        bool pressedSincePoll = false; // a press or repeat came since the last poll
        long long lastEvent = -1;      // when its last press or repeat came
        long long heldUntil = -1;      // presses only: counts as held until then
        RepeatGaps repeats;            // presses only: learnt from its repeats
    };
    KeyReports reports = KeyReports::pressesOnly;
    Key keys[4];
};

// A gap after which a key's next event is a repeat, not a tap: the learnt
// interval plus four spreads and a margin, within these bounds. Before
// anything is learnt, the lower bound. Two taps 150 ms apart are always two.
inline constexpr long long autoRepeatMinGapMs = 70;
inline constexpr long long autoRepeatMaxGapMs = 130;
// A repeating key counts as held for the learnt interval, a margin and
// `autoRepeatSpreads` spreads after each event, and never longer than the
// cap.
inline constexpr long long autoRepeatMarginMs = 8;
inline constexpr double autoRepeatSpreads = 2.5;
inline constexpr long long autoRepeatHoldCapMs = 130;

// Takes one decoded event, which came at `nowMs`, into the key state.
void keyStateApply(KeyState &state, const InputEvent &event, long long nowMs);

// Lets go of every key (the window lost the focus, the game was stopped).
void keyStateReleaseAll(KeyState &state);

// The answer to a poll of `which` at `nowMs`: held, or pressed since the
// previous poll of it.
bool keyStatePoll(KeyState &state, ArrowKey which, long long nowMs);
