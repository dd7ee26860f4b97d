// The questions asked and the answers owed.
#include "questions.h"

#include <algorithm>

namespace {

// The oldest question still owed.
long long oldestAskedMs(const Questions &questions) { return questions.askedMs[questions.first]; }

// Forgets the oldest question owed: answered, or waited for long enough.
void dropOldest(Questions &questions) {
    questions.first = (questions.first + 1) % Questions::kept;
    questions.owed -= 1;
}

} // namespace

void questionAsked(Questions &questions, long long nowMs) {
    if (questionsOwed(questions, nowMs) == 0) {
        questions.decoder = KeyDecoder{}; // what comes now begins afresh
        questions.decoder.answerOwed = true;
        questions.first = 0;
    }
    if (questions.owed == Questions::kept) {
        dropOldest(questions); // more than are ever asked at once: the oldest is past hope
    }
    questions.askedMs[(questions.first + questions.owed) % Questions::kept] = nowMs;
    questions.owed += 1;
}

void questionsRead(Questions &questions, const char *bytes, std::size_t size, long long nowMs) {
    if (questions.owed == 0) {
        return;
    }
    questions.events.clear();
    decodeInput(questions.decoder, bytes, size, questions.events);
    for (const InputEvent &event : questions.events) {
        if (event.kind != InputKind::deviceAttributes || questions.owed == 0) {
            continue;
        }
        questions.roundTripsMs[questions.nextTrip] = nowMs - oldestAskedMs(questions);
        questions.nextTrip = (questions.nextTrip + 1) % Questions::kept;
        questions.roundTrips = std::min(questions.roundTrips + 1, Questions::kept);
        questions.silent = false;
        dropOldest(questions);
    }
}

int questionsOwed(Questions &questions, long long nowMs) {
    while (questions.owed > 0 && nowMs >= oldestAskedMs(questions) + questionsPatienceMs(questions)) {
        dropOldest(questions);
    }
    return questions.owed;
}

long long questionsDeadlineMs(const Questions &questions) {
    return oldestAskedMs(questions) + questionsPatienceMs(questions);
}

long long questionsPatienceMs(const Questions &questions) {
    if (questions.silent) {
        return 0;
    }
    if (questions.roundTrips == 0) {
        return firstAnswerPatienceMs;
    }
    const long long slowest = *std::max_element(questions.roundTripsMs, questions.roundTripsMs + questions.roundTrips);
    return std::clamp(roundTripsWaited * slowest + roundTripMarginMs, leastPatienceMs, firstAnswerPatienceMs);
}

bool questionsAnswered(const Questions &questions) { return questions.roundTrips > 0 && !questions.silent; }

void questionsWrittenOff(Questions &questions) {
    questions.owed = 0;
    questions.silent = true;
}
