// The questions the game asks its terminal, and the answers the terminal
// owes: plain bookkeeping, given the time, without system calls.
//
// Each question ends with the device attributes question, which every
// terminal that answers at all answers, in the order asked: an answer to it
// ends one question. How long an answer is waited for follows what the
// terminal has shown: a terminal that answered before gets a few of its
// slowest round trips (so a fast one that stops answering holds nothing up
// for long, and a slow link still gets its time); one that has not answered
// yet gets the patience of a slow link; one that has shown it does not
// answer is waited for no more.
#pragma once

#include <cstddef>
#include <vector>

#include "keys.h"

struct Questions {
    static constexpr int kept = 8; // owed questions, and round trips, remembered
    long long askedMs[kept] = {};  // when each owed question was asked, oldest first from `first`
    int first = 0;
    int owed = 0;
    long long roundTripsMs[kept] = {}; // the last round trips, from a question to its answer
    int roundTrips = 0;                // how many of them are kept
    int nextTrip = 0;
    bool silent = false; // the terminal has shown that it does not answer
    KeyDecoder decoder;  // finds the answers in every byte the terminal sends
    std::vector<InputEvent> events;
};

// How long an answer is waited for by a terminal that has not answered yet:
// a slow link's round trip. Later than this, it is taken for a terminal that
// does not answer.
inline constexpr long long firstAnswerPatienceMs = 2000;
// Once the terminal has answered: this many of its slowest round trips, and
// a margin, within the bounds below.
inline constexpr long long roundTripsWaited = 4;
inline constexpr long long roundTripMarginMs = 100;
inline constexpr long long leastPatienceMs = 300;

// A question went out at `nowMs`.
void questionAsked(Questions &questions, long long nowMs);

// Counts the answers among `size` bytes the terminal sent, read at `nowMs`.
void questionsRead(Questions &questions, const char *bytes, std::size_t size, long long nowMs);

// The answers still owed at `nowMs`; those waited for long enough are
// forgotten.
int questionsOwed(Questions &questions, long long nowMs);

// When the answers owed stop being waited for (meaningless when none is).
long long questionsDeadlineMs(const Questions &questions);

// How long after a question its answer is waited for, from what the
// terminal has shown so far.
long long questionsPatienceMs(const Questions &questions);

// Whether the terminal has ever answered, and has not since shown that it
// no longer does: only then is a question worth asking to learn when it has
// read something.
bool questionsAnswered(const Questions &questions);

// The terminal has shown that it does not answer what is owed: a key the
// player typed on seeing what was sent after the questions came before
// their answers (a terminal reads what it is sent in order and answers as
// it reads). Nothing owed is waited for any more.
void questionsWrittenOff(Questions &questions);
