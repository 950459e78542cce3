"""Runs every example in docs/commands.md and compares what it prints.

ZENTRIK_HOST_TOOL, a command line, runs the examples with another build of
the tool in place of bin/zentrik-host (zentrik-host.exe under Wine, say).
With ZENTRIK_HOST_CALLS, an example that is a plain call runs in a process of
many calls (tool_calls.py), the others in a shell as written: the pipes and
redirections, and the tool's wrapper, which its own suite checks.
"""
import os
import pathlib
import re
import shlex
import subprocess
import sys
import unittest

import tool_calls

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "commands.md"
TOOL = os.environ.get("ZENTRIK_HOST_TOOL")
CALLS = tool_calls.from_environment(shlex.split(TOOL) if TOOL else ["bin/zentrik-host"])


def examples():
    """(command, expected output) pairs from the console blocks."""
    found = []
    for block in re.findall(r"```console\n(.*?)```", DOC.read_text(), re.S):
        for chunk in re.split(r"^\$ ", block, flags=re.M)[1:]:
            command, _, output = chunk.partition("\n")
            found.append((command, output))
    return found


def run_example(command):
    """The example's exit status and output, run as the docs show it."""
    words = list(shlex.shlex(command, posix=True, punctuation_chars=True))
    plain = words[0] == "bin/zentrik-host" and not any(set(w) <= set("();<>|&") for w in words)
    called = CALLS and plain and CALLS.run(words[1:], cwd=ROOT)
    if called:
        return subprocess.CompletedProcess(command, called[0], called[1].decode(), called[2].decode())
    if TOOL:
        command = command.replace("bin/zentrik-host", shlex.join(shlex.split(TOOL)))
    return subprocess.run(["bash", "-c", command], cwd=ROOT, capture_output=True, text=True, timeout=300)


class DocsExamples(unittest.TestCase):
    def test_every_example_prints_what_the_docs_say(self):
        cases = examples()
        self.assertGreater(len(cases), 30)
        # One after another: a test run's entries run side by side already, and
        # emulators side by side within one cost more processor time than they save.
        for command, expected in cases:
            run = run_example(command)
            with self.subTest(command=command):
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, expected)

    def test_the_table_lists_every_command_as_the_host_does(self):
        listed = [l for l in subprocess.run([str(ROOT / "bin" / "zentrik-host"), "--list"], capture_output=True,
                                            text=True, check=True).stdout.splitlines() if l[:3].strip().isdigit()]
        documented = re.findall(r"^\| (\d+) \| `(\w+)` \|", DOC.read_text(), re.M)
        self.assertEqual(len(listed), 20)
        self.assertEqual([(int(s), n) for s, n in documented], [(int(l.split()[0]), l.split()[1].split("(")[0])
                                                                  for l in listed])


if __name__ == "__main__":
    unittest.main()
