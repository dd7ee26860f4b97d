/*
 * Draws game frames to a terminal in two ways. One writes a cursor move and a glyph for every cell
 * to a stdio stream, which a capturing stream can collect and count. The other first converts a
 * frame to ncurses cells and later hands them to ncurses, which works out what to send. A prepared
 * frame is known by its index, so preparing must come before painting.
 */
#include "painters.h"

#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <stdexcept>
#include <utility>
#include <vector>

// Must stand before the include: it makes ncurses.h declare cchar_t, setcchar and mvadd_wch.
#define NCURSES_WIDECHAR 1
#include <ncurses.h>

#include "race_frames.h"

// ---- the literal painter ----

void paintLiterally(const Screen &frame, GlyphSet glyphs, std::FILE *out) {
    std::string color;
    std::int16_t current = 7;
    bool currentKnown = false;
    for (int y = 0; y < frameRows; ++y) {
        for (int x = 0; x < frameColumns; ++x) {
            const Cell cell = screenCell(frame, x, y);
            std::fprintf(out, "\x1b[%d;%dH", y + 1, x + 1);
            color.clear();
            appendColor(color, cell.attribute, current, currentKnown);
            current = cell.attribute;
            currentKnown = true;
            const std::string_view glyph = glyphBytes(cell.glyph, glyphs);
            std::fwrite(color.data(), 1, color.size(), out);
            std::fwrite(glyph.data(), 1, glyph.size(), out);
        }
        // On a line-buffered stream each newline pushes out the row so far; the last row goes out
        // with the flush below.
        if (y + 1 < frameRows) {
            std::fputc('\n', out);
        }
    }
    std::fprintf(out, "\x1b[%d;%dH", frame.cursorY + 1, frame.cursorX + 1);
    std::fflush(out);
}

// ---- a captured stream ----

CapturedStream::CapturedStream(int bufferMode) {
    cookie_io_functions_t functions{};
    functions.write = onWrite;
    // The stream keeps this object's address, so the object must stay where it is while the stream
    // is open.
    file_ = ::fopencookie(this, "w", functions);
    if (file_ == nullptr) {
        throw std::runtime_error("cannot open a stream");
    }
    std::setvbuf(file_, nullptr, bufferMode, BUFSIZ);
}

// Closing flushes what is left through onWrite, which still works because the members outlive this
// body.
CapturedStream::~CapturedStream() { std::fclose(file_); }

ssize_t CapturedStream::onWrite(void *self, const char *bytes, std::size_t size) {
    auto *stream = static_cast<CapturedStream *>(self);
    stream->bytes_.append(bytes, size);
    stream->writes_ += 1;
    return static_cast<ssize_t>(size);
}

std::string CapturedStream::takeBytes() { return std::exchange(bytes_, {}); }

int CapturedStream::takeWrites() { return std::exchange(writes_, 0); }

// ---- ncurses ----

namespace {

// The ANSI colour (red 1, green 2, blue 4, bright +8) of a console colour
// nibble (blue 1, green 2, red 4, intensity 8); light grey and black are the
// terminal's own colours, as the game shows them.
short ansiColor(int nibble, int own) {
    if (nibble == own) {
        return -1;
    }
    // Swaps the red and blue bits and keeps green and intensity: 12 (red 4, intensity 8) becomes
    // 9, and 3 (blue, green) becomes 6.
    return static_cast<short>((nibble & 4 ? 1 : 0) | (nibble & 2) | (nibble & 1 ? 4 : 0) | (nibble & 8));
}

} // namespace

struct NcursesPainter::State {
    SCREEN *screen = nullptr;
    std::FILE *input = nullptr;
    GlyphSet glyphs;
    short pairs[256] = {}; // the colour pair of each console attribute; 0: none yet
    short pairCount = 0;
    struct Frame {
        std::vector<cchar_t> cells; // row by row, frameColumns a row
        int cursorX;
        int cursorY;
    };
    std::vector<Frame> frames;

    short pairOf(std::int16_t attribute) {
        const auto index = static_cast<unsigned char>(attribute);
        if (attribute == 7) {
            return 0; // the terminal's own colours
        }
        if (pairs[index] == 0) {
            // Pair 0 is the terminal's own, so numbering starts at 1. Attribute 0x1E, for example,
            // gets foreground 11 and background 4.
            pairCount += 1;
            init_pair(pairCount, ansiColor(attribute & 0xF, 7), ansiColor((attribute >> 4) & 0xF, 0));
            pairs[index] = pairCount;
        }
        return pairs[index];
    }
};

NcursesPainter::NcursesPainter(GlyphSet glyphs, std::FILE *out) : state_(std::make_unique<State>()) {
    state_->glyphs = glyphs;
    // The locale must be set before newterm, and mbrtowc in prepare decodes the glyphs by it too.
    if (glyphs == GlyphSet::utf8 && std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        throw std::runtime_error("no UTF-8 locale");
    }
    ::setenv("COLUMNS", std::to_string(terminalColumns).c_str(), 1);
    ::setenv("LINES", std::to_string(terminalRows).c_str(), 1);
    state_->input = std::fopen("/dev/null", "r");
    state_->screen = newterm("xterm-256color", out, state_->input);
    if (state_->screen == nullptr) {
        throw std::runtime_error("ncurses does not know xterm-256color");
    }
    start_color();
    // Makes the -1 from ansiColor valid in init_pair; it has to follow start_color.
    use_default_colors();
}

NcursesPainter::~NcursesPainter() {
    // endwin needs the screen that delscreen frees, and the input file goes last because the
    // screen was opened on it. The output file stays open for the caller.
    endwin();
    delscreen(state_->screen);
    std::fclose(state_->input);
}

int NcursesPainter::prepare(const Screen &frame) {
    State::Frame prepared{{}, frame.cursorX, frame.cursorY};
    for (int y = 0; y < frameRows; ++y) {
        for (int x = 0; x < frameColumns; ++x) {
            const Cell cell = screenCell(frame, x, y);
            const std::string_view bytes = glyphBytes(cell.glyph, state_->glyphs);
            wchar_t text[2] = {};
            std::mbstate_t decoding{};
            std::mbrtowc(&text[0], bytes.data(), bytes.size(), &decoding);
            cchar_t shown{};
            setcchar(&shown, text, A_NORMAL, state_->pairOf(cell.attribute), nullptr);
            prepared.cells.push_back(shown);
        }
    }
    state_->frames.push_back(std::move(prepared));
    return static_cast<int>(state_->frames.size()) - 1;
}

void NcursesPainter::paint(int frame) {
    const State::Frame &prepared = state_->frames[static_cast<std::size_t>(frame)];
    const cchar_t *cell = prepared.cells.data();
    for (int y = 0; y < frameRows; ++y) {
        for (int x = 0; x < frameColumns; ++x) {
            mvadd_wch(y, x, cell++);
        }
    }
    // Comes after the cells, since each mvadd_wch moves the cursor; ncurses takes the row first.
    move(prepared.cursorY, prepared.cursorX);
    refresh();
}
