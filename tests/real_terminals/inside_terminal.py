"""What runs inside the terminal under test: it asks the terminal for its
state, runs the game as a shell would after `clear; seq 6`, then asks again.

    python3 inside_terminal.py DIR GAME [--job]

With --job the game runs as a job-control shell runs it, in a process group
of its own in the terminal's foreground: when it stops, this program takes
the terminal back, notes what a shell would read then, and resumes it as
`fg` does.

Everything it learns goes to DIR as JSON files for the harness, which talks
back by creating files in DIR: `go` once it has read the screen the game
left (then come a long line, which must wrap, and more lines than the
screen has rows, which must scroll it whole), `done` when the terminal may
close.
"""

import json
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time
import tty

# Each question, with the pattern of its answer. Device attributes go last:
# every terminal answers them, so their answer ends the round.
QUESTIONS = {
    "cursor": ("\x1b[6n", rb"\x1b\[(\d+);(\d+)R"),
    "autowrap": ("\x1b[?7$p", rb"\x1b\[\?7;(\d+)\$y"),
    "cursor_visible": ("\x1b[?25$p", rb"\x1b\[\?25;(\d+)\$y"),
    "focus_reports": ("\x1b[?1004$p", rb"\x1b\[\?1004;(\d+)\$y"),
    "synchronized_output": ("\x1b[?2026$p", rb"\x1b\[\?2026;(\d+)\$y"),
    "keyboard_flags": ("\x1b[?u", rb"\x1b\[\?(\d+)u"),
    "sgr": ("\x1bP$qm\x1b\\", rb"\x1bP1\$r([0-9;:]*)m\x1b\\"),
}
DEVICE_ATTRIBUTES = ("\x1b[c", rb"\x1b\[\?([0-9;]*)c")
# Lines printed after the game, more than any terminal of the tests has rows:
# the screen must then show the last of them, one a row, from its top.
SCROLL_LINES = 40


def read_until(fd, pattern, seconds):
    """The bytes read from fd until `pattern` matches them, or the time is up."""
    got = b""
    deadline = time.monotonic() + seconds
    while not re.search(pattern, got):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 1024)
        if not chunk:
            break
        got += chunk
    return got


def drain(fd, seconds):
    """Whatever input is waiting, and whatever comes within `seconds`."""
    got = b""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return got
        chunk = os.read(fd, 1024)
        if not chunk:
            return got
        got += chunk


def ask(fd, names):
    """The terminal's answers to the named questions (None: no answer), and
    the parameters of its device attributes."""
    # Between saving and restoring the cursor: st takes `CSI ? u` for a
    # cursor restore.
    questions = "\x1b7" + "".join(QUESTIONS[name][0] for name in names) + DEVICE_ATTRIBUTES[0] + "\x1b8"
    os.write(fd, questions.encode())
    answers = read_until(fd, DEVICE_ATTRIBUTES[1], 3.0)
    result = {}
    for name in names:
        match = re.search(QUESTIONS[name][1], answers)
        result[name] = [group.decode() for group in match.groups()] if match else None
    match = re.search(DEVICE_ATTRIBUTES[1], answers)
    result["device_attributes"] = match.group(1).decode() if match else None
    return result


def state(fd, leftover_seconds=0.0):
    """The terminal's modes as stty shows them and its answers; first, when
    asked, what input was left unread."""
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        leftover = drain(fd, leftover_seconds) if leftover_seconds else b""
        answers = ask(fd, list(QUESTIONS))
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
    stty = subprocess.run(["stty", "-g"], stdin=fd, capture_output=True, text=True, check=False).stdout.strip()
    return {"stty": stty, "leftover": leftover.decode("latin-1"), **answers}


def write_json(directory, name, value):
    part = os.path.join(directory, name + ".part")
    with open(part, "w", encoding="utf-8") as out:
        json.dump(value, out)
    os.rename(part, os.path.join(directory, name))


def wait_for(directory, name):
    while not os.path.exists(os.path.join(directory, name)):
        time.sleep(0.02)


def run_as_job(fd, game, directory):
    """The game's exit status, run as a job-control shell runs a command;
    each time it stops, what a shell would read then goes to stopped-N.json
    and the game is resumed in the foreground."""
    # A shell in the background of its own terminal, giving it away and
    # taking it back: SIGTTOU would stop it.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    shell_group = os.getpgrp()

    def own_group():
        os.setpgid(0, 0)
        os.tcsetpgrp(fd, os.getpgrp())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)

    process = subprocess.Popen([game], preexec_fn=own_group)  # pylint: disable=consider-using-with
    stops = 0
    while True:
        _, status = os.waitpid(process.pid, os.WUNTRACED)
        if not os.WIFSTOPPED(status):
            process.returncode = os.waitstatus_to_exitcode(status)
            break
        os.tcsetpgrp(fd, shell_group)
        stops += 1
        write_json(directory, f"stopped-{stops}.json", state(fd, leftover_seconds=0.5))
        os.tcsetpgrp(fd, process.pid)
        os.killpg(process.pid, signal.SIGCONT)
    os.tcsetpgrp(fd, shell_group)
    return process.returncode


def main():
    directory, game = sys.argv[1], sys.argv[2]
    as_job = "--job" in sys.argv[3:]
    fd = os.open("/dev/tty", os.O_RDWR)
    size = os.get_terminal_size(fd)
    write_json(directory, "before.json", state(fd))

    # Ctrl-C is the game's; this program only waits for it. A handler rather
    # than SIG_IGN, so that the game starts with the default disposition.
    signal.signal(signal.SIGINT, lambda *_: None)
    signal.signal(signal.SIGQUIT, lambda *_: None)

    # `clear; seq 6`, then the game on the line under it.
    os.write(fd, b"\x1b[H\x1b[2J" + b"".join(b"%d\r\n" % n for n in range(1, 7)))
    if as_job:
        status = run_as_job(fd, game, directory)
    else:
        status = subprocess.run([game], check=False).returncode
    write_json(directory, "after.json", {"status": status, **state(fd, leftover_seconds=0.5)})

    # Once the harness has read the screen: does a line longer than the
    # terminal wrap? (With autowrap off the cursor stays on its row.)
    wait_for(directory, "go")
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        start = ask(fd, ["cursor"])["cursor"]
        os.write(fd, b"w" * (size.columns + 10))
        end = ask(fd, ["cursor"])["cursor"]
        # More lines than the screen has rows: they scroll the whole screen
        # unless a scrolling region is left set (the lines above or below
        # it would stay, the region's own rows would scroll alone).
        os.write(fd, b"\r\n" + b"\r\n".join(b"line %d" % n for n in range(1, SCROLL_LINES + 1)))
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
    write_json(directory, "wrap.json", {"start": start, "end": end, "columns": size.columns, "rows": size.lines,
                                        "scroll_lines": SCROLL_LINES})
    wait_for(directory, "done")


if __name__ == "__main__":
    main()
