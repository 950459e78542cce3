"""What --check prints, read back: its findings by id, their paths, and its
exit statuses from their one list (docs/commands.md, read by facts.py).
Shared by the suites that run --check through either program."""
import pathlib
import re

from facts import exit_status


def local(shown):
    """A path as the program printed it (Wine's drive letter aside), as this system's."""
    return pathlib.Path(re.sub(r"^[A-Z]:", "", shown))


def findings(stdout):
    """The findings and the verdict: each its kind, id, first line and the lines of its paragraph under it."""
    out = []
    for line in stdout.splitlines()[1:]:
        found = re.match(r"^(ok       |note     |PROBLEM  |(?=Verdict: ))(\S.*) \[([a-z0-9-]+)\]$", line)
        if found:
            out.append({"kind": found[1].strip() or "verdict", "id": found[3], "text": found[2], "lines": []})
        else:
            assert out and line.startswith(" " * 9), f"neither a finding nor a line of one: {line!r}"
            out[-1]["lines"].append(line)
    return out


def paths(finding):
    """The paths and commands of a finding that stand on lines of their own."""
    return [local(line.strip()) for line in finding["lines"] if line.startswith(" " * 11)]


NOTHING_WRONG = exit_status('"nothing wrong"', check=True)
SOMETHING_WRONG = exit_status("something is wrong", check=True)
CANNOT_CHECK = exit_status("the folder or the `--sums` file cannot be checked", check=True)
