"""The real game in a real terminal emulator, on a private X display, with
real key presses and releases (XTEST).

    python3 real_terminal_test.py --game GAME --terminal xterm|kitty|st \
        --case race|steer --keep DIR

race:  the prompt's place, a whole race with an arrow held through its end,
       keys pressed on the end screen, Enter (Ctrl-D in st: both end the
       wait), the terminal given back.
steer: the prompt's place, steering (a tap in a terminal without key
       releases, a held key in one with them), Ctrl-C, the terminal given back.

Exits 0 when every check holds; otherwise prints one line per failed check
(or one line saying what could not start) and keeps the screens, a picture
of the window and the logs in DIR.
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLUMNS, ROWS = 80, 24
PROMPT = "Press any key to start the race"
CAR_ROW = 15  # the upper body cell of the player's car, at the start
CAR_START_COLUMN = 10
LIGHT_RED, DARK_GREEN = 9, 2  # ANSI colour indexes


class CannotStart(Exception):
    """A real part of the test did not start: the test fails with this reason."""


class Failed(Exception):
    """A check failed on the way: the later ones cannot run."""


def die_with_harness(sig):
    """For a child: it gets `sig` when the harness dies, even of SIGKILL (a
    CTest timeout), so that no X server or terminal is left behind."""

    def set_parent_death_signal():
        import ctypes  # pylint: disable=import-outside-toplevel

        ctypes.CDLL(None, use_errno=True).prctl(1, sig)  # PR_SET_PDEATHSIG

    return set_parent_death_signal


pdeath_kill = die_with_harness(signal.SIGKILL)


def wait_until(what, seconds, probe, interval=0.05):
    """probe()'s first true value within `seconds`, or CannotStart/None."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            if what:
                raise Failed(f"timed out after {seconds} s waiting for {what}")
            return None
        time.sleep(interval)


# ---- the screen, as the terminal reports it ----


def parse_screen(text):
    """Rows of (character, foreground colour index or None) from a screen dump
    with SGR sequences, as xterm prints it and kitty's get-text --ansi gives it."""
    rows, row, foreground = [], [], None
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\x1b":
            match = re.match(r"\x1b\[([0-9;:]*)([A-Za-z])|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b#.|\x1b.", text[i:])
            if match and match.group(2) == "m":
                foreground = apply_sgr(match.group(1), foreground)
            i += match.end() if match else 1
            continue
        if c == "\n":
            rows.append(row)
            row = []
        elif c != "\r":
            row.append((c, foreground))
        i += 1
    if row:
        rows.append(row)
    return rows


def apply_sgr(parameters, foreground):
    codes = [int(p) if p.isdigit() else 0 for p in re.split("[;:]", parameters)] if parameters else [0]
    i = 0
    while i < len(codes):
        code = codes[i]
        if code in (0, 39):
            foreground = None
        elif 30 <= code <= 37:
            foreground = code - 30
        elif 90 <= code <= 97:
            foreground = code - 90 + 8
        elif code == 38 and i + 2 < len(codes) and codes[i + 1] == 5:
            foreground = codes[i + 2]
            i += 2
        elif code == 38 and i + 4 < len(codes) and codes[i + 1] == 2:
            i += 4
        i += 1
    return foreground


def text_of(row):
    return "".join(c for c, _ in row).rstrip()


def save_screen(work, name, screen):
    """The screen's text, for a person reading a failed run."""
    with open(os.path.join(work, name), "w", encoding="utf-8") as out:
        out.write("\n".join(text_of(row) for row in screen) + "\n")


class Terminal:
    """One terminal emulator on its own X display, running inside_terminal.py."""

    window_class = ""
    has_colours = True
    reads_screen_by_key = True  # reading the screen presses a key
    end_key = "Return"  # what leaves the end screen

    def __init__(self, work, game, display):
        self.work, self.game, self.display = work, game, display
        self.env = dict(os.environ, DISPLAY=display, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        for name in ("TERM", "COLORTERM", "TMUX", "KITTY_WINDOW_ID", "KITTY_LISTEN_ON", "WINDOWID"):
            self.env.pop(name, None)
        self.process = None
        self.window = None
        self.stderr = open(os.path.join(work, "terminal.stderr"), "wb")  # pylint: disable=consider-using-with

    def inside_command(self):
        return [sys.executable, os.path.join(HERE, "inside_terminal.py"), self.work, self.game]

    def command(self):
        raise NotImplementedError

    def start(self):
        try:
            self.process = subprocess.Popen(  # pylint: disable=consider-using-with
                self.command(), env=self.env, stdout=self.stderr, stderr=self.stderr, preexec_fn=pdeath_kill
            )
        except OSError as error:
            raise CannotStart(f"{self.name} did not start: {error}") from error
        self.window = wait_until(f"{self.name}'s window", 20, self.find_window, 0.1)
        # No window manager: the focus goes where it is set.
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("mousemove", "--window", self.window, "20", "20")

    def find_window(self):
        if self.process.poll() is not None:
            raise CannotStart(f"{self.name} exited with status {self.process.returncode} before showing a window")
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", self.window_class],
            env=self.env,
            capture_output=True,
            text=True,
            check=False,
        ).stdout.split()
        return found[0] if found else None

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True, capture_output=True)

    def key_down(self, key):
        self.xdotool("keydown", key)

    def key_up(self, key):
        self.xdotool("keyup", key)

    def tap(self, key):
        self.xdotool("key", key)

    def screen(self):
        """The screen as rows of (character, colour)."""
        raise NotImplementedError

    def logged(self):
        """What the terminal has written on its standard error so far."""
        with open(os.path.join(self.work, "terminal.stderr"), "rb") as log:
            return log.read()

    def race_started(self):
        self.logged_at_start = len(self.logged())

    def race_over(self):
        self.logged_at_end = len(self.logged())

    def bottom_row_brightness(self):
        """The mean brightness, 0 to 1, of the board's bottom row on the window."""
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", self.window], env=self.env, capture_output=True, text=True,
            check=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        cell_width, cell_height = width // COLUMNS, height // ROWS
        crop = f"{cell_width * 20 - 8}x{cell_height - 4}+4+{cell_height * 19 + 2}"
        with subprocess.Popen(  # pylint: disable=consider-using-with
            ["xwd", "-silent", "-id", self.window], env=self.env, stdout=subprocess.PIPE
        ) as xwd:
            mean = subprocess.run(
                ["convert", "xwd:-", "-crop", crop, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                stdin=xwd.stdout, env=self.env, capture_output=True, text=True, check=True).stdout
        return float(mean)

    def picture(self, path):
        """A PNG of the window, for a person to look at."""
        with subprocess.Popen(  # pylint: disable=consider-using-with
            ["xwd", "-silent", "-id", self.window], env=self.env, stdout=subprocess.PIPE
        ) as xwd:
            subprocess.run(["convert", "xwd:-", path], stdin=xwd.stdout, env=self.env, check=False)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr.close()


class Xterm(Terminal):
    """Key presses only: held keys come as the X server's auto-repeat. Its
    screen, with colours, comes from its printer on a key of our own."""

    name = "xterm"
    window_class = "XTerm"
    print_key = "F12"

    def command(self):
        self.prints = os.path.join(self.work, "prints")
        os.mkdir(self.prints)
        printer = os.path.join(self.work, "printer.sh")
        with open(printer, "w", encoding="utf-8") as out:
            out.write(
                "#!/bin/sh\n"
                f"file={shlex.quote(self.prints)}/$(date +%s%N)\n"
                'cat > "$file.part" && mv "$file.part" "$file.screen"\n'
            )
        os.chmod(printer, 0o755)
        resources = {
            "printerCommand": printer,
            "printAttributes": "2",
            "printerAutoClose": "true",
            "VT100.translations": f"#override <Key>{self.print_key}: print()",
        }
        command = ["xterm", "-fa", "DejaVu Sans Mono", "-fs", "10", "-geometry", f"{COLUMNS}x{ROWS}"]
        for resource, value in resources.items():
            command += ["-xrm", f"XTerm*{resource}: {value}"]
        return command + ["-e", *self.inside_command()]

    def screen(self):
        before = set(os.listdir(self.prints))
        self.tap(self.print_key)

        def printed():
            new = [f for f in set(os.listdir(self.prints)) - before if f.endswith(".screen")]
            return new[0] if new else None

        name = wait_until("xterm's printed screen", 10, printed, 0.02)
        with open(os.path.join(self.prints, name), encoding="utf-8", errors="replace") as screen:
            return parse_screen(screen.read())


class Kitty(Terminal):
    """Key releases with its keyboard protocol. Its screen, with colours,
    comes from its remote control."""

    name = "kitty"
    window_class = "kitty"
    reads_screen_by_key = False

    def command(self):
        self.env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        self.socket = os.path.join(self.work, "kitty.socket")
        options = {
            "allow_remote_control": "yes",
            "remember_window_size": "no",
            "initial_window_width": f"{COLUMNS}c",
            "initial_window_height": f"{ROWS}c",
            "enable_audio_bell": "no",
            "shell_integration": "disabled",
        }
        command = ["kitty", "--config", "NONE", "--listen-on", f"unix:{self.socket}"]
        for option, value in options.items():
            command += ["-o", f"{option}={value}"]
        return command + self.inside_command()

    def start(self):
        super().start()
        wait_until("kitty's remote control socket", 20, lambda: os.path.exists(self.socket))

    def screen(self):
        # What `kitty @ --to unix:SOCKET get-text --ansi` sends, sent here
        # directly: kitty's own client takes over a second to start.
        request = {"cmd": "get-text", "version": [0, 26, 5], "payload": {"ansi": True, "extent": "screen"}}
        answer = b""
        with socket.socket(socket.AF_UNIX) as connection:
            connection.settimeout(10)
            connection.connect(self.socket)
            connection.sendall(b"\x1bP@kitty-cmd" + json.dumps(request).encode() + b"\x1b\\")
            while not answer.endswith(b"\x1b\\"):
                chunk = connection.recv(65536)
                if not chunk:
                    break
                answer += chunk
        reply = json.loads(answer[len(b"\x1bP@kitty-cmd") : -2])
        if not reply.get("ok"):
            raise Failed(f"kitty's get-text failed: {reply.get('error')}")
        return parse_screen(reply["data"])


class St(Terminal):
    """Key presses only. Its screen (text only) comes from its print-screen
    key, Shift+Print, into the file of `-o`."""

    name = "st"
    window_class = "st-256color"
    has_colours = False
    end_key = "ctrl+d"  # at the start of a line, as good as Enter

    def command(self):
        self.dump = os.path.join(self.work, "st.io")
        # -o also copies everything the programs write; inside_terminal.py
        # is started by a shell that first switches that copy off (CSI 4 i),
        # so that the file gets only what print-screen writes.
        inside = " ".join(shlex.quote(a) for a in self.inside_command())
        return ["st", "-g", f"{COLUMNS}x{ROWS}", "-o", self.dump, "-e", "sh", "-c", f"printf '\\033[4i'; exec {inside}"]

    def screen(self):
        size = os.path.getsize(self.dump)
        self.tap("shift+Print")

        def dumped():
            with open(self.dump, "rb") as dump:
                dump.seek(size)
                new = dump.read()
            return new if new.count(b"\n") >= ROWS else None

        text = wait_until("st's printed screen", 10, dumped, 0.02).decode("utf-8", "replace")
        return parse_screen(text)


TERMINALS = {"xterm": Xterm, "kitty": Kitty, "st": St}


# ---- the checks ----


class Checks:
    def __init__(self, terminal):
        self.terminal = terminal
        self.failures = []

    def expect(self, holds, what):
        if not holds:
            self.failures.append(what)
        return holds

    def require(self, holds, what):
        if not self.expect(holds, what):
            raise Failed(what)


def read_json(work, name, seconds, what):
    path = os.path.join(work, name)
    wait_until(what, seconds, lambda: os.path.exists(path))
    with open(path, encoding="utf-8") as data:
        return json.load(data)


def car_column(screen, row=CAR_ROW, coloured=True):
    """The column of the player's car's upper body cell, or None."""
    if len(screen) <= row:
        return None
    cells = screen[row]
    if coloured:
        found = [x for x, (c, fg) in enumerate(cells) if c == "█" and fg == LIGHT_RED]
    else:
        # Without colours: a body cell between wheels, on both rows of the car,
        # and only one such place (the other car may be alongside).
        below = screen[row + 1] if len(screen) > row + 1 else []

        def car_at(cells_, x):
            return 0 < x < len(cells_) - 1 and "".join(c for c, _ in cells_[x - 1 : x + 2]) == ":█:"

        found = [x for x in range(len(cells)) if car_at(cells, x) and car_at(below, x)]
    return found[0] if len(found) == 1 else None


def screen_where(terminal, what, seconds, holds, interval=0.05):
    """The first screen read within `seconds` for which holds(screen) is true;
    Failed naming `what` if none is (None if `what` is None)."""
    return wait_until(what, seconds, lambda: (lambda screen: screen if holds(screen) else None)(terminal.screen()),
                      interval)


def check_prompt(checks, screen):
    """After `clear; seq 6` the prompt is on the line under the 6."""
    texts = [text_of(row) for row in screen]
    rows = [y for y, text in enumerate(texts) if PROMPT in text]
    checks.expect(
        rows == [6] and texts[5] == "6",
        f"the prompt is on row {rows} (0-based), expected [6] under the command's output; rows 0-7: {texts[:8]}",
    )


def check_given_back(checks, before, after, wrap):
    checks.expect(after["stty"] == before["stty"], f"stty -g after the game {after['stty']} != before {before['stty']}")
    checks.expect(after["leftover"] == "", f"typed input reached the shell after the game: {after['leftover']!r}")
    if before["autowrap"] is not None:
        checks.expect(after["autowrap"] == ["1"], f"autowrap (DECRQM 7) is {after['autowrap']} after the game, not 1")
    if before["cursor_visible"] is not None:
        checks.expect(after["cursor_visible"] == ["1"], f"cursor (DECRQM 25) is {after['cursor_visible']}, not 1")
    if before["focus_reports"] is not None:
        checks.expect(after["focus_reports"] == ["2"], f"focus reports (DECRQM 1004) are {after['focus_reports']}")
    checks.expect(
        after["keyboard_flags"] == before["keyboard_flags"],
        f"keyboard flags {after['keyboard_flags']} after the game, {before['keyboard_flags']} before",
    )
    if before["sgr"] is not None:
        checks.expect(after["sgr"] in (["0"], [""]), f"the colours after the game are SGR {after['sgr']}, not default")
    # A line longer than the terminal wraps: the cursor ends 10 columns into
    # the next row, not in the last column.
    column = int(wrap["start"][1])
    expected = (column - 1 + wrap["columns"] + 10) % wrap["columns"] + 1
    end_column = int(wrap["end"][1])
    checks.expect(
        end_column == expected, f"a long line after the game ends in column {end_column}, not {expected}: no autowrap"
    )


def check_end_screen(checks, screen, when):
    texts = [text_of(row) for row in screen]
    checks.expect(texts[:1] == ["GAME OVER !"], f"{when}: row 0 is {texts[:1]}, not 'GAME OVER !'")
    score = re.fullmatch(r"Score:\d+p", texts[2] if len(texts) > 2 else "")
    checks.expect(score is not None, f"{when}: row 2 is {texts[2:3]}, not Score:Np")
    others = [(y, t) for y, t in enumerate(texts) if y not in (0, 2) and t]
    checks.expect(not others, f"{when}: the end screen shows more than the score: {others}")
    if score and checks.terminal.has_colours:
        colours = {fg for c, fg in screen[2] if c != " "}
        checks.expect(colours == {DARK_GREEN}, f"{when}: the score is in colour {colours}, not dark green")


def race_case(terminal, checks, work):
    """A whole race with Right held through its end, keys on the end screen, Enter."""
    if terminal.reads_screen_by_key:
        # Any other key pressed ends the X server's auto-repeat of the held
        # arrow: until the end screen the board is watched on the window's
        # picture instead (its bottom border row, blank at the prompt).
        blank = terminal.bottom_row_brightness()
        terminal.tap("s")
        terminal.key_down("Right")
        wait_until("the race to start", 10, lambda: abs(terminal.bottom_row_brightness() - blank) > 0.2, 0.1)
        terminal.picture(os.path.join(work, f"{terminal.name}-race.png"))
        wait_until("the end screen", 40, lambda: abs(terminal.bottom_row_brightness() - blank) < 0.05, 0.1)
    else:
        terminal.tap("s")
        terminal.key_down("Right")
        screen_where(terminal, "the race to start", 10, lambda screen: car_column(screen) is not None)
        terminal.picture(os.path.join(work, f"{terminal.name}-race.png"))
        screen_where(terminal, "the end screen", 40, lambda screen: screen and text_of(screen[0]) == "GAME OVER !", 0.2)
    time.sleep(0.8)  # still held: auto-repeat, or a held key, on the end screen
    for key in ("x", "Left", "space", "q"):
        terminal.tap(key)
    terminal.key_up("Right")
    time.sleep(0.3)
    end_screen = terminal.screen()
    save_screen(work, "end-screen.txt", end_screen)
    terminal.picture(os.path.join(work, f"{terminal.name}-end-screen.png"))
    check_end_screen(checks, end_screen, "on the end screen")
    terminal.race_over()
    terminal.tap(terminal.end_key)
    after = read_json(work, "after.json", 10, f"the game to end on {terminal.end_key}")
    checks.expect(after["status"] == 0, f"the game's exit status after {terminal.end_key} is {after['status']}, not 0")
    left_screen = terminal.screen()
    save_screen(work, "after-the-game.txt", left_screen)
    check_end_screen(checks, left_screen, "after the game")
    if after["cursor"]:
        row, column = (int(n) for n in after["cursor"])
        checks.expect(column == 1 and row >= 4, f"after the game the cursor is at row {row} column {column}, not "
                      "at the start of a line under the score")
    return after


def steer_case(terminal, checks, work):
    """Steering as the terminal's key path allows, then Ctrl-C mid-race."""
    coloured = terminal.has_colours

    def column():
        return wait_until("the player's car on the screen", 5,
                          lambda: car_column(terminal.screen(), coloured=coloured), 0.05)

    terminal.tap("s")
    start = column()
    checks.require(start == CAR_START_COLUMN, f"the car starts in column {start}, not {CAR_START_COLUMN}")
    if isinstance(terminal, Kitty):
        # No auto-repeat at all: only key releases can keep the car moving.
        subprocess.run(["xset", "r", "off"], env=terminal.env, check=True)
        terminal.key_down("Left")
        moved = screen_where(terminal, None, 3, lambda screen: (car_column(screen) or start) <= start - 4)
        terminal.key_up("Left")
        checks.expect(moved is not None, "a held Left (no auto-repeat) did not move the car 4 columns")
        time.sleep(0.3)
        stopped = column()
        time.sleep(0.3)
        checks.expect(column() == stopped, "the car kept moving after Left was let go")
    else:
        terminal.tap("Right")
        time.sleep(0.4)
        checks.expect(column() == start + 1, "a tap on Right did not move the car exactly one column")
        terminal.tap("Left")
        time.sleep(0.4)
        checks.expect(column() == start, "a tap on Left did not move the car back exactly one column")
    terminal.picture(os.path.join(work, f"{terminal.name}-race.png"))
    terminal.race_over()
    terminal.tap("ctrl+c")
    after = read_json(work, "after.json", 10, "the game to end on Ctrl-C")
    checks.expect(after["status"] == -signal.SIGINT, f"the game's status after Ctrl-C is {after['status']}")
    if after["cursor"]:
        checks.expect(after["cursor"][1] == "1", f"after Ctrl-C the cursor is in column {after['cursor'][1]}")
    return after


def run(arguments, work):
    display = start_xvfb(work)
    terminal = TERMINALS[arguments.terminal](work, arguments.game, f":{display}")
    checks = Checks(terminal)
    try:
        terminal.start()
        before = read_json(work, "before.json", 20, "the terminal's answers before the game")
        prompt = screen_where(terminal, "the prompt", 10, lambda screen: any(PROMPT in text_of(r) for r in screen), 0.1)
        save_screen(work, "prompt.txt", prompt)
        check_prompt(checks, prompt)
        terminal.race_started()
        case = {"race": race_case, "steer": steer_case}[arguments.case]
        after = case(terminal, checks, work)
        if isinstance(terminal, St):
            logged = terminal.logged()
            during = logged[terminal.logged_at_start : terminal.logged_at_end].decode(errors="replace")
            logged = logged.decode(errors="replace")
            marks = [line for line in logged.splitlines() if "set/reset mode 2026" in line]
            checks.expect(not marks, f"st logged the game's synchronized-output marks {len(marks)} times: {marks[:1]}")
            checks.expect(during == "", f"st logged during the race: {during.splitlines()[:2]}")
        open(os.path.join(work, "go"), "w", encoding="utf-8").close()
        wrap = read_json(work, "wrap.json", 10, "the line-wrap probe after the game")
        with open(os.path.join(work, "answers.json"), "w", encoding="utf-8") as out:
            json.dump({"before": before, "after": after, "wrap": wrap}, out, indent=1)
        check_given_back(checks, before, after, wrap)
    except Failed as failure:
        if str(failure) not in checks.failures:
            checks.failures.append(str(failure))
    finally:
        if terminal.window:
            try:
                terminal.picture(os.path.join(work, f"{terminal.name}-last.png"))
            except (OSError, subprocess.SubprocessError):
                pass
        terminal.stop()
    return checks.failures


def start_xvfb(work):
    """A private X server; the number of its display, which it picks itself."""
    read_end, write_end = os.pipe()
    try:
        xvfb = subprocess.Popen(  # pylint: disable=consider-using-with
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
            pass_fds=[write_end],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "xvfb.stderr"), "wb"),  # pylint: disable=consider-using-with
            # SIGTERM: the X server removes its socket and lock file.
            preexec_fn=die_with_harness(signal.SIGTERM),
        )
    except OSError as error:
        raise CannotStart(f"Xvfb did not start: {error}") from error
    os.close(write_end)
    STARTED.append(xvfb)
    number = b""
    import select  # pylint: disable=import-outside-toplevel

    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            raise CannotStart("Xvfb did not report a display within 20 s")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise CannotStart(f"Xvfb exited with status {xvfb.wait()} before reporting a display")
        number += chunk
    os.close(read_end)
    # Ready when a client gets in.
    env = dict(os.environ, DISPLAY=f":{int(number)}")

    def answers():
        ping = ["xdotool", "getdisplaygeometry"]
        return subprocess.run(ping, env=env, capture_output=True, check=False).returncode == 0

    if not wait_until(None, 20, answers):
        raise CannotStart(f"Xvfb reported display :{int(number)} but no client could open it within 20 s")
    return int(number)


STARTED = []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--terminal", required=True, choices=TERMINALS)
    parser.add_argument("--case", required=True, choices=["race", "steer"])
    parser.add_argument("--keep", required=True, help="where a failed run leaves its screens and pictures")
    parser.add_argument("--always-keep", action="store_true", help="keep them after a run that passed too")
    arguments = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xwd", "convert", {"st": "st"}.get(arguments.terminal, arguments.terminal)):
        if shutil.which(tool) is None:
            print(f"FAIL: {tool} is not installed (tools/install-deps --tests)")
            return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix=f"car_update-{arguments.terminal}-")
    failures = []
    try:
        failures = run(arguments, work)
    except CannotStart as reason:
        failures = [f"cannot start: {reason}"]
    finally:
        for process in STARTED:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        try:
            if failures or arguments.always_keep:
                shutil.rmtree(arguments.keep, ignore_errors=True)
                shutil.copytree(work, arguments.keep, ignore=shutil.ignore_patterns("*.socket"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(f"FAIL ({arguments.terminal} {arguments.case}): {failure}")
    if failures:
        print(f"screens, pictures and logs kept in {arguments.keep}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
