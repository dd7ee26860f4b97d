// Key decoding and key state.
#include "keys.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

using State = KeyDecoder::State;

constexpr char escape = '\x1b';
// The 8-bit forms of ESC [ and ESC O, which some terminals answer in.
constexpr unsigned char csi8 = 0x9b;
constexpr unsigned char ss38 = 0x8f;
constexpr int maxNumber = 1'000'000; // larger parameters are clamped; none we use is near it

// A byte that continues a UTF-8 character.
bool isContinuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// How many continuation bytes follow the first byte of a UTF-8 character; 0
// for a byte that starts none.
std::uint8_t utf8ContinuationCount(unsigned char first) {
    return first >= 0xC2 && first <= 0xDF   ? 1
           : first >= 0xE0 && first <= 0xEF ? 2
           : first >= 0xF0 && first <= 0xF4 ? 3
                                            : 0;
}

// '?', '<', '=' or '>' before the first digit: a private marker, which the
// answers and reports of a terminal have, and keys never.
bool isPrivateMarker(char c) { return c >= '<' && c <= '?'; }

// The parameters of a CSI sequence: up to four fields separated by ';',
// each with up to three sub-fields separated by ':'. Missing ones are -1.
struct Parameters {
    int field[4][3];
    int count = 0;
    char privateMarker = 0; // '?', '<', '=' or '>' before the first digit
};

Parameters parseParameters(std::string_view text) {
    Parameters result;
    for (auto &field : result.field) {
        for (int &sub : field) {
            sub = -1;
        }
    }
    if (!text.empty() && isPrivateMarker(text.front())) {
        result.privateMarker = text.front();
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return result;
    }
    int fieldIndex = 0;
    int subIndex = 0;
    result.count = 1;
    for (const char c : text) {
        if (c == ';') {
            fieldIndex += 1;
            subIndex = 0;
            result.count = fieldIndex + 1;
        } else if (c == ':') {
            subIndex += 1;
        } else if (c >= '0' && c <= '9' && fieldIndex < 4 && subIndex < 3) {
            int &value = result.field[fieldIndex][subIndex];
            value = value < 0 ? 0 : value;
            value = value >= maxNumber ? maxNumber : value * 10 + (c - '0');
        }
    }
    return result;
}

// The arrow key of a CSI or SS3 final byte A, B, C or D.
bool arrowOfFinal(char final, ArrowKey &key) {
    switch (final) {
    case 'A':
        key = ArrowKey::up;
        return true;
    case 'B':
        key = ArrowKey::down;
        return true;
    case 'C':
        key = ArrowKey::right;
        return true;
    case 'D':
        key = ArrowKey::left;
        return true;
    default:
        return false;
    }
}

// The arrow key of a keypad arrow's key number in the CSI u form.
bool arrowOfKeypad(int number, ArrowKey &key) {
    switch (number) {
    case 57417:
        key = ArrowKey::left;
        return true;
    case 57418:
        key = ArrowKey::right;
        return true;
    case 57419:
        key = ArrowKey::up;
        return true;
    case 57420:
        key = ArrowKey::down;
        return true;
    default:
        return false;
    }
}

// The event type of the modifiers field: 1 press (also when absent),
// 2 repeat, 3 release; anything else is not an arrow event we know.
bool actionOf(const Parameters &parameters, KeyAction &action) {
    switch (parameters.field[1][1]) {
    case -1:
    case 1:
        action = KeyAction::press;
        return true;
    case 2:
        action = KeyAction::repeat;
        return true;
    case 3:
        action = KeyAction::release;
        return true;
    default:
        return false;
    }
}

// Turns a complete CSI sequence into the event it stands for, if any.
void dispatchCsi(std::string_view text, char final, bool eightBit, std::vector<InputEvent> &events) {
    const Parameters parameters = parseParameters(text);
    InputEvent event;
    if (parameters.privateMarker == '?') {
        if (final == 'u') {
            events.push_back({InputKind::keyboardFlags, ArrowKey::left, KeyAction::press,
                              parameters.field[0][0] < 0 ? 0 : parameters.field[0][0]});
        } else if (final == 'c') {
            events.push_back({InputKind::deviceAttributes, ArrowKey::left, KeyAction::press, 0, eightBit ? 1 : 0});
        } else if (final == 'y' && text.find('$') != std::string_view::npos && parameters.count == 2) {
            // A mode report: ? mode ; setting $ y
            events.push_back({InputKind::modeReport, ArrowKey::left, KeyAction::press, parameters.field[0][0],
                              parameters.field[1][0]});
        }
        return;
    }
    if (parameters.privateMarker != 0) {
        return; // other answers and reports
    }
    if (parameters.count == 0 && final == 'I') {
        events.push_back({InputKind::focusIn});
        return;
    }
    if (parameters.count == 0 && final == 'O') {
        events.push_back({InputKind::focusOut});
        return;
    }
    // An arrow is ESC [ A, or ESC [ 1 ; modifiers[:event] A; a keypad arrow is
    // ESC [ number [; modifiers[:event]] u. Modifiers do not matter: a key
    // with Shift or Ctrl held is still that key, and the lock bits are
    // modifiers too.
    const bool arrowForm = arrowOfFinal(final, event.key) && (parameters.count == 0 || parameters.field[0][0] == 1);
    const bool keypadForm = final == 'u' && arrowOfKeypad(parameters.field[0][0], event.key);
    if ((arrowForm || keypadForm) && parameters.count <= 2 && actionOf(parameters, event.action)) {
        event.kind = InputKind::arrow;
        events.push_back(event);
        return;
    }
    // Another key: its press or repeat is a key, its release nothing.
    if (parameters.field[1][1] != 3) {
        events.push_back({InputKind::otherKey});
    }
}

} // namespace

void decodeInput(KeyDecoder &decoder, const char *bytes, std::size_t size, std::vector<InputEvent> &events) {
    for (std::size_t i = 0; i < size; ++i) {
        const char c = bytes[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == escape) {
            // ESC always starts afresh: within a sequence it cancels it.
            decoder.state = State::escape;
            decoder.textLeft = 0;
            continue;
        }
        const bool introducer = byte == csi8 || byte == ss38;
        if (decoder.textLeft > 0 && isContinuation(byte) && !(introducer && decoder.answerOwed)) {
            decoder.textLeft -= 1; // the rest of a letter, whose first byte was its key
            continue;
        }
        decoder.textLeft = 0;
        if (introducer) {
            // So does the 8-bit form of an introducer: an answer is never a key.
            decoder.state = byte == csi8 ? State::csi : State::ss3;
            decoder.eightBit = true;
            decoder.length = 0;
            decoder.overflow = false;
            continue;
        }
        if (decoder.utf8 && byte >= 0x80) {
            // A letter beyond ASCII, or a byte of none: a key, which ends a
            // sequence (Alt with a letter, after an ESC).
            decoder.textLeft = utf8ContinuationCount(byte);
            decoder.state = State::ground;
            events.push_back({InputKind::otherKey});
            continue;
        }
        switch (decoder.state) {
        case State::ground:
            events.push_back({InputKind::otherKey}); // text and other keys
            break;
        case State::escape:
            if (c == '[') {
                decoder.state = State::csi;
                decoder.eightBit = false;
                decoder.length = 0;
                decoder.overflow = false;
            } else if (c == 'O') {
                decoder.state = State::ss3;
            } else {
                decoder.state = State::ground; // Alt with a key
                events.push_back({InputKind::otherKey});
            }
            break;
        case State::ss3: {
            ArrowKey key;
            if (arrowOfFinal(c, key)) {
                events.push_back({InputKind::arrow, key, KeyAction::press, 0});
            } else {
                events.push_back({InputKind::otherKey}); // F1-F4, keypad keys
            }
            decoder.state = State::ground;
            break;
        }
        case State::csi:
            if (byte >= 0x20 && byte <= 0x3F) {
                // Parameter and intermediate bytes; a sequence longer than
                // anything we decode is dropped whole when it ends.
                if (decoder.length < KeyDecoder::maxSequence) {
                    decoder.parameters[decoder.length++] = c;
                } else {
                    decoder.overflow = true;
                }
            } else if (byte >= 0x40 && byte <= 0x7E) {
                if (decoder.overflow && !isPrivateMarker(decoder.parameters[0])) {
                    events.push_back({InputKind::otherKey});
                } else {
                    // An answer is the one its final byte says, from what
                    // was kept of it (a device attributes answer may list
                    // more features than are kept).
                    dispatchCsi({decoder.parameters, decoder.length}, c, decoder.eightBit, events);
                }
                decoder.state = State::ground;
            } else if (byte < 0x20 && c != '\x18' && c != '\x1a') {
                // Other controls inside a sequence are carried out by a
                // terminal and do not end it; there is nothing to carry out.
            } else {
                decoder.state = State::ground; // CAN, SUB, DEL or a non-ASCII byte cancel it
            }
            break;
        }
    }
}

void decodeIdle(KeyDecoder &decoder, std::vector<InputEvent> &events) {
    const bool answer = decoder.state == State::csi && decoder.length > 0 && isPrivateMarker(decoder.parameters[0]);
    if (decoder.state != State::ground && !answer) {
        events.push_back({InputKind::otherKey}); // the Esc key, or Alt with a key and what followed
    }
    decoder.state = State::ground;
    decoder.textLeft = 0;
    decoder.length = 0;
    decoder.overflow = false;
}

namespace {

// The longest gap between two events of a key that still makes the second a
// repeat.
long long repeatGapLimit(const RepeatGaps &repeats) {
    if (repeats.count == 0) {
        return autoRepeatMinGapMs;
    }
    const auto limit = static_cast<long long>(repeats.intervalMs + 4 * repeats.spreadMs) + 2 * autoRepeatMarginMs;
    return std::clamp(limit, autoRepeatMinGapMs, autoRepeatMaxGapMs);
}

void learnGap(RepeatGaps &repeats, long long gap) {
    repeats.gaps[repeats.next] = gap;
    repeats.next = (repeats.next + 1) % RepeatGaps::kept;
    repeats.count = std::min(repeats.count + 1, RepeatGaps::kept);
    double sum = 0;
    for (int i = 0; i < repeats.count; ++i) {
        sum += static_cast<double>(repeats.gaps[i]);
    }
    repeats.intervalMs = sum / repeats.count;
    double distance = 0;
    for (int i = 0; i < repeats.count; ++i) {
        distance += std::abs(static_cast<double>(repeats.gaps[i]) - repeats.intervalMs);
    }
    repeats.spreadMs = distance / repeats.count;
}

// How long a repeating key counts as held after one of its events.
long long bridgeMs(const RepeatGaps &repeats) {
    const double bridge =
        repeats.intervalMs + static_cast<double>(autoRepeatMarginMs) + autoRepeatSpreads * repeats.spreadMs;
    return std::min(static_cast<long long>(bridge), autoRepeatHoldCapMs);
}

} // namespace

void keyStateApply(KeyState &state, const InputEvent &event, long long nowMs) {
    if (event.kind == InputKind::focusOut) {
        keyStateReleaseAll(state);
        return;
    }
    if (event.kind != InputKind::arrow) {
        return;
    }
    KeyState::Key &key = state.keys[static_cast<int>(event.key)];
    if (state.reports == KeyReports::eventTypes) {
        key.held = event.action != KeyAction::release;
        key.pressedSincePoll = key.pressedSincePoll || key.held;
        return;
    }
    if (event.action == KeyAction::release) {
        return; // not sent without event types; nothing to go by
    }
    // Presses only: a gap short enough makes this event a repeat, which
    // teaches the key's gaps and bridges it to the next one. Events that
    // came in one read are one: their gap of 0 says nothing of the key.
    key.pressedSincePoll = true;
    const long long gap = key.lastEvent < 0 ? -1 : nowMs - key.lastEvent;
    if (gap == 0) {
        return;
    }
    if (gap > 0 && gap <= repeatGapLimit(key.repeats)) {
        learnGap(key.repeats, gap);
        key.heldUntil = nowMs + bridgeMs(key.repeats);
    } else {
        key.heldUntil = -1; // a tap, or the first event of a hold
    }
    key.lastEvent = nowMs;
}

void keyStateReleaseAll(KeyState &state) {
    for (KeyState::Key &key : state.keys) {
        key.held = false;
        key.heldUntil = -1;
        key.lastEvent = -1;
    }
}

bool keyStatePoll(KeyState &state, ArrowKey which, long long nowMs) {
    KeyState::Key &key = state.keys[static_cast<int>(which)];
    const bool answer = key.pressedSincePoll || key.held || nowMs < key.heldUntil;
    key.pressedSincePoll = false;
    return answer;
}
