"""The race resized in the middle, in xfce4-terminal (VTE, the engine of GNOME
Terminal), as real_terminal_test.py runs the other cases: VTE brings lines of
its scrollback back above what it shows when it grows, and moves or cuts
rows when it shrinks, while the game's view (at most 80 x 25) may keep its
size.

    python3 resize_test.py --judge FRAME_JUDGE --game GAME --keep DIR

The window has 1000 lines of scrollback and starts at 80 x 30, with 60 lines
of history above the game. Once the race runs (the car steered to the right
edge, out of the obstacle car's way, so that the race lasts its 200 frames)
the window grows to 100 x 40, shrinks to 100 x 26 and goes back to 80 x 30;
after each, within a few seconds, the screen must show a whole frame of the
race alone (frame_judge says so of what VTE copies), and go on doing so for
three more readings. Then Ctrl-C, and the terminal given back, as in the
other cases. Exits 0 when every check holds; otherwise prints one line per
failed check and keeps the screens in DIR.
"""

import fcntl
import os
import shlex
import signal
import struct
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import real_terminal_test as tier  # pylint: disable=wrong-import-position

START = (80, 30)
RESIZES = [(100, 40), (100, 26), START]
HISTORY_LINES = 60


class ResizedVte(tier.Vte):
    """xfce4-terminal with scrollback, started larger than the game's view,
    with history above the game."""

    name = "vte-resize"
    judge = ""  # frame_judge
    rows = START[1]  # the window's, as last asked for

    def inside_command(self):
        inside = " ".join(shlex.quote(word) for word in super().inside_command())
        return ["sh", "-c", f"seq {HISTORY_LINES}; exec {inside}"]

    def command(self):
        command = super().command()
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "terminal", "terminalrc")
        with open(config, encoding="utf-8") as settings:
            text = settings.read()
        text = text.replace("ScrollingLines=0", "ScrollingLines=1000")
        text = text.replace(f"MiscDefaultGeometry={tier.COLUMNS}x{tier.ROWS}", f"MiscDefaultGeometry={START[0]}x{START[1]}")
        with open(config, "w", encoding="utf-8") as settings:
            settings.write(text)
        command[command.index("--geometry") + 1] = f"{START[0]}x{START[1]}"
        return command

    def screen(self):
        # VTE 0.80 copies the scrollback too: the screen is its last rows.
        rows = super().screen()
        return rows[-self.rows :] if len(rows) > self.rows else rows

    def game_size(self):
        """The size of the game's terminal, (columns, rows), or None: the
        game is the process of the game's program with this test's own
        temporary folder."""
        marker = f"TMPDIR={self.env['TMPDIR']}".encode()
        program = os.path.realpath(self.game)
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{pid}/exe") != program:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as environment:
                    if marker not in environment.read().split(b"\0"):
                        continue
                with open(f"/proc/{pid}/fd/1", "rb", buffering=0) as terminal:
                    rows, columns, _, _ = struct.unpack("HHHH", fcntl.ioctl(terminal, termios.TIOCGWINSZ, bytes(8)))
                return columns, rows
            except OSError:
                continue
        return None


def sgr_lines(screen):
    """The screen's rows as text with SGR sequences, as frame_judge reads them."""
    lines = []
    for row in screen:
        line, current = "", None
        for character, colour in row:
            if colour != current:
                current = colour
                if colour is None:
                    line += "\x1b[39m"
                elif isinstance(colour, int):
                    line += f"\x1b[{30 + colour if colour < 8 else 90 + colour - 8}m"
                else:  # a colour outside the palette, #rrggbb
                    red, green, blue = (int(colour[i : i + 2], 16) for i in (1, 3, 5))
                    line += f"\x1b[38;2;{red};{green};{blue}m"
            line += character
        lines.append(line)
    return lines


def verdict(judge, screen, columns, rows):
    """frame_judge's word for the screen: alone, crowded, torn or other."""
    lines = (sgr_lines(screen) + [""] * rows)[:rows]
    given = f"{columns} {rows}\n" + "\n".join(lines) + "\n"
    judged = subprocess.run([judge], input=given, capture_output=True, text=True, check=False)
    if judged.returncode != 0 or not judged.stdout.strip():
        raise tier.Failed(f"frame_judge failed with status {judged.returncode}: {judged.stderr.strip()}")
    return judged.stdout.strip()


def resize_case(terminal, checks, work):
    """Resizes in the middle of the race, each followed by whole frames alone."""
    terminal.tap("s")
    tier.screen_where(terminal, "the race to start", 10, lambda screen: tier.car_column(screen) is not None)
    # To the right edge: the obstacle car never comes down column 17.
    for _ in range(8):
        terminal.tap("Right")
    tier.screen_where(terminal, "the car at the right edge", 5, lambda screen: tier.car_column(screen) == 17)
    for step, (columns, rows) in enumerate(RESIZES, 1):
        terminal.xdotool("windowsize", "--usehints", terminal.window, str(columns), str(rows))
        terminal.rows = rows
        # Until VTE has taken the new size, it shows what it showed before.
        tier.wait_until(f"the game's terminal to become {columns}x{rows}", 10,
                        lambda: terminal.game_size() == (columns, rows))
        # Three readings in a row: each takes VTE a copy to the clipboard, and
        # the race's 200 frames must hold three resizes on a busy machine.
        readings, settled, said = [], 0, "nothing read"
        deadline = time.monotonic() + 10
        while settled < 3 and time.monotonic() < deadline:
            screen = terminal.screen()
            if len(screen) != rows:
                continue  # nothing copied this time
            readings.append(screen)
            said = verdict(terminal.judge, screen, columns, rows)
            if said == "alone":
                settled += 1
            elif settled > 0 or any(tier.text_of(row) == "GAME OVER !" for row in screen):
                break  # whole and alone once, then not; or the race is over
        for n, screen in enumerate(readings[-5:]):
            tier.save_screen(work, f"resize-{step}-{columns}x{rows}-{n}.txt", screen)
        why = {"other": "no status lines under the board", "torn": "not a frame the game draws",
               "crowded": "a frame with more beside or under it"}.get(said, said)
        checks.require(settled >= 3, f"after resize {step} to {columns}x{rows} the screen does not show the race's "
                       f"frame whole and alone, reading after reading (the last of {len(readings)} readings: {why})")
    terminal.picture(os.path.join(work, f"{terminal.name}-race.png"))
    terminal.race_over()
    terminal.tap("ctrl+c")
    after = tier.read_json(work, "after.json", 10, "the game to end on Ctrl-C")
    checks.expect(after["status"] == -signal.SIGINT, f"the game's status after Ctrl-C is {after['status']}")
    return after


def main():
    # The judge is this case's own argument; the rest are the tier's.
    arguments = sys.argv[1:]
    if "--judge" not in arguments or arguments.index("--judge") + 1 >= len(arguments):
        print("usage: resize_test.py --judge FRAME_JUDGE --game GAME --keep DIR")
        return 2
    at = arguments.index("--judge")
    judge = arguments[at + 1]
    del arguments[at : at + 2]
    if not os.access(judge, os.X_OK):
        print(f"FAIL (vte-resize resize): the frame judge {judge} is not built")
        return 1

    ResizedVte.judge = judge
    tier.TERMINALS[ResizedVte.name] = ResizedVte
    tier.CASES["resize"] = resize_case
    sys.argv = [sys.argv[0], *arguments, "--terminal", ResizedVte.name, "--case", "resize"]
    return tier.main()


if __name__ == "__main__":
    sys.exit(main())
