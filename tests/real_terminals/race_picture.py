"""The README's picture of a race: the real game in xterm.js in headless
Chromium (the real-terminal tests' own machinery), a moment of a race with
the obstacle car and a fuel can on the road, as a small PNG.

    python3 tests/real_terminals/race_picture.py --game build/dev/car_update \
        --node-modules build/node/node_modules --out docs/race.png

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--node-modules", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium", default="")
    arguments = parser.parse_args()
    arguments.job = False
    work = tempfile.mkdtemp(prefix="car_update-picture-")
    terminal = tier.XtermJs(work, os.path.abspath(arguments.game), arguments)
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
        terminal.send(**{"do": "picture", "path": raw, "columns": 20, "rows": 23, "margin": 6})
        terminal.tap("ctrl+c")
        # Few colours, no metadata: a few kilobytes.
        subprocess.run(["convert", raw, "-strip", "-colors", "32", "-define", "png:compression-level=9",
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
