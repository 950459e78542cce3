"""The plug-in's commands for the 4D runner: each call goes to a plug-in file
(the shipped DLL by default) through the stand-in host, in one long-lived
`bin/zentrik-host --batch` process, with the types the bundle's manifest.json
declares.

The batch mode takes a Real as the 16 hex digits of its 8 bytes and a
Longint or Integer as its decimal value, and gives back every 8-byte result's
bit pattern (`--hex`), so nothing passes through a floating-point number on
the way. It writes a reply a line, flushed when its output is a terminal:
the process writes to a pseudo-terminal, in raw mode, so that each reply
comes as soon as its call is made.

The commands are pure, so each distinct call is made once per plug-in file
(by its bytes) and its reply kept: the runner's suites run the same 4D code
under many settings, some ten thousand calls of a few hundred kinds, and every
one round trip to the emulated host. Whether the DLL answers each call alike
every time is the shipped-DLL suites' to show, which call it directly.
"""
import hashlib
import json
import os
import pathlib
import pty
import re
import subprocess
import tty

from fourd import FourDError, Real

ROOT = pathlib.Path(__file__).resolve().parents[2]
TOOL = ROOT / "bin" / "zentrik-host"
SHIPPED = ROOT / "dist" / "Zentrik.bundle" / "Contents" / "Windows" / "Zentrik.4DX"
MANIFEST = ROOT / "dist" / "Zentrik.bundle" / "Contents" / "manifest.json"


def identity(manifest):
    """(number, name) as the manifest gives them: what PLUGIN LIST shows when 4D loaded it."""
    data = json.loads(pathlib.Path(manifest).read_text())
    return data["id"], data["name"]


def declarations(manifest):
    """name -> (parameter type letters, result letter), from 4D's syntax
    strings: "Name(&R;&I):R", or "Name:R" without parameters."""
    commands = {}
    for entry in json.loads(pathlib.Path(manifest).read_text())["commands"]:
        m = re.fullmatch(r"(\w+)(?:\(([^)]*)\))?:([RILT])", entry["syntax"])
        if not m:
            raise ValueError(f"a syntax 4D would not read: {entry['syntax']}")
        parameters = m[2].split(";") if m[2] else []
        if any(p not in ("&R", "&I", "&L", "&T") for p in parameters):
            raise ValueError(f"a parameter type the runner does not know: {entry['syntax']}")
        commands[m[1]] = ([p[1] for p in parameters], m[3])
    return commands


# (the plug-in file's SHA-256, the batch line) -> the host's reply.
_REPLIES = {}


class Plugin:
    """A plug-in file behind the stand-in host. Use as a context manager."""

    def __init__(self, path=SHIPPED, manifest=MANIFEST):
        self.path, self.commands = pathlib.Path(path), declarations(manifest)
        self.digest = hashlib.sha256(self.path.read_bytes()).hexdigest() if self.path.is_file() else None
        self.number, self.name = identity(manifest)
        self.calls = 0
        self.process = None  # started at the first call whose reply is not kept

    def start(self):
        reader, writer = pty.openpty()
        tty.setraw(writer)
        self.process = subprocess.Popen([str(TOOL), "--batch", "--hex", "--plugin", str(self.path)],
                                        stdin=subprocess.PIPE, stdout=writer, stderr=subprocess.PIPE)
        os.close(writer)
        self.replies = os.fdopen(reader, "rb", buffering=0)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=60)
        self.process.stderr.close()
        self.replies.close()

    def call(self, name, args):
        """Calls `name` with arguments already of its parameter types (Real, int, str)."""
        parameters, result = self.commands[name]
        words = [f"0x{a.bits:016X}" if kind == "R" else a if kind == "T" else str(a)
                 for kind, a in zip(parameters, args)]
        line = json.dumps([name, *words]) + "\n"
        reply = _REPLIES.get((self.digest, line)) if self.digest else None
        if reply is None:
            if self.process is None:
                self.start()
            try:
                self.process.stdin.write(line.encode())
                self.process.stdin.flush()
            except BrokenPipeError:
                pass
            reply = self.reply()
            if reply is not None and self.digest:
                _REPLIES[self.digest, line] = reply
        self.calls += 1
        shown = f"{name}({';'.join(map(str, words))})"
        if reply is None:
            raise FourDError(f"{shown}: the host ended: {self.process.stderr.read().decode().strip()}")
        if "error" in reply:
            raise FourDError(f"{shown}: {reply['error']}")
        if result == "R":
            return Real(int(reply["hex"], 16), carried=True)
        return reply["result"]

    def reply(self):
        data = b""
        while not data.endswith(b"\n"):
            try:
                more = self.replies.read(65536)
            except OSError:  # the host closed its end
                more = b""
            if not more:
                self.process.wait(timeout=60)
                return json.loads(data) if data.strip() else None
            data += more
        return json.loads(data)
