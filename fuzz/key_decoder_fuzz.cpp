// Fuzzes the key decoder with any bytes a terminal, a paste or a line noise
// can bring: it must never crash, never hold more than its bound, decode the
// same whether the bytes come in one read or in two, and give up cleanly what
// they leave open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    // In a UTF-8 locale or another, with an answer owed or not: the first
    // byte chooses, as it chooses the cut below.
    KeyDecoder fresh;
    fresh.utf8 = size > 0 && (data[0] & 0x40) != 0;
    fresh.answerOwed = size > 0 && (data[0] & 0x80) != 0;

    KeyDecoder whole = fresh;
    std::vector<InputEvent> wholeEvents;
    decodeInput(whole, bytes, size, wholeEvents);

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    KeyDecoder split = fresh;
    std::vector<InputEvent> splitEvents;
    decodeInput(split, bytes, cut, splitEvents);
    decodeInput(split, bytes + cut, size - cut, splitEvents);

    if (wholeEvents != splitEvents || whole.length > KeyDecoder::maxSequence) {
        std::abort();
    }
    // Giving up what is left open, as the prompt does once it is overdue,
    // leaves the decoder ready for the next key, and is one key at most.
    std::vector<InputEvent> givenUp;
    decodeIdle(split, givenUp);
    if (split.state != KeyDecoder::State::ground || split.textLeft != 0 || givenUp.size() > 1) {
        std::abort();
    }
    // Both ways of telling held keys take any events, at any times.
    for (const KeyReports reports : {KeyReports::eventTypes, KeyReports::pressesOnly}) {
        KeyState state;
        state.reports = reports;
        long long now = 0;
        for (const InputEvent &event : wholeEvents) {
            now += data[now % static_cast<long long>(size)] % 50;
            keyStateApply(state, event, now);
            keyStatePoll(state, event.key, now);
        }
    }
    return 0;
}
