// A real terminal emulator (libvterm) for the tests: bytes in, the screen a
// player would see out.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

// A terminal's colour as the tests name it: the terminal's own foreground,
// or one of the 16 ANSI colours (0-7 normal, 8-15 bright).
inline constexpr int defaultColor = -1;

class Emulator {
  public:
    Emulator(int columns, int rows);
    ~Emulator();
    Emulator(const Emulator &) = delete;
    Emulator &operator=(const Emulator &) = delete;

    // Takes what the program wrote; a UTF-8 character cut at the end waits
    // for the rest of its bytes.
    void feed(std::string_view bytes);
    // The window changes size, as when the player drags its corner.
    void resize(int columns, int rows);

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // The text of row `y` as UTF-8, trailing blanks left out.
    std::string row(int y) const;
    // The character at (x, y) as UTF-8 ("" for an empty cell shows as " ").
    std::string text(int x, int y) const;
    // Its foreground colour: defaultColor or an ANSI index 0-15.
    int foreground(int x, int y) const;
    // True when it is drawn on the terminal's own background.
    bool defaultBackground(int x, int y) const;
    // Its background colour: defaultColor or an ANSI index 0-15.
    int background(int x, int y) const;

    int cursorX() const;
    int cursorY() const;
    bool cursorVisible() const { return cursorVisible_; }
    // The colour new text would get: defaultColor when the colours are reset.
    int penForeground() const;
    bool penBackgroundDefault() const;
    // What the terminal would send back to the program (answers to queries).
    std::string takeAnswers();

  private:
    int columns_;
    int rows_;
    VTerm *vt_;
    VTermScreen *screen_;
    bool cursorVisible_ = true;
    std::string answers_;
    std::string partial_; // the start of a character fed without its end
};
