"""The tool's calls, many to a process.

Every Windows process started under Wine and qemu costs about a second of
processor time, every Linux one under qemu a tenth, and the suites make
hundreds of calls. ZENTRIK_HOST_CALLS names, as a command line, the test
program that runs the tool's code a call at a time in one process
(tests/tool_calls.cpp: zentrik_tool_calls.exe under wine_tool.sh, or its
Linux build under qemu); `Calls` keeps one of them running (or a few, side
by side, though each costs its start again and a test run is bound by the
processor time of all its entries) and hands each call to an idle one. A call gets
its own current folder and its standard input, output and error as files,
in the text mode the program's own have; its output reaches the caller with
Windows' CR LF made LF, as wine_tool.sh gives the program's.

What depends on the process itself (arguments that are no UTF-8, a closed
pipe, the console) is for the program run alone: `Calls.run` returns None for
it, and `run` starts the program then.
"""
import atexit
import json
import os
import pathlib
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import threading

ENVIRONMENT = "ZENTRIK_HOST_CALLS"


def from_environment(tool):
    """Calls standing in for `tool`, the command line that runs a
    zentrik-host.exe (its path last), or None when the environment names no
    program of many calls."""
    command = os.environ.get(ENVIRONMENT)
    if not command:
        return None
    calls = Calls(shlex.split(command), tool)
    atexit.register(calls.close)
    return calls


def run(command, stdin=None, cwd=None, calls=None, timeout=120):
    """(exit status, standard output, standard error) as bytes of `command`: in
    one of `calls`' processes when it is their tool's call and can share one,
    else started alone."""
    shared = calls and command[:len(calls.tool)] == calls.tool and calls.run(command[len(calls.tool):], stdin, cwd,
                                                                           timeout)
    if shared:
        return shared
    done = subprocess.run(command, input=stdin, capture_output=True, cwd=cwd, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def _read_and_remove(path):
    path = pathlib.Path(path)
    data = path.read_bytes() if path.is_file() else b""  # a process that could not start opened none
    path.unlink(missing_ok=True)
    return data


def _is_utf8(text):
    try:
        text.encode()
        return True
    except UnicodeEncodeError:  # bytes that are no UTF-8, as Python keeps them in a str
        return False


def _lf(data):
    return re.sub(rb"\r(?=\n)|\r\Z", b"", data)


class _Process:
    def __init__(self, command, folder):
        self.errors = open(folder / f"process.{id(self)}.stderr", "w+b")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.errors)

    def call(self, request, timeout):
        """The reply's status, or None when the process ended during the call."""
        try:
            self.process.stdin.write(request.encode() + b"\n")
            self.process.stdin.flush()
        except BrokenPipeError:  # it ended before: Wine could not start it, say
            return None
        reply = b""
        while not reply.endswith(b"\n"):
            if not select.select([self.process.stdout], [], [], timeout)[0]:
                self.stop()
                raise TimeoutError(f"no reply within {timeout} s to {request}")
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            reply += chunk
        return int(re.fullmatch(rb'\{"status": (-?\d+)\}\n', reply)[1])

    def ended(self):
        """Its exit status and what it said on standard error itself, once it has ended."""
        status = self.process.wait(timeout=60)
        self.process.stdin.close()
        self.process.stdout.close()
        self.errors.seek(0)
        said = self.errors.read()
        self.errors.close()
        return status, said

    def stop(self):
        self.process.kill()
        self.ended()


class Calls:
    def __init__(self, command, tool, processes=1):
        self.tool = [str(word) for word in tool]
        self.command = [*command, self.tool[-1]]
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="tool_calls."))
        self.most = processes
        self.idle, self.started, self.numbered = [], 0, 0
        self.lock = threading.Condition()

    def _take(self):
        with self.lock:
            while not self.idle and self.started >= self.most:
                self.lock.wait()
            if self.idle:
                return self.idle.pop()
            self.started += 1
        return _Process(self.command, self.folder)

    def _give_back(self, process, alive):
        with self.lock:
            if alive:
                self.idle.append(process)
            else:
                self.started -= 1
            self.lock.notify()

    def run(self, args, stdin=None, cwd=None, timeout=120):
        """(exit status, standard output, standard error) as bytes, or None for
        a call that needs the program run alone."""
        words = [str(a) for a in args]
        if not all(_is_utf8(word) for word in words):
            return None
        with self.lock:
            self.numbered += 1
            base = self.folder / f"call.{self.numbered}"
        files = {"in": "NUL", "out": f"{base}.out", "err": f"{base}.err"}
        if stdin is not None:
            files["in"] = f"{base}.in"
            pathlib.Path(files["in"]).write_bytes(stdin)
        request = {"args": words, "cwd": str(pathlib.Path(cwd or os.getcwd()).resolve()), **files}
        process = self._take()
        alive = False
        try:
            status = process.call(json.dumps(request), timeout)
            alive = status is not None
            said = b""
            if not alive:  # a fault ends the process as it ends the program
                status, said = process.ended()
        finally:
            self._give_back(process, alive)
        if stdin is not None:
            pathlib.Path(files["in"]).unlink()
        return status, _lf(_read_and_remove(files["out"])), _lf(_read_and_remove(files["err"])) + said

    def close(self):
        with self.lock:
            for process in self.idle:
                process.process.stdin.close()  # its end of the requests: it ends
                process.ended()
            self.idle, self.started = [], 0
        shutil.rmtree(self.folder, ignore_errors=True)

