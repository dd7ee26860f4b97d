/*
 * Replays one fixed list of race states through three painters, all writing to the sink the base
 * class opens and closes. Constructors do the setup, blanking the screen included, so run() holds
 * only the per-frame work and can be repeated.
 */
#include "timed_races.h"

#include <stdexcept>
#include <unistd.h>

#include "race_frames.h"

namespace {

std::FILE *openSink() {
    std::FILE *sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        throw std::runtime_error("cannot open /dev/null");
    }
    return sink;
}

} // namespace

TimedRace::TimedRace() : frames_(raceFrames(raceSeed)), sink_(openSink()) {}

// Runs after the derived class's members are destroyed, so a painter holding sink_ goes while the
// stream is still open.
TimedRace::~TimedRace() { std::fclose(sink_); }

OurRace::OurRace(GlyphSet glyphs) : glyphs_(glyphs), screen_(blankScreen()) {}

void OurRace::run() {
    const int out = ::fileno(sink_);
    for (const RaceState &race : frames_) {
        drawFrame(race);
        bytes_.clear();
        screenPresent(screen_, glyphs_, bytes_);
        if (::write(out, bytes_.data(), bytes_.size()) < 0) {
            throw std::runtime_error("cannot write");
        }
    }
}

LiteralRace::LiteralRace(GlyphSet glyphs) : glyphs_(glyphs) {
    blankScreen();
    // Must precede any output on the stream; /dev/null is no terminal, so stdio would otherwise
    // buffer it fully.
    std::setvbuf(sink_, nullptr, _IOLBF, BUFSIZ);
}

void LiteralRace::run() {
    for (const RaceState &race : frames_) {
        paintLiterally(drawnFrame(race), glyphs_, sink_);
    }
}

NcursesRace::NcursesRace(GlyphSet glyphs) : painter_(glyphs, sink_) {
    blankScreen();
    for (const RaceState &race : frames_) {
        // Keeps what prepare() returns in race order, which run() replays.
        prepared_.push_back(painter_.prepare(drawnFrame(race)));
    }
}

void NcursesRace::run() {
    for (const int frame : prepared_) {
        painter_.paint(frame);
    }
}
