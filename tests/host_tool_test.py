"""bin/zentrik-host: one call, a batch, the list, and its errors."""
import json
import pathlib
import random
import subprocess
import tempfile
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TOOL = str(ROOT / "bin" / "zentrik-host")
DLL = ROOT / "dist" / "Zentrik.bundle" / "Contents" / "Windows" / "Zentrik.4DX"
NATIVE = ROOT / "build" / "native" / "libzentrik.so"
M64 = 1 << 64


def run(*args, stdin=None):
    return subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=120)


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

    def test_a_bad_call_says_what_is_wrong_and_fails(self):
        cases = [
            (["Nope"], "unknown command"),
            (["Add64", "1"], "Add64 takes 2 arguments (a, b), not 1"),
            (["Max64", "1"], "Max64 takes 0 arguments, not 1"),
            (["Add64", "1", "12x"], "argument 2 (b)"),
            (["Add64", "1", "9223372036854775808"], "argument 2 (b)"),
            (["Add64", "0x", "1"], "argument 1 (a)"),
            (["Add64", "0x10000000000000000", "1"], "argument 1 (a)"),
            (["Add64", "0x-1", "1"], "argument 1 (a)"),
            (["ShiftLeft64", "1", "32768"], "int16"),
            (["FromText64", "", "2147483648", "0"], "int32"),
            ([], "name a command"),
            (["--batch", "Add64"], "--batch takes"),
        ]
        for args, message in cases:
            result = run(*args)
            self.assertEqual(result.returncode, 2, args)
            self.assertEqual(result.stdout, "", args)
            self.assertIn(message, result.stderr, args)
            self.assertEqual(result.stderr.count("\n"), 1, args)

    def test_a_plugin_that_cannot_be_loaded_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            renamed = pathlib.Path(tmp, "renamed.4DX")
            renamed.write_bytes(DLL.read_bytes().replace(b"FourDPack\0", b"FourDPacq\0"))
            text = pathlib.Path(tmp, "text.4DX")
            text.write_text("not a plug-in")
            cases = [(pathlib.Path(tmp, "missing.4DX"), "cannot open"), (text, "not a PE file"),
                     (renamed, "no export named FourDPack"), (ROOT / "README.md", "not a PE file")]
            for path, message in cases:
                result = run("--plugin", path, "Add64", "1", "2")
                self.assertEqual(result.returncode, 1, path)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stderr.count("\n"), 1)

    def test_list_prints_the_command_table(self):
        lines = run("--list").stdout.splitlines()
        self.assertEqual([int(l.split()[0]) for l in lines], list(range(1, 21)))
        self.assertIn("FromText64(text : text; low : int32; high : int32) : slot", lines[14])


class Batch(unittest.TestCase):
    def test_lines_are_answered_in_order_and_errors_do_not_stop_it(self):
        lines = [
            '["Add64", 1, 2]',
            '["ToText64", 9223372036854775808]',
            '["ToText64", 18446744073709551615]',
            '["Xor64", "0xFF", -1]',
            '["Compare64", -1, 0]',
            '["FromText64", "", 5, -1]',
            '["ToText64", -9223372036854775808]',
            'not json',
            '{"Add64": [1, 2]}',
            '[]',
            '[7, 1]',
            '["Nope"]',
            '["Add64", 1]',
            '["Add64", 1.5, 2]',
            '["Add64", 18446744073709551616, 2]',
            '["Add64", "0x1FFFFFFFFFFFFFFFF", 2]',
            '["Add64", "12", 2]',
            '["ShiftLeft64", 1, 32768]',
            '["FromText64", "", -2147483649, 0]',
            '["FromText64", 12, 0, 0]',
            '',
            '["Max64"]',
        ]
        result = run("--batch", stdin="\n".join(lines) + "\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        replies = [json.loads(l) for l in result.stdout.splitlines()]
        self.assertEqual(len(replies), len(lines))
        self.assertEqual(replies[:7], [{"result": 3}, {"result": "-9223372036854775808"}, {"result": "-1"},
                                       {"result": -256}, {"result": -1}, {"result": -4294967291},
                                       {"result": "-9223372036854775808"}])
        for line, reply in zip(lines[7:-1], replies[7:-1]):
            self.assertEqual(list(reply), ["error"], line)
        self.assertEqual(replies[-1], {"result": 9223372036854775807})
        self.assertIn("unknown command", replies[11]["error"])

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
        result = run("--batch", stdin="\n".join(lines) + "\n")
        elapsed = time.monotonic() - start
        self.assertEqual(result.returncode, 0, result.stderr)
        got = [json.loads(l)["result"] for l in result.stdout.splitlines()]
        self.assertEqual(got, expected)
        self.assertLess(elapsed, 60)


if __name__ == "__main__":
    unittest.main()
