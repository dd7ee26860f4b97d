// What the game needs from its platform besides the screen: the terminal's
// life around a race, the arrow keys and the frame's wait.
#pragma once

enum class ArrowKey { left, right, up, down };

// The phases of a game, in this order, the same on every platform: the
// prompt (from startConsole on), the race, the end screen. The game says when
// the next one begins; the platform sets the terminal up for each.
enum class GamePhase { prompt, race, endScreen };

// Takes the terminal for a game that draws on `columns` x `rows` cells.
// Call once, before anything is drawn. False when the game cannot be shown at
// all, after saying why in one line on standard error.
bool startConsole(int columns, int rows);

// Gives the terminal back as it was: modes, colours, cursor.
void endConsole();

// Waits for the terminal to be large enough, shows a one-line prompt and
// waits for one key (or the end of input).
void pressAnyKey();

// The next phase begins. The race: its frames from the next clearScreen on,
// the arrow keys read as the terminal can tell them. The end screen: the
// race's modes undone and what was typed for the race thrown away, before
// the end screen shows, so that a key typed once it does counts.
void beginPhase(GamePhase phase);

// Blanks the whole screen and moves the cursor to (0, 0).
void clearScreen();

// Shows what has been drawn, then waits `milliseconds`.
void waitFor(int milliseconds);

// True when `key` is held, or was pressed since the previous ask for it.
bool keyPressed(ArrowKey key);

// Shows what has been drawn and waits for the player to complete a line with
// Enter, in the terminal's normal line mode; returns at once at end of input.
void waitForLine();

// What --help tells that differs from platform to platform, in whole lines:
// the keys (what suspends or ends the game there), and where more is told.
struct PlatformHelp {
    const char *keys;
    const char *more;
};
extern const PlatformHelp platformHelp;
