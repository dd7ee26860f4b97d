"""The game on the Linux console: Debian's kernel booted in QEMU with a small
initramfs (busybox, bash and its libraries, the statically linked game and a
probe), the game on tty1 under a login shell with job control, keys through
QEMU's monitor (`sendkey`, so that they pass the kernel's keyboard driver and
its auto-repeat), the screen read inside the machine from /dev/vcsa1 and sent
out on a serial port.

    python3 linux_console.py --mode vga-text|framebuffer --game GAME \
        --probe PROBE --screens CONSOLE_SCREENS --packages DIR --work DIR

vga-text:    the VGA text console, with the VGA card's own font
framebuffer: the framebuffer console (vesafb, 640 x 480) with Debian's
             default console font, Lat15-Fixed16 from console-setup-linux

In each, four games, one after the other: a whole race (a tap each way, an
arrow held to the edge, then on to the end screen) left with Enter; Ctrl-C
mid-race; Ctrl-Z, fg, then Ctrl-C; SIGTERM. Every screen read during a race
must be one whole frame the game's drawing gives, in its colours, with the
cursor beside the car; after each game the console must have its modes, its
keyboard mode, its colours and its whole screen for scrolling back.

The kernel, busybox and the font come from Debian packages that
tools/install-deps --tests downloads into DIR; nothing is installed. Exits 0
when every check holds; otherwise prints one line per failed check (or one
line saying what could not start) and keeps the screens and logs in the work
folder.
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading
import time

CAR_ROW = 15  # the upper body cell of the player's car
CAR_START_COLUMN = 10
PARKED_COLUMN = 17  # no obstacle car nor fuel can ever comes this far right
EDGE_COLUMN = 18  # where a car held against the right edge is drawn
PROMPT = "Press any key to start the race"
FRAME_COLUMNS, FRAME_ROWS = 20, 23
NORMAL = 0x07  # the console's own colours: light grey on black
DARK_GREEN = 0x02
SCROLL_LINES = 40
FONT = "Lat15-Fixed16"


class CannotStart(Exception):
    """A real part of the test did not start: the test fails with this reason."""


class Failed(Exception):
    """A check failed on the way: the later ones cannot run."""


def pdeath_kill():
    import ctypes  # pylint: disable=import-outside-toplevel

    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


# ---- the machine's parts ----


def package(packages, name):
    """The newest downloaded package NAME_*.deb (NAME may be a pattern)."""
    found = sorted(glob.glob(os.path.join(packages, f"{name}_*.deb")))
    if not found:
        raise CannotStart(f"no {name} package in {packages} (tools/install-deps --tests downloads it)")
    return found[-1]


def unpack(deb, into, *members):
    """Unpacks the members (tar patterns) of a Debian package into `into`."""
    os.makedirs(into, exist_ok=True)
    archive = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    unpacked = subprocess.run(["tar", "-x", "-C", into, "--wildcards", *members], stdin=archive.stdout,
                              capture_output=True, check=False)
    archive.stdout.close()
    if archive.wait() != 0 or unpacked.returncode != 0:
        raise CannotStart(f"cannot unpack {members} from {deb}: {unpacked.stderr.decode().strip()}")


def kernel(packages, work):
    """Debian's kernel, unpacked once from its package into the work folder."""
    deb = package(packages, "linux-image-[0-9]*")
    into = os.path.join(work, "kernel")
    stamp = os.path.join(into, "from")
    if not os.path.exists(stamp) or open(stamp, encoding="utf-8").read() != os.path.basename(deb):
        shutil.rmtree(into, ignore_errors=True)
        unpack(deb, into, "./boot/vmlinuz-*")
        with open(stamp, "w", encoding="utf-8") as out:
            out.write(os.path.basename(deb))
    found = glob.glob(os.path.join(into, "boot", "vmlinuz-*"))
    if len(found) != 1:
        raise CannotStart(f"no kernel in {deb}")
    return found[0]


def libraries(program):
    """The shared libraries `program` loads, its dynamic loader among them."""
    listed = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    found = []
    for line in listed.splitlines():
        match = re.search(r"(/\S+) \(0x", line)
        if match:
            found.append(match.group(1))
    return found


class Initramfs:
    """A cpio archive in the newc format, as the kernel unpacks it."""

    def __init__(self):
        self.entries = {}

    def directory(self, path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self.entries.setdefault("/".join(parts[:i]), (stat.S_IFDIR | 0o755, b""))

    def file(self, path, data, mode=0o755):
        self.directory(os.path.dirname(path.strip("/")))
        self.entries[path.strip("/")] = (stat.S_IFREG | mode, data)

    def copy(self, path, source=None, mode=0o755):
        with open(source or path, "rb") as data:
            self.file(path, data.read(), mode)

    def link(self, path, target):
        self.directory(os.path.dirname(path.strip("/")))
        self.entries[path.strip("/")] = (stat.S_IFLNK | 0o777, target.encode())

    def write(self, path):
        with open(path, "wb") as out:
            for number, name in enumerate(sorted(self.entries) + ["TRAILER!!!"], start=1):
                mode, data = self.entries.get(name, (0, b""))
                encoded = name.encode() + b"\0"
                fields = (number, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(encoded), 0)
                header = b"070701" + b"".join(b"%08X" % field for field in fields)
                out.write(header + encoded + b"\0" * (-(len(header) + len(encoded)) % 4))
                out.write(data + b"\0" * (-len(data) % 4))


INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp /root
# Nothing of the kernel's on the console in the middle of a race.
dmesg -n 1
if [ -f /font.psf ]; then
    loadfont < /font.psf || echo "init: loadfont failed"
fi
probe sample &
while [ ! -p /run/probe.fifo ]; do usleep 10000; done
cd /root
HOME=/root TERM=linux LANG=C.UTF-8 probe login bash -l &
while :; do sleep 3600; done
"""

PROFILE = r"""PS1='$ '
# Each prompt says the state of the console and the status of the command.
PROMPT_COMMAND='probe state $?'
# After a game: more lines than the screen has rows, then one longer than a
# row, which must wrap.
w() {
    local n
    for n in {1..%(lines)d}; do echo "line $n"; done
    printf 'w%%.0s' {1..90}
    echo
}
""" % {"lines": SCROLL_LINES}


def make_initramfs(arguments, work):
    image = Initramfs()
    for folder in ("bin", "dev", "proc", "sys", "run", "tmp", "root", "etc"):
        image.directory(folder)
    # In /bin on Debian 12, in /usr/bin on Debian 13.
    deb = package(arguments.packages, "busybox-static")
    into = os.path.join(work, "busybox")
    shutil.rmtree(into, ignore_errors=True)
    unpack(deb, into, "*bin/busybox")
    found = glob.glob(os.path.join(into, "bin", "busybox")) + glob.glob(os.path.join(into, "usr", "bin", "busybox"))
    if not found:
        raise CannotStart(f"no busybox in {deb}")
    image.copy("/bin/busybox", found[0])
    image.file("/init", INIT.encode())
    image.file("/etc/profile", PROFILE.encode(), 0o644)
    image.file("/etc/passwd", b"root:x:0:0:root:/root:/bin/bash\n", 0o644)
    image.copy("/bin/car_update", arguments.game)
    image.copy("/bin/probe", arguments.probe)
    bash = os.path.realpath(shutil.which("bash") or "/bin/bash")
    image.copy("/bin/bash", bash)
    for library in libraries(bash):
        image.copy(library, os.path.realpath(library))
    # The game's locale, C.UTF-8, as the C library of its build reads it.
    locale = "/usr/lib/locale/C.utf8"
    if not os.path.isdir(locale):
        raise CannotStart(f"{locale} is not there (the C library's own C.UTF-8 locale)")
    for root, _, files in os.walk(locale):
        for name in files:
            path = os.path.join(root, name)
            image.copy(path, mode=0o644)
    if arguments.mode == "framebuffer":
        deb = package(arguments.packages, "console-setup-linux")
        unpack(deb, os.path.join(work, "console-setup"), f"./usr/share/consolefonts/{FONT}.psf.gz")
        with gzip.open(os.path.join(work, "console-setup", "usr", "share", "consolefonts", f"{FONT}.psf.gz")) as font:
            image.file("/font.psf", font.read(), 0o644)
    path = os.path.join(work, "initramfs.cpio")
    image.write(path)
    return path


# ---- the machine ----


def packets(stream):
    """The probe's packets: (kind, time in microseconds, payload)."""
    buffer = b""
    while True:
        start = buffer.find(b"CUPK")
        if start < 0 or len(buffer) - start < 17:
            chunk = stream.read1(65536) if hasattr(stream, "read1") else os.read(stream.fileno(), 65536)
            if not chunk:
                return
            buffer += chunk
            continue
        kind = chr(buffer[start + 4])
        length, when = struct.unpack_from("<IQ", buffer, start + 5)
        if len(buffer) - start < 17 + length:
            chunk = stream.read1(65536)
            if not chunk:
                return
            buffer += chunk
            continue
        yield kind, when, buffer[start + 17 : start + 17 + length]
        buffer = buffer[start + 17 + length :]


class Screen:
    """A screen read off /dev/vcsa1: rows of (font position, attribute)."""

    def __init__(self, when, data, decode):
        self.when = when
        self.rows_total, self.columns, self.cursor_x, self.cursor_y = data[0], data[1], data[2], data[3]
        cells = data[4:]
        self.rows = [[(cells[2 * (y * self.columns + x)], cells[2 * (y * self.columns + x) + 1])
                      for x in range(self.columns)] for y in range(len(cells) // (2 * self.columns))]
        self.decode = decode

    def char(self, x, y):
        return self.decode(self.rows[y][x][0])

    def attribute(self, x, y):
        return self.rows[y][x][1]

    def text(self, y):
        return "".join(self.char(x, y) for x in range(self.columns)).rstrip()

    def texts(self):
        return [self.text(y) for y in range(len(self.rows))]

    def frame_line(self):
        """The frame's cells as console_screens reads them."""
        return "".join(f"{self.char(x, y)}{self.attribute(x, y):02x}"
                       for y in range(FRAME_ROWS) for x in range(FRAME_COLUMNS))

    def score(self):
        match = re.fullmatch(r"Score:(\d+)p", self.text(FRAME_ROWS - 1)[:FRAME_COLUMNS].rstrip())
        return int(match.group(1)) if match else None

    def car_column(self):
        """The column of the player's car's upper body cell: light red blocks."""
        found = [x for x in range(1, FRAME_COLUMNS - 1)
                 if self.char(x, CAR_ROW) == "█" and self.attribute(x, CAR_ROW) == 0x0C]
        return found[0] if len(found) == 1 else None


KEYS = {" ": "spc", "\n": "ret", "-": "minus", "_": "shift-minus", "$": "shift-4", "?": "shift-slash",
        ";": "semicolon", "/": "slash", ".": "dot", "&": "shift-7"}


class Machine:
    """QEMU with Debian's kernel and the initramfs, its monitor and its probe."""

    def __init__(self, arguments, work):
        self.arguments, self.work = arguments, work
        self.lock = threading.Condition()
        self.screens = []  # every screen read, in order
        self.messages = []  # (time, line)
        self.font = None
        self.whole = None
        self.process = None
        self.monitor = None

    def start(self, kernel_path, initramfs):
        qemu = shutil.which("qemu-system-x86_64")
        if qemu is None:
            raise CannotStart("qemu-system-x86_64 is not installed (tools/install-deps --tests)")
        options = "console=ttyS1 loglevel=1 atkbd.softrepeat=1 panic=-1"
        if self.arguments.mode == "framebuffer":
            options += " vga=0x311"  # 640 x 480, 16-bit colour: vesafb, 80 x 30 cells
        command = [qemu, "-machine", "pc", "-m", "256M", "-nodefaults", "-vga", "std", "-display", "none",
                   "-no-reboot", "-kernel", kernel_path, "-initrd", initramfs, "-append", options,
                   "-serial", "stdio", "-serial", "file:console.log",
                   "-monitor", "unix:monitor.socket,server=on,wait=off"]
        # QEMU's own emulation, which every machine has and which is fast
        # enough: KVM is not on every machine, and where it is nested in
        # another machine its guest may hang.
        command += ["-accel", "tcg"]
        if os.path.exists("monitor.socket"):
            os.remove("monitor.socket")
        self.process = subprocess.Popen(command, cwd=self.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=open(os.path.join(self.work, "qemu.stderr"), "wb"),
                                        preexec_fn=pdeath_kill)
        threading.Thread(target=self.read_packets, daemon=True).start()
        deadline = time.monotonic() + 30
        while self.monitor is None:
            try:
                self.monitor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.monitor.connect("monitor.socket")  # in the work folder, this program's own
            except OSError:
                self.monitor = None
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise CannotStart(f"QEMU did not start: {self.qemu_said()}") from None
                time.sleep(0.05)
        self.monitor_reply()

    def qemu_said(self):
        with open(os.path.join(self.work, "qemu.stderr"), encoding="utf-8", errors="replace") as said:
            return " ".join(said.read().split())[-300:] or f"exit status {self.process.poll()}"

    def read_packets(self):
        for kind, when, payload in packets(self.process.stdout):
            with self.lock:
                if kind == "S":
                    self.screens.append(Screen(when, payload, self.decode))
                elif kind == "W":
                    self.whole = Screen(when, payload, self.decode)
                elif kind == "M":
                    self.messages.append((when, payload.decode(errors="replace")))
                elif kind == "F":
                    self.font = {}
                    for i in range(0, len(payload) - 3, 4):
                        unicode, position = struct.unpack_from("<HH", payload, i)
                        self.font.setdefault(position, []).append(unicode)
                self.lock.notify_all()
        with self.lock:
            self.lock.notify_all()

    def decode(self, position):
        """The character a font position shows: an ASCII one where it stands
        for one, otherwise the first it stands for."""
        if self.font is None:
            return chr(position) if 0x20 <= position < 0x7F else "?"
        characters = sorted(self.font.get(position, []))
        if not characters:
            return "\ufffd"
        ascii_ = [c for c in characters if 0x20 <= c < 0x7F]
        return chr(ascii_[0] if ascii_ else characters[0])

    def wait(self, what, seconds, probe):
        """probe()'s first true value, called under the lock whenever
        something comes from the machine; Failed naming `what` if none
        comes within `seconds`."""
        deadline = time.monotonic() + seconds
        with self.lock:
            while True:
                value = probe()
                if value:
                    return value
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failed(f"timed out after {seconds} s waiting for {what}")
                if self.process.poll() is not None:
                    raise Failed(f"the machine stopped while waiting for {what}: {self.qemu_said()}")
                self.lock.wait(min(left, 0.5))

    def message(self, pattern, after, seconds, what):
        """The first message matching `pattern` among those from index `after` on."""
        def found():
            for i in range(after, len(self.messages)):
                if re.match(pattern, self.messages[i][1]):
                    return i + 1, self.messages[i]
            return None

        return self.wait(what, seconds, found)

    def screen_where(self, what, seconds, holds, after=0):
        """The first screen read from index `after` on for which holds(screen) is true."""
        def found():
            for screen in self.screens[after:]:
                if holds(screen):
                    return screen
            return None

        return self.wait(what, seconds, found)

    def monitor_reply(self):
        got = b""
        self.monitor.settimeout(30)
        while not got.rstrip().endswith(b"(qemu)"):
            chunk = self.monitor.recv(4096)
            if not chunk:
                raise Failed("QEMU's monitor closed")
            got += chunk
        return got

    def monitor_command(self, command):
        self.monitor.sendall(command.encode() + b"\n")
        return self.monitor_reply()

    def key(self, key, hold_ms=None):
        """Presses `key` (a QEMU key name: ret, ctrl-c, right) and lets it go
        after hold_ms (QEMU's default: 100 ms)."""
        self.monitor_command(f"sendkey {key}" + (f" {hold_ms}" if hold_ms else ""))

    def type(self, text):
        for c in text:
            self.key(KEYS.get(c, c.lower() if not c.isupper() else f"shift-{c.lower()}"), 15)

    def to_probe(self, command):
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()

    def stop(self):
        if self.process is None:
            return
        try:
            if self.monitor is not None:
                self.monitor.sendall(b"quit\n")
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


# ---- the checks ----


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, holds, what):
        if not holds:
            self.failures.append(what)
        return holds


def state_of(message):
    return dict(re.findall(r"(\w+)=(\S+)", message))


def classify(machine, screens, glyphs):
    """What console_screens says each screen shows."""
    lines = "".join(screen.frame_line() + "\n" for screen in screens)
    result = subprocess.run([machine.arguments.screens, glyphs], input=lines.encode(), capture_output=True,
                            check=False)
    verdicts = result.stdout.decode().split()
    if result.returncode != 0 or len(verdicts) != len(screens):
        raise Failed(f"console_screens failed: {result.stderr.decode().strip()}")
    return verdicts


def check_race_screens(checks, machine, first, last, what, pause=None):
    """Every screen read between the indexes first and last is one whole
    frame, in its colours, or no race at all (the prompt, the end screen);
    while the race goes on (from its first frame to its last, but for the
    pause, a range of indexes), each is a whole frame with nothing else on
    the console and the cursor just right of the car."""
    screens = machine.screens[first:last]
    glyphs = "utf8" if machine.arguments.mode == "vga-text" else "font"
    verdicts = classify(machine, screens, glyphs)
    scores = [screen.score() if verdict == "whole" else None for screen, verdict in zip(screens, verdicts)]
    known = [i for i, score in enumerate(scores) if score is not None]
    if not known:
        checks.failures.append(f"{what}: no screen shows a whole frame")
        return
    # Once the game stops drawing, its last frame stays for the shell to
    # write under.
    last_drawn = scores.index(max(score for score in scores if score is not None))
    paused = range(*(index - first for index in pause)) if pause else range(0)
    racing = [i for i in range(known[0], last_drawn) if i not in paused]
    wrong = [i for i, verdict in enumerate(verdicts) if verdict not in ("whole", "other") or
             (i in racing and verdict != "whole")]
    for i in wrong[:3]:
        name = f"wrong-{what.replace(' ', '-')}-{i}.txt"
        save_screen(machine.work, name, screens[i])
        checks.failures.append(f"{what}: screen {i} of {len(screens)} is {verdicts[i]}, not a whole frame "
                               f"(kept in {name}): Fuel row {screens[i].text(21)!r} in attributes "
                               f"{sorted({screens[i].attribute(x, 21) for x in range(FRAME_COLUMNS)})}")
    if len(wrong) > 3:
        checks.failures.append(f"{what}: {len(wrong)} screens in all are not whole frames")
    for i in racing:
        screen = screens[i]
        outside = [(x, y) for y in range(len(screen.rows)) for x in range(screen.columns)
                   if (x >= FRAME_COLUMNS or y >= FRAME_ROWS)
                   and (screen.char(x, y) != " " or screen.attribute(x, y) != NORMAL)]
        cursor = (screen.car_column() + 1, CAR_ROW) if screen.car_column() is not None else None
        if outside or (cursor and (screen.cursor_x, screen.cursor_y) != cursor):
            save_screen(machine.work, f"beside-the-frame-{what.replace(' ', '-')}.txt", screen)
            checks.expect(not outside, f"{what}: beside the frame the console shows something: cells {outside[:4]}")
            checks.expect(not cursor or (screen.cursor_x, screen.cursor_y) == cursor,
                          f"{what}: the cursor is at {screen.cursor_x},{screen.cursor_y}, not {cursor} beside the car")
            break


def save_screen(work, name, screen):
    with open(os.path.join(work, name), "w", encoding="utf-8") as out:
        out.write("\n".join(screen.texts()) + "\n")
        out.write("\nattributes:\n")
        for y in range(min(len(screen.rows), FRAME_ROWS)):
            out.write(" ".join(f"{screen.attribute(x, y):02x}" for x in range(FRAME_COLUMNS)) + "\n")


def moves_every_frame(frames, start):
    """Whether the car, from the frame in which it is 3 columns from `start`
    to the one in which it reaches the edge, moves one column every frame."""
    reached = [i for i, (_, column) in enumerate(frames) if column == EDGE_COLUMN]
    if not reached:
        return False
    moving = [(score, column) for score, column in frames[: reached[0] + 1] if column - start >= 3]
    steps = [next_column - column == next_score - score
             for (score, column), (next_score, next_column) in zip(moving, moving[1:])]
    return all(steps) and len(moving) >= 3


def frames_between(machine, first, last):
    """(score, car column) of every frame read between two screen indexes."""
    seen = {}
    for screen in machine.screens[first:last]:
        score = screen.score()
        column = screen.car_column()
        if score is not None and column is not None:
            seen.setdefault(score, column)
    return sorted(seen.items())


class Game:
    """One game started from the shell, and its checks."""

    def __init__(self, machine, checks, name):
        self.machine, self.checks, self.name = machine, checks, name
        self.first_screen = 0
        self.after_messages = 0

    def start(self):
        machine = self.machine
        self.first_screen = len(machine.screens)
        self.after_messages = len(machine.messages)
        machine.type("clear; probe run car_update\n")
        self.after_messages, (_, before) = machine.message(r"before ", self.after_messages, 20, f"{self.name}: the game to start")
        self.before = state_of(before)
        prompt = machine.screen_where(f"{self.name}: the prompt", 20,
                                      lambda s: any(PROMPT in t for t in s.texts()), self.first_screen)
        # The questions the game asks at start are not for the console, which
        # must show nothing of them.
        shown = [(y, text) for y, text in enumerate(prompt.texts()) if text]
        self.checks.expect(shown == [(0, PROMPT + " . . .")],
                           f"{self.name}: after clear the console shows {shown[:3]}, not the prompt alone")
        machine.key("spc")
        self.race_start = len(machine.screens)
        machine.screen_where(f"{self.name}: the start frame", 20,
                             lambda s: s.score() == 0 and s.car_column() == CAR_START_COLUMN, self.first_screen)

    def car_column(self, seconds=10):
        screen = self.machine.screen_where(f"{self.name}: the car on the screen", seconds,
                                           lambda s: s.score() is not None and s.car_column() is not None,
                                           max(len(self.machine.screens) - 1, 0))
        return screen.car_column()

    def ended(self, how):
        """The probe's report that the game ended: its state then."""
        self.after_messages, (_, after) = self.machine.message(r"after ", self.after_messages, 30,
                                                               f"{self.name}: the game to end")
        self.race_end = len(self.machine.screens)
        state = state_of(after)
        self.checks.expect(state.get(how.split("=")[0]) == how.split("=")[1],
                           f"{self.name}: the game ended with {after.split()[1]}, not {how}")
        for name in ("stty", "keyboard", "display"):
            self.checks.expect(state.get(name) == self.before.get(name),
                               f"{self.name}: the console's {name} after the game is {state.get(name)}, "
                               f"before it {self.before.get(name)}")
        return state

    def check_screens(self, pause=None):
        return check_race_screens(self.checks, self.machine, self.race_start, self.race_end, self.name, pause)

    def check_given_back(self):
        """The prompt comes back; then lines printed scroll the whole screen,
        wrap, and come in the console's own colours."""
        machine = self.machine
        prompts = len(machine.messages)
        machine.type("w\n")
        machine.message(r"prompt status=0", prompts, 20, f"{self.name}: the shell to run w")
        machine.whole = None
        machine.to_probe("full")
        screen = machine.wait(f"{self.name}: the whole screen", 10, lambda: machine.whole)
        save_screen(machine.work, f"after-{self.name.replace(' ', '-')}.txt", screen)
        texts = screen.texts()
        rows = len(texts)
        columns = screen.columns
        long_row = rows - 3  # then its last 10, then the prompt's row
        expected = [f"line {n}" for n in range(SCROLL_LINES - long_row + 1, SCROLL_LINES + 1)]
        self.checks.expect(texts[:long_row] == expected,
                           f"{self.name}: after the game, {SCROLL_LINES} lines do not scroll the whole screen "
                           f"(a scrolling region left?): rows 0-2 {texts[:3]}, expected {expected[:3]}")
        self.checks.expect(texts[long_row] == "w" * columns and texts[long_row + 1] == "w" * (90 - columns),
                           f"{self.name}: after the game a line of 90 does not wrap: {texts[long_row:long_row + 2]}")
        colours = {screen.attribute(x, y) for y in range(rows - 1) for x in range(columns)}
        self.checks.expect(colours == {NORMAL}, f"{self.name}: after the game the shell's text comes in "
                           f"attributes {sorted(colours)}, not the console's own {NORMAL:02x}")


def race_game(machine, checks):
    """A whole race: a tap each way, Right held to the edge, then parked
    where nothing comes, on to the end screen (low fuel in dark red), Enter."""
    game = Game(machine, checks, "race")
    game.start()
    machine.key("right")
    time.sleep(0.5)
    checks.expect(game.car_column() == CAR_START_COLUMN + 1, "a tap on Right did not move the car one column")
    machine.key("left")
    time.sleep(0.5)
    start = game.car_column()
    checks.expect(start == CAR_START_COLUMN, "a tap on Left did not move the car back one column")
    held_from = len(machine.screens)
    machine.key("right", 1200)  # the keyboard repeats it after 250 ms, every 33 ms
    time.sleep(1.6)
    frames = frames_between(machine, held_from, len(machine.screens))
    checks.expect(moves_every_frame(frames, start),
                  f"Right held 1.2 s did not move the car a column every frame to the edge: (score, column) {frames}")
    checks.expect(game.car_column() == PARKED_COLUMN, f"let go at the edge, the car is in column "
                  f"{game.car_column()}, not {PARKED_COLUMN}")
    end = machine.screen_where("the end screen", 60, lambda s: s.text(0) == "GAME OVER !", held_from)
    time.sleep(0.3)
    end = machine.screens[-1]
    save_screen(machine.work, "end-screen.txt", end)
    checks.expect(re.fullmatch(r"Score:\d+p", end.text(2)) is not None, f"the end screen's row 2 is {end.text(2)!r}")
    checks.expect({end.attribute(x, 2) for x in range(len(end.text(2)))} == {DARK_GREEN},
                  "the end screen's score is not dark green")
    low_fuel = [s for s in machine.screens[held_from:] if re.fullmatch(r"Fuel:([0-9]|[1-3][0-9]|40)%", s.text(21))]
    checks.expect(len(low_fuel) >= 20, f"only {len(low_fuel)} screens of the race showed fuel at 40 or less")
    machine.key("ret")
    game.ended("exit=0")
    game.check_screens()
    game.check_given_back()


def game_ended_by(machine, checks, name, end, by_signal):
    """A race of a second, then `end()`, which ends the game by `by_signal`."""
    game = Game(machine, checks, name)
    game.start()
    time.sleep(1)
    end()
    game.ended(f"signal={by_signal.value}")
    game.check_screens()
    game.check_given_back()


def interrupted_game(machine, checks):
    game_ended_by(machine, checks, "Ctrl-C", lambda: machine.key("ctrl-c"), signal.SIGINT)


def suspended_game(machine, checks):
    game = Game(machine, checks, "Ctrl-Z fg Ctrl-C")
    game.start()
    time.sleep(0.8)
    prompts = len(machine.messages)
    stopping = len(machine.screens)
    machine.key("ctrl-z")
    machine.message(r"prompt status=148", prompts, 20, "the shell's prompt after Ctrl-Z")
    resumed_from = len(machine.screens)
    stopped_score = max((s.score() or 0) for s in machine.screens[game.race_start:resumed_from])
    machine.type("fg\n")
    back = machine.screen_where("the race to come back after fg", 20,
                                lambda s: (s.score() or 0) > stopped_score, resumed_from)
    machine.screen_where("the race to go on after fg", 20, lambda s: (s.score() or 0) > stopped_score + 5,
                         resumed_from)
    machine.key("ctrl-c")
    game.ended(f"signal={signal.SIGINT.value}")
    # From the stop to the first frame after fg the shell has the console.
    game.check_screens(pause=(stopping, machine.screens.index(back)))
    game.check_given_back()


def terminated_game(machine, checks):
    game_ended_by(machine, checks, "SIGTERM", lambda: machine.to_probe("term"), signal.SIGTERM)


def check_font(checks, machine):
    """The console's font map is the one the mode is about."""
    machine.to_probe("font")
    font = machine.wait("the console's font map", 10, lambda: machine.font)
    where = {c: position for position, characters in font.items() for c in characters}
    if machine.arguments.mode == "vga-text":
        checks.expect(where.get(0x2593) == 0xB2 and where.get(0x2551) == 0xBA and where.get(0x2588) == 0xDB,
                      "the VGA console's font map is not the kernel's code page 437 one")
    else:
        checks.expect(0x2593 not in where and where.get(0x2551) == where.get(0x2502),
                      f"the console's font map is not {FONT}'s: was the font loaded? (see console.log)")


def run(arguments, work):
    checks = Checks()
    kernel_path = kernel(arguments.packages, work)
    initramfs = make_initramfs(arguments, work)
    machine = Machine(arguments, work)
    try:
        machine.start(kernel_path, initramfs)
        machine.message(r"prompt status=0", 0, 120, "the shell's first prompt on tty1")
        check_font(checks, machine)
        for game in (race_game, interrupted_game, suspended_game, terminated_game):
            game(machine, checks)
    except Failed as failure:
        checks.failures.append(str(failure))
    finally:
        if machine.screens:
            save_screen(work, "last-screen.txt", machine.screens[-1])
        machine.stop()
        with open(os.path.join(work, "messages.txt"), "w", encoding="utf-8") as out:
            out.write("".join(f"{when / 1e6:10.3f} {line}\n" for when, line in machine.messages))
    return checks.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", required=True, choices=("vga-text", "framebuffer"))
    parser.add_argument("--game", default="", help="the game, linked statically")
    parser.add_argument("--probe", default="", help="the probe, linked statically")
    parser.add_argument("--screens", required=True, help="console_screens")
    parser.add_argument("--packages", required=True, help="where tools/install-deps --tests put the packages")
    parser.add_argument("--work", required=True, help="the test's own folder: the machine's parts, screens, logs")
    arguments = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    label = f"FAIL (linux console, {arguments.mode})"
    if not arguments.game or not arguments.probe:
        print(f"{label}: cannot start: this build cannot link the game statically (its flags: sanitizers?)")
        return 1
    for name in ("game", "probe", "screens", "packages", "work"):
        setattr(arguments, name, os.path.abspath(getattr(arguments, name)))
    os.makedirs(arguments.work, exist_ok=True)
    # QEMU's monitor socket is in the work folder, whose path may be longer
    # than a socket's may be: it is reached from there.
    os.chdir(arguments.work)
    for old in glob.glob(os.path.join(arguments.work, "*.txt")):
        os.remove(old)
    try:
        failures = run(arguments, arguments.work)
    except CannotStart as reason:
        failures = [f"cannot start: {reason}"]
    for failure in failures:
        print(f"{label}: {failure}")
    if failures:
        print(f"screens and logs kept in {arguments.work}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
