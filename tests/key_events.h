// Input events as the key tests write them.
#pragma once

#include <vector>

#include "keys.h"

using Events = std::vector<InputEvent>;

// An arrow key's event: pressed unless said otherwise.
inline InputEvent arrow(ArrowKey key, KeyAction action = KeyAction::press) {
    return {InputKind::arrow, key, action, 0};
}

// Any key but an arrow.
inline InputEvent other() { return {InputKind::otherKey}; }
