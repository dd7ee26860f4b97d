// The console layer on a real Windows console: what the console's cells,
// colours and cursor hold after the game's calls, the code pages, the key
// that starts the race, and the console given back.
//
// The tests draw on the console they run in (CONOUT$, CONIN$), whatever
// standard output is: under the tests' Wine set-up it is a file that keeps
// the report apart from the drawing.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "console.h"
#include "platform.h"
#include "race.h"
#include "start_frame.h"

namespace {

// Read access is asked for on the output side too, because the tests read the cells back.
// OPEN_EXISTING is what CONOUT$ and CONIN$ require.
HANDLE openConsole(const char *name) {
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// Opened during static initialisation, before any test runs. A failure leaves
// INVALID_HANDLE_VALUE, which the fixture's SetUp checks for the output side.
const HANDLE console = openConsole("CONOUT$");
const HANDLE consoleInput = openConsole("CONIN$");

std::wstring shown(int x, int y, int count) {
    std::wstring text(static_cast<std::size_t>(count), L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(console, text.data(), static_cast<DWORD>(count),
                                COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}, &read);
    // Cut to what was really read: a failed call leaves 0, and the empty string then fails the
    // caller's comparison. A count running past the row's end goes on in the next row.
    text.resize(read);
    return text;
}

WORD attributeAt(int x, int y) {
    WORD attribute = 0;
    DWORD read = 0;
    ReadConsoleOutputAttribute(console, &attribute, 1, COORD{static_cast<SHORT>(x), static_cast<SHORT>(y)}, &read);
    return attribute;
}

CONSOLE_SCREEN_BUFFER_INFO bufferInfo() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    return info;
}

// Fills the whole buffer, not just the window: 2000 cells for 80 by 25. Neither the cursor nor the
// colour for later text changes, so callers set those themselves.
void fillConsole(wchar_t glyph, WORD attribute) {
    const CONSOLE_SCREEN_BUFFER_INFO info = bufferInfo();
    const DWORD cells = static_cast<DWORD>(info.dwSize.X * info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputCharacterW(console, glyph, cells, COORD{0, 0}, &done);
    FillConsoleOutputAttribute(console, attribute, cells, COORD{0, 0}, &done);
}

// Gives each test the same start: code page 437, attribute 7, a blank buffer, the cursor at (0, 0)
// and no waiting input. The standard handles name the console while a test runs and are put back
// afterwards.
class Console : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(console, INVALID_HANDLE_VALUE) << "these tests need a console";
        // Saved before they are replaced, as TearDown needs the old ones.
        output_ = GetStdHandle(STD_OUTPUT_HANDLE);
        input_ = GetStdHandle(STD_INPUT_HANDLE);
        SetStdHandle(STD_OUTPUT_HANDLE, console);
        SetStdHandle(STD_INPUT_HANDLE, consoleInput);
        SetConsoleOutputCP(437);
        SetConsoleTextAttribute(console, 7);
        fillConsole(L' ', 7);
        SetConsoleCursorPosition(console, COORD{0, 0});
        // Drops keys left by an earlier test or typed meanwhile; the prompt tests count what
        // remains in this queue.
        FlushConsoleInputBuffer(consoleInput);
    }
    void TearDown() override {
        // Runs while the standard handles still name the console, so that what it gives back goes
        // there and not to the report's file.
        endConsole(); // whatever a test left running of the game's console
        SetStdHandle(STD_OUTPUT_HANDLE, output_);
        SetStdHandle(STD_INPUT_HANDLE, input_);
    }

  private:
    HANDLE output_ = nullptr;
    HANDLE input_ = nullptr;
};

// ---- the cursor, the colours, the cells ----

struct MoveCase {
    const char *name;
    // Wider than the cell coordinates below, so that a case can pass values a SHORT can't hold.
    std::int32_t x, y;  // given to gotoxy
    SHORT cellX, cellY; // where the next character lands
};

class Gotoxy : public Console, public testing::WithParamInterface<MoveCase> {};

TEST_P(Gotoxy, PlacesTheNextCharacter) {
    gotoxy(GetParam().x, GetParam().y);
    putChar('*');
    EXPECT_EQ(shown(GetParam().cellX, GetParam().cellY, 1), L"*");
    // One to the right of the character just written. This holds because no case writes in the
    // last column, where the cursor would wrap.
    EXPECT_EQ(bufferInfo().dwCursorPosition.X, GetParam().cellX + 1);
    EXPECT_EQ(bufferInfo().dwCursorPosition.Y, GetParam().cellY);
}

// In the last case 0x10000 + 3 is 65539, whose low 16 bits are 3, and 0x20000 + 4 keeps 4, so the
// star lands at (3, 4).
const MoveCase moveCases[] = {
    {"TopLeft", 0, 0, 0, 0},
    {"InsideTheBoard", 7, 4, 7, 4},
    {"EachCoordinateCutToItsLow16Bits", 0x10000 + 3, 0x20000 + 4, 3, 4},
};

INSTANTIATE_TEST_SUITE_P(Cases, Gotoxy, testing::ValuesIn(moveCases), caseName<MoveCase>);

TEST_F(Console, ACharacterKeepsTheColourItWasWrittenIn) {
    gotoxy(2, 1);
    color(colors::lightRed);
    putChar('a');
    color(colors::normal);
    putChar('b');
    EXPECT_EQ(shown(2, 1, 2), L"ab");
    // Read after the colour has gone back to normal: changing the colour must affect later
    // characters and leave written cells alone.
    EXPECT_EQ(attributeAt(2, 1), colors::lightRed);
    EXPECT_EQ(attributeAt(3, 1), colors::normal);
}

TEST_F(Console, ANewlineGoesToTheStartOfTheNextRow) {
    gotoxy(5, 5);
    putText("ab\ncd");
    EXPECT_EQ(shown(5, 5, 2), L"ab");
    // The text began in column 5, so "cd" in column 0 shows that the newline also returns to the
    // row's start, not just one row down.
    EXPECT_EQ(shown(0, 6, 2), L"cd");
    EXPECT_EQ(bufferInfo().dwCursorPosition.X, 2);
    EXPECT_EQ(bufferInfo().dwCursorPosition.Y, 6);
}

// The start frame, drawn by the game's own drawFrame, as the console holds
// it at the frame's wait: every character where and in the colour it was
// drawn, the cursor where the drawing left it.
TEST_F(Console, TheStartFrameIsOnTheConsoleAsDrawn) {
    startConsole(frameColumns, frameRows);
    clearScreen();
    drawFrame(RaceState{});
    // Drawn cells reach the console at the wait; reading before it would find the cleared screen.
    waitFor(0);
    for (int y = 0; y < 20; ++y) {
        const char *art = startBoard[static_cast<std::size_t>(y)];
        for (int x = 0; x < 20; ++x) {
            // Each character of the expected picture stands for one cell, and pictureCell turns it
            // into the glyph and attribute to look for.
            const PictureCell cell = pictureCell(art[x]);
            const wchar_t glyph = glyphShownWide(cell.glyph);
            const WORD attribute = static_cast<WORD>(cell.attribute);
            EXPECT_EQ(shown(x, y, 1), std::wstring(1, glyph)) << "at " << x << "," << y;
            EXPECT_EQ(attributeAt(x, y), attribute) << "at " << x << "," << y;
        }
    }
    // The trailing space is part of each check: the cell after the text must be blank.
    EXPECT_EQ(shown(0, 20, 8), L"Hp:100% ");
    EXPECT_EQ(attributeAt(0, 20), colors::lightGreen);
    EXPECT_EQ(shown(0, 21, 10), L"Fuel:200% ");
    EXPECT_EQ(attributeAt(0, 21), colors::yellow);
    EXPECT_EQ(shown(0, 22, 9), L"Score:0p ");
    EXPECT_EQ(attributeAt(0, 22), colors::normal);
    // The cursor ends on the board at (11, 15), not behind the status lines, so the order in which
    // drawFrame draws matters here.
    EXPECT_EQ(bufferInfo().dwCursorPosition.X, 11);
    EXPECT_EQ(bufferInfo().dwCursorPosition.Y, 15);
    EXPECT_EQ(bufferInfo().wAttributes, colors::normal);
    endConsole();
}

// ---- the glyphs, whatever the player's code page ----

class CodePage : public Console, public testing::WithParamInterface<UINT> {};

TEST_P(CodePage, TheBoardShowsItsGlyphsAndThePlayerKeepsTheCodePage) {
    // Set before startConsole, so that this is the code page the player had and gets back at the
    // end.
    SetConsoleOutputCP(GetParam());
    startConsole(frameColumns, frameRows);
    gotoxy(0, 0);
    putText("\xDB\xB2\xBA:");
    // Passed through as UTF-8 under 65001, DB B2 would be one two-byte character and BA a stray
    // continuation byte. The four bytes must give four cells under each code page.
    EXPECT_EQ(shown(0, 0, 4), L"\u2588\u2593\u2551:");
    EXPECT_EQ(charAt(0, 0), glyphs::fullBlock);
    EXPECT_EQ(charAt(1, 0), glyphs::darkShade);
    EXPECT_EQ(charAt(2, 0), glyphs::doubleVertical);
    EXPECT_EQ(charAt(3, 0), glyphs::wheel);
    endConsole();
    EXPECT_EQ(GetConsoleOutputCP(), GetParam());
}

// The parameter is a bare number without a name field, so its digits become the test's name, such
// as "850".
INSTANTIATE_TEST_SUITE_P(Players, CodePage, testing::Values(437u, 850u, 65001u),
                         [](const testing::TestParamInfo<UINT> &row) { return std::to_string(row.param); });

// ---- reading back ----

TEST_F(Console, CharAtOutsideTheBufferIsASpace) {
    // Columns run from 0 to size.X - 1, so size.X and size.Y are the first coordinates outside; -1
    // is the nearest on the other side.
    const COORD size = bufferInfo().dwSize;
    EXPECT_EQ(charAt(size.X, 0), ' ');
    EXPECT_EQ(charAt(0, size.Y), ' ');
    EXPECT_EQ(charAt(-1, -1), ' ');
}

// Standard output a file: the bytes go there as they are, and charAt, whose
// console calls fail, says so there and gives a space; before the race as
// during it, where the game would otherwise keep what it draws.
class WithoutAConsole : public Console, public testing::WithParamInterface<bool> {};

TEST_P(WithoutAConsole, TheBytesGoToStandardOutput) {
    const bool racing = GetParam();
    char directory[MAX_PATH];
    char path[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, directory), 0u);
    // With 0 as the number, Windows picks a free name and creates the file. The open below then
    // truncates it, and closing the handle deletes it.
    ASSERT_NE(GetTempFileNameA(directory, "car", 0, path), 0u);
    const HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The query must fail on a file. Its error code is kept at once, because a later call could
    // replace it and the expected text contains it.
    ASSERT_FALSE(GetConsoleScreenBufferInfo(file, &info));
    const DWORD error = GetLastError();

    SetStdHandle(STD_OUTPUT_HANDLE, file);
    // clearScreen starts the race's cells, so this branch tests the phase in which drawing is
    // otherwise held until a wait. Standard output must already be the file here.
    if (racing) {
        clearScreen();
    }
    putText("\xDB:\n");
    const char read = charAt(1, 1);
    waitFor(0);
    // The console is back before the file is closed, so that TearDown's endConsole doesn't get a
    // closed handle.
    SetStdHandle(STD_OUTPUT_HANDLE, console);

    EXPECT_EQ(read, ' ');
    std::string written(256, '\0');
    DWORD size = 0;
    // The writes left the file pointer at the end, so it goes back to the start before reading.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, written.data(), static_cast<DWORD>(written.size()), &size, nullptr);
    written.resize(size);
    // The text comes first and the message from charAt after it, in the order of the calls. The
    // newline stays a single byte, and the wait adds nothing.
    EXPECT_EQ(written, "\xDB:\nGetConsoleScreenBufferInfo (" + std::to_string(error) + ")\n");
    CloseHandle(file);
}

INSTANTIATE_TEST_SUITE_P(Phases, WithoutAConsole, testing::Bool(), [](const testing::TestParamInfo<bool> &row) {
    return std::string(row.param ? "DuringTheRace" : "BeforeTheRace");
});

// ---- the race's cells ----

// Everything the console holds: every cell, the cursor, the colour.
struct Held {
    COORD size{};
    std::vector<CHAR_INFO> cells;
    COORD cursor{};
    WORD attribute = 0;
};

Held held() {
    Held state;
    const CONSOLE_SCREEN_BUFFER_INFO info = bufferInfo();
    state.size = info.dwSize;
    state.cursor = info.dwCursorPosition;
    state.attribute = info.wAttributes;
    // Row by row: the cell (x, y) is at y * size.X + x, which differences relies on to turn an
    // index back into a place.
    state.cells.resize(static_cast<std::size_t>(info.dwSize.X * info.dwSize.Y));
    SMALL_RECT region{0, 0, static_cast<SHORT>(info.dwSize.X - 1), static_cast<SHORT>(info.dwSize.Y - 1)};
    ReadConsoleOutputW(console, state.cells.data(), info.dwSize, COORD{0, 0}, &region);
    return state;
}

// The cells where two states differ, for a failure's message.
std::string differences(const Held &expected, const Held &actual) {
    std::string out;
    int count = 0;
    // Stops at the shorter of the two, so buffers of different sizes can be compared without
    // reading past an end.
    for (std::size_t i = 0; i < expected.cells.size() && i < actual.cells.size(); ++i) {
        const CHAR_INFO &a = expected.cells[i];
        const CHAR_INFO &b = actual.cells[i];
        if (a.Char.UnicodeChar != b.Char.UnicodeChar || a.Attributes != b.Attributes) {
            // Every difference is counted, but just the first eight are described, which keeps the
            // message readable when a whole screen is off.
            if (++count <= 8) {
                // Index to place by the expected width: at 80 columns, cell 165 is (5, 2).
                out += " (" + std::to_string(i % static_cast<std::size_t>(expected.size.X)) + "," +
                       std::to_string(i / static_cast<std::size_t>(expected.size.X)) + "): U+" +
                       std::to_string(a.Char.UnicodeChar) + "/" + std::to_string(a.Attributes) + " became U+" +
                       std::to_string(b.Char.UnicodeChar) + "/" + std::to_string(b.Attributes);
            }
        }
    }
    return std::to_string(count) + " cells differ:" + out;
}

// Some states of a race, each a frame apart from the one before in some way
// a player sees: the cars, the fuel can, shorter status lines.
std::vector<RaceState> someFrames() {
    // The first frame is the start state as it is; the loop adds six more, so the last has 6
    // points.
    std::vector<RaceState> frames(1);
    RaceState race;
    for (int i = 1; i <= 6; ++i) {
        race.points = i;
        // Falls from 167 to 2, so the number shrinks from three digits to one and characters of
        // the longer line must be blanked.
        race.fuelLevel = 200 - i * 33;
        race.obstacleY += 1;
        // Goes round 1, 2, 3 and back to 1.
        race.dashPhase = race.dashPhase % 3 + 1;
        race.canX = 4 + i;
        race.canY = i;
        // Gives 9, 8, 10 and again 9, 8, 10, so the car moves both ways and leaves cells to be
        // restored behind it.
        race.carX = 10 - i % 3;
        race.health = i > 3 ? 80 : 100;
        frames.push_back(race);
    }
    return frames;
}

struct PaintCase {
    const char *name;
    COORD buffer;                 // the screen buffer's size
    // A plain function pointer: the lambdas in the table can't capture, so the size comes as an
    // argument.
    void (*paint)(const COORD &); // the game's calls, given the buffer's size
};

class RaceCells : public Console, public testing::WithParamInterface<PaintCase> {
  protected:
    void SetUp() override {
        Console::SetUp();
        // Read after the base SetUp, which has checked that there is a console to ask.
        before_ = bufferInfo().dwSize;
        SetConsoleScreenBufferSize(console, GetParam().buffer);
    }
    void TearDown() override {
        // All tests share one console, so a larger buffer left behind would change the ones that
        // follow.
        SetConsoleScreenBufferSize(console, before_);
        Console::TearDown();
    }

  private:
    COORD before_{};
};

// At every wait the console holds exactly what painting each call in place
// would have left, the cursor and the colour too. In place is how the game
// paints before the race: each call at once.
TEST_P(RaceCells, ShowAtTheWaitWhatPaintingInPlaceLeaves) {
    const COORD size = bufferInfo().dwSize;
    // SetUp doesn't check its resize, and Windows refuses a buffer smaller than the window; a case
    // on the wrong size would test other edges than it names.
    ASSERT_EQ(size.X, GetParam().buffer.X);
    ASSERT_EQ(size.Y, GetParam().buffer.Y);
    fillConsole(L' ', colors::normal);
    SetConsoleCursorPosition(console, COORD{0, 0});
    // No clearScreen has run yet in this test, and the previous TearDown ended any race, so these
    // calls paint at once. That makes this pass the reference.
    GetParam().paint(size);
    const Held inPlace = held();

    // Other text, colour and cursor than the first pass began with, so anything clearScreen fails
    // to reset shows up as a difference.
    fillConsole(L'x', colors::lightCyan);
    SetConsoleCursorPosition(console, COORD{3, 3});
    SetConsoleTextAttribute(console, colors::normal);
    clearScreen(); // blanks it as above, and the race's cells start
    GetParam().paint(size);
    waitFor(0);
    const Held kept = held();

    // The colon is always in the text, and the cells that differ would follow it.
    EXPECT_EQ(differences(inPlace, kept), "0 cells differ:");
    EXPECT_EQ(kept.cursor.X, inPlace.cursor.X);
    EXPECT_EQ(kept.cursor.Y, inPlace.cursor.Y);
    EXPECT_EQ(kept.attribute, inPlace.attribute);
}

// The last cell is (79, 24); the cases below that wrap or scroll work out their places from the
// buffer's size.
constexpr COORD classic{80, 25};

const PaintCase paintCases[] = {
    {"FramesOfARaceEachAtItsWait", classic,
     [](const COORD &) {
         for (const RaceState &race : someFrames()) {
             drawFrame(race);
             waitFor(0);
         }
     }},
    {"FramesOfARaceWithoutAWaitBetween", classic,
     [](const COORD &) {
         // Each frame is drawn over the one before with no wait, so what the last one leaves must
         // be right even though the earlier ones never reached the console.
         for (const RaceState &race : someFrames()) {
             drawFrame(race);
         }
     }},
    {"TheEndScreenOverTheLastFrame", classic,
     [](const COORD &) {
         drawFrame(someFrames().back());
         // Starts wherever the frame left the cursor, so the text's place depends on drawFrame;
         // the two newlines then lead to column 0, two rows down.
         putText("GAME OVER !");
         color(colors::darkGreen);
         putText("\n\nScore:6p");
     }},
    {"ColoursAndTheCursorLeftAnywhere", classic,
     [](const COORD &) {
         color(colors::lightRed);
         gotoxy(2, 2);
         putText("red");
         // Nothing is written after this colour and move, so they must reach the console without
         // any changed cell to carry them.
         color(3);
         gotoxy(7, 9);
     }},
    {"TextRunningPastTheBuffersEdge", classic,
     [](const COORD &size) {
         // At 80 columns "abc" fills 77 to 79, "defgh" goes on at the start of row 4, and "ij"
         // follows in columns 5 and 6.
         gotoxy(size.X - 3, 3);
         putText("abcdefgh");
         putText("ij");
     }},
    {"TextEndingInTheLastColumn", classic,
     [](const COORD &size) {
         // "12345" ends exactly in column 79, and the '6' must land at (0, 6).
         gotoxy(size.X - 5, 5);
         putText("12345");
         putChar('6');
     }},
    {"TextEndingInTheLastCellScrolls", classic,
     [](const COORD &size) {
         // The frame gives the scroll something to move: its rows must go up by one with their
         // colours. The 'z' ends on row 23 and the 'y' at (0, 24).
         drawFrame(RaceState{});
         gotoxy(size.X - 1, size.Y - 1);
         putChar('z');
         putChar('y');
     }},
    {"ANewlineOnTheLastRowScrolls", classic,
     [](const COORD &size) {
         drawFrame(RaceState{});
         gotoxy(3, size.Y - 1);
         // The newline on row 24 scrolls: "ab" moves up to row 23 and "cd" starts row 24. The text
         // at (1, 1) then checks that places still match after the scroll.
         putText("ab\ncd");
         gotoxy(1, 1);
         putText("after");
     }},
    {"MovesOutsideTheBufferLeaveTheCursor", classic,
     [](const COORD &size) {
         gotoxy(6, 6);
         // These three moves are each one step outside: column -1, column 80 and row 25. The
         // cursor stays at (6, 6), where the 'x' shows it.
         gotoxy(-1, 2);
         gotoxy(size.X, 0);
         gotoxy(0, size.Y);
         putChar('x');
     }},
    {"CoordinatesCutToTheirLow16Bits", classic,
     [](const COORD &) {
         gotoxy(0x10000 + 3, 0x20000 + 4);
         putChar('x');
     }},
    {"ControlCharacters", classic,
     [](const COORD &) {
         drawFrame(RaceState{});
         gotoxy(12, 10);
         // The literal is split after \x07 because the f would otherwise be read as another hex
         // digit, giving \x7f.
         putText("ab\rc\td\be\x07"
                 "f\x7f\x01");
         // Plain text after the control characters shows where they left the cursor, and the move
         // below checks that addressing still works.
         putText("g");
         gotoxy(2, 2);
         putText("h");
     }},
    {"OutsideTheKeptCells", COORD{100, 40},
     [](const COORD &) {
         drawFrame(RaceState{});
         gotoxy(85, 2);
         putText("far");
         gotoxy(0, 30);
         putText("low\nlower");
         // Columns 76 to 83, so one piece of text lies on both sides of column 80.
         gotoxy(76, 1);
         putText("across80");
         // At 100 columns "wrap" fills 96 to 99 and "ping" goes on at (0, 4), back among the
         // board's columns, before the last frame is drawn over it.
         gotoxy(96, 3);
         putText("wrapping");
         drawFrame(someFrames().back());
     }},
    {"TextWrappingPastTheKeptRows", COORD{80, 40},
     [](const COORD &) {
         // "0123456789" fills columns 70 to 79 of row 24 and "abcdef" goes on in row 25. With 40
         // rows nothing scrolls.
         gotoxy(70, 24);
         putText("0123456789abcdef");
         gotoxy(0, 24);
         // From row 24 the two newlines lead to row 26, where the "!" lands.
         putText("\n\n");
         putText("!");
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, RaceCells, testing::ValuesIn(paintCases), caseName<PaintCase>);

// A frame reaches the console whole at its wait, and not a cell before:
// a console caught while the game draws shows the last frame.
TEST_F(Console, AFrameShowsWholeAtItsWaitAndNotBefore) {
    const std::vector<RaceState> frames = someFrames();
    clearScreen();
    drawFrame(frames[0]);
    waitFor(0);
    const Held first = held();
    drawFrame(frames[1]);
    // Taken after drawing but before the wait, so it must equal the frame before, cursor included.
    const Held meanwhile = held();
    EXPECT_EQ(differences(first, meanwhile), "0 cells differ:");
    EXPECT_EQ(meanwhile.cursor.X, first.cursor.X);
    waitFor(0);
    EXPECT_EQ(shown(0, 22, 9), L"Score:1p ");
    // The second frame has carX 9, so the cursor is expected in column 10 of the car's row.
    EXPECT_EQ(bufferInfo().dwCursorPosition.X, frames[1].carX + 1);
    EXPECT_EQ(bufferInfo().dwCursorPosition.Y, frames[1].carY);
}

// What charAt reads is what the game drew, waited for or not.
TEST_F(Console, CharAtDuringTheRaceReadsWhatWasDrawn) {
    clearScreen();
    // No wait follows, so the console still shows the cleared screen and charAt has to answer from
    // what was drawn.
    drawFrame(RaceState{});
    EXPECT_EQ(charAt(0, 0), glyphs::fullBlock);
    EXPECT_EQ(charAt(10, 1), glyphs::doubleVertical);
    EXPECT_EQ(charAt(9, 15), glyphs::wheel);
    EXPECT_EQ(charAt(0, 22), 'S');
}

// ---- clearing, and giving the console back ----

TEST_F(Console, ClearingBlanksTheWholeBufferInTheNormalColour) {
    // Both the text and the colour differ from the expected result, so a cell that clearing misses
    // is noticed.
    fillConsole(L'x', colors::lightRed);
    SetConsoleCursorPosition(console, COORD{5, 5});
    clearScreen();
    const CONSOLE_SCREEN_BUFFER_INFO info = bufferInfo();
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        EXPECT_EQ(shown(0, y, info.dwSize.X), std::wstring(static_cast<std::size_t>(info.dwSize.X), L' '))
            << "row " << y;
        // The text is checked in full, the colour in every 13th column: 0, 13 and so on to 78 in
        // an 80-column buffer.
        for (SHORT x = 0; x < info.dwSize.X; x += 13) {
            EXPECT_EQ(attributeAt(x, y), colors::normal) << "at " << x << "," << y;
        }
    }
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    EXPECT_EQ(info.dwCursorPosition.Y, 0);
}

TEST_F(Console, AtTheEndThePlayerGetsTheirColoursAndAFreshLine) {
    // Has a background bit as well, so giving back the foreground alone would fail. It must be set
    // before startConsole, which is when the player's colour can be noted.
    const WORD players = FOREGROUND_GREEN | FOREGROUND_BLUE | BACKGROUND_BLUE;
    SetConsoleTextAttribute(console, players);
    startConsole(frameColumns, frameRows);
    clearScreen();
    drawFrame(RaceState{});
    // Leaves a colour that is neither the player's nor the normal one for endConsole to undo.
    color(colors::darkGreen);
    endConsole();
    EXPECT_EQ(bufferInfo().wAttributes, players);
    EXPECT_EQ(GetConsoleOutputCP(), 437u);
    EXPECT_EQ(bufferInfo().dwCursorPosition.X, 0);
    // The status lines take rows 20 to 22, so the player's next output starts on row 23.
    EXPECT_EQ(bufferInfo().dwCursorPosition.Y, 23) << "under the status lines";
}

// ---- the key that starts the race ----

INPUT_RECORD keyRecord(WORD key, bool down, wchar_t character = 0) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = key;
    record.Event.KeyEvent.uChar.UnicodeChar = character;
    return record;
}

INPUT_RECORD focusRecord() {
    INPUT_RECORD record{};
    record.EventType = FOCUS_EVENT;
    record.Event.FocusEvent.bSetFocus = TRUE;
    return record;
}

struct PromptCase {
    const char *name;
    // Must hold a key going down that is not a modifier, or pressAnyKey has nothing to end on.
    std::vector<INPUT_RECORD> input; // the last one is left unread
};

class Prompt : public Console, public testing::WithParamInterface<PromptCase> {};

TEST_P(Prompt, EndsOnTheFirstKeyGoingDown) {
    std::vector<INPUT_RECORD> input = GetParam().input;
    DWORD written = 0;
    // Queued before the prompt is shown, so the test needs nobody at the keyboard.
    ASSERT_TRUE(WriteConsoleInputW(consoleInput, input.data(), static_cast<DWORD>(input.size()), &written));
    gotoxy(0, 3);
    pressAnyKey();
    INPUT_RECORD rest[16];
    DWORD left = 0;
    // Peeking leaves the records in the queue; TearDown doesn't flush them, but the next SetUp
    // does.
    PeekConsoleInputW(consoleInput, rest, 16, &left);
    std::string described;
    for (DWORD i = 0; i < left; ++i) {
        described += " type " + std::to_string(rest[i].EventType) + " key " +
                     std::to_string(rest[i].Event.KeyEvent.wVirtualKeyCode) + " down " +
                     std::to_string(rest[i].Event.KeyEvent.bKeyDown) + " char " +
                     std::to_string(rest[i].Event.KeyEvent.uChar.UnicodeChar) + ";";
    }
    // Exactly one: none left would mean the prompt read past the key, more would mean it stopped
    // too early. With the arrow, its press ends the prompt and its release is left.
    EXPECT_EQ(left, 1u) << described;
    const std::wstring prompt = L"Press any key to start the race . . .";
    EXPECT_EQ(shown(0, 3, static_cast<int>(prompt.size())), prompt);
    EXPECT_EQ(bufferInfo().dwCursorPosition.X, 0);
    EXPECT_EQ(bufferInfo().dwCursorPosition.Y, 4);
}

// In the modifier case Shift, Ctrl and Alt going down are passed over, X ends the prompt, and
// Shift going up is the record left.
const PromptCase promptCases[] = {
    {"ALetter", {keyRecord('Q', true, L'q'), keyRecord('Q', false, L'q')}},
    {"AnArrow", {keyRecord(VK_LEFT, true), keyRecord(VK_LEFT, false)}},
    {"NotTheEnterThatStartedTheGameGoingUp",
     {keyRecord(VK_RETURN, false, L'\r'), keyRecord('X', true, L'x'), focusRecord()}},
    {"NotAModifierAlone",
     {keyRecord(VK_SHIFT, true), keyRecord(VK_CONTROL, true), keyRecord(VK_MENU, true), keyRecord('X', true, L'X'),
      keyRecord(VK_SHIFT, false)}},
    {"NotOtherEvents", {focusRecord(), keyRecord(' ', true, L' '), focusRecord()}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Prompt, testing::ValuesIn(promptCases), caseName<PromptCase>);

} // namespace
