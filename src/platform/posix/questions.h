// The questions the game asks its terminal, the answers the terminal owes,
// and what they tell of the link between them: plain bookkeeping, given the
// time and the bytes written, without system calls.
//
// Each question ends with the device attributes question, which every
// terminal that answers at all answers, in the order asked: an answer to it
// ends one question, and says that the terminal has read everything written
// up to that question.
//
// How long an answer is waited for follows what the terminal has shown: a
// terminal that answered before gets a few of its slowest round trips (so a
// fast one that stops answering holds nothing up for long, and a slow link
// still gets its time), and at least the time its link takes to carry what
// was written before the question; one that has not answered yet gets the
// patience of a slow link; one that has shown it does not answer is waited
// for no more.
//
// Over a link slower than the race, frames sent as they come would wait in
// the kernel's and the link's buffers, and the screen would show the race
// later and later. The round trips tell how fast the link carries bytes and
// how long it takes besides: those of questions with more unread before
// them take longer on a slow line, and no longer over a latency alone. A
// frame goes out only while the link will have carried what the terminal
// has not read yet within about a frame's time and that delay; the frames
// in between are not sent, and the next one sent brings all they changed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

struct Questions {
    static constexpr int kept = 64; // owed questions (a frame each), and samples of the link, remembered

    struct Asked {
        long long atMs = 0;    // when it went out
        long long through = 0; // the bytes written once it was: the terminal has read them when it answers
        long long unread = 0;  // of those, how many it had not shown it read then
    };
    Asked asked[kept] = {}; // the owed questions, oldest first from `first`
    int first = 0;
    int owed = 0;

    long long roundTripsMs[kept] = {}; // the last round trips, from a question to its answer
    int roundTrips = 0;                // how many of them are kept
    int nextTrip = 0;
    bool silent = false;          // the terminal has shown that it does not answer
    bool eightBitAnswers = false; // ... and answers in 8-bit form (CSI as the one byte 0x9b)

    // What the answers tell of the link: a round trip is its delay and the
    // time it took to carry what stood unread before the question.
    long long written = 0;            // bytes written to the terminal so far
    long long read = 0;               // ... of which it has shown it read this many
    long long tripMs[kept] = {};      // the last round trips ...
    long long unreadBytes[kept] = {}; // ... and what stood unread before each question
    int samples = 0;
    int nextSample = 0;
};

// A link that carries this many bytes, more than a whole repaint, in under
// a quarter of a frame is fast: the race's frames never wait on it.
inline constexpr double fastLinkBytes = 1024;

// ---- what is asked ----

// Device attributes: every terminal that answers anything answers this, and
// answers come in the order asked, so its answer is the last of a question's
// and says the terminal has read everything before it. Every question ends
// with it; alone, it is a frame's question and the way out's last.
inline constexpr std::string_view attributesQuestion = "\x1b[c";

// The modes the game asks about, and changes: synchronized output (a frame
// shown at once), line wrapping (off in the race, so that a narrow terminal
// clips), focus reports (on in the race).
inline constexpr int syncOutputMode = 2026;
inline constexpr int wrapMode = 7;
inline constexpr int focusMode = 1004;
// The keyboard protocol's flag that reports event types: key releases.
inline constexpr int flagEventTypes = 2;

// The questions at the start: the keyboard protocol's flags and, with
// `withModes`, the modes above; between saving and restoring the cursor,
// since some terminals take the flags question for "restore the cursor".
std::string startQuestions(bool withModes);

// ---- how long ----

// How long the game waits for the answers to its questions at the start
// before it goes on: a terminal that takes longer is taken for one that knows
// nothing of the question (an answer that comes later is still read).
inline constexpr int startAnswersWaitMs = 300;
// How long the rest of a key's sequence may take after its ESC, and, while
// an answer is owed, the rest of what may be that answer, on a slow link: a
// sequence not ended by then is given up, and the keys after it count.
inline constexpr int keySequenceGapMs = 50;
inline constexpr int answerSequenceGapMs = 1000;

// How long an answer is waited for by a terminal that has not answered yet:
// a slow link's round trip. Later than this, it is taken for a terminal that
// does not answer.
inline constexpr long long firstAnswerPatienceMs = 2000;
// Once the terminal has answered: this many of its slowest round trips, and
// a margin, within the bounds below.
inline constexpr long long roundTripsWaited = 4;
inline constexpr long long roundTripMarginMs = 100;
inline constexpr long long leastPatienceMs = 300;
// How much more the link may hold unread than it carries in a frame's time
// and a round trip's delay: the estimates come from few samples.
inline constexpr double unreadLeeway = 1.5;
// The slowest link the game plans for, a serial line of 2400 baud (240
// bytes a second), in milliseconds a byte: an answer is waited for the time
// such a line takes to carry what was written before its question.
inline constexpr double slowestLinkMsPerByte = 1000.0 / 240;

// `bytes` more were written to the terminal.
void questionsWritten(Questions &questions, std::size_t bytes);

// A question went out at `nowMs`, its last byte the `through`th written.
void questionAsked(Questions &questions, long long nowMs, long long through);

// Counts the answers among `events`, decoded from what the terminal sent
// and read at `nowMs`: every byte it sends, in order, also what is thrown
// away (see the terminal's one decoder).
void questionsRead(Questions &questions, const std::vector<InputEvent> &events, long long nowMs);

// The answers still owed at `nowMs`. Once the oldest has been waited for
// long enough, the terminal is taken for one that does not answer (see
// questionsWrittenOff).
int questionsOwed(Questions &questions, long long nowMs);

// When the oldest answer owed stops being waited for (meaningless when none
// is).
long long questionsDeadlineMs(const Questions &questions);

// How long after a question its answer is waited for, from what the
// terminal has shown so far, besides the time its link may take to carry
// what stood unread before it.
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

// Whether a frame may go out at `nowMs`, on a race whose frames come every
// `framePeriodMs`: always for a terminal that does not answer (nothing tells
// how fast it reads) and for one that has read everything; otherwise while
// what it has not read yet is no more than its link carries in a frame's
// time and its delay, with some leeway.
bool questionsMaySend(Questions &questions, long long nowMs, long long framePeriodMs);

// Whether a frame of a race whose frames come every `framePeriodMs` should
// end with a question, so that its answer tells when the terminal has read
// it: where the terminal answers and none is owed, until the answers show a
// fast link.
bool questionsFrameAsks(const Questions &questions, long long framePeriodMs);

// Whether an answer may come in 8-bit form: until the terminal has answered,
// nothing says it does not.
bool questionsMayAnswerIn8Bit(const Questions &questions);

// How many bytes the terminal has not shown it read.
long long questionsUnread(const Questions &questions);
