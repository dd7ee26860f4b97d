// terminal.h on a scripted clock. Only what a race needs does anything: the
// clock, reads and waits; the rest is a terminal that is not interactive and
// takes whatever is written.
#include "scripted_terminal.h"

#include <algorithm>
#include <cstddef>

#include "terminal.h"

namespace {

std::vector<TimedByte> input;
std::size_t nextByte = 0;
KeyDecoder decoder; // the terminal's one decoder, as the real one has
long long clockUs = 0;
long long written = 0;

} // namespace

namespace scripted_terminal {

void setInput(std::vector<TimedByte> bytes) {
    input = std::move(bytes);
    nextByte = 0;
    decoder = KeyDecoder{};
}

long long nowUs() { return clockUs; }

long long bytesWritten() { return written; }

} // namespace scripted_terminal

OpenResult terminalOpen() { return OpenResult::ok; }
std::string_view terminalOpenError(OpenResult) { return ""; }
void terminalClose() {}
void terminalKeyMode() {}
void terminalHoldSignals(bool) {}
char terminalEndOfInputByte() { return '\x04'; }
bool terminalInteractive() { return false; }
bool terminalSize(int &, int &) { return false; }
bool terminalTextUtf8() { return true; }
GlyphSet terminalGlyphs() { return GlyphSet::utf8; }
void terminalWrite(std::string_view bytes) { written += static_cast<long long>(bytes.size()); }
void terminalSetExitBytes(std::string_view, std::string_view, bool) {}
void terminalSetResumeBytes(std::string_view) {}
void terminalAsk(std::string_view question) { terminalWrite(question); }
int terminalAnswersOwed() { return 0; }
void terminalAnswersWillNotCome() {}
bool terminalMayAnswerIn8Bit() { return false; }
bool terminalMaySendFrame(int) { return true; }
bool terminalFrameAsks(int) { return false; }

// What has arrived by now, or else the first bytes to arrive within the
// timeout, with the clock moved on to them; as a read after select() gets.
ReadResult terminalRead(char *buffer, std::size_t capacity, std::size_t &size, std::vector<InputEvent> &events,
                        int timeoutMs) {
    size = 0;
    if (nextByte == input.size()) {
        if (timeoutMs < 0) {
            return ReadResult::closed;
        }
        clockUs += timeoutMs * 1000LL;
        return ReadResult::timeout;
    }
    const long long arrival = input[nextByte].atUs;
    if (arrival > clockUs) {
        if (timeoutMs >= 0 && arrival > clockUs + timeoutMs * 1000LL) {
            clockUs += timeoutMs * 1000LL;
            return ReadResult::timeout;
        }
        clockUs = arrival;
    }
    while (nextByte < input.size() && input[nextByte].atUs <= clockUs && size < capacity) {
        buffer[size++] = input[nextByte++].byte;
    }
    decodeInput(decoder, buffer, size, events);
    return ReadResult::data;
}

void terminalInputIdle(std::vector<InputEvent> &events) { decodeIdle(decoder, events); }
bool terminalInputOpen() { return decoder.state != KeyDecoder::State::ground; }
void terminalForgetSequence() { decoder = KeyDecoder{}; }

void terminalPause(int milliseconds) { clockUs += std::max(0, milliseconds) * 1000LL; }
void terminalDiscardInput() {
    while (nextByte < input.size() && input[nextByte].atUs <= clockUs) {
        ++nextByte;
    }
    decoder = KeyDecoder{};
}
bool terminalResized() { return false; }
bool terminalResumed() { return false; }
long long terminalNowMs() { return clockUs / 1000; }
