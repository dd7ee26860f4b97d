// The terminal's answers and reports, as terminals differ in them: late, in
// two pieces, in 8-bit form, long, never ending, or none; key releases
// reported before the game's last output is read; the modes the terminal had
// before the game, also another copy's. None is ever a key, none reaches the
// shell, and the modes are given back as the terminal said they were.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include <optional>
#include <string>

#include "case_name.h"
#include "game_in_pty.h"
#include "player_session.h"
#include "screen_checks.h"

namespace {

// ---- answers that arrive late, in pieces, in 8-bit form ----

struct AnswerCase {
    const char *name;
    int delayMs;
    int splitGapMs;
    bool eightBit;
};

class LateAnswer : public testing::TestWithParam<AnswerCase> {};

// Covers: an answer is never a key.
TEST_P(LateAnswer, DoesNotStartTheRace) {
    PtyOptions options;
    options.answerDelayMs = GetParam().delayMs;
    options.answerSplitGapMs = GetParam().splitGapMs;
    options.eightBitAnswers = GetParam().eightBit;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return !game.answersAwaited(); }, 5));
    // Seen on the screen, not counted by frame marks: whether the frames are
    // marked depends on an answer that came late.
    const auto racing = [](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; };
    EXPECT_FALSE(game.waitFor(racing, 1)) << "the answer started the race";
    game.type(" ");
    EXPECT_TRUE(game.waitFor(racing, 10)) << "a key did not start it";
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

const AnswerCase answerCases[] = {
    {"SplitAfterItsEsc", 0, 80, false},
    {"SplitAcrossTheAnswerTimeout", 270, 120, false},
    {"AfterTheAnswerTimeoutSplit", 400, 80, false},
    {"EightBit", 0, 0, true},
    {"EightBitLate", 400, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Answers, LateAnswer, testing::ValuesIn(answerCases), caseName<AnswerCase>);

struct AwaitedCase {
    const char *name;
    int delayMs;       // how late the answers come
    bool atThePrompt;  // typed once the prompt shows (the game has stopped waiting), else at once
    const char *typed; // while the answer is on its way
    const char *shellSees;
};

class AnswerAwaited : public testing::TestWithParam<AwaitedCase> {};

// The rows of the screen that show the prompt.
int promptsShown(const Emulator &screen) {
    int shown = 0;
    for (int y = 0; y < screen.rows(); ++y) {
        shown += screen.row(y).find("Press any key") != std::string::npos ? 1 : 0;
    }
    return shown;
}

// Covers: a question the game asked is answered to the game, whatever way
// out the player takes meanwhile, also when the answer comes after the game
// stopped waiting for it; after Ctrl-Z and fg the prompt shows once.
TEST_P(AnswerAwaited, TheAnswerNeverReachesTheShell) {
    PtyOptions options = shellOptions();
    options.answerDelayMs = GetParam().delayMs;
    GameInPty shell(options);
    startShell(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return shell.answersAwaited(); })) << "no question";
    if (GetParam().atThePrompt) {
        ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
    }
    shell.type(GetParam().typed);
    ASSERT_TRUE(shell.waitFor([&](const Emulator &s) { return showsText(s, GetParam().shellSees); }))
        << dump(shell.screen());
    ASSERT_TRUE(shell.waitFor([&](const Emulator &) { return !shell.answersAwaited(); }, 5));
    expectShellRunsTheNextCommand(shell);
    if (std::string(GetParam().typed) == "\x1a") {
        shell.type("clear; fg\r");
        ASSERT_TRUE(shell.waitFor(showsPrompt)) << dump(shell.screen());
        EXPECT_FALSE(shell.waitFor([](const Emulator &s) { return promptsShown(s) > 1; }, 1))
            << "the prompt shown twice" << dump(shell.screen());
        shell.type("\x03");
        ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
        expectShellRunsTheNextCommand(shell);
    }
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const AwaitedCase awaitedCases[] = {
    {"CtrlC", 250, false, "\x03", "$"},
    {"CtrlZ", 250, false, "\x1a", "Stopped"},
    // Later than the game waits: the prompt is up, and the answer still on
    // its way (a satellite link, a busy jump host).
    {"CtrlCAtThePrompt500", 500, true, "\x03", "$"},
    {"CtrlZAtThePrompt500", 500, true, "\x1a", "Stopped"},
    {"CtrlBackslashAtThePrompt500", 500, true, "\x1c", "Quit"},
    {"CtrlCAtThePrompt900", 900, true, "\x03", "$"},
    {"CtrlZAtThePrompt900", 900, true, "\x1a", "Stopped"},
};

INSTANTIATE_TEST_SUITE_P(Answers, AnswerAwaited, testing::ValuesIn(awaitedCases), caseName<AwaitedCase>);

// Whether the process waits for input and for nothing else.
bool waitingForInputOnly(pid_t pid) {
    const SystemCall call = systemCallOf(pid);
    return call.selecting() && call.readSet != "0x0" && call.writeSet == "0x0" && call.sleeping;
}

// Covers: a terminal that answers nothing (a key typed at the prompt came
// before any answer) is asked nothing more, and no way out waits for its
// answers: once the way out's bytes have gone, the game never waits for
// input again.
TEST(Answers, ATerminalThatNeverAnswersIsNotWaitedForOnTheWayOut) {
    PtyOptions options;
    options.attributesAnswer = "";
    options.modeReports = false;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(" ");
    ASSERT_TRUE(game.waitFor([&](const Emulator &) { return game.frames() >= 3 || raceGoesOn(game); }, 10));
    game.type("\x03");
    bool waited = false;
    const auto givenBack = [&](const Emulator &) {
        // The way out puts the whole screen back as the scrolling region.
        if (game.output().find("\x1b"
                               "7\x1b[r\x1b"
                               "8") != std::string::npos &&
            waitingForInputOnly(game.pid())) {
            waited = true;
        }
        return false;
    };
    game.waitFor(givenBack, 0.3);
    const auto status = game.waitExit(5);
    ASSERT_TRUE(status) << processState(game.pid());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
    EXPECT_FALSE(waited) << "the way out waited for an answer";
    std::size_t questions = 0;
    for (std::size_t at = game.output().find("\x1b[c"); at != std::string::npos;
         at = game.output().find("\x1b[c", at + 1)) {
        ++questions;
    }
    EXPECT_EQ(questions, 1u) << "asked again after it never answered";
}

// ---- the release of a key let go at once ----

struct QuickReleaseCase {
    const char *name;
    const char *key;
};

class QuickRelease : public testing::TestWithParam<QuickReleaseCase> {};

// Covers: kitty reports the release of a Ctrl-C or Ctrl-Z let go within a
// millisecond before it reads the game's pop of the keyboard flags: the
// game reads it away, and the shell never gets it.
TEST_P(QuickRelease, NeverReachesTheShell) {
    PtyOptions options = shellOptions();
    options.quickSignalKeyReleases = true;
    GameInPty shell(options);
    startShell(shell);
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + "\r");
    start(shell);
    const bool suspend = std::string(GetParam().key) == "\x1a";
    shell.type(GetParam().key);
    if (suspend) {
        ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "Stopped"); })) << dump(shell.screen());
        expectShellRunsTheNextCommand(shell);
        shell.type("clear; fg\r");
        ASSERT_TRUE(raceGoesOn(shell)) << dump(shell.screen());
        shell.type("\x03");
    }
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor)) << dump(shell.screen());
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

const QuickReleaseCase quickReleaseCases[] = {
    {"CtrlC", "\x03"},
    {"CtrlZ", "\x1a"},
};

INSTANTIATE_TEST_SUITE_P(Keys, QuickRelease, testing::ValuesIn(quickReleaseCases), caseName<QuickReleaseCase>);

// ---- answers and opened sequences that would swallow keys ----

const auto racing = [](const Emulator &s) { return s.row(22).rfind("Score:", 0) == 0; };

// Types `keys` again and again, a little apart, until the race starts; false
// if it has not within `seconds`. The first key after what is open has been
// given up starts it.
bool keysStartTheRace(GameInPty &game, const std::string &keys, double seconds = 10) {
    for (double waited = 0; waited < seconds; waited += 0.2) {
        game.type(keys);
        if (game.waitFor(racing, 0.2)) {
            return true;
        }
    }
    return false;
}

struct PromptInputCase {
    const char *name;
    std::optional<std::string> answer; // the terminal's answer to device attributes
    std::string typed;                 // by the player first
    std::string keys;                  // then, until the race starts
};

class PromptInput : public testing::TestWithParam<PromptInputCase> {};

// Covers: an answer is never a key whatever its length, and neither an
// answer that never ends nor a sequence the player opened swallows the keys
// after it.
TEST_P(PromptInput, OnlyAKeyStartsTheRace) {
    const PromptInputCase &c = GetParam();
    PtyOptions options;
    options.attributesAnswer = c.answer;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(c.typed);
    EXPECT_FALSE(game.waitFor(racing, 1)) << "started by what is not a key";
    EXPECT_TRUE(keysStartTheRace(game, c.keys)) << "the keys were swallowed" << dump(game.screen());
    game.signal(SIGTERM);
    ASSERT_TRUE(game.waitExit());
}

const PromptInputCase promptInputCases[] = {
    // xterm 379 as a VT420 with sixel graphics lists 34 bytes of features.
    {"AnAnswerWithManyFeatures", "\x1b[?64;1;2;4;6;9;15;16;17;18;21;22;28c", "", " "},
    {"A64KBAnswer", "\x1b[?" + std::string(65534, '1') + "c", "", " "},
    {"AnAnswerThatNeverEnds", "\x1b[?62;22", "", "\r7"},
    {"AnOpenedAnswerTyped", std::nullopt, "\x1b[?", " "},
    {"AnOpenedAnswerTypedThenEnterAndDigits", std::nullopt, "\x1b[?1;", "\r5"},
};

INSTANTIATE_TEST_SUITE_P(Prompt, PromptInput, testing::ValuesIn(promptInputCases), caseName<PromptInputCase>);

// Covers: the player's Alt+[ (and what follows it) and 8-bit CSI at the
// prompt are keys, though they open a sequence: once it is overdue, the race
// starts.
TEST(PromptInput, AnOpenedSequenceIsAKeyOnceOverdue) {
    for (const std::string opened : {"\x1b[", "\x9b", "\x1b[1;"}) {
        GameInPty game;
        ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
        game.type(opened);
        EXPECT_TRUE(game.waitFor(racing, 10)) << "an opened sequence held the prompt" << dump(game.screen());
        game.signal(SIGTERM);
        ASSERT_TRUE(game.waitExit());
    }
}

// ---- the modes the terminal had, given back as it answered ----

struct ModesCase {
    const char *name;
    std::string modesBefore;
    bool modeReports; // the terminal answers DECRQM
    bool autowrapAfter;
    bool focusReportsAfter;
    bool toTheEnd; // through the end screen, else ended by Ctrl-C
};

class ModesBefore : public testing::TestWithParam<ModesCase> {};

// Covers: autowrap and focus reports are given back as the terminal said
// they were; a terminal that does not say gets the usual settings.
TEST_P(ModesBefore, AreGivenBackAsTheTerminalAnswered) {
    const ModesCase &c = GetParam();
    PtyOptions options;
    options.modesBefore = c.modesBefore;
    options.modeReports = c.modeReports;
    GameInPty game(options);
    ASSERT_TRUE(game.waitFor(showsPrompt)) << dump(game.screen());
    game.type(" ");
    ASSERT_TRUE(game.waitFor(racing)) << dump(game.screen()); // frames unmarked where modes go unanswered
    EXPECT_FALSE(game.autowrap()) << "the race clips";
    EXPECT_TRUE(game.focusReports());
    if (c.toTheEnd) {
        ASSERT_TRUE(game.waitFor(showsGameOver, 60)) << dump(game.screen());
        game.type("\r");
    } else {
        game.type("\x03");
    }
    ASSERT_TRUE(game.waitExit());
    EXPECT_EQ(game.autowrap(), c.autowrapAfter);
    EXPECT_EQ(game.focusReports(), c.focusReportsAfter);
}

const ModesCase modesCases[] = {
    {"AutowrapOff", "\x1b[?7l", true, false, false, false},
    {"FocusReportsOn", "\x1b[?1004h", true, true, true, false},
    {"BothToTheEndScreen", "\x1b[?7l\x1b[?1004h", true, false, true, true},
    {"AutowrapOffUnanswered", "\x1b[?7l", false, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Modes, ModesBefore, testing::ValuesIn(modesCases), caseName<ModesCase>);

// ---- two games on one terminal ----

// Covers: car_update | car_update, where one copy could find the modes the
// other set and give them back as the player's: the copy that finds another
// game's key mode says so and does not start, and the shell gets its own.
TEST(TwoGames, TheSecondOnOneTerminalSaysSoAndTheShellKeepsItsModes) {
    GameInPty shell(shellOptions());
    startShell(shell);
    const std::string before = sttyModes(shell);
    // The second copy starts once the first has written its prompt, which it
    // does in its key mode.
    shell.type(std::string("clear; ") + CAR_UPDATE_BINARY + " | { head -c 1 >/dev/null; exec " + CAR_UPDATE_BINARY +
               "; }\r");
    ASSERT_TRUE(shell.waitFor([](const Emulator &s) { return showsText(s, "key mode already"); }, 10))
        << dump(shell.screen());
    shell.type(" "); // the first copy's prompt goes on, and it finds its pipe closed
    ASSERT_TRUE(shell.waitFor(shellPromptAtCursor, 10)) << dump(shell.screen());
    EXPECT_EQ(sttyModes(shell), before);
    expectShellRunsTheNextCommand(shell);
    shell.type("exit\r");
    ASSERT_TRUE(shell.waitExit());
}

} // namespace
