"""A web terminal's server, as small as it can be: on 127.0.0.1 it serves a
page and the files it names, and on /pty runs a command in a pseudo-terminal
whose bytes it carries both ways over a websocket (RFC 6455, binary frames).
One connection to /pty, one command; the server stops with the harness.
"""

import base64
import fcntl
import hashlib
import os
import pty
import select
import socket
import struct
import subprocess
import termios
import threading

WEBSOCKET_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript", ".css": "text/css"}


class WebTerminalServer:
    """Serves `files` (URL path -> file) and runs `command` in a pty of
    `columns` x `rows` when the page opens its websocket."""

    def __init__(self, files, command, env, columns, rows, log, preexec_fn=None):
        self.files, self.command, self.env = files, command, env
        self.columns, self.rows, self.log = columns, rows, log
        self.preexec_fn = preexec_fn
        self.process = None
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.stopping = False
        threading.Thread(target=self.serve, daemon=True).start()

    def url(self):
        return f"http://127.0.0.1:{self.port}/"

    def serve(self):
        while not self.stopping:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.handle, args=(connection,), daemon=True).start()

    def handle(self, connection):
        with connection:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = connection.recv(4096)
                if not chunk:
                    return
                request += chunk
            head, _ = request.split(b"\r\n\r\n", 1)
            lines = head.decode("latin-1").split("\r\n")
            _, target, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            if target == "/pty" and headers.get("upgrade", "").lower() == "websocket":
                self.run_pty(connection, headers["sec-websocket-key"])
                return
            path = self.files.get(target)
            if path is None:
                connection.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            with open(path, "rb") as served:
                body = served.read()
            kind = TYPES.get(os.path.splitext(path)[1], "application/octet-stream")
            connection.sendall(
                f"HTTP/1.1 200 OK\r\nContent-Type: {kind}\r\nContent-Length: {len(body)}\r\n"
                "Cache-Control: no-store\r\nConnection: close\r\n\r\n".encode() + body
            )

    def run_pty(self, connection, key):
        accept = base64.b64encode(hashlib.sha1(key.encode() + WEBSOCKET_GUID).digest())
        connection.sendall(
            b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n"
        )
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", self.rows, self.columns, 0, 0))

        def as_terminal():
            # The pty becomes the command's controlling terminal, as a
            # terminal emulator's shell gets it.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if self.preexec_fn:
                self.preexec_fn()

        self.process = subprocess.Popen(  # pylint: disable=consider-using-with
            self.command, stdin=slave, stdout=slave, stderr=slave, env=self.env, preexec_fn=as_terminal,
            close_fds=True)
        os.close(slave)
        threading.Thread(target=self.keys_to_pty, args=(connection, master), daemon=True).start()
        try:
            while True:
                try:
                    data = os.read(master, 65536)
                except OSError:  # EIO: the command and all it started are gone
                    break
                if not data:
                    break
                connection.sendall(frame(0x2, data))
            connection.sendall(frame(0x8, b""))
        except OSError:
            pass
        finally:
            os.close(master)

    def keys_to_pty(self, connection, master):
        """What xterm.js sends, into the pty, as a terminal writes the keys."""
        buffered = b""
        try:
            while True:
                message, buffered = read_frame(connection, buffered)
                if message is None:
                    return
                opcode, payload = message
                if opcode == 0x8:
                    return
                if opcode == 0x9:
                    connection.sendall(frame(0xA, payload))
                elif opcode in (0x0, 0x1, 0x2):
                    with open(self.log, "ab") as log:
                        log.write(b"keys: " + repr(payload).encode() + b"\n")
                    os.write(master, payload)
        except OSError:
            return

    def stop(self):
        self.stopping = True
        self.listener.close()
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def frame(opcode, payload):
    """A server's frame: final, unmasked."""
    size = len(payload)
    if size < 126:
        header = struct.pack("!BB", 0x80 | opcode, size)
    elif size < 1 << 16:
        header = struct.pack("!BBH", 0x80 | opcode, 126, size)
    else:
        header = struct.pack("!BBQ", 0x80 | opcode, 127, size)
    return header + payload


def read_frame(connection, buffered):
    """((opcode, payload), rest) of the next frame from the browser, which
    masks every frame; (None, rest) at the end of the connection."""

    def need(count):
        nonlocal buffered
        while len(buffered) < count:
            select.select([connection], [], [])
            chunk = connection.recv(65536)
            if not chunk:
                return False
            buffered += chunk
        return True

    if not need(2):
        return None, buffered
    first, second = buffered[0], buffered[1]
    size, offset = second & 0x7F, 2
    if size == 126:
        if not need(4):
            return None, buffered
        size, offset = struct.unpack("!H", buffered[2:4])[0], 4
    elif size == 127:
        if not need(10):
            return None, buffered
        size, offset = struct.unpack("!Q", buffered[2:10])[0], 10
    masked = second & 0x80
    if not need(offset + (4 if masked else 0) + size):
        return None, buffered
    mask = buffered[offset : offset + 4] if masked else b"\0\0\0\0"
    start = offset + (4 if masked else 0)
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buffered[start : start + size]))
    return (first & 0x0F, payload), buffered[start + size :]
