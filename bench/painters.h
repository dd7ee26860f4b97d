// The ways to bring a terminal from one frame to the next that the
// benchmarks compare with the game's presenter: a literal painter, and
// ncurses.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>

#include "screen.h"

// The baseline: the frame drawing ported word for word to a terminal. Every
// cell of the frame gets its own cursor move, the colour changes where a
// cell's colour differs from the one before, a newline separates the rows as
// in the drawing, and the cursor ends where the game left it. It writes
// through `out`.
void paintLiterally(const Screen &frame, GlyphSet glyphs, std::FILE *out);

// A stdio stream that keeps what is written through it and counts the
// write() calls its buffer makes.
class CapturedStream {
  public:
    // `bufferMode` as for setvbuf: _IOLBF is stdout on a terminal.
    explicit CapturedStream(int bufferMode);
    ~CapturedStream();
    CapturedStream(const CapturedStream &) = delete;
    CapturedStream &operator=(const CapturedStream &) = delete;

    std::FILE *file() const { return file_; }
    // What reached the system since the last take, and in how many writes.
    std::string takeBytes();
    int takeWrites();

  private:
    static ssize_t onWrite(void *self, const char *bytes, std::size_t size);
    std::FILE *file_;
    std::string bytes_;
    int writes_ = 0;
};

// ncurses on a terminal it knows as xterm-256color of the common size, fed
// every cell of each frame as a glyph and a colour, with the cursor where
// the game left it, then told to update the terminal.
class NcursesPainter {
  public:
    // `out` must be a file with a descriptor: ncurses writes to that.
    NcursesPainter(GlyphSet glyphs, std::FILE *out);
    ~NcursesPainter();
    NcursesPainter(const NcursesPainter &) = delete;
    NcursesPainter &operator=(const NcursesPainter &) = delete;

    // Turns a frame into ncurses's cells ahead of painting, so that what
    // painting costs is ncurses's own work; returns the frame's number.
    int prepare(const Screen &frame);
    // Adds every cell of a prepared frame to ncurses's screen and updates
    // the terminal.
    void paint(int frame);

  private:
    struct State;
    std::unique_ptr<State> state_;
};
