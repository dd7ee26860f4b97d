// What the presenter tests share: the presenter's bytes for one frame, and
// a fixture that draws into the scripted platform's screen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "scripted_platform.h"

inline std::string present(Screen &screen, GlyphSet glyphs) {
    std::string bytes;
    screenPresent(screen, glyphs, bytes);
    return bytes;
}

// The tests draw into the scripted platform's screen, as the game and
// drawPicture do through the console functions.
class Presenter : public testing::Test {
  protected:
    void SetUp() override { scripted::reset(); }
    Screen &screen = scripted::screen();
};
