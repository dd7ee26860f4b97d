// Key decoding and key state.
#include "keys.h"

#include <string_view>

namespace {

using State = KeyDecoder::State;

constexpr char escape = '\x1b';
constexpr int maxNumber = 1'000'000; // larger parameters are clamped; none we use is near it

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
    if (!text.empty() && text.front() >= '<' && text.front() <= '?') {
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
void dispatchCsi(std::string_view text, char final, std::vector<InputEvent> &events) {
    const Parameters parameters = parseParameters(text);
    InputEvent event;
    if (parameters.privateMarker == '?') {
        if (final == 'u') {
            events.push_back({InputKind::keyboardFlags, ArrowKey::left, KeyAction::press,
                              parameters.field[0][0] < 0 ? 0 : parameters.field[0][0]});
        } else if (final == 'c') {
            events.push_back({InputKind::deviceAttributes});
        }
        return;
    }
    if (parameters.privateMarker != 0 || parameters.count > 2) {
        return;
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
    // with Shift or Ctrl held is still that key.
    const bool arrowForm = arrowOfFinal(final, event.key) && (parameters.count == 0 || parameters.field[0][0] == 1);
    const bool keypadForm = final == 'u' && arrowOfKeypad(parameters.field[0][0], event.key);
    if ((arrowForm || keypadForm) && actionOf(parameters, event.action)) {
        event.kind = InputKind::arrow;
        events.push_back(event);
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
            continue;
        }
        switch (decoder.state) {
        case State::ground:
            break; // text and other keys: nothing the race uses
        case State::escape:
            if (c == '[') {
                decoder.state = State::csi;
                decoder.length = 0;
                decoder.overflow = false;
            } else if (c == 'O') {
                decoder.state = State::ss3;
            } else {
                decoder.state = State::ground; // Alt with a key
            }
            break;
        case State::ss3: {
            ArrowKey key;
            if (arrowOfFinal(c, key)) {
                events.push_back({InputKind::arrow, key, KeyAction::press, 0});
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
                if (!decoder.overflow) {
                    dispatchCsi({decoder.parameters, decoder.length}, c, events);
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

void decodeIdle(KeyDecoder &decoder) {
    if (decoder.state == State::escape) {
        decoder.state = State::ground;
    }
}

void keyStateApply(KeyState &state, const InputEvent &event) {
    if (event.kind == InputKind::arrow && event.action != KeyAction::release) {
        state.pressedSincePoll[static_cast<int>(event.key)] = true;
    }
}

bool keyStatePoll(KeyState &state, ArrowKey key) {
    bool &pressed = state.pressedSincePoll[static_cast<int>(key)];
    const bool answer = pressed;
    pressed = false;
    return answer;
}
