// The keyboard as a terminal reports it: a decoder from input bytes to key
// events, and the key state that the game's polls read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../platform.h"

// ---- decoding ----

enum class InputKind {
    arrow,            // an arrow key event: key and action
    focusIn,          // the terminal's window got the focus
    focusOut,         // ... and lost it
    keyboardFlags,    // the answer to a keyboard flags query: value
    deviceAttributes, // the answer to a primary device attributes query
};

enum class KeyAction { press, repeat, release };

struct InputEvent {
    InputKind kind = InputKind::arrow;
    ArrowKey key = ArrowKey::left;
    KeyAction action = KeyAction::press;
    int value = 0;
    bool operator==(const InputEvent &) const = default;
};

// The decoder's state between reads: a sequence may arrive in pieces.
struct KeyDecoder {
    enum class State : std::uint8_t { ground, escape, csi, ss3 };
    static constexpr std::size_t maxSequence = 32; // longer sequences are dropped whole
    State state = State::ground;
    std::size_t length = 0; // bytes of the sequence's parameters kept
    bool overflow = false;
    char parameters[maxSequence] = {};
};

// Decodes `size` bytes, appending the events they complete to `events`.
// Bytes that are not arrows or answers (other keys, text, unknown or broken
// sequences) are consumed and ignored.
void decodeInput(KeyDecoder &decoder, const char *bytes, std::size_t size, std::vector<InputEvent> &events);

// Ends what the decoder holds at the end of the available bytes: an ESC with
// nothing after it is the Esc key, not the start of a sequence.
void decodeIdle(KeyDecoder &decoder);

// ---- key state ----

// What the game's polls see of the four arrow keys.
struct KeyState {
    bool pressedSincePoll[4] = {};
};

// Takes one decoded event into the key state.
void keyStateApply(KeyState &state, const InputEvent &event);

// The answer to a poll of `key`: pressed since the previous poll of it.
bool keyStatePoll(KeyState &state, ArrowKey key);
