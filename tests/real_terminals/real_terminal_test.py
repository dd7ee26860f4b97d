"""The real game in a real terminal emulator with real key events: xterm,
kitty, st and xfce4-terminal (VTE) each on a private X display with key
presses and releases through XTEST; foot on a headless Wayland compositor
(sway) with wtype's virtual keyboards; xterm.js in headless Chromium with the
browser's own key events.

    python3 real_terminal_test.py --game GAME --terminal NAME \
        --case race|steer|quick-keys --keep DIR [--node-modules DIR]

race:   the prompt's place, a whole race with an arrow held through its end,
        keys pressed on the end screen, Enter (Ctrl-D in st: both end the
        wait), the terminal given back.
steer:  the prompt's place, the prompt waiting for a key, steering (taps;
        and a held key in a terminal with key releases, or where the harness
        sends a browser's repeats), Ctrl-C, the terminal given back.
quick-keys: under a job-control shell, Ctrl-Z and then Ctrl-C each let go
        within a millisecond: nothing of theirs reaches the shell.

Exits 0 when every check holds; otherwise prints one line per failed check
(or one line saying what could not start) and keeps the screens, a picture
of the window and the logs in DIR.
"""

import argparse
import html.parser
import json
import os
import pwd
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from web_terminal import WebTerminalServer  # pylint: disable=wrong-import-position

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


def private_environment(work):
    """The environment of everything a test starts: a home, XDG folders and a
    temporary folder of its own inside `work`, so that no terminal, browser
    or compositor leaves a file outside it (nor reads the user's settings)."""
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    temporary = os.path.join(work, "tmp")
    for folder in (home, temporary):
        os.makedirs(folder, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(
        os.environ,
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, ".config"),
        XDG_CACHE_HOME=os.path.join(home, ".cache"),
        XDG_DATA_HOME=os.path.join(home, ".local", "share"),
        XDG_STATE_HOME=os.path.join(home, ".local", "state"),
        XDG_RUNTIME_DIR=runtime,
        TMPDIR=temporary,
        LANG="C.UTF-8",
        LC_ALL="C.UTF-8",
        # Mesa's software renderer (kitty's) would keep its shader cache.
        MESA_SHADER_CACHE_DISABLE="true",
        MESA_SHADER_CACHE_DIR=os.path.join(home, ".cache", "mesa_shader_cache"),
        # GTK (xfce4-terminal) without a session bus: settings in memory, no
        # accessibility bus.
        GSETTINGS_BACKEND="memory",
        NO_AT_BRIDGE="1",
        # A session bus that is not there (the one test that needs a bus
        # starts its own): where a program's bus is not named at all,
        # libdbus has dbus-launch (dbus-x11's) start one for any X client,
        # and D-Bus 1.16 (Debian 13) leaves that bus's socket in /tmp.
        DBUS_SESSION_BUS_ADDRESS=f"unix:path={os.path.join(runtime, 'no-session-bus')}",
    )
    for name in ("TERM", "COLORTERM", "TERM_PROGRAM", "TMUX", "KITTY_WINDOW_ID", "KITTY_LISTEN_ON", "WINDOWID",
                 "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "SESSION_MANAGER", "XAUTHORITY"):
        env.pop(name, None)
    return env


class Terminal:
    """One terminal emulator, running inside_terminal.py, and what it takes
    to show it, press its keys and read its screen."""

    name = ""
    has_colours = True
    reads_screen_by_key = False  # reading the screen presses a key of the keyboard
    key_releases = False  # it reports key releases: a held key needs no repeats
    repeats_held_keys = False  # held keys are a stream of repeats the harness sends
    end_key = "Return"  # what leaves the end screen

    def __init__(self, work, game, options):
        self.work, self.game, self.options = work, game, options
        self.env = private_environment(work)
        self.processes = []
        self.logs = []
        self.stderr = self.log("terminal.stderr")

    def inside_command(self):
        command = [sys.executable, os.path.join(HERE, "inside_terminal.py"), self.work, self.game]
        return command + (["--job"] if self.options.job else [])

    def spawn(self, what, command, log=None, **options):
        """A process that the test ends when it ends; CannotStart if it cannot run."""
        options.setdefault("env", self.env)
        options.setdefault("preexec_fn", pdeath_kill)
        log = log or self.stderr
        try:
            process = subprocess.Popen(command, stdout=log, stderr=log, **options)  # pylint: disable=consider-using-with
        except OSError as error:
            raise CannotStart(f"{what} did not start: {error}") from error
        self.processes.append(process)
        return process

    def last_logged(self):
        """The last line the terminal wrote to its log, for a one-line reason."""
        self.stderr.flush()
        with open(self.stderr.name, "rb") as logged:
            lines = logged.read().decode(errors="replace").strip().splitlines()
        return f": {lines[-1].strip()}" if lines else " (and wrote nothing)"

    def log(self, name):
        """A log file in the work folder, closed when the test ends."""
        log = open(os.path.join(self.work, name), "wb")  # pylint: disable=consider-using-with
        self.logs.append(log)
        return log

    def start(self):
        raise NotImplementedError

    def key_down(self, key):
        raise NotImplementedError

    def key_up(self, key):
        raise NotImplementedError

    def tap(self, key):
        """Press and let go of a key, given as xdotool names it ("Left", "ctrl+c")."""
        raise NotImplementedError

    def quick_tap(self, key):
        """The same, let go within a millisecond of the press."""
        raise NotImplementedError

    def without_auto_repeat(self):
        """From now on a held key sends no repeats (where the test can say so)."""

    def screen(self):
        """The screen as rows of (character, colour)."""
        raise NotImplementedError

    def picture(self, path):
        """A PNG of the terminal, for a person to look at."""
        raise NotImplementedError

    def bottom_row_brightness(self):
        raise NotImplementedError

    def logged(self):
        """What the terminal has written on its standard error so far."""
        with open(os.path.join(self.work, "terminal.stderr"), "rb") as log:
            return log.read()

    def race_started(self):
        self.logged_at_start = len(self.logged())

    def race_over(self):
        self.logged_at_end = len(self.logged())

    def stop(self):
        """Ends what the test started, the last started first."""
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for log in self.logs:
            log.close()


# ---- terminals on an X display ----


class XTerminal(Terminal):
    """A terminal on a private Xvfb display, keys through XTEST (xdotool)."""

    window_class = ""
    reads_screen_by_key = True
    tools = ("Xvfb", "xdotool", "xwd", "convert")
    programs = ()  # the terminal's own
    window = None

    def command(self):
        raise NotImplementedError

    def start(self):
        self.env["DISPLAY"] = f":{start_xvfb(self)}"
        self.process = self.spawn(self.name, self.command())
        self.window = wait_until(f"{self.name}'s window", 20, self.find_window, 0.1)
        # No window manager: the focus goes where it is set.
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("mousemove", "--window", self.window, "20", "20")

    def find_window(self):
        if self.process.poll() is not None:
            raise CannotStart(f"{self.name} exited with status {self.process.returncode} before showing a window"
                              f"{self.last_logged()}")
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
        # Each key held some 10 ms, as a brisk typist's.
        self.xdotool("key", "--delay", "20", key)

    def quick_tap(self, key):
        self.xdotool("key", "--delay", "0", key)

    def without_auto_repeat(self):
        subprocess.run(["xset", "r", "off"], env=self.env, check=True)

    def window_picture(self, *convert_arguments):
        with subprocess.Popen(  # pylint: disable=consider-using-with
            ["xwd", "-silent", "-id", self.window], env=self.env, stdout=subprocess.PIPE
        ) as xwd:
            return subprocess.run(["convert", "xwd:-", *convert_arguments], stdin=xwd.stdout, env=self.env,
                                  capture_output=True, text=True, check=False)

    def bottom_row_brightness(self):
        """The mean brightness, 0 to 1, of the board's bottom row on the window."""
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", self.window], env=self.env, capture_output=True, text=True,
            check=True).stdout
        size = dict(line.split("=", 1) for line in geometry.split())
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        cell_width, cell_height = width // COLUMNS, height // ROWS
        crop = f"{cell_width * 20 - 8}x{cell_height - 4}+4+{cell_height * 19 + 2}"
        measured = self.window_picture("-crop", crop, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:")
        return float(measured.stdout)

    def picture(self, path):
        if self.window is not None:
            self.window_picture(path)


def start_xvfb(terminal):
    """A private X server for `terminal`; the number of its display, which it
    picks itself. It listens on Linux's abstract socket alone and keeps no
    lock file, so that it leaves nothing in /tmp (as root: -nolock is root's).
    It never resets: an X server resets when its last client leaves, and
    the terminal, connecting while the readiness ping's connection closes,
    would find no server (seen on a busy 2-core machine)."""
    read_end, write_end = os.pipe()
    command = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               "-nolisten", "unix", "-noreset"]
    if os.getuid() == 0:
        command.append("-nolock")
    # SIGTERM: the X server removes what it made.
    terminal.spawn("Xvfb", command, log=terminal.log("xvfb.stderr"), pass_fds=[write_end],
                   preexec_fn=die_with_harness(signal.SIGTERM))
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            raise CannotStart("Xvfb did not report a display within 20 s")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise CannotStart(f"Xvfb exited with status {terminal.processes[-1].wait()} before reporting a display")
        number += chunk
    os.close(read_end)
    # Ready when a client gets in.
    env = dict(terminal.env, DISPLAY=f":{int(number)}")

    def answers():
        ping = ["xdotool", "getdisplaygeometry"]
        return subprocess.run(ping, env=env, capture_output=True, check=False).returncode == 0

    if not wait_until(None, 20, answers):
        raise CannotStart(f"Xvfb reported display :{int(number)} but no client could open it within 20 s")
    return int(number)


def printer_command(work):
    """A folder for printed screens and the command that prints one there:
    xterm's printer, foot's pipe. (folder, command)"""
    prints = os.path.join(work, "prints")
    os.mkdir(prints)
    printer = os.path.join(work, "printer.sh")
    with open(printer, "w", encoding="utf-8") as out:
        out.write(
            "#!/bin/sh\n"
            f"file={shlex.quote(prints)}/$(date +%s%N)\n"
            'cat > "$file.part" && mv "$file.part" "$file.screen"\n'
        )
    os.chmod(printer, 0o755)
    return prints, printer


def printed_screen(terminal, what):
    """The screen that the terminal's print key sends to printer_command's
    folder."""
    before = set(os.listdir(terminal.prints))
    terminal.tap(terminal.print_key)

    def printed():
        new = [f for f in set(os.listdir(terminal.prints)) - before if f.endswith(".screen")]
        return new[0] if new else None

    name = wait_until(what, 10, printed, 0.02)
    with open(os.path.join(terminal.prints, name), encoding="utf-8", errors="replace") as screen:
        return parse_screen(screen.read())


class Xterm(XTerminal):
    """Key presses only: held keys come as the X server's auto-repeat. Its
    screen, with colours, comes from its printer on a key of our own."""

    name = "xterm"
    window_class = "XTerm"
    programs = ("xterm",)
    print_key = "F12"
    arguments = []

    def command(self):
        self.prints, printer = printer_command(self.work)
        resources = {
            "printerCommand": printer,
            "printAttributes": "2",
            "printerAutoClose": "true",
            "VT100.translations": f"#override <Key>{self.print_key}: print()",
        }
        command = ["xterm", *self.arguments, "-fa", "DejaVu Sans Mono", "-fs", "10", "-geometry", f"{COLUMNS}x{ROWS}"]
        for resource, value in resources.items():
            command += ["-xrm", f"XTerm*{resource}: {value}"]
        return command + ["-e", *self.inside_command()]

    def screen(self):
        return printed_screen(self, "xterm's printed screen")


class XtermSixel(Xterm):
    """xterm as a VT420 with a VT340's sixel graphics: its device attributes
    are a long answer (64;1;2;4;6;9;15;16;17;18;21;22;28)."""

    name = "xterm-sixel"
    arguments = ["-ti", "vt420", "-xrm", "XTerm*decGraphicsID: vt340"]


class Kitty(XTerminal):
    """Key releases with its keyboard protocol. Its screen, with colours,
    comes from its remote control."""

    name = "kitty"
    window_class = "kitty"
    programs = ("kitty", "xset")
    reads_screen_by_key = False
    key_releases = True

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
            "update_check_interval": "0",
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


class St(XTerminal):
    """Key presses only. Its screen (text only) comes from its print-screen
    key, Shift+Print, into the file of `-o`."""

    name = "st"
    window_class = "st-256color"
    programs = ("st",)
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


# The 16 colours xfce4-terminal is given, so that a colour read back names
# its index.
VTE_PALETTE = ["#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
               "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff"]


class Vte(XTerminal):
    """xfce4-terminal, on VTE (GNOME Terminal's engine). Key presses only.
    Its screen, with colours, is its own "select all" then "copy as HTML",
    on keys of our own, read from the clipboard; without scrollback, all is
    the screen."""

    name = "vte"
    window_class = "xfce4-terminal"
    select_all_key = "ctrl+shift+F9"
    copy_html_key = "ctrl+shift+F10"
    programs = ("xfce4-terminal", "xclip", "dbus-daemon")

    def start(self):
        # A session bus of its own: xfce4-terminal keeps its settings in
        # xfconf (from 1.1 on; 1.0 reads terminalrc itself), whose daemon the
        # bus starts when asked.
        read_end, write_end = os.pipe()
        address = f"unix:path={os.path.join(self.work, 'session-bus')}"
        self.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={address}",
                                   f"--print-address={write_end}"], log=self.log("dbus.stderr"), pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end, "rb") as printed:
            if not select.select([printed], [], [], 20)[0] or not printed.readline():
                raise CannotStart("dbus-daemon did not start a session bus: see dbus.stderr")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        super().start()

    def command(self):
        config = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "terminal")
        os.makedirs(config)
        settings = {
            "FontName": "DejaVu Sans Mono 10",
            "ScrollingLines": "0",
            "ScrollingBar": "TERMINAL_SCROLLBAR_NONE",
            "MiscMenubarDefault": "FALSE",
            "MiscToolbarDefault": "FALSE",
            "MiscConfirmClose": "FALSE",
            "MiscCursorBlinks": "FALSE",
            "MiscDefaultGeometry": f"{COLUMNS}x{ROWS}",
            "ColorForeground": "#ffffff",
            "ColorBackground": "#000000",
            "ColorPalette": ";".join(VTE_PALETTE),
            "ColorBoldIsBright": "FALSE",
        }
        with open(os.path.join(config, "terminalrc"), "w", encoding="utf-8") as out:
            out.write("[Configuration]\n" + "".join(f"{name}={value}\n" for name, value in settings.items()))

        def accelerator(key):
            *modifiers, name = key.split("+")
            names = {"ctrl": "<Primary>", "shift": "<Shift>"}
            return "".join(names[m] for m in modifiers) + name

        with open(os.path.join(config, "accels.scm"), "w", encoding="utf-8") as out:
            out.write(f'(gtk_accel_path "<Actions>/terminal-window/select-all" "{accelerator(self.select_all_key)}")\n'
                      f'(gtk_accel_path "<Actions>/terminal-window/copy-html" "{accelerator(self.copy_html_key)}")\n')
        return ["xfce4-terminal", "--disable-server", "--geometry", f"{COLUMNS}x{ROWS}", "--hide-menubar",
                "--hide-toolbar", "--hide-scrollbar", "-x", *self.inside_command()]

    def screen(self):
        # Both in one go: a frame drawn between them would end the selection.
        self.xdotool("key", "--delay", "0", self.select_all_key, self.copy_html_key)
        copied = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "text/html"], env=self.env,
                                capture_output=True, check=False)
        # A click lets go of the selection, so that the window shows the game alone.
        self.xdotool("click", "1")
        if copied.returncode != 0:
            # Nothing copied yet (the keys came before the window took them):
            # a blank screen, and the caller's wait reads again.
            with open(os.path.join(self.work, "xclip.stderr"), "ab") as log:
                log.write(copied.stderr)
            return [[] for _ in range(ROWS)]
        with open(os.path.join(self.work, "last-screen.html"), "wb") as out:
            out.write(copied.stdout)
        return parse_html_screen(copied.stdout.decode("utf-8", "replace"))


def parse_html_screen(text):
    """Rows of (character, colour index or None, or the colour's #rrggbb
    when it is not one of VTE_PALETTE) from VTE's "copy as HTML"."""

    class Screen(html.parser.HTMLParser):  # pylint: disable=abstract-method
        def __init__(self):
            super().__init__(convert_charrefs=True)
            self.rows, self.colours = [[]], [None]

        def handle_starttag(self, tag, attrs):
            # VTE 0.70 gives <span style="color:#RRGGBB">, 0.80 <font color="#RRGGBB">.
            colour = self.colours[-1]
            attributes = dict(attrs)
            match = re.search(r"(?:^|;)\s*color:\s*(#[0-9a-fA-F]{6})", attributes.get("style") or "")
            found = (match.group(1) if match else attributes.get("color") or "").lower()
            if found:
                colour = VTE_PALETTE.index(found) if found in VTE_PALETTE else found
            self.colours.append(colour)

        def handle_endtag(self, tag):
            if len(self.colours) > 1:
                self.colours.pop()

        def handle_data(self, data):
            for c in data:
                if c == "\n":
                    self.rows.append([])
                else:
                    self.rows[-1].append((c, self.colours[-1]))

    parser = Screen()
    parser.feed(text)
    rows = parser.rows
    if rows and not rows[-1]:
        rows.pop()
    return rows + [[] for _ in range(ROWS - len(rows))]


# ---- xterm.js, in Chromium ----


class XtermJs(Terminal):
    """xterm.js (the terminal of VS Code and of web terminals) in headless
    Chromium, driven by puppeteer-core; the game in a pseudo-terminal behind
    a websocket of a small server on 127.0.0.1. Keys are the browser's own
    key events, which xterm.js encodes; a held key is what a browser sends
    for one, keydown events marked `repeat`. The screen, with colours, is
    read from xterm.js's buffer."""

    name = "xterm.js"
    repeats_held_keys = True
    tools = ("node",)
    programs = ()
    KEYS = {"Right": "ArrowRight", "Left": "ArrowLeft", "Up": "ArrowUp", "Down": "ArrowDown", "Return": "Enter",
            "space": "Space"}
    MODIFIERS = {"ctrl": "Control", "shift": "Shift", "alt": "Alt"}

    def start(self):
        modules = os.path.abspath(self.options.node_modules)
        for package in ("@xterm/xterm", "puppeteer-core"):
            if not os.path.isfile(os.path.join(modules, package, "package.json")):
                raise CannotStart(f"{package} is not installed in {modules} (tools/install-deps --tests)")
        chromium = self.options.chromium or shutil.which("chromium") or shutil.which("chromium-browser")
        if not chromium:
            raise CannotStart("chromium is not installed (tools/install-deps --tests)")
        xterm = os.path.join(modules, "@xterm", "xterm")
        files = {
            "/": os.path.join(HERE, "xterm_js", "page.html"),
            "/xterm.js": os.path.join(xterm, "lib", "xterm.js"),
            "/xterm.css": os.path.join(xterm, "css", "xterm.css"),
        }
        # What VS Code's terminal sets.
        env = dict(self.env, TERM="xterm-256color", COLORTERM="truecolor")
        self.server = WebTerminalServer(files, self.inside_command(), env, COLUMNS, ROWS,
                                        os.path.join(self.work, "websocket.log"), preexec_fn=pdeath_kill)
        profile = os.path.join(self.work, "chromium-profile")
        os.mkdir(profile)
        self.driver = self.spawn_driver(modules, chromium, profile)
        self.answer(30)

    def spawn_driver(self, modules, chromium, profile):
        """node with puppeteer: its answers come on a pipe of their own, its
        log and Chromium's go to the terminal's log."""
        read_end, write_end = os.pipe()
        try:
            process = subprocess.Popen(  # pylint: disable=consider-using-with
                ["node", os.path.join(HERE, "xterm_js", "driver.js"), modules, chromium, self.server.url(), profile,
                 str(write_end)],
                stdin=subprocess.PIPE, stdout=self.stderr, stderr=self.stderr, env=self.env, pass_fds=[write_end],
                preexec_fn=pdeath_kill)
        except OSError as error:
            raise CannotStart(f"node did not start: {error}") from error
        finally:
            os.close(write_end)
        self.processes.append(process)
        self.answers = os.fdopen(read_end, "rb")
        return process

    def answer(self, seconds=10):
        if not select.select([self.answers], [], [], seconds)[0]:
            raise Failed(f"puppeteer's driver did not answer within {seconds} s")
        line = self.answers.readline()
        if not line:
            raise CannotStart(f"puppeteer's driver exited with status {self.driver.wait()}: see terminal.stderr")
        reply = json.loads(line)
        if not reply.get("ok"):
            if "did not start" in reply.get("error", ""):
                raise CannotStart(reply["error"])
            raise Failed(f"puppeteer: {reply.get('error')}")
        return reply

    def send(self, **command):
        self.driver.stdin.write(json.dumps(command).encode() + b"\n")
        self.driver.stdin.flush()
        return self.answer()

    def key(self, key):
        *modifiers, name = key.split("+")
        return [self.MODIFIERS[m] for m in modifiers], self.KEYS.get(name, name)

    def key_down(self, key):
        self.send(**{"do": "down", "key": self.key(key)[1]})

    def key_up(self, key):
        self.send(**{"do": "up", "key": self.key(key)[1]})

    def tap(self, key):
        modifiers, name = self.key(key)
        self.send(**{"do": "press", "key": name, "modifiers": modifiers})

    quick_tap = tap

    def screen(self):
        return [[tuple(cell) for cell in row] for row in self.send(**{"do": "screen"})["screen"]]

    def picture(self, path):
        self.send(**{"do": "picture", "path": path})

    def stop(self):
        try:
            if getattr(self, "driver", None) and self.driver.poll() is None:
                self.send(**{"do": "close"})
        except (Failed, OSError, ValueError):
            pass
        super().stop()
        if getattr(self, "server", None):
            self.server.stop()


# ---- foot, on Wayland ----


class Foot(Terminal):
    """foot on sway's headless Wayland output. Key presses and releases with
    its keyboard protocol, from wtype's virtual keyboards; its screen (text
    only) is piped by its pipe-visible binding on a key of our own; pictures
    come from grim."""

    name = "foot"
    has_colours = False
    key_releases = True
    reads_screen_by_key = True
    tools = ("sway", "swaymsg", "setpriv", "wtype", "grim", "convert")
    programs = ("foot",)
    print_key = "ctrl+shift+F12"

    def start(self):
        self.start_sway()
        self.prints, printer = printer_command(self.work)
        *modifiers, key = self.print_key.split("+")
        names = {"ctrl": "Control", "shift": "Shift"}
        config = os.path.join(self.work, "foot.ini")
        with open(config, "w", encoding="utf-8") as out:
            out.write("[main]\nfont=DejaVu Sans Mono:size=10\npad=0x0\n[bell]\nurgent=no\n"
                      f"[key-bindings]\npipe-visible=[{printer}] {'+'.join(names[m] for m in modifiers)}+{key}\n")
        self.process = self.spawn("foot", ["foot", "--config", config, "--window-size-chars", f"{COLUMNS}x{ROWS}",
                                           "--app-id", "car_update-foot", *self.inside_command()])
        wait_until("foot's window to have the keyboard focus", 20, self.focused_window, 0.1)

    def start_sway(self):
        """sway on a headless output, as an unprivileged user: it will not
        run as root. Its home and runtime folders are inside the work folder."""
        home = os.path.join(self.work, "sway-home")
        runtime = os.path.join(self.work, "sway-runtime")
        os.mkdir(home)
        os.mkdir(runtime, 0o700)
        config = os.path.join(home, "config")
        with open(config, "w", encoding="utf-8") as out:
            out.write("output HEADLESS-1 resolution 1024x768\n"
                      "xwayland disable\n"
                      "default_border none\n"
                      'for_window [app_id="car_update-foot"] floating enable, move position 0 0\n')
        env = dict(self.env, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home,
                   XDG_DATA_HOME=home, XDG_STATE_HOME=home, WLR_BACKENDS="headless", WLR_RENDERER="pixman",
                   WLR_LIBINPUT_NO_DEVICES="1", SWAYSOCK=os.path.join(runtime, "ipc.socket"))
        command = ["sway", "--config", config]
        if os.getuid() == 0:
            try:
                pwd.getpwnam("nobody")
            except KeyError as error:
                raise CannotStart("sway will not run as root, and there is no user nobody to run it as") from error
            # The work folder is root's: nobody may pass through it to its own.
            os.chmod(self.work, 0o711)
            for path in (home, runtime, config):
                os.chown(path, pwd.getpwnam("nobody").pw_uid, pwd.getpwnam("nobody").pw_gid)
            command = ["setpriv", "--reuid=nobody", "--regid=" + str(pwd.getpwnam("nobody").pw_gid),
                       "--clear-groups", *command]
        self.sway = self.spawn("sway", command, log=self.log("sway.stderr"), env=env)
        socket_path = os.path.join(runtime, "wayland-1")

        def ready():
            if self.sway.poll() is not None:
                raise CannotStart(f"sway exited with status {self.sway.returncode}: see sway.stderr")
            return os.path.exists(socket_path) and os.path.exists(env["SWAYSOCK"])

        wait_until("sway's Wayland socket", 20, ready, 0.05)
        self.env["WAYLAND_DISPLAY"] = socket_path
        self.env["SWAYSOCK"] = env["SWAYSOCK"]

    def tree(self):
        found = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=self.env, capture_output=True, text=True,
                               check=False)
        return json.loads(found.stdout) if found.returncode == 0 else {}

    def foot_window(self):
        stack = [self.tree()]
        while stack:
            node = stack.pop()
            if node.get("app_id") == "car_update-foot":
                return node
            stack += node.get("nodes", []) + node.get("floating_nodes", [])
        return None

    def focused_window(self):
        if self.process.poll() is not None:
            raise CannotStart(f"foot exited with status {self.process.returncode} before showing a window")
        window = self.foot_window()
        return window if window and window.get("focused") else None

    def wtype(self, *arguments, **options):
        """wtype with a new virtual keyboard, whose first press a client can
        miss while the keyboard's keymap is new to it: a Shift tap and 30 ms
        go first, harmless to the game and to foot.
        (Each new keyboard also takes the keyboard focus from the window and
        gives it back, which foot reports as focus out and in, and the game
        lets go of every key on a focus out: while a key is held, no other
        key is pressed, and the screen is watched on pictures instead.)"""
        command = ["wtype", "-P", "Shift_L", "-p", "Shift_L", "-s", "30", *arguments]
        if options:
            return self.spawn("wtype", command, **options)
        return subprocess.run(command, env=self.env, check=True, capture_output=True)

    @staticmethod
    def wtype_key(key, held_ms):
        """wtype's arguments for a key as xdotool names it, pressed for
        `held_ms` (0: let go at once)."""
        *modifiers, name = key.split("+")
        arguments = []
        for modifier in modifiers:
            arguments += ["-M", modifier]
        arguments += ["-P", name, "-s", str(held_ms), "-p", name] if held_ms else ["-k", name]
        for modifier in reversed(modifiers):
            arguments += ["-m", modifier]
        return arguments

    def key_down(self, key):
        # Pressed until its standard input ends: the same virtual keyboard
        # presses and lets go, as a real one would.
        self.held = getattr(self, "held", {})
        self.held[key] = self.wtype("-P", key, "-", "-p", key, stdin=subprocess.PIPE)

    def key_up(self, key):
        holding = self.held.pop(key)
        holding.stdin.close()
        holding.wait(10)

    def tap(self, key):
        # Held some 10 ms, as with xdotool: longer, a press can span two
        # frames, and the game with key releases moves the car in both.
        self.wtype(*self.wtype_key(key, 12))

    def quick_tap(self, key):
        self.wtype(*self.wtype_key(key, 0))

    def screen(self):
        rows = printed_screen(self, "foot's piped screen")
        return rows + [[] for _ in range(ROWS - len(rows))]

    def grim(self, *arguments, crop=None):
        """grim's picture of the window, or of `crop` (x, y, width, height)
        inside it."""
        rect = (self.foot_window() or {}).get("rect")
        if not rect:
            raise Failed("foot's window is not in sway's tree")
        x, y, width, height = crop or (0, 0, rect["width"], rect["height"])
        return subprocess.run(["grim", "-g", f"{rect['x'] + x},{rect['y'] + y} {width}x{height}", *arguments],
                              env=self.env, capture_output=True, check=False)

    def bottom_row_brightness(self):
        """The mean brightness, 0 to 1, of the board's bottom row on the window."""
        rect = self.foot_window()["rect"]
        cell_width, cell_height = rect["width"] // COLUMNS, rect["height"] // ROWS
        picture = self.grim("-t", "ppm", "-", crop=(4, cell_height * 19 + 2, cell_width * 20 - 8, cell_height - 4))
        measured = subprocess.run(["convert", "ppm:-", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"],
                                  input=picture.stdout, capture_output=True, check=True)
        return float(measured.stdout)

    def picture(self, path):
        self.grim(path)


TERMINALS = {t.name: t for t in (Xterm, XtermSixel, Kitty, St, Vte, XtermJs, Foot)}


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


def check_scrolling(checks, screen, wrap):
    """The lines printed after the game scrolled the whole screen: the last
    of them fill it from its top row to its bottom one."""
    last = wrap["scroll_lines"]
    expected = [f"line {n}" for n in range(last - wrap["rows"] + 1, last + 1)]
    texts = [text_of(row) for row in screen][: wrap["rows"]]
    wrong = [(y, text) for y, (text, wanted) in enumerate(zip(texts, expected)) if text != wanted]
    checks.expect(not wrong, f"{last} lines printed after the game do not scroll the whole screen (a scrolling "
                  f"region left set?): rows (0-based) {wrong[:3]}, expected {expected[0]!r} to {expected[-1]!r}")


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
    """The prompt waits for a key; steering as the terminal's key path allows,
    then Ctrl-C mid-race."""
    coloured = terminal.has_colours

    def column():
        return wait_until("the player's car on the screen", 5,
                          lambda: car_column(terminal.screen(), coloured=coloured), 0.05)

    # Whatever the terminal answered at the start, the race waits for a key.
    time.sleep(0.8)
    waiting = terminal.screen()
    checks.require(any(PROMPT in text_of(row) for row in waiting),
                   f"the race started by itself: the prompt is gone before any key; row 0: {text_of(waiting[0])!r}")
    terminal.tap("s")
    start = column()
    checks.require(start == CAR_START_COLUMN, f"the car starts in column {start}, not {CAR_START_COLUMN}")
    terminal.tap("Right")
    time.sleep(0.4)
    checks.expect(column() == start + 1, "a tap on Right did not move the car exactly one column")
    terminal.tap("Left")
    time.sleep(0.4)
    checks.expect(column() == start, "a tap on Left did not move the car back exactly one column")
    if terminal.key_releases or terminal.repeats_held_keys:
        if terminal.key_releases:
            # No auto-repeat at all: only key releases can keep the car
            # moving.
            terminal.without_auto_repeat()
            hold, how = 0.2, "no auto-repeat"
        else:
            # A held key as a browser sends it: keydown, then after the
            # repeat delay keydowns marked `repeat`, then keyup.
            hold, how = 0.65, "repeated keydowns"
        terminal.key_down("Left")
        time.sleep(hold)
        terminal.key_up("Left")
        time.sleep(0.3)
        moved = column()
        checks.expect(moved <= start - 4, f"Left held {hold} s ({how}) moved the car from column {start} to {moved}, "
                      "not 4 columns or more")
        time.sleep(0.3)
        checks.expect(column() == moved, "the car kept moving after Left was let go")
    terminal.picture(os.path.join(work, f"{terminal.name}-race.png"))
    terminal.race_over()
    terminal.tap("ctrl+c")
    after = read_json(work, "after.json", 10, "the game to end on Ctrl-C")
    checks.expect(after["status"] == -signal.SIGINT, f"the game's status after Ctrl-C is {after['status']}")
    if after["cursor"]:
        checks.expect(after["cursor"][1] == "1", f"after Ctrl-C the cursor is in column {after['cursor'][1]}")
    return after


def quick_keys_case(terminal, checks, work):
    """Run by a job-control shell: Ctrl-Z, then after `fg` Ctrl-C, each let
    go within a millisecond of its press. What the shell reads when the game
    stops, and when it ends, holds nothing the terminal sent for the game's
    keys (a key release report, say)."""
    coloured = terminal.has_colours
    terminal.tap("s")
    screen_where(terminal, "the race to start", 10, lambda screen: car_column(screen, coloured=coloured) is not None)
    before = read_json(work, "before.json", 1, "the terminal's answers before the game")
    terminal.quick_tap("ctrl+z")
    stopped = read_json(work, "stopped-1.json", 10, "the game to stop on Ctrl-Z")
    checks.expect(stopped["leftover"] == "", f"when the game stopped on Ctrl-Z the shell read {stopped['leftover']!r}")
    checks.expect(stopped["keyboard_flags"] == before["keyboard_flags"],
                  f"keyboard flags {stopped['keyboard_flags']} while the game is stopped, {before['keyboard_flags']} "
                  "before it")
    # Resumed at once, as `fg`: the race is back.
    screen_where(terminal, "the race to come back after fg", 10,
                 lambda screen: car_column(screen, coloured=coloured) is not None)
    terminal.picture(os.path.join(work, f"{terminal.name}-race.png"))
    terminal.race_over()
    terminal.quick_tap("ctrl+c")
    after = read_json(work, "after.json", 10, "the game to end on Ctrl-C")
    checks.expect(after["status"] == -signal.SIGINT, f"the game's status after Ctrl-C is {after['status']}")
    return after


CASES = {"race": race_case, "steer": steer_case, "quick-keys": quick_keys_case}


def run(arguments, work):
    terminal = TERMINALS[arguments.terminal](work, arguments.game, arguments)
    checks = Checks(terminal)
    try:
        terminal.start()
        before = read_json(work, "before.json", 20, "the terminal's answers before the game")
        prompt = screen_where(terminal, None, 10, lambda screen: any(PROMPT in text_of(r) for r in screen), 0.1)
        if prompt is None:
            shown = terminal.screen()
            save_screen(work, "instead-of-the-prompt.txt", shown)
            texts = [text_of(row) for row in shown]
            board = texts and (texts[0].startswith("#" * 20) or texts[0].startswith("█" * 20))
            if board or "GAME OVER !" in texts:
                raise Failed("the race started by itself: no prompt within 10 s, the board or the end screen instead")
            raise Failed(f"no prompt within 10 s; rows 0-7: {texts[:8]}")
        save_screen(work, "prompt.txt", prompt)
        check_prompt(checks, prompt)
        terminal.race_started()
        after = CASES[arguments.case](terminal, checks, work)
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
        last_line = f"line {wrap['scroll_lines']}"
        scrolled = screen_where(terminal, None, 5, lambda screen: any(text_of(row) == last_line for row in screen))
        scrolled = scrolled or terminal.screen()
        save_screen(work, "scrolled.txt", scrolled)
        check_scrolling(checks, scrolled, wrap)
    except Failed as failure:
        if str(failure) not in checks.failures:
            checks.failures.append(str(failure))
    finally:
        try:
            terminal.picture(os.path.join(work, f"{terminal.name}-last.png"))
        except (OSError, subprocess.SubprocessError, Failed, CannotStart, AttributeError):
            pass
        terminal.stop()
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--game", required=True)
    parser.add_argument("--terminal", required=True, choices=TERMINALS)
    parser.add_argument("--case", required=True, choices=CASES)
    parser.add_argument("--keep", required=True, help="where a failed run leaves its screens and pictures")
    parser.add_argument("--always-keep", action="store_true", help="keep them after a run that passed too")
    parser.add_argument("--node-modules", default="", help="where @xterm/xterm and puppeteer-core are installed")
    parser.add_argument("--chromium", default="", help="the Chromium to run (default: chromium on PATH)")
    arguments = parser.parse_args()
    arguments.job = arguments.case == "quick-keys"
    terminal = TERMINALS[arguments.terminal]
    for tool in (*terminal.tools, *terminal.programs):
        if shutil.which(tool) is None:
            print(f"FAIL ({arguments.terminal} {arguments.case}): {tool} is not installed (tools/install-deps --tests)")
            return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # A short path: Chromium, sway and kitty make sockets inside it, whose
    # paths may not be longer than 107 bytes. Removed when the test ends.
    work = tempfile.mkdtemp(prefix=f"car_update-{arguments.terminal}-")
    failures = ["the harness ended without a verdict"]  # kept so, should it fail itself
    try:
        failures = run(arguments, work)
    except CannotStart as reason:
        failures = [f"cannot start: {reason}"]
    finally:
        try:
            if failures or arguments.always_keep:
                shutil.rmtree(arguments.keep, ignore_errors=True)
                shutil.copytree(work, arguments.keep, symlinks=True,
                                ignore=shutil.ignore_patterns("*.socket", "wayland-*", "chromium-profile", "home",
                                                              "sway-home", "runtime", "sway-runtime", "tmp"))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(f"FAIL ({arguments.terminal} {arguments.case}): {failure}")
    if failures:
        print(f"screens, pictures and logs kept in {arguments.keep}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
