// A terminal on a scripted clock, linked in place of the real one
// (src/platform/posix/terminal.cpp): input bytes arrive at the times a script
// gives, a wait moves the clock on at once, output is thrown away. With it
// the real console layer and the real race run a long stream of keys in a
// moment, and the same way every time.
#pragma once

#include <vector>

#include "repeat_streams.h"

namespace scripted_terminal {

// The input from now on; the clock stays where it is.
void setInput(std::vector<TimedByte> bytes);

// The clock, in microseconds.
long long nowUs();

// Bytes written since the start.
long long bytesWritten();

} // namespace scripted_terminal
