/*
 * Builds a key stream on a virtual timeline: makeStream() moves `at` from gesture to gesture,
 * while one Sender stamps each byte with its arrival time and collects it. Hold lengths, pauses
 * and byte delays share one generator, so an added or reordered draw changes what follows for the
 * same seed.
 */
#include "repeat_streams.h"

#include <algorithm>
#include <random>

std::string StreamShape::name() const {
    return "J=" + std::to_string(jitterMs) + " " + std::to_string(repeatsPerSecond) + "/s " +
           std::to_string(repeatDelayMs) + "ms";
}

std::vector<StreamShape> benchStreams() {
    std::vector<StreamShape> shapes;
    for (const int jitter : {0, 20, 40, 60}) {
        for (const int rate : {25, 33}) {
            for (const int delay : {500, 660}) {
                shapes.push_back({jitter, rate, delay});
            }
        }
    }
    return shapes;
}

namespace {

class Sender {
  public:
    Sender(const StreamShape &shape, std::uint64_t seed) : jitterUs_(shape.jitterMs * 1000LL), random_(seed) {}

    // Sends one key at `sentUs`; the arrival of its last byte.
    long long key(long long sentUs) {
        for (const char c : std::string_view(rightArrow)) {
            // Without jitter nothing is drawn, so after the first key the lengths and pauses take
            // other draws than in a jittered stream.
            const long long late =
                jitterUs_ == 0 ? 0 : static_cast<long long>(random_() % static_cast<std::uint64_t>(jitterUs_ + 1));
            // Keeps arrivals in order: bytes sent at 0 and 40 ms with delays of 60 and 5 ms both
            // arrive at 60 ms.
            last_ = std::max(last_, sentUs + late);
            bytes.push_back({last_, c});
        }
        return last_;
    }

    // A whole number of microseconds from [lowUs, highUs].
    long long between(long long lowUs, long long highUs) {
        return lowUs + static_cast<long long>(random_() % static_cast<std::uint64_t>(highUs - lowUs + 1));
    }

    std::vector<TimedByte> bytes;

  private:
    long long jitterUs_;
    std::mt19937_64 random_;
    long long last_ = 0;
};

} // namespace

Stream makeStream(const StreamShape &shape, std::uint64_t seed, int holds, long long startUs, bool taps) {
    Sender sender(shape, seed);
    Stream stream;
    const double intervalUs = 1e6 / shape.repeatsPerSecond;
    long long at = startUs;
    auto pause = [&] { at += sender.between(600'000, 1'000'000); };
    for (int i = 0; i < holds; ++i) {
        Gesture hold{Gesture::hold, at, 0, {}};
        const long long downUs = sender.between(1'200'000, 2'500'000);
        hold.eventsUs.push_back(sender.key(at));
        for (int n = 0;; ++n) {
            // Computed from n, not summed, so that cutting 30303.03 us to whole microseconds at
            // 33/s adds up no error.
            const auto sent = at + shape.repeatDelayMs * 1000LL + static_cast<long long>(n * intervalUs);
            if (sent > at + downUs) {
                break;
            }
            hold.eventsUs.push_back(sender.key(sent));
        }
        at += downUs;
        // A late repeat can arrive after the release and then sets the end; the pause still counts
        // from the release.
        hold.endUs = std::max(at, hold.eventsUs.back());
        stream.gestures.push_back(hold);
        pause();
        if (!taps) {
            continue;
        }

        Gesture tap{Gesture::tap, at, 0, {sender.key(at)}};
        tap.endUs = tap.eventsUs.back();
        stream.gestures.push_back(tap);
        at = tap.endUs;
        pause();

        // Braces evaluate left to right, so the first tap's bytes are queued first.
        Gesture pair{Gesture::twoTaps, at, 0, {sender.key(at), sender.key(at + 150'000)}};
        pair.endUs = pair.eventsUs.back();
        stream.gestures.push_back(pair);
        at = pair.endUs;
        pause();
    }
    stream.bytes = std::move(sender.bytes);
    return stream;
}
