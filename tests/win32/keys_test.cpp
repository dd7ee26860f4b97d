// The arrow keys on a real Windows keyboard state: keys pressed with
// SendInput, read back by the game's keyPressed.
//
// The key state belongs to the whole desktop, not to this program: every
// test lets go of every arrow before and after, and no other test that
// presses or reads keys runs at the same time.
#include <gtest/gtest.h>

#include <windows.h>

#include "case_name.h"
#include "platform.h"

namespace {

struct Arrow {
    const char *name;
    WORD key;
    ArrowKey arrow;
};

const Arrow arrows[] = {
    {"Left", VK_LEFT, ArrowKey::left},
    {"Right", VK_RIGHT, ArrowKey::right},
    {"Up", VK_UP, ArrowKey::up},
    {"Down", VK_DOWN, ArrowKey::down},
};

void sendKey(WORD key, bool down) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY | (down ? 0 : KEYEVENTF_KEYUP);
    SendInput(1, &input, sizeof input);
}

// Sent keys arrive in their own time; true once `key` is down (or up), false
// if that does not happen within five seconds.
bool keyComesTo(WORD key, bool down) {
    for (int waited = 0; waited < 5000; ++waited) {
        if (((GetAsyncKeyState(key) & 0x8000) != 0) == down) {
            return true;
        }
        Sleep(1);
    }
    return false;
}

class ArrowKeys : public testing::Test {
  protected:
    void SetUp() override { releaseAll(); }
    void TearDown() override { releaseAll(); }

  private:
    // Up, and not pressed since the last ask either.
    static void releaseAll() {
        for (const Arrow &arrow : arrows) {
            sendKey(arrow.key, false);
            keyComesTo(arrow.key, false);
            GetAsyncKeyState(arrow.key);
        }
    }
};

class HeldKey : public ArrowKeys, public testing::WithParamInterface<Arrow> {};

TEST_P(HeldKey, IsPressedAndNoOther) {
    const Arrow &held = GetParam();
    sendKey(held.key, true);
    ASSERT_TRUE(keyComesTo(held.key, true));
    for (const Arrow &arrow : arrows) {
        EXPECT_EQ(keyPressed(arrow.arrow), arrow.key == held.key) << arrow.name;
    }
    EXPECT_TRUE(keyPressed(held.arrow)) << "still held";
    sendKey(held.key, false);
    ASSERT_TRUE(keyComesTo(held.key, false));
    EXPECT_FALSE(keyPressed(held.arrow)) << "let go";
}

INSTANTIATE_TEST_SUITE_P(Arrows, HeldKey, testing::ValuesIn(arrows), caseName<Arrow>);

// A key pressed and let go between two asks counts once: the answer is not
// zero, though the key is not down.
TEST_F(ArrowKeys, ATapBetweenTwoAsksCountsOnce) {
    sendKey(VK_RIGHT, true);
    sendKey(VK_RIGHT, false);
    // Keys arrive in order: once this one is down, the tap has arrived.
    sendKey(VK_UP, true);
    ASSERT_TRUE(keyComesTo(VK_UP, true));
    EXPECT_TRUE(keyPressed(ArrowKey::right));
    EXPECT_FALSE(keyPressed(ArrowKey::right));
}

} // namespace
