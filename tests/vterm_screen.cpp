/*
 * Feeds a program's output to a libvterm terminal and reads back what a player would see. Bytes go
 * through feed, which holds back a cut character, into the parser; libvterm then updates its
 * cells, reports cursor visibility through a callback, and puts its replies in answers_ until
 * takeAnswers removes them. Cell text and colours come from the screen layer, the cursor's place
 * and the pen from the state layer. Callers give x before y, while libvterm takes the row first,
 * so each call into it swaps the two.
 */
#include "vterm_screen.h"

#include <vterm.h>

namespace {

// The default flag is tested before the type, since a default colour also carries an indexed or
// RGB type. The background's default is a different flag, which callers must test themselves.
int colorIndex(const VTermColor &color) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&color)) {
        return defaultColor;
    }
    if (VTERM_COLOR_IS_INDEXED(&color)) {
        return color.indexed.idx;
    }
    return -2; // an RGB colour: the game never sets one
}

// Example: U+2588 takes the three-byte branch and becomes E2 96 88.
void appendUtf8(std::string &out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

VTermScreenCell cellAt(VTermScreen *screen, int x, int y) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{y, x}, &cell);
    return cell;
}

// `user` is the pointer registered with the callbacks, here the emulator's cursorVisible_.
// Returning 1 tells libvterm the property was accepted.
int termProp(VTermProp prop, VTermValue *value, void *user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
        *static_cast<bool *>(user) = value->boolean != 0;
    }
    return 1;
}

void onOutput(const char *bytes, size_t size, void *user) { static_cast<std::string *>(user)->append(bytes, size); }

} // namespace

Emulator::Emulator(int columns, int rows) : columns_(columns), rows_(rows), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // libvterm keeps the pointer, not a copy, so the table must outlive the constructor. All
    // emulators share it; what differs is the user pointer.
    static VTermScreenCallbacks callbacks{};
    callbacks.settermprop = termProp;
    // Registered before the reset, so that the cursor state the reset sets already reaches
    // cursorVisible_.
    vterm_screen_set_callbacks(screen_, &callbacks, &cursorVisible_);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, onOutput, &answers_);
}

// The screen belongs to vt_ and is freed with it.
Emulator::~Emulator() { vterm_free(vt_); }

namespace {

// Where the UTF-8 character that `bytes` ends in begins, if it is not whole
// yet; else the end of `bytes`.
std::size_t wholeCharactersEnd(std::string_view bytes) {
    // The first byte of the last character is at most three bytes back.
    for (std::size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte
        }
        // Example: for "a" E2 96, back is 2 at the lead byte E2, whose length is 3, so the result
        // is 1: "a" goes on and two bytes wait.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? bytes.size() - back : bytes.size();
    }
    // Empty input, or four continuation bytes in a row: nothing is held back, so malformed bytes
    // can't pile up.
    return bytes.size();
}

} // namespace

void Emulator::feed(std::string_view bytes) {
    // Whole characters only: libvterm shows a character split across two
    // writes, right after printable text, as two replacement characters, and
    // moves the rest of the row, where a terminal that reads its pty as it
    // comes shows the character.
    partial_.append(bytes);
    const std::size_t whole = wholeCharactersEnd(partial_);
    vterm_input_write(vt_, partial_.data(), whole);
    partial_.erase(0, whole);
    vterm_screen_flush_damage(screen_);
}

void Emulator::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    vterm_set_size(vt_, rows, columns);
}

std::string Emulator::text(int x, int y) const {
    const VTermScreenCell cell = cellAt(screen_, x, y);
    std::string out;
    // A cell holds a base character and its combining marks, ended by 0 unless the array is full;
    // hence both conditions.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        appendUtf8(out, cell.chars[i]);
    }
    return out.empty() ? " " : out;
}

std::string Emulator::row(int y) const {
    std::string out;
    for (int x = 0; x < columns_; ++x) {
        out += text(x, y);
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

int Emulator::foreground(int x, int y) const { return colorIndex(cellAt(screen_, x, y).fg); }

bool Emulator::defaultBackground(int x, int y) const {
    const VTermScreenCell cell = cellAt(screen_, x, y);
    return VTERM_COLOR_IS_DEFAULT_BG(&cell.bg);
}

int Emulator::background(int x, int y) const {
    const VTermScreenCell cell = cellAt(screen_, x, y);
    // colorIndex knows the foreground's default alone, so the background's is settled first.
    return VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? defaultColor : colorIndex(cell.bg);
}

int Emulator::cursorX() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col;
}

int Emulator::cursorY() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row;
}

int Emulator::penForeground() const {
    VTermValue value{};
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_FOREGROUND, &value);
    return colorIndex(value.color);
}

bool Emulator::penBackgroundDefault() const {
    VTermValue value{};
    vterm_state_get_penattr(vterm_obtain_state(vt_), VTERM_ATTR_BACKGROUND, &value);
    return VTERM_COLOR_IS_DEFAULT_BG(&value.color);
}

std::string Emulator::takeAnswers() {
    std::string out;
    // The swap leaves answers_ empty, so each answer is handed out once.
    out.swap(answers_);
    return out;
}
