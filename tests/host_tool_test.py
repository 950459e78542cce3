"""bin/zentrik-host: one call, a batch, the list, its messages and exit codes."""
import json
import os
import pathlib
import random
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import pefile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOOL = str(ROOT / "bin" / "zentrik-host")
DLL = ROOT / "dist" / "Zentrik.bundle" / "Contents" / "Windows" / "Zentrik.4DX"
NATIVE = ROOT / "build" / "native" / "libzentrik.so"
M64 = 1 << 64
OK, CANNOT_LOAD, BAD_CALL = 0, 1, 2


def run(*args, stdin=None, tool=TOOL, cwd=None):
    return subprocess.run([tool, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=120, cwd=cwd)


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
        for plugin in ([], ["--plugin", DLL], [f"--plugin={NATIVE}"]):
            for call, want in zip(calls, expected):
                result = run(*plugin, *call)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (0, want + "\n", ""), call)

    def test_text_passes_through_as_it_is(self):
        self.assertEqual(run("FromText64", "\u00e912", "0", "0").stdout, "0\n")
        self.assertEqual(run("Operate64", "**", "6", "7").stdout, "42\n")
        self.assertEqual(run("FromText64", "-42", "0", "0").stdout, "-42\n")
        self.assertEqual(run("FromText64", "x" * 4095, "0", "0").stdout, "0\n")

    def test_options_may_come_before_or_after_the_arguments(self):
        cases = [(["--hex", "Not64", "0"], "-1 0xFFFFFFFFFFFFFFFF"),
                 (["Not64", "0", "--hex"], "-1 0xFFFFFFFFFFFFFFFF"),
                 (["Not64", "--hex", "0"], "-1 0xFFFFFFFFFFFFFFFF"),
                 (["Add64", "1", "2", f"--plugin={NATIVE}"], "3"),
                 (["Add64", "1", "--plugin", NATIVE, "2"], "3"),
                 (["Operate64", "-", "5", "-3"], "8"),
                 (["FromText64", "--", "--7", "0", "0"], "0"),
                 (["--", "FromText64", "--hex", "0", "0"], "0")]
        for args, want in cases:
            result = run(*args)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (OK, want + "\n", ""), args)

    def test_hex_shows_eight_byte_results_beside_the_decimal(self):
        cases = [(["Max64"], "9223372036854775807 0x7FFFFFFFFFFFFFFF"), (["Add64", "1", "1"], "2 0x0000000000000002"),
                 (["ByteSwap64", "0x0102030405060708"], "578437695752307201 0x0807060504030201"),
                 (["High32", "-1"], "-1"), (["Compare64", "1", "2"], "-1"), (["ToText64", "-1"], "-1")]
        for args, want in cases:
            self.assertEqual(run("--hex", *args).stdout, want + "\n", args)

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
                                            'to 32767, not "32768"'),
            (["FromText64", "", "2147483648", "0"], 'argument 2 (low) must be a Longint: a decimal integer from '
                                                    '-2147483648 to 2147483647, not "2147483648"'),
            (["FromText64", "7" * 4096, "0", "0"], "argument 1 (text) must be a Text of at most 4095 characters"),
            ([], "name a command, or use --batch, --list or --version"),
            (["--batch", "Add64"], "--batch reads its calls from standard input and takes no arguments, not Add64"),
            (["--list", "Add64", "1", "2"], "--list takes no arguments, not Add64 1 2"),
            (["--version", "Max64"], "--version takes no arguments"),
            (["--list", "--batch"], "use one of --batch, --list and --version"),
            (["--bogus", "Max64"], "unknown option --bogus"),
            (["Max64", "--plugin"], "--plugin needs a path"),
        ]
        for args, message in cases:
            result = run(*args)
            self.assertEqual(result.returncode, BAD_CALL, args)
            self.assertEqual(result.stdout, "", args)
            self.assertIn(message, result.stderr, args)
            self.assertTrue(result.stderr.startswith("zentrik-host: "), args)
            self.assertEqual(result.stderr.count("\n"), 1, args)

    def test_help_is_one_text_that_gives_the_exit_codes(self):
        for args in (["--help"], ["Add64", "--help"], ["--version", "--help"]):
            result = run(*args)
            self.assertEqual((result.returncode, result.stderr), (OK, ""), args)
            self.assertEqual(result.stdout.count("Usage:"), 1)
            for text in ("Exit status: 0 success; 1 the plug-in cannot be loaded", "2 a bad call or bad usage",
                         "--hex", "--version", "A Real here carries a 64-bit integer's bits"):
                self.assertIn(text, result.stdout)

    def test_list_prints_the_command_table_in_the_types_4d_declares(self):
        result = run("--list")
        lines = result.stdout.splitlines()
        self.assertEqual([int(l.split()[0]) for l in lines[:20]], list(range(1, 21)))
        self.assertIn("FromText64(text : Text; low : Longint; high : Longint) : Real", lines[14])
        self.assertIn("ShiftLeft64(a : Real; count : Integer) : Real", lines[10])
        self.assertIn("A Real here carries a 64-bit integer's bits", lines[-1])
        for word in ("slot", "int16", "int32"):
            self.assertNotIn(word, result.stdout + run("--help").stdout + run("Add64", "x", "1").stderr)


class PluginFiles(unittest.TestCase):
    def test_version_reads_the_dlls_version_resource(self):
        fixed = pefile.PE(str(DLL)).VS_FIXEDFILEINFO[0]
        want = "%d.%d.%d.%d" % (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
        result = run("--version")
        self.assertEqual((result.returncode, result.stderr), (OK, ""))
        self.assertEqual(result.stdout, f"zentrik-host 1.0.0.1\nplug-in {DLL}: file version {want}\n")
        self.assertIn(f"plug-in {NATIVE}: a native shared library", run("--version", "--plugin", NATIVE).stdout)

        data = DLL.read_bytes()
        with tempfile.TemporaryDirectory() as tmp:
            other = pathlib.Path(tmp, "other.4DX")
            at = data.index(struct.pack("<I", 0xFEEF04BD))
            other.write_bytes(data[:at + 8] + struct.pack("<II", 2 << 16 | 3, 4 << 16 | 5) + data[at + 16:])
            self.assertEqual(run("--version", "--plugin", other).stdout.splitlines()[1],
                             f"plug-in {other}: file version 2.3.4.5")
            # The same file with its version resource's type changed from 16 to 17.
            pe = pefile.PE(data=data)
            entry = next(e for e in pe.DIRECTORY_ENTRY_RESOURCE.entries if e.id == 16)
            offset = entry.struct.get_file_offset()
            other.write_bytes(data[:offset] + struct.pack("<I", 17) + data[offset + 4:])
            result = run("--version", "--plugin", other)
            self.assertEqual((result.returncode, result.stdout.splitlines()[1]),
                             (OK, f"plug-in {other}: no version resource"))

    def test_a_plugin_that_cannot_be_loaded_is_refused_with_its_own_message(self):
        data = DLL.read_bytes()
        with tempfile.TemporaryDirectory() as tmp:
            def file(name, content):
                path = pathlib.Path(tmp, name)
                path.write_bytes(content)
                return path
            cut = "{} is cut short: it begins like a DLL but ends after %d bytes"
            # Files that cannot even be read as a plug-in file, for a call and for --version alike.
            unreadable = [
                (pathlib.Path(tmp, "missing.4DX"), "cannot open {}: no such file"),
                (pathlib.Path(tmp), "{} is a directory; give the plug-in file itself"),
                (file("empty.4DX", b""), "{} is empty (0 bytes)"),
                (file("stub.4DX", b"MZ"), cut % 2),
                (file("dos.4DX", data[:64]), cut % 64),
                (file("head.4DX", data[:400]), cut % 400),
                (file("most.4DX", data[:-1]), cut % (len(data) - 1)),
            ]
            # Files that read as files but do not load.
            foreign = [
                (file("text.4DX", b"not a plug-in"), "{} is not a PE file"),
                (ROOT / "README.md", "{} is not a PE file"),
                (file("renamed.4DX", data.replace(b"FourDPack\0", b"FourDPacq\0")), "{} has no export named FourDPack"),
            ]
            for path, message in unreadable + foreign:
                calls = [["Add64", "1", "2"]] + ([["--version"]] if (path, message) in unreadable else [])
                for args in calls:
                    result = run("--plugin", path, *args)
                    self.assertEqual(result.returncode, CANNOT_LOAD, (path, args))
                    self.assertIn(message.format(path), result.stderr, (path, args))
                    self.assertEqual(result.stderr.count("\n"), 1, (path, args))
            self.assertEqual(run("--version", "--plugin", ROOT / "README.md").stdout.splitlines()[1],
                             f"plug-in {ROOT / 'README.md'}: no version resource")


class Wrapper(unittest.TestCase):
    """bin/zentrik-host itself: where it runs from, and what it says when the build is not there."""

    def test_it_works_through_a_link_from_any_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            link = pathlib.Path(tmp, "zh")
            link.symlink_to(TOOL)
            twice = pathlib.Path(tmp, "zh2")
            twice.symlink_to(link)
            for tool in (link, twice):
                result = run("Add64", "2", "3", tool=str(tool), cwd="/")
                self.assertEqual((result.returncode, result.stdout, result.stderr), (OK, "5\n", ""))

    def test_without_a_build_it_says_to_run_make(self):
        with tempfile.TemporaryDirectory() as tmp:
            tool = pathlib.Path(tmp, "bin", "zentrik-host")
            tool.parent.mkdir()
            shutil.copy(TOOL, tool)
            for args in (["--help"], ["--version"], ["Add64", "1", "2"], ["--plugin", NATIVE, "Max64"]):
                result = run(*args, tool=str(tool))
                self.assertEqual((result.returncode, result.stdout), (CANNOT_LOAD, ""), args)
                self.assertRegex(result.stderr, r"^zentrik-host: not built yet \(.*zentrik-host is missing\); "
                                                r"run make in .* first\n$")

    def test_a_host_that_dies_is_reported_and_exits_1(self):
        with tempfile.TemporaryDirectory() as tmp:
            tool = pathlib.Path(tmp, "bin", "zentrik-host")
            host = pathlib.Path(tmp, "build", "native", "zentrik-host")
            tool.parent.mkdir()
            host.parent.mkdir(parents=True)
            shutil.copy(TOOL, tool)
            host.write_text("#!/bin/sh\nkill -SEGV $$\n")
            host.chmod(0o755)
            result = run("--plugin", NATIVE, "Max64", tool=str(tool))
            self.assertEqual(result.returncode, CANNOT_LOAD)
            self.assertIn("the host process ended abnormally (status 139)", result.stderr)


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
        ("ShiftLeft64 1", "32768", None), ("ShiftLeft64 1", "-32769", None), ("ShiftLeft64 1", "0x1", None),
        ("FromText64 '' 0", "2147483647", "9223372032559808512"), ("FromText64 '' 0", "-2147483648", "-9223372036854775808"),
        ("FromText64 '' 0", "2147483648", None), ("FromText64 '' 0", "4294967295", None),
    ]

    def test_single_call_and_batch_agree(self):
        lines, expected = [], []
        for command, argument, result in self.CASES:
            name, *before = command.split()
            before = ["" if b == "''" else b for b in before]
            single = run(name, *before, argument)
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
            '',
            '["Max64"]',
        ]
        result = batch(*lines)
        self.assertEqual(result.returncode, BAD_CALL)
        self.assertEqual(result.stderr, "zentrik-host: 21 lines, 8 results, 13 errors\n")
        replies = [json.loads(l) for l in result.stdout.splitlines()]
        self.assertEqual(len(replies), len(lines))
        self.assertEqual(replies[:7], [{"result": 3}, {"result": "-9223372036854775808"}, {"result": "-1"},
                                       {"result": -256}, {"result": -1}, {"result": -4294967291},
                                       {"result": "-9223372036854775808"}])
        self.assertEqual(replies[-1], {"result": 9223372036854775807})
        errors = {number: reply["error"] for number, reply in enumerate(replies, 1) if "error" in reply}
        self.assertEqual(list(errors), list(range(8, 21)))
        for number, reply in enumerate(replies[7:-1], 8):
            self.assertEqual(reply["line"], number)
        self.assertIn("not JSON", errors[8])
        self.assertIn("did you mean Add64?", errors[13])
        self.assertIn("not an array", errors[15])
        self.assertIn("not 18446744073709551616", errors[16])
        self.assertIn('argument 1 (text) must be a Text', errors[19])

    def test_a_clean_batch_exits_0_and_hex_adds_the_bit_pattern(self):
        result = batch('["Min64"]', '["High32", -1]', '["ToText64", 5]', options=["--hex"])
        self.assertEqual((result.returncode, result.stderr), (OK, "zentrik-host: 3 lines, 3 results, 0 errors\n"))
        self.assertEqual(result.stdout.splitlines(), ['{"result":-9223372036854775808,"hex":"0x8000000000000000"}',
                                                      '{"result":-1}', '{"result":"5"}'])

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
