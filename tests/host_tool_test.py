"""The command-line tool: one call, a batch, the list, its messages and exit codes.

Runs bin/zentrik-host by default. ZENTRIK_HOST_TOOL gives another build of the
same tool as a command line (for example "wine path/to/zentrik-host.exe"); the
cases marked linux_only (the wrapper script, the native plug-in, devices and
pipes) are then skipped.

A tool process costs a start of the emulator, so cases run in groups: results
through one --batch where a batch shows them, single calls one after another
(`run_all`), and the cases about the tool's own parsing through the native
build, which needs no emulator (`QUICK`). Beside a Windows build,
ZENTRIK_HOST_CALLS may name the program that runs its calls many to a process
(tool_calls.py); what needs a process of its own still starts one.
"""
import hashlib
import json
import os
import pathlib
import random
import shlex
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import pefile

import tool_calls
from facts import dll_version, exit_status

ROOT = pathlib.Path(__file__).resolve().parent.parent
WRAPPER = ROOT / "bin" / "zentrik-host"
TOOL = shlex.split(os.environ.get("ZENTRIK_HOST_TOOL", "")) or [str(WRAPPER)]
ON_LINUX = "ZENTRIK_HOST_TOOL" not in os.environ
linux_only = unittest.skipUnless(ON_LINUX, "a case of bin/zentrik-host on Linux")
DLL = ROOT / "dist" / "Zentrik.bundle" / "Contents" / "Windows" / "Zentrik.4DX"
NATIVE = ROOT / "build" / "native" / "libzentrik.so"
WIN32 = ROOT / "build" / "win32"  # the faulty plug-ins and the unrelated DLL that make test builds there
# For a case about the tool's own parsing: the same code built natively, which starts
# without the emulator (and the wrapper script), with the native plug-in.
QUICK = [str(ROOT / "build" / "native" / "zentrik-host")] if ON_LINUX else TOOL
CALLS = None if ON_LINUX else tool_calls.from_environment(TOOL)
M64 = 1 << 64
# The exit statuses, from their one list.
OK, CANNOT_LOAD, BAD_CALL, TOOL_FAILED = (exit_status(words) for words in (
    "success", "the plug-in cannot be loaded", "a bad call", "the tool itself failed"))


def run(*args, stdin=None, tool=None, cwd=None, stdout=subprocess.PIPE):
    """The tool's exit status, standard output and error (as text). Arguments and
    standard input may hold bytes that are no UTF-8: an argument as "\udcff"
    (Python's name for the byte 0xFF in a file name), standard input as bytes."""
    data = stdin.encode() if isinstance(stdin, str) else stdin
    decode = lambda b: b.decode(errors="surrogateescape") if isinstance(b, bytes) else b
    words = [*(tool or TOOL), *map(str, args)]
    if stdout == subprocess.PIPE:
        status, out, err = tool_calls.run(words, data, cwd, CALLS)
    else:
        done = subprocess.run(words, input=data, stdout=stdout, stderr=subprocess.PIPE, timeout=120, cwd=cwd)
        status, out, err = done.returncode, done.stdout, done.stderr
    return subprocess.CompletedProcess(words, status, decode(out), decode(err))


def run_all(cases, **options):
    """run() for each argument list of `cases`, in order: one after another, since a test run's entries run side
    by side already, and emulators side by side within one cost more processor time than they save."""
    return [run(*args, **options) for args in cases]


def batch(*lines, options=()):
    return run("--batch", *options, stdin="".join(line + "\n" for line in lines))


def signed(v):
    v %= M64
    return v - M64 if v >= 1 << 63 else v


class SingleCall(unittest.TestCase):
    def test_both_plugin_files_give_the_same_results(self):
        calls = [("Add64", "9223372036854775807", "1"), ("Divide64", "-7", "2"), ("Compare64", "0x80000000", "1"),
                 ("ToText64", "0xFFFFFFFFFFFFFFFF"), ("FromText64", "", "5", "-1"), ("Operate64", "<", "1", "0x105"),
                 ("High32", "-1"), ("Max64",)]
        expected = ["-9223372036854775808", "-3", "1", "-1", "-4294967291", "32", "-1", "9223372036854775807"]
        plugins = [[], ["--plugin", DLL]] + ([[f"--plugin={NATIVE}"]] if ON_LINUX else [])
        # Every call in one batch per plug-in file, and one of them as a single call.
        lines = "".join(json.dumps(call) + "\n" for call in calls)
        cases = [[*plugin, "--batch"] for plugin in plugins] + [[*plugin, *calls[0]] for plugin in plugins]
        results = run_all(cases, stdin=lines)
        for plugin, result in zip(plugins, results):
            with self.subTest(plugin=plugin):
                self.assertEqual(result.returncode, OK, result.stderr)
                got = [json.loads(line)["result"] for line in result.stdout.splitlines()]
                self.assertEqual([str(g) for g in got], expected)
        for plugin, result in zip(plugins, results[len(plugins):]):
            self.assertEqual((result.returncode, result.stdout, result.stderr), (OK, expected[0] + "\n", ""), plugin)

    def test_text_passes_through_as_it_is(self):
        cases = [("\u00e912", "0"), ("-42", "-42"), ("x" * 4095, "0")]
        results = run_all([["FromText64", text, "0", "0"] for text, _ in cases] + [["Operate64", "**", "6", "7"]],
                          tool=QUICK)
        self.assertEqual([r.stdout for r in results], [want + "\n" for _, want in cases] + ["42\n"])

    def test_options_may_come_before_or_after_the_arguments(self):
        cases = [(["--hex", "Not64", "0"], "-1 0xFFFFFFFFFFFFFFFF"),
                 (["Not64", "0", "--hex"], "-1 0xFFFFFFFFFFFFFFFF"),
                 (["Not64", "--hex", "0"], "-1 0xFFFFFFFFFFFFFFFF"),
                 (["Operate64", "-", "5", "-3"], "8"),
                 (["FromText64", "--", "--7", "0", "0"], "0"),
                 (["FromText64", "--", "-abc", "0", "0"], "0"),
                 (["--", "FromText64", "--hex", "0", "0"], "0")]
        results = run_all([args for args, _ in cases], tool=QUICK)
        if ON_LINUX:  # through the wrapper, which picks the host by the plug-in file
            wrapped = [(["Add64", "1", "2", f"--plugin={NATIVE}"], "3"), (["Add64", "1", "--plugin", NATIVE, "2"], "3"),
                       (["--plugin", NATIVE, "--plugin", DLL, "Max64"], "9223372036854775807")]
            cases, results = cases + wrapped, results + run_all([args for args, _ in wrapped])
        for (args, want), result in zip(cases, results):
            self.assertEqual((result.returncode, result.stdout, result.stderr), (OK, want + "\n", ""), args)

    def test_hex_shows_every_integer_results_bit_pattern_beside_the_decimal(self):
        # As wide as the result's type: 16 hex digits for a Real, 8 for a Longint, 4 for an Integer.
        cases = [(["Max64"], "9223372036854775807 0x7FFFFFFFFFFFFFFF"), (["Add64", "1", "1"], "2 0x0000000000000002"),
                 (["ByteSwap64", "0x0102030405060708"], "578437695752307201 0x0807060504030201"),
                 (["High32", "-1"], "-1 0xFFFFFFFF"), (["Low32", "0x180000000"], "-2147483648 0x80000000"),
                 (["High32", "0x7FFFFFFF00000000"], "2147483647 0x7FFFFFFF"),
                 (["Compare64", "1", "2"], "-1 0xFFFF"), (["Compare64", "2", "1"], "1 0x0001"),
                 (["Compare64", "-1", "-1"], "0 0x0000"), (["ToText64", "-1"], "-1")]
        results = run_all([["--hex", *args] for args, _ in cases], tool=QUICK)
        self.assertEqual([r.stdout for r in results], [want + "\n" for _, want in cases])

    def test_a_bad_call_or_usage_says_what_is_wrong_and_exits_2(self):
        cases = [
            (["Nope"], 'unknown command "Nope"; --list shows the commands'),
            (["add64", "1", "2"], 'unknown command "add64"; did you mean Add64?'),
            (["TOTEXT64", "1"], "did you mean ToText64?"),
            (["Ad64", "1", "2"], "did you mean Add64 or And64?"),
            (["Max46"], "did you mean Max64?"),
            (["Multiply46", "1", "2"], "did you mean Multiply64?"),
            (["Add64", "1"], "Add64 takes 2 arguments (a, b), not 1"),
            (["Max64", "1"], "Max64 takes 0 arguments, not 1"),
            (["Add64", "1", "12x"], 'argument 2 (b) must be a Real: a decimal integer from -9223372036854775808 to '
                                    '18446744073709551615, or 0x and 1 to 16 hex digits, not "12x"'),
            (["Add64", "1", "18446744073709551616"], 'not "18446744073709551616"'),
            (["Add64", "-9223372036854775809", "1"], 'argument 1 (a) must be a Real'),
            (["Add64", "0x", "1"], 'not "0x"'),
            (["Add64", "0x10000000000000000", "1"], 'not "0x10000000000000000"'),
            (["Add64", "0x-1", "1"], 'not "0x-1"'),
            (["Add64", "+1", "1"], 'not "+1"'),
            (["ShiftLeft64", "1", "32768"], 'argument 2 (count) must be an Integer: a decimal integer from -32768 '
                                            'to 32767, or 0x and 1 to 4 hex digits, not "32768"'),
            (["FromText64", "", "2147483648", "0"], 'argument 2 (low) must be a Longint: a decimal integer from '
                                                    '-2147483648 to 2147483647, or 0x and 1 to 8 hex digits, '
                                                    'not "2147483648"'),
            # A single call's message says nothing of batch lines.
            (["FromText64", "7" * 4096, "0", "0"], 'argument 1 (text) must be a Text of at most 4095 characters, '
                                                   'not "77'),
            ([], "name a command, or use --batch, --check, --list or --version"),
            (["--batch", "Add64"], "--batch reads its calls from standard input and takes no arguments, not Add64"),
            (["--list", "Add64", "1", "2"], "--list takes no arguments, not Add64 1 2"),
            (["--version", "Max64"], "--version takes no arguments"),
            (["--list", "--batch"], "use one of --batch, --check, --list and --version"),
            (["--bogus", "Max64"], "unknown option --bogus (--help lists the options; put -- before an argument"),
            (["--batch", "--bogus"], "unknown option --bogus (--help lists the options)\n"),
            (["Max64", "--plugin"], "--plugin needs a path"),
            (["--plugin=", "Max64"], "--plugin= gives no path; write --plugin=PATH or --plugin PATH"),
            # Every long option a dash or a typo or two away gets a hint.
            (["-hex", "Max64"], "unknown option -hex; did you mean --hex?"),
            (["Max64", "-hex"], "unknown option -hex; did you mean --hex?"),
            (["--hexx", "Max64"], "unknown option --hexx; did you mean --hex?"),
            (["--he", "Max64"], "unknown option --he; did you mean --hex?"),
            (["--Hex", "Max64"], "unknown option --Hex; did you mean --hex?"),
            (["-batch"], "unknown option -batch; did you mean --batch?"),
            (["--bacth"], "did you mean --batch?"),
            (["-plugin=x", "Max64"], "unknown option -plugin=x; did you mean --plugin=x?"),
            (["--plugn=x", "Max64"], "unknown option --plugn=x; did you mean --plugin=x?"),
            (["--plug", "x", "Max64"], "did you mean --plugin?"),
            (["-list"], "did you mean --list?"),
            (["--lits"], "did you mean --list?"),
            (["-version"], "did you mean --version?"),
            (["--verison"], "did you mean --version?"),
            (["-help"], "did you mean --help?"),
            (["--hepl"], "did you mean --help?"),
            (["-int64-strings", "--batch"], "did you mean --int64-strings?"),
            (["--int64-string", "--batch"], "did you mean --int64-strings?"),
            (["FromText64", "-abc", "0", "0"], "unknown option -abc (--help lists the options; put -- before an "
                                               "argument that begins with -)"),
            (["-x", "Max64"], "unknown option -x (--help"),
            (["--hex=maybe", "Max64"], "--hex takes no value, not --hex=maybe"),
            (["--list=1"], "--list takes no value, not --list=1"),
            # --check and --sums, in the same words and by the same rule.
            (["--check"], "--check needs a folder"),
            (["--check", "--hex"], "--check needs a folder"),
            (["--check="], "--check= gives no folder; write --check=FOLDER or --check FOLDER"),
            (["--check", "x", "--sums"], "--sums needs a file"),
            (["--check", "x", "--hex"], "--hex applies to a single call and --batch only, not to --check"),
            (["--check", "x", "--int64-strings"], "--int64-strings applies to --batch only, not to --check"),
            (["--check", "x", "--plugin", "y"], "--plugin does not apply to --check, which checks the Zentrik.4DX it "
                                                 "finds in the folder"),
            (["--check", "x", "--list"], "use one of --batch, --check, --list and --version"),
            (["--check", "a", "b"], "--check takes one folder, and nothing more: b"),
            (["--check", "a", "--check", "b"], "--check takes one folder; give it once"),
            (["--sums", "f", "Max64"], "--sums applies to --check only, not to a single call"),
            (["--chek", "x"], "unknown option --chek; did you mean --check?"),
            # One rule for options: given with a mode it does not apply to, an option is a usage error.
            (["--int64-strings", "Max64"], "--int64-strings applies to --batch only, not to a single call"),
            (["--int64-strings", "--list"], "--int64-strings applies to --batch only, not to --list"),
            (["--version", "--int64-strings"], "--int64-strings applies to --batch only, not to --version"),
            (["--list", "--hex"], "--hex applies to a single call and --batch only, not to --list"),
            (["--version", "--hex"], "--hex applies to a single call and --batch only, not to --version"),
        ]
        # Arguments are UTF-8 text: a fault is named with its byte. (Windows
        # gives zentrik-host.exe its arguments in UTF-16, where no such bytes are.)
        cases += [
            (["FromText64", "\udcff\udcfe12", "0", "0"], "FromText64: argument 1 (text) is not valid UTF-8 at byte 1 "
                                                          "(0xFF)"),
            (["FromText64", "12\udcc3", "0", "0"], "argument 1 (text) is not valid UTF-8 at byte 3 (0xC3)"),
            (["FromText64", "\u00e9\udced\udca0\udc80", "0", "0"], "argument 1 (text) is not valid UTF-8 at byte 3 "
                                                                    "(0xED)"),
            (["Add64", "1", "\udcc0\udcb1"], "Add64: argument 2 (b) is not valid UTF-8 at byte 1 (0xC0)"),
            (["Max\udcff"], "the command name is not valid UTF-8 at byte 4 (0xFF)"),
        ] if ON_LINUX else []
        for (args, message), result in zip(cases, run_all([args for args, _ in cases], tool=QUICK)):
            with self.subTest(args=args):
                self.assertEqual((result.returncode, result.stdout), (BAD_CALL, ""))
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith("zentrik-host: "))
                self.assertEqual(result.stderr.count("\n"), 1)
                if "did you mean" not in message and "unknown option" in message:
                    self.assertNotIn("did you mean", result.stderr)
                # The tool's own words only, never its option library's.
                self.assertNotRegex(result.stderr, r"\bTEXT\b|Could not convert|not expected|[Rr]equired|does not exist")

    def test_help_is_one_text_that_gives_the_exit_codes(self):
        # --help wins over every other word, even ones that are wrong together.
        cases = [["--help"], ["-h"], ["Add64", "--help"], ["--version", "-h"], ["--list", "--hex", "--help"],
                 ["--help", "--check"], ["--check", "--help"], ["--check", "x", "--hex", "-h"], ["--plugin", "-h"]]
        for args, result in zip(cases, run_all(cases[:1]) + run_all(cases[1:], tool=QUICK)):
            self.assertEqual((result.returncode, result.stderr), (OK, ""), args)
            self.assertEqual(result.stdout.count("Usage:"), 1)
            for text in ("Exit status: 0 success; 1 the plug-in cannot be loaded", "2 a bad call or bad usage",
                         "3 the tool itself\nfailed", "--hex", "--version", "A Real here carries a 64-bit integer's bits",
                         "--int64-strings", "(jq, JavaScript) round them past 2^53", "0x and 1 to 8", "SHA-256",
                         "4 for an Integer", "given with a mode it does not apply to", "UTF-8 text without NUL",
                         "zentrik-host --check FOLDER [--sums FILE]", "or the folder (or Plugins folder) of 4D, 4D"):
                self.assertIn(text, result.stdout)

    def test_list_prints_the_command_table_in_the_types_4d_declares(self):
        listed, helped, refused = run_all([["--list"]]) + run_all([["--help"], ["Add64", "x", "1"]], tool=QUICK)
        lines = listed.stdout.splitlines()
        self.assertEqual([int(l.split()[0]) for l in lines[:20]], list(range(1, 21)))
        self.assertIn("FromText64(text : Text; low : Longint; high : Longint) : Real", lines[14])
        self.assertIn("ShiftLeft64(a : Real; count : Integer) : Real", lines[10])
        self.assertIn("A Real here carries a 64-bit integer's bits", lines[-1])
        for word in ("slot", "int16", "int32"):
            self.assertNotIn(word, listed.stdout + helped.stdout + refused.stderr)


def faulting_dll(dll):
    """The DLL with FourDPack's first instruction made a read of address 0."""
    pe = pefile.PE(data=dll)
    [entry] = [e for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b"FourDPack"]
    at = pe.get_offset_from_rva(entry.address)
    return dll[:at] + b"\xA1\0\0\0\0" + dll[at + 5:]  # mov eax, [0]


def pe32_plus_dll():
    """A minimal 64-bit (PE32+, x86-64) DLL: headers only, which is all a reader needs to name it."""
    dos = b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40)
    file_header = struct.pack("<HHIIIHH", 0x8664, 0, 0, 0, 0, 240, 0x2022)  # EXECUTABLE_IMAGE | LARGE_ADDRESS | DLL
    optional = struct.pack("<H", 0x20B) + bytes(2) + bytes(20) + struct.pack("<Q", 0x180000000)
    optional += struct.pack("<II", 0x1000, 0x200) + bytes(16) + struct.pack("<II", 0x1000, 0x200)
    optional += bytes(240 - len(optional) - 4 - 16 * 8) + struct.pack("<I", 16) + bytes(16 * 8)
    data = dos + b"PE\0\0" + file_header + optional
    return data + bytes(0x200 - len(data))


class PluginFiles(unittest.TestCase):
    def version(self, path):
        return run("--version", "--plugin", path)

    def test_version_gives_the_dlls_version_resource_and_its_sha256(self):
        want = dll_version(DLL)  # the program is built with the DLL's version: both print it
        result = run("--version")
        self.assertEqual((result.returncode, result.stderr), (OK, ""))
        # zentrik-host.exe names the bundle beside it as Windows writes a path (Wine's Z: drive is /).
        default = DLL if ON_LINUX else "Z:" + str(DLL).replace("/", "\\")
        self.assertEqual(result.stdout, f"zentrik-host {want}\nplug-in {default}: file version {want}\n"
                                        f"plug-in SHA-256: {hashlib.sha256(DLL.read_bytes()).hexdigest()}\n")
        if ON_LINUX:
            native = self.version(NATIVE)
            self.assertEqual((native.returncode, native.stdout.splitlines()[1:]),
                             (OK, [f"plug-in {NATIVE}: a native shared library, which carries no version",
                                   f"plug-in SHA-256: {hashlib.sha256(NATIVE.read_bytes()).hexdigest()}"]))

        data = DLL.read_bytes()
        with tempfile.TemporaryDirectory() as tmp:
            other = pathlib.Path(tmp, "other.4DX")
            at = data.index(struct.pack("<I", 0xFEEF04BD))
            other.write_bytes(data[:at + 8] + struct.pack("<II", 2 << 16 | 3, 4 << 16 | 5) + data[at + 16:])
            result = self.version(other)
            self.assertEqual(result.stdout.splitlines()[1:], [f"plug-in {other}: file version 2.3.4.5",
                             f"plug-in SHA-256: {hashlib.sha256(other.read_bytes()).hexdigest()}"])
            # The same file with its version resource's type changed from 16 to 17.
            pe = pefile.PE(data=data)
            entry = next(e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 16)
            offset = entry.struct.get_file_offset()
            other.write_bytes(data[:offset] + struct.pack("<I", 17) + data[offset + 4:])
            result = self.version(other)
            self.assertEqual((result.returncode, result.stdout.splitlines()[1]),
                             (OK, f"plug-in {other}: no version resource"))

    def test_a_plugin_that_cannot_be_loaded_is_refused_with_its_own_message(self):
        data = DLL.read_bytes()
        pe = pefile.PE(data=data)
        pe_at = pe.DOS_HEADER.e_lfanew
        size_of_image = pe.OPTIONAL_HEADER.get_field_absolute_offset("SizeOfImage")
        self.assertTrue(pefile.PE(data=pe32_plus_dll()).is_dll())
        self.assertEqual(pefile.PE(data=pe32_plus_dll()).FILE_HEADER.Machine, 0x8664)
        unrelated = WIN32 / "importing_fixture.dll"
        self.assertTrue(unrelated.exists(), f"{unrelated} is built by make test")
        with tempfile.TemporaryDirectory() as tmp:
            def file(name, content):
                path = pathlib.Path(tmp, name)
                path.write_bytes(content)
                return path
            cut = "{} is cut short: it begins like a DLL but ends after %d bytes"
            cases = [
                (pathlib.Path(tmp, "missing.4DX"), "cannot open {}: no such file"),
                (pathlib.Path(tmp), "{} is a directory; give the plug-in file itself"),
                (file("empty.4DX", b""), "{} is empty (0 bytes)"),
                (file("stub.4DX", b"MZ"), cut % 2),
                (file("dos.4DX", data[:64]), cut % 64),
                (file("head.4DX", data[:400]), cut % 400),
                (file("most.4DX", data[:-1]), cut % (len(data) - 1)),
                (file("text.4DX", b"not a plug-in"), "{} is not a PE file"),
                (ROOT / "README.md", "{} is not a PE file"),
                (file("amd64.4DX", pe32_plus_dll()), "{} is a 64-bit DLL; 4D loads only a 32-bit x86 DLL"),
                (file("program.4DX", data[:pe_at + 22] + bytes([data[pe_at + 22], data[pe_at + 23] & ~0x20])
                      + data[pe_at + 24:]), "{} is a program, not a DLL"),
                (file("arm.4DX", data[:pe_at + 4] + struct.pack("<H", 0x1C0) + data[pe_at + 6:]),
                 "{} is not a 32-bit x86 PE file (machine 0x1C0)"),
                (file("small.4DX", data[:size_of_image] + struct.pack("<I", 0x1000) + data[size_of_image + 4:]),
                 "{} is damaged: a section lies outside its image"),
                (file("renamed.4DX", data.replace(b"FourDPack\0", b"FourDPacq\0")), "{} has no export named FourDPack"),
                (unrelated, "{} has no export named FourDPack"),
            ]
            call = ["Add64", "1", "2"]
            self.assert_refused(cases, [call, ["--version"]], shipped=[(cases[i][0], call) for i in (0, 1, 9, 13)])

    def assert_refused(self, cases, modes, shipped):
        """Each (path, message) refused in each mode with its own message and exit status 1: the (path, mode)
        pairs of `shipped` through the tool itself, the others through the native build, which reads and
        checks a file the same way before it loads anything."""
        runs = [(path, message, args) for path, message in cases for args in modes]
        tool = [(path, args) in shipped for path, _, args in runs]
        done = {True: iter(run_all([["--plugin", path, *args] for (path, _, args), t in zip(runs, tool) if t],
                                   stdin="")),
                False: iter(run_all([["--plugin", path, *args] for (path, _, args), t in zip(runs, tool) if not t],
                                    stdin="", tool=QUICK))}
        results = [next(done[t]) for t in tool]
        self.assertEqual(sum(tool), len(shipped))
        for (path, message, args), result in zip(runs, results):
            with self.subTest(path=path.name, args=args):
                self.assertEqual(result.returncode, CANNOT_LOAD)
                self.assertIn(message.format(path), result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1)
                self.assertEqual(result.stdout, f"zentrik-host {dll_version(DLL)}\n" if args == ["--version"] else "")

    def test_a_plugin_file_is_read_only_when_it_is_a_regular_file_of_sane_size(self):
        with tempfile.TemporaryDirectory() as tmp:
            large = pathlib.Path(tmp, "large.4DX")
            with open(large, "wb") as f:
                f.truncate(64 * 1024 * 1024 + 1)  # sparse: nothing to write
            just = pathlib.Path(tmp, "just.4DX")
            with open(just, "wb") as f:
                f.write(b"MZ")
                f.truncate(64 * 1024 * 1024)
            # A file of exactly 64 MiB is read and named for what it is.
            self.assert_refused([(just, "{} is not a PE file (no PE signature)")], [["Max64"]], shipped=[])
            cases = [(large, "{} is 67108865 bytes, larger than any plug-in file (at most 64 MiB); give the plug-in "
                             "file itself"),
                     (ROOT / "README.md", "{} is not a PE file")]
            if ON_LINUX:
                fifo = pathlib.Path(tmp, "fifo.4DX")
                os.mkfifo(fifo)  # read, it would wait for a writer for ever
                cases += [(pathlib.Path("/dev/zero"), "/dev/zero is a character device, not a regular file; give the "
                                                      "plug-in file itself"),
                          (fifo, "{} is a pipe, not a regular file; give the plug-in file itself")]
            # Checked in every mode, --list included; never reported as the plug-in's doing.
            shipped = [(large, ["Max64"]), (ROOT / "README.md", ["--list"])]
            if ON_LINUX:
                shipped.append((pathlib.Path("/dev/zero"), ["Max64"]))
            self.assert_refused(cases, [["Max64"], ["--version"], ["--list"], ["--batch"]], shipped)

    @linux_only  # signals, and a native plug-in built here
    def test_a_fault_inside_the_plugin_is_named_with_the_call_and_exits_1(self):
        data = DLL.read_bytes()
        pe = pefile.PE(data=data)
        entry = next(e for e in pe.DIRECTORY_ENTRY_EXPORT.symbols if e.name == b"FourDPack")
        at = pe.get_offset_from_rva(entry.address)
        with tempfile.TemporaryDirectory() as tmp:
            def patched(name, code):  # FourDPack's first instruction replaced
                path = pathlib.Path(tmp, name)
                path.write_bytes(data[:at] + code + data[at + len(code):])
                return path
            cases = [(patched("ud2.4DX", b"\x0f\x0b"), ["Max64"], "while initialising with an illegal instruction "
                                                                     "(SIGILL)"),
                     (patched("int3.4DX", b"\xcc"), ["--batch"], "while initialising at a breakpoint (SIGTRAP)"),
                     (patched("load.4DX", b"\xa1\0\0\0\0"), ["Max64"], "while initialising with a bad memory "
                                                                         "access (SIGSEGV)")]
            # In a call: a native plug-in that initialises, then faults in the command called.
            source = pathlib.Path(tmp, "faults.c")
            source.write_text("volatile int sink;\n"
                              "void FourDPack(int selector, void* a, void* b, void* c) {\n"
                              "  volatile int one = 1, zero = 0;\n"
                              "  if (selector == 1) sink = *(volatile int*)0;\n"
                              "  if (selector == 2) sink = one / zero;\n"
                              "}\n")
            native = pathlib.Path(tmp, "faults.so")
            subprocess.run(["cc", "-shared", "-fPIC", "-o", native, source], check=True)
            cases += [(native, ["Add64", "1", "2"], "in Add64 with a bad memory access (SIGSEGV)"),
                      (native, ["Subtract64", "1", "2"], "in Subtract64 with an arithmetic fault, such as a division "
                                                         "by zero (SIGFPE)")]
            results = run_all([["--plugin", path, *args] for path, args, _ in cases], stdin='["Max64"]\n')
            for (path, args, fault), result in zip(cases, results):
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (CANNOT_LOAD, "", f"zentrik-host: the plug-in stopped the process {fault}; a 4D host "
                                                   f"would crash here\n"), path.name)

    def test_a_plugin_that_breaks_the_calling_convention_fails_naming_the_fault(self):
        faults = [("short_return", "FourDPack removed 12 bytes of arguments instead of 16"),
                  ("changes_esi", "esi not preserved (0x51515151 became 0x7)")]
        modes = [["Add64", "1", "2"], ["--hex", "Max64"], ["--batch"], ["--version"]]
        runs = [(name, fault, WIN32 / "tests" / "wine" / f"{name}.4DX", args) for name, fault in faults for args in modes]
        for _, _, path, _ in runs:
            self.assertTrue(path.exists(), f"{path} is built by make test")
        results = run_all([["--plugin", path, *args] for _, _, path, args in runs], stdin='["Max64"]\n')
        for (name, fault, path, args), result in zip(runs, results):
            with self.subTest(name=name, args=args):
                if args == ["--version"]:  # nothing is called for --version, which reads the file only
                    self.assertEqual(result.returncode, OK)
                    continue
                self.assertEqual((result.returncode, result.stdout), (CANNOT_LOAD, ""))
                self.assertEqual(result.stderr, f"zentrik-host: the plug-in broke the calling convention while "
                                                f"initialising: {fault}; a 4D host would crash here\n")

    def test_a_call_that_breaks_the_calling_convention_ends_a_batch_after_its_lines_reply(self):
        # The plug-in initialises well and breaks the convention in every command's call.
        path = WIN32 / "tests" / "wine" / "changes_esi_in_a_command.4DX"
        self.assertTrue(path.exists(), f"{path} is built by make test")
        fault = ("the plug-in broke the calling convention in {}: esi not preserved (0x51515151 became 0x7); "
                 "a 4D host would crash here")
        single, lines = run_all([["--plugin", path, "Add64", "1", "2"], ["--plugin", path, "--batch"]],
                                stdin='["Nope"]\n\n["Max64"]\n["Min64"]\n')
        self.assertEqual((single.returncode, single.stdout, single.stderr),
                         (CANNOT_LOAD, "", "zentrik-host: " + fault.format("Add64") + "\n"))
        # Line 1 is refused before any call; line 3's call broke it and gets its error; line 4 is never called.
        self.assertEqual(lines.returncode, CANNOT_LOAD)
        replies = [json.loads(l) for l in lines.stdout.splitlines()]
        self.assertEqual([r["line"] for r in replies], [1, 3])
        self.assertEqual(replies[1], {"line": 3, "error": fault.format("Max64")})
        self.assertEqual(lines.stderr, "zentrik-host: " + fault.format("Max64") + "\n")


class LongTexts(unittest.TestCase):
    """A refused text is counted by its own characters and shown cut at a character, never inside one or an escape."""

    CASES = [  # (text, how its first 40 characters show on the command line, in a batch line)
        ("7" * 4096, '"' + "7" * 40 + '"', '"' + "7" * 40 + '"'),
        ("\u00e9" * 4096, '"' + "\u00e9" * 40 + '"', '"' + "\u00e9" * 40 + '"'),
        ("\u20ac\U0001F600" * 2048, '"' + "\u20ac\U0001F600" * 20 + '"', '"' + "\u20ac\U0001F600" * 20 + '"'),
        ("\n" * 4096, '"' + "\n" * 40 + '"', '"' + "\\n" * 40 + '"'),
        ('a"' * 2048, '"' + 'a"' * 20 + '"', '"' + 'a\\"' * 20 + '"'),
        ("x" * 39 + "\u00e9" * 5000, '"' + "x" * 39 + "\u00e9" + '"', '"' + "x" * 39 + "\u00e9" + '"'),
    ]

    def test_on_the_command_line_and_in_a_batch(self):
        lines = [json.dumps(["FromText64", text, 0, 0], ensure_ascii=False) for text, _, _ in self.CASES]
        replies = [json.loads(l) for l in batch(*lines).stdout.splitlines()]
        self.assertEqual(len(replies), len(self.CASES))
        singles = run_all([["FromText64", text, "0", "0"] for text, _, _ in self.CASES], tool=QUICK)
        for (text, word, json_form), reply, single in zip(self.CASES, replies, singles):
            count = f"... ({len(text)} characters)"
            with self.subTest(text=text[:3]):
                self.assertEqual(single.returncode, BAD_CALL)
                self.assertTrue(single.stderr.endswith(", not " + word + count + "\n"), single.stderr[-120:])
                self.assertTrue(reply["error"].endswith(", not " + json_form + count), reply["error"][-120:])

    def test_a_text_of_4095_characters_passes_whatever_its_bytes(self):
        texts = ("\u00e9" * 4095, "\U0001F600" * 4095, "\n" * 4095)
        singles = run_all([["FromText64", text, "0", "0"] for text in texts], tool=QUICK)
        self.assertEqual([r.stdout for r in singles], ["0\n"] * len(texts))
        replies = batch(*(json.dumps(["FromText64", text, 0, 0]) for text in texts)).stdout
        self.assertEqual(replies, '{"result":0}\n' * len(texts))


class Output(unittest.TestCase):
    """Standard output: a reader that goes away ends the tool quietly; a failed write is an error."""

    def shell(self, command, stdin=None):
        return subprocess.run(["bash", "-c", command], input=stdin, capture_output=True, text=True, timeout=300)

    def test_a_closed_pipe_ends_the_tool_quietly(self):
        good = "".join(json.dumps(["Add64", i, 1]) + "\n" for i in range(200_000))
        cases = [(good, "0", '{"result":1}'),
                 ('["Nope"]\n' + good, "2", '{"line":1,"error":"unknown command \\"Nope\\"; --list shows the commands"}')]
        for stdin, status, first in cases:
            result = self.shell(f'{shlex.join(TOOL)} --batch | head -1; echo "${{PIPESTATUS[0]}}"', stdin=stdin)
            self.assertEqual(result.stdout, f"{first}\n{status}\n")
            self.assertEqual(result.stderr, "")

    @linux_only
    def test_a_failed_write_is_an_error(self):
        cases = [["Max64"], ["--batch"], ["--list"], ["--help"], ["--version"]]
        with open("/dev/full", "w") as full:
            results = (run_all(cases[:2], stdin='["Max64"]\n', stdout=full) +
                       run_all(cases[2:], stdin='["Max64"]\n', stdout=full, tool=QUICK) +
                       [run("--batch", stdin='["Nope"]\n', stdout=full, tool=QUICK)])
        for args, result in zip(cases + [["--batch"]], results):
            self.assertEqual((result.returncode, result.stderr),
                             (BAD_CALL, "zentrik-host: cannot write the output: No space left on device\n"), args)


@linux_only
class Wrapper(unittest.TestCase):
    """bin/zentrik-host itself: where it runs from, and what it says when the build is not there."""

    def test_it_works_through_a_link_from_any_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            link = pathlib.Path(tmp, "zh")
            link.symlink_to(WRAPPER)
            twice = pathlib.Path(tmp, "zh2")
            twice.symlink_to(link)
            for tool in (link, twice):
                result = run("Add64", "2", "3", tool=[tool], cwd="/")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (OK, "5\n", ""))

    def test_without_a_build_it_says_to_run_make(self):
        with tempfile.TemporaryDirectory() as tmp:
            tool = pathlib.Path(tmp, "bin", "zentrik-host")
            tool.parent.mkdir()
            shutil.copy(WRAPPER, tool)
            for args in (["--help"], ["--version"], ["Add64", "1", "2"], ["--plugin", NATIVE, "Max64"]):
                result = run(*args, tool=[tool])
                self.assertEqual((result.returncode, result.stdout), (CANNOT_LOAD, ""), args)
                self.assertRegex(result.stderr, r"^zentrik-host: not built yet \(.*zentrik-host is missing\); "
                                                r"run make in .* first\n$")

    def test_an_unreadable_plugin_file_gets_the_tools_own_message_alone(self):
        # Root reads a file whatever its permissions: as root the tool runs as nobody, who may not read it.
        as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else []
        if as_user and subprocess.run([*as_user, "test", "-x", str(WRAPPER)]).returncode != 0:
            self.skipTest(f"as root, and the user nobody cannot reach {WRAPPER} to run it without root's rights")
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            path = pathlib.Path(tmp, "locked.4DX")
            path.write_bytes(DLL.read_bytes())
            path.chmod(0)
            for args in (["Max64"], ["--version"]):
                result = run("--plugin", path, *args, tool=[*as_user, WRAPPER], stdin="")
                self.assertEqual((result.returncode, result.stderr),
                                 (CANNOT_LOAD, f"zentrik-host: cannot open {path}: no permission to read it\n"), args)

    def test_a_host_that_dies_is_reported_as_the_tools_failure(self):
        with tempfile.TemporaryDirectory() as tmp:
            tool = pathlib.Path(tmp, "bin", "zentrik-host")
            host = pathlib.Path(tmp, "build", "native", "zentrik-host")
            tool.parent.mkdir()
            host.parent.mkdir(parents=True)
            shutil.copy(WRAPPER, tool)
            host.write_text("#!/bin/sh\nkill -SEGV $$\n")
            host.chmod(0o755)
            result = run("--plugin", NATIVE, "Max64", tool=[tool])
            # The host itself names a fault inside the plug-in; any other end is the tool's failure.
            self.assertEqual(result.returncode, TOOL_FAILED)
            self.assertTrue(result.stderr.endswith("zentrik-host: the host process ended abnormally (status 139), "
                                                   "outside any call into the plug-in\n"), result.stderr)
            # The tool's own statuses pass through as they are, 3 (the tool failed) included.
            host.write_text("#!/bin/sh\necho 'zentrik-host: out of memory' >&2\nexit 3\n")
            result = run("--plugin", NATIVE, "Max64", tool=[tool])
            self.assertEqual((result.returncode, result.stderr), (TOOL_FAILED, "zentrik-host: out of memory\n"))


@unittest.skipUnless(CALLS, "zentrik-host.exe's calls many to a process (ZENTRIK_HOST_CALLS)")
class SharedProcesses(unittest.TestCase):
    """The other classes' calls of zentrik-host.exe share a few Windows processes: one
    process answers a run of calls, faults and refusals among them, as the program
    answers each started alone."""

    def test_one_process_answers_each_call_as_the_program_alone(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = pathlib.Path(tmp)
            (tmp / "fault.4DX").write_bytes(faulting_dll(DLL.read_bytes()))
            (tmp / "Shop" / "Plugins").mkdir(parents=True)
            (tmp / "Shop" / "Shop.4DB").write_bytes(b"")
            shutil.copytree(DLL.parent.parent.parent, tmp / "Shop" / "Plugins" / "Zentrik.bundle")
            good = b'["Max64"]\r\n\r\n["Add64", 1, 2]\n["Nope"]'
            cases = [  # (arguments, standard input, current folder)
                (["Add64", "1", "2"], None, None), (["--version"], None, None), (["--list", "--hex"], None, None),
                (["--batch"], '\n["Max64"]\n'.encode("utf-16-be"), None),  # refused at its first line, the rest unread
                (["--batch", "--hex"], good, None), (["--batch"], b'["Min64"]\n\x1a["Max64"]\n', None),
                (["--plugin", "fault.4DX", "Max64"], None, tmp),  # ends the process
                (["--plugin", "missing.4DX", "Max64"], None, tmp), (["ToText64", "\u00e9"], None, None),
                (["FromText64", "\u00e9" * 4095, "0", "0"], None, None), (["--check", "Shop"], None, tmp),
                (["ShiftLeft64", "1", "40000"], None, None), (["--batch"], good, None)]
            one = tool_calls.Calls(shlex.split(os.environ[tool_calls.ENVIRONMENT]), TOOL, processes=1)
            try:
                shared = [one.run(args, stdin, cwd) for args, stdin, cwd in cases]
            finally:
                one.close()
            alone = [subprocess.run([*TOOL, *args], input=stdin, cwd=cwd, capture_output=True, timeout=120)
                     for args, stdin, cwd in cases]
        for (args, _, _), got, want in zip(cases, shared, alone):
            with self.subTest(args=args[:3]):
                self.assertEqual(got, (want.returncode, want.stdout, want.stderr))


class SameArgumentsEverywhere(unittest.TestCase):
    """The single call and the batch accept the same forms and ranges, and name a bad one as typed."""

    # (command, written argument, the result or None for an error), argument last.
    CASES = [
        ("ToText64", "0", "0"), ("ToText64", "-1", "-1"), ("ToText64", "9223372036854775807", "9223372036854775807"),
        ("ToText64", "9223372036854775808", "-9223372036854775808"), ("ToText64", "18446744073709551615", "-1"),
        ("ToText64", "-9223372036854775808", "-9223372036854775808"), ("ToText64", "18446744073709551616", None),
        ("ToText64", "-9223372036854775809", None), ("ToText64", "0xFF", "255"), ("ToText64", "0X10", "16"),
        ("ToText64", "0xFFFFFFFFFFFFFFFF", "-1"), ("ToText64", "0x", None), ("ToText64", "0x1FFFFFFFFFFFFFFFF", None),
        ("ToText64", "1.5", None), ("ToText64", "1e3", None), ("ToText64", "1.0", None), ("ToText64", "+1", None),
        ("ToText64", "12x", None), ("ToText64", " 1", None), ("ToText64", "", None),
        ("ShiftLeft64 1", "32767", "0"), ("ShiftLeft64 1", "63", "-9223372036854775808"), ("ShiftLeft64 1", "-32768", "1"),
        ("ShiftLeft64 1", "32768", None), ("ShiftLeft64 1", "-32769", None),
        # Integer and Longint in hex: their bit patterns, 1 to 4 and 1 to 8 hex digits.
        ("ShiftLeft64 1", "0x1", "2"), ("ShiftLeft64 1", "0x3F", "-9223372036854775808"),
        ("ShiftLeft64 1", "0X8000", "1"), ("ShiftLeft64 1", "0xFFFF", "0"), ("ShiftLeft64 1", "0x10000", None),
        ("ShiftLeft64 1", "0x00001", None), ("ShiftLeft64 1", "0x", None), ("ShiftLeft64 1", "-0x1", None),
        ("FromText64 '' 0", "0xFFFFFFFF", "-4294967296"), ("FromText64 '' 0", "0x80000000", "-9223372036854775808"),
        ("FromText64 '' 0", "0x7fffffff", "9223372032559808512"), ("FromText64 '' 0", "0x100000000", None),
        ("FromText64 '' 0", "0x-1", None), ("FromText64 '' 5", "0x1", "4294967301"),
        ("FromText64 '' 0", "2147483647", "9223372032559808512"), ("FromText64 '' 0", "-2147483648", "-9223372036854775808"),
        ("FromText64 '' 0", "2147483648", None), ("FromText64 '' 0", "4294967295", None),
    ]

    def test_single_call_and_batch_agree(self):
        lines, expected = [], []
        calls = [(command.split()[0], ["" if b == "''" else b for b in command.split()[1:]]) for command, _, _ in self.CASES]
        singles = run_all([[name, *before, argument] for (name, before), (_, argument, _) in zip(calls, self.CASES)],
                          tool=QUICK)
        for (command, argument, result), (name, before), single in zip(self.CASES, calls, singles):
            with self.subTest(command=command, argument=argument):
                if result is None:
                    self.assertEqual(single.returncode, BAD_CALL)
                    self.assertIn(f'not "{argument}"', single.stderr)
                else:
                    self.assertEqual((single.returncode, single.stdout), (OK, result + "\n"))
            # In a batch, as a JSON string, and as a JSON number where the form is one.
            forms = [json.dumps(argument)]
            try:
                if json.loads(argument) is not None and argument == argument.strip():
                    forms.append(argument)
            except ValueError:
                pass
            for form in forms:
                lines.append("[" + ", ".join([json.dumps(name), *map(json.dumps, before), form]) + "]")
                expected.append((result, form))
        replies = [json.loads(l) for l in batch(*lines).stdout.splitlines()]
        self.assertEqual(len(replies), len(lines))
        for number, (line, reply, (result, form)) in enumerate(zip(lines, replies, expected), 1):
            with self.subTest(line=line):
                if result is None:
                    self.assertEqual(list(reply), ["line", "error"])
                    self.assertEqual(reply["line"], number)
                    self.assertTrue(reply["error"].endswith("not " + form), reply)
                else:
                    got = reply["result"]
                    self.assertEqual(got if isinstance(got, str) else str(got), result)

    def test_a_number_beyond_64_bits_is_named_by_its_digits(self):
        digits = "123456789012345678901234567890"
        reply = json.loads(batch(f'["Add64", {digits}, 1]').stdout)
        self.assertTrue(reply["error"].endswith("not " + digits), reply)
        self.assertNotIn("e+", reply["error"])


class Batch(unittest.TestCase):
    def test_lines_are_answered_in_order_errors_name_their_line_and_a_summary_follows(self):
        lines = [
            '["Add64", 1, 2]',
            '["ToText64", 9223372036854775808]',
            '["ToText64", "18446744073709551615"]',
            '["Xor64", "0xFF", -1]',
            '["Compare64", -1, 0]',
            '["FromText64", "", 5, -1]',
            '["ToText64", -9223372036854775808]',
            'not json',
            '{"Add64": [1, 2]}',
            '[]',
            '[7, 1]',
            '["Nope"]',
            '["add64", 1, 2]',
            '["Add64", 1]',
            '["Add64", [1], 2]',
            '["Add64", 18446744073709551616, 2]',
            '["ShiftLeft64", 1, 32768]',
            '["FromText64", "", -2147483649, 0]',
            '["FromText64", 12, 0, 0]',
            '["Max64"]',
        ]
        result = batch(*lines)
        self.assertEqual(result.returncode, BAD_CALL)
        self.assertEqual(result.stderr, "zentrik-host: 20 lines, 8 results, 12 errors\n")
        replies = [json.loads(l) for l in result.stdout.splitlines()]
        self.assertEqual(len(replies), len(lines))
        self.assertEqual(replies[:7], [{"result": 3}, {"result": "-9223372036854775808"}, {"result": "-1"},
                                       {"result": -256}, {"result": -1}, {"result": -4294967291},
                                       {"result": "-9223372036854775808"}])
        self.assertEqual(replies[-1], {"result": 9223372036854775807})
        errors = {number: reply["error"] for number, reply in enumerate(replies, 1) if "error" in reply}
        self.assertEqual(list(errors), list(range(8, 20)))
        for number, reply in enumerate(replies[7:-1], 8):
            self.assertEqual(reply["line"], number)
        self.assertIn("not JSON (at byte 2)", errors[8])
        self.assertIn("did you mean Add64?", errors[13])
        self.assertIn("not an array", errors[15])
        self.assertIn("not 18446744073709551616", errors[16])
        self.assertIn('argument 1 (text) must be a Text: a JSON string of at most 4095 characters, not 12', errors[19])

    def test_a_line_that_is_no_utf8_text_is_refused_naming_the_encoding_and_where(self):
        # (a line's bytes, its error or None for the result 0); every line but the last is a FromText64 call.
        cases = [
            (b'["Max64"]\0garbage', "the line holds a NUL byte at byte 10"),
            (b'["FromText64", "1\x002", 0, 0]', "the line holds a NUL byte at byte 18"),
            (b'["FromText64", "\xff", 0, 0]', "the line is not valid UTF-8 at byte 17 (0xFF)"),
            (b'["FromText64", "\xc3\xa9\xc3", 0, 0]', "the line is not valid UTF-8 at byte 19 (0xC3)"),
            (b'["FromText64", "\xc0\xaf", 0, 0]', "the line is not valid UTF-8 at byte 17 (0xC0)"),  # overlong "/"
            (b'["FromText64", "\xed\xa0\x80", 0, 0]', "the line is not valid UTF-8 at byte 17 (0xED)"),  # U+D800
            (b'["FromText64", "\xf4\x90\x80\x80", 0, 0]', "the line is not valid UTF-8 at byte 17 (0xF4)"),
            (b'["FromText64", "\\ud800", 0, 0]', "the line's \\ud800 at byte 17 is half a UTF-16 surrogate pair"),
            (b'["FromText64", "ab\\udc00", 0, 0]', "the line's \\udc00 at byte 19 is half a UTF-16 surrogate pair"),
            (b'["FromText64", "\\uD800\\u0041", 0, 0]', "the line's \\uD800 at byte 17 is half"),
            (b'["FromText64", "\\udfff", 0, 0]', "the line's \\udfff at byte 17 is half a UTF-16 surrogate pair"),
            (b'["FromText64", "\\uDBFF", 0, 0]', "the line's \\uDBFF at byte 17 is half a UTF-16 surrogate pair"),
            (b'["FromText64", "\\udbff\\udbff\\udfff", 0, 0]', "the line's \\udbff at byte 17 is half"),
            (b'["FromText64", "\\ud7ff\\ue000", 0, 0]', None),  # the characters on either side of the surrogates
            (b'["FromText64", "\\udbff\\udfff", 0, 0]', None),  # U+10FFFF, the last character
            (b'["FromText64", "\\\\ud800", 0, 0]', None),  # an escaped backslash, then text
            (b'["FromText64", "\\ud83d\\ude00", 0, 0]', None),
            (b'["FromText64", "\xf0\x9f\x98\x80", 0, 0]', None),
            (b'["FromText64", "ab\\u0000c", 0, 0]', "FromText64: argument 1 (text) holds a NUL (\\u0000) at "
                                                      "character 3"),
            (b'["FromText64", "\xc3\xa9\\u0000", 0, 0]', "argument 1 (text) holds a NUL (\\u0000) at character 2"),
            (b'["Max64\\u0000"]', "the command name holds a NUL (\\u0000) at character 6"),
            (b'["Max64"]', None),
        ]
        result = run("--batch", stdin=b"".join(line + b"\n" for line, _ in cases))
        self.assertEqual(result.returncode, BAD_CALL)
        replies = [json.loads(l) for l in result.stdout.splitlines()]
        self.assertEqual(len(replies), len(cases))
        for number, ((line, error), reply) in enumerate(zip(cases, replies), 1):
            with self.subTest(line=line):
                if error is None:
                    self.assertIn("result", reply)
                else:
                    self.assertEqual(reply["line"], number)
                    self.assertIn(error, reply["error"])

    def test_a_line_that_is_no_array_of_a_command_is_no_call(self):
        # A command name and values inside an object, or the array not the line's own, make no call.
        lines = ['{"c": "Not64", "x": [0]}', '{"c": "Max64"}', '{"Add64": [1, 2]}', '"Max64"', '7', 'null', '[]',
                 '[7, 1]', '[["Max64"]]', '[{"c": "Max64"}]']
        result = run("--batch", stdin="".join(line + "\n" for line in lines), tool=QUICK)
        self.assertEqual(result.returncode, BAD_CALL)
        self.assertEqual([json.loads(l) for l in result.stdout.splitlines()],
                         [{"line": number, "error": "expected a JSON array whose first element is a command name"}
                          for number in range(1, len(lines) + 1)])

    def test_a_line_cut_short_is_told_what_is_missing(self):
        cases = [('["Add64", 1, 2', "the line ends before its array is closed: a ] is missing"),
                 ('["Add64", 1, 2,  ', "the line ends before its array is closed: a ] is missing"),
                 ('["Add64", [1, 2', "the line ends before its array is closed: a ] is missing"),
                 ('["Add64', 'the line ends inside a string: a closing " is missing'),
                 ('["Add64", 1, 2]]', "not JSON (at byte 16): expected an array [command, arguments...]"),
                 # A wrong closing bracket at the line's end: nothing is missing there.
                 ('["Add64", 1, 2}', "not JSON (at byte 15): expected an array [command, arguments...]"),
                 ('["Add64", 1, 2}  ', "not JSON (at byte 15): expected an array [command, arguments...]"),
                 ('["Add64", 1, 2, {"a": 1]', "not JSON (at byte 24): expected an array [command, arguments...]"),
                 ('["Add64", 1 2]', "not JSON (at byte 13): expected an array [command, arguments...]")]
        result = run("--batch", stdin="".join(line + "\n" for line, _ in cases), tool=QUICK)
        self.assertEqual(result.returncode, BAD_CALL)
        self.assertEqual([json.loads(l) for l in result.stdout.splitlines()],
                         [{"line": number, "error": error} for number, (_, error) in enumerate(cases, 1)])

    def test_a_file_saved_as_utf16_is_named_once_and_utf8_with_a_mark_is_read(self):
        text = '\n["Max64"]\r\n["Add64", 1, 2]\r\n'
        files = [text.encode("utf-16-le"), ("\ufeff" + text).encode("utf-16-le"),
                 text.encode("utf-16-be"), ("\ufeff" + text).encode("utf-16-be"), text[1:].encode("utf-16-le")]
        results = [run("--batch", stdin=data, tool=QUICK) for data in files]
        for data, result in zip(files, results):
            with self.subTest(data=data[:6]):
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (BAD_CALL, "", "zentrik-host: standard input is UTF-16 text, and --batch reads UTF-8: "
                                                "save the batch file as UTF-8\n"))
        # PowerShell 5.1's UTF-8 begins with a byte-order mark, which is no part of the first line.
        for data in ("\ufeff" + text[1:]).encode(), ("\ufeff" + text).encode():
            result = run("--batch", stdin=data, tool=QUICK)
            self.assertEqual((result.returncode, result.stdout), (OK, '{"result":9223372036854775807}\n{"result":3}\n'))

    def test_a_clean_batch_exits_0_and_hex_adds_the_bit_pattern(self):
        result = batch('["Min64"]', '["High32", -1]', '["Compare64", 2, 1]', '["ToText64", 5]', options=["--hex"])
        self.assertEqual((result.returncode, result.stderr), (OK, "zentrik-host: 4 lines, 4 results, 0 errors\n"))
        self.assertEqual(result.stdout.splitlines(), ['{"result":-9223372036854775808,"hex":"0x8000000000000000"}',
                                                      '{"result":-1,"hex":"0xFFFFFFFF"}',
                                                      '{"result":1,"hex":"0x0001"}', '{"result":"5"}'])

    def test_blank_lines_are_skipped_and_counted_apart(self):
        lines = ["", '["Max64"]', "   ", "\t\r", '["Nope"]', '["Min64"]', ""]
        result = batch(*lines)
        self.assertEqual(result.returncode, BAD_CALL)
        self.assertEqual(result.stderr, "zentrik-host: 3 lines, 2 results, 1 error, 4 blank lines skipped\n")
        replies = [json.loads(l) for l in result.stdout.splitlines()]
        self.assertEqual(replies[0], {"result": 9223372036854775807})
        self.assertEqual(replies[1]["line"], 5)  # lines keep their numbers in the file
        self.assertEqual(replies[2], {"result": -9223372036854775808})
        clean = run("--batch", stdin='["Max64"]\n\n')  # an editor's trailing newline
        self.assertEqual((clean.returncode, clean.stderr), (OK, "zentrik-host: 1 line, 1 result, 0 errors, "
                                                                 "1 blank line skipped\n"))

    def test_int64_strings_survive_a_json_reader_that_keeps_numbers_as_doubles(self):
        values = [9223372036854775807, -9223372036854775808, (1 << 53) + 1, -(1 << 53) - 1, 12345]
        lines = [json.dumps(["ToText64", 0])] + [json.dumps(["Add64", v, 0]) for v in values] + ['["High32", -1]']
        plain, strings = batch(*lines), batch(*lines, options=["--int64-strings", "--hex"])
        self.assertEqual((plain.returncode, strings.returncode), (OK, OK))
        doubles = lambda text: [json.loads(l, parse_int=float)["result"] for l in text.splitlines()]
        jq = lambda text: subprocess.run(["jq", "-r", ".result"], input=text, capture_output=True, text=True,
                                         check=True).stdout.splitlines()
        # As JSON numbers, a reader with doubles rounds what lies past 2^53...
        self.assertNotEqual([int(d) for d in doubles(plain.stdout)[1:-1]], values)
        self.assertNotEqual(jq(plain.stdout)[1:-1], [str(v) for v in values])
        # ...as strings, every digit survives; Longint, Integer and Text results are as before.
        self.assertEqual(doubles(strings.stdout), ["0"] + [str(v) for v in values] + [-1.0])
        self.assertEqual(jq(strings.stdout), ["0"] + [str(v) for v in values] + ["-1"])
        self.assertEqual(json.loads(strings.stdout.splitlines()[1]),
                         {"result": "9223372036854775807", "hex": "0x7FFFFFFFFFFFFFFF"})


class LongBatch(unittest.TestCase):
    """The longest case, in a class of its own so that ctest runs it beside the other batch cases."""

    def test_a_hundred_thousand_lines_through_the_dll_in_under_a_minute(self):
        rng = random.Random(2026)
        lines, expected = [], []
        for _ in range(100_000):
            a, b = rng.randrange(-(1 << 63), 1 << 63), rng.randrange(M64)
            kind = rng.randrange(4)
            if kind == 0:
                lines.append(json.dumps(["Add64", a, b])); expected.append(signed(a + b))
            elif kind == 1:
                lines.append(json.dumps(["Multiply64", a, hex(b)])); expected.append(signed(a * b))
            elif kind == 2:
                lines.append(json.dumps(["ToText64", b])); expected.append(str(signed(b)))
            else:
                lines.append(json.dumps(["FromText64", str(a), 0, 0])); expected.append(a)
        start = time.monotonic()
        result = batch(*lines)
        elapsed = time.monotonic() - start
        self.assertEqual(result.returncode, OK, result.stderr)
        got = [json.loads(l)["result"] for l in result.stdout.splitlines()]
        self.assertEqual(got, expected)
        self.assertLess(elapsed, 60)


if __name__ == "__main__":
    unittest.main()
