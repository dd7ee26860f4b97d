// The questions asked, the answers owed, and the link they tell of.
#include "questions.h"

#include <algorithm>
#include <cmath>

namespace {

Questions::Asked &oldest(Questions &questions) { return questions.asked[questions.first]; }
const Questions::Asked &oldest(const Questions &questions) { return questions.asked[questions.first]; }

// Forgets the oldest question owed: answered, or waited for long enough.
void dropOldest(Questions &questions) {
    questions.first = (questions.first + 1) % Questions::kept;
    questions.owed -= 1;
}

// What the round trips tell of the link: a round trip is the link's delay
// and the time it took to carry what stood unread before the question, at
// its rate. Fitted to the samples kept (least squares); false while they
// cannot tell the two apart (too few, or all with about as much unread).
struct Fit {
    double delayMs = 0;   // the round trip of a question with nothing before it
    double msPerByte = 0; // how long the link takes to carry a byte
};

bool fitLink(const Questions &questions, Fit &fit) {
    const int n = questions.samples;
    if (n < 3) {
        return false;
    }
    double meanX = 0;
    double meanY = 0;
    for (int i = 0; i < n; ++i) {
        meanX += static_cast<double>(questions.unreadBytes[i]);
        meanY += static_cast<double>(questions.tripMs[i]);
    }
    meanX /= n;
    meanY /= n;
    double varianceX = 0;
    double covariance = 0;
    for (int i = 0; i < n; ++i) {
        const double dx = static_cast<double>(questions.unreadBytes[i]) - meanX;
        varianceX += dx * dx;
        covariance += dx * (static_cast<double>(questions.tripMs[i]) - meanY);
    }
    // Frames of the race differ by tens of bytes; samples that differ less
    // say nothing of the rate.
    constexpr double leastSpreadBytes = 16;
    if (varianceX < n * leastSpreadBytes * leastSpreadBytes) {
        return false;
    }
    fit.msPerByte = std::max(0.0, covariance / varianceX);
    fit.delayMs = std::max(0.0, meanY - fit.msPerByte * meanX);
    return true;
}

// How long the link may take to carry `unread` bytes: at the rate its round
// trips tell, or, where they cannot tell yet, at the slowest rate the game
// plans for.
long long carryingMs(const Questions &questions, long long unread) {
    Fit fit;
    const double msPerByte = fitLink(questions, fit) ? fit.msPerByte : slowestLinkMsPerByte;
    return static_cast<long long>(std::ceil(msPerByte * static_cast<double>(unread)));
}

} // namespace

std::string startQuestions(bool withModes) {
    std::string question = "\x1b"
                           "7\x1b[?u";
    if (withModes) {
        question += "\x1b[?" + std::to_string(syncOutputMode) + "$p";
        question += "\x1b[?" + std::to_string(wrapMode) + "$p";
        question += "\x1b[?" + std::to_string(focusMode) + "$p";
    }
    question += attributesQuestion;
    question += "\x1b"
                "8";
    return question;
}

void questionsWritten(Questions &questions, std::size_t bytes) { questions.written += static_cast<long long>(bytes); }

void questionAsked(Questions &questions, long long nowMs, long long through) {
    if (questionsOwed(questions, nowMs) == 0) {
        questions.first = 0;
    }
    if (questions.owed == Questions::kept) {
        // More than are ever asked at once: the oldest is past hope.
        questions.read = std::max(questions.read, oldest(questions).through);
        dropOldest(questions);
    }
    const long long unread = std::max(0LL, through - questions.read);
    questions.asked[(questions.first + questions.owed) % Questions::kept] = {nowMs, through, unread};
    questions.owed += 1;
}

void questionsRead(Questions &questions, const std::vector<InputEvent> &events, long long nowMs) {
    for (const InputEvent &event : events) {
        if (event.kind != InputKind::deviceAttributes || questions.owed == 0) {
            continue;
        }
        const Questions::Asked &answered = oldest(questions);
        const long long trip = nowMs - answered.atMs;
        questions.roundTripsMs[questions.nextTrip] = trip;
        questions.nextTrip = (questions.nextTrip + 1) % Questions::kept;
        questions.roundTrips = std::min(questions.roundTrips + 1, Questions::kept);
        questions.tripMs[questions.nextSample] = trip;
        questions.unreadBytes[questions.nextSample] = answered.unread;
        questions.nextSample = (questions.nextSample + 1) % Questions::kept;
        questions.samples = std::min(questions.samples + 1, Questions::kept);
        questions.read = std::max(questions.read, answered.through);
        questions.silent = false;
        questions.eightBitAnswers = questions.eightBitAnswers || event.detail == 1;
        dropOldest(questions);
    }
}

int questionsOwed(Questions &questions, long long nowMs) {
    if (questions.owed > 0 && nowMs >= questionsDeadlineMs(questions)) {
        // A terminal that stops answering is written to as one that never
        // answered, and a late answer is not taken for another's.
        questionsWrittenOff(questions);
    }
    return questions.owed;
}

long long questionsDeadlineMs(const Questions &questions) {
    const Questions::Asked &question = oldest(questions);
    const long long carrying = questions.silent ? 0 : carryingMs(questions, question.unread);
    return question.atMs + questionsPatienceMs(questions) + carrying;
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
    questions.read = questions.written;
}

bool questionsMaySend(Questions &questions, long long nowMs, long long framePeriodMs) {
    const int owed = questionsOwed(questions, nowMs);
    const long long unread = questionsUnread(questions);
    // Nothing owed: nothing would tell when the terminal has read what is
    // unread but a question sent now, with this frame.
    if (!questionsAnswered(questions) || unread == 0 || owed == 0) {
        return true;
    }
    Fit fit;
    if (!fitLink(questions, fit)) {
        return false; // one frame at a time until the answers tell the link's rate
    }
    // Whether the link will have carried what is unread within a frame and
    // its delay: a link whose round trips do not grow with what stands
    // before the question (latency alone) carries any amount so.
    const double carriedMs = fit.msPerByte * static_cast<double>(unread);
    return carriedMs <= unreadLeeway * (static_cast<double>(framePeriodMs) + fit.delayMs);
}

bool questionsFrameAsks(const Questions &questions, long long framePeriodMs) {
    if (!questionsAnswered(questions) || questions.owed > 0) {
        return false;
    }
    // Every frame asks until the round trips tell what the link is; a link
    // that carries a whole repaint in a fraction of a frame needs no pacing,
    // and is asked nothing more: a question is an answer that a terminal
    // which stops reading (xterm's Scroll Lock) may send only once the game
    // has gone, for the shell to read.
    Fit fit;
    return !fitLink(questions, fit) || fit.msPerByte * fastLinkBytes >= static_cast<double>(framePeriodMs) / 4;
}

bool questionsMayAnswerIn8Bit(const Questions &questions) {
    return questions.roundTrips == 0 || questions.eightBitAnswers;
}

long long questionsUnread(const Questions &questions) { return std::max(0LL, questions.written - questions.read); }
