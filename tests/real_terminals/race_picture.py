"""The README's picture of a race: the real game in kitty on a private X
display (the real-terminal tests' own machinery), a moment of a race with
the obstacle car and a fuel can on the road, as a small PNG. kitty draws the
board's block and line characters itself, seamless; with --terminal
xterm.js, the picture is of xterm.js in headless Chromium instead.

    python3 tests/real_terminals/race_picture.py --game build/dev/car_update --out docs/race.png

Needs what the real-terminal tests need (tools/install-deps --tests).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import real_terminal_test as tier  # pylint: disable=wrong-import-position

LIGHT_CYAN = 14  # ANSI colour indexes
FUEL_CAN = "▓"


def worth_a_picture(screen):
    """The player's car, the obstacle car and a fuel can all on the road, and
    the obstacle car clear of the board's top and bottom."""
    board = screen[:20]
    obstacle_rows = [y for y, row in enumerate(board) if any(c == "█" and fg == LIGHT_CYAN for c, fg in row)]
    fuel = any(c == FUEL_CAN for row in board for c, _ in row)
    return fuel and tier.car_column(screen) is not None and obstacle_rows and 3 <= obstacle_rows[0] <= 10


class PictureKitty(tier.Kitty):
    """kitty as the tests run it, in a larger font, its cursor an underline
    (a setting of its own) so that the block cursor beside the player's car
    does not pass for part of it."""

    def command(self):
        command = super().command()
        at = command.index("--listen-on")
        return command[:at] + ["-o", "font_size=16", "-o", "cursor_shape=underline", "-o",
                               "cursor_blink_interval=0"] + command[at:]


def board_picture(terminal, path, margin):
    """The board and its status lines of an X terminal's window, with a
    margin of the terminal's own background around them."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", terminal.window], env=terminal.env,
                              capture_output=True, text=True, check=True).stdout
    size = dict(line.split("=", 1) for line in geometry.split())
    cell_width, cell_height = int(size["WIDTH"]) // tier.COLUMNS, int(size["HEIGHT"]) // tier.ROWS
    crop = f"{cell_width * 20}x{cell_height * 23}+0+0"
    made = terminal.window_picture("-crop", crop, "+repage", "-bordercolor", "black", "-border", str(margin), path)
    if made.returncode != 0:
        raise tier.Failed(f"no picture of the window: {made.stderr.strip()}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--terminal", choices=("kitty", "xterm.js"), default="kitty")
    parser.add_argument("--node-modules", default="", help="for xterm.js: build/node/node_modules")
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium", default="")
    arguments = parser.parse_args()
    arguments.job = False
    work = tempfile.mkdtemp(prefix="car_update-picture-")
    game = os.path.abspath(arguments.game)
    terminal = tier.XtermJs(work, game, arguments) if arguments.terminal == "xterm.js" else PictureKitty(work, game, arguments)
    try:
        terminal.start()
        tier.screen_where(terminal, "the prompt", 10, lambda s: any(tier.PROMPT in tier.text_of(r) for r in s))
        terminal.tap("s")
        time.sleep(1.0)
        terminal.tap("Left")
        terminal.tap("Left")
        tier.screen_where(terminal, "a moment worth a picture", 30, worth_a_picture, 0.02)
        raw = os.path.join(work, "race.png")
        # The board and its three lines of status, with a margin.
        if arguments.terminal == "xterm.js":
            terminal.send(**{"do": "picture", "path": raw, "columns": 20, "rows": 23, "margin": 6})
        else:
            board_picture(terminal, raw, margin=6)
        terminal.tap("ctrl+c")
        # Few colours, no metadata: a few kilobytes.
        subprocess.run(["convert", raw, "-strip", "+dither", "-colors", "32", "-define", "png:compression-level=9",
                        os.path.abspath(arguments.out)], check=True)
    except (tier.Failed, tier.CannotStart) as failure:
        print(f"race_picture: {failure}", file=sys.stderr)
        return 1
    finally:
        terminal.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{arguments.out}: {os.path.getsize(arguments.out)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
