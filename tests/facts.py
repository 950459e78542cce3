"""Facts that many tests state, each read from the one place that holds it, so
that a new version, id or exit status is one edit there and no test restates it:

- the version: the shipped DLL's own version resource (dll_version), which the
  release and the tools read too; only the test of that resource compares it
  with the definition it is built from (source_version, src/version.rc);
- the plug-in id: the shipped manifest (plugin_id);
- the exit statuses of zentrik-host: their one list, the table of
  docs/commands.md (exit_status).
"""
import json
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
CONTENTS = ROOT / "dist" / "Zentrik.bundle" / "Contents"
DLL = CONTENTS / "Windows" / "Zentrik.4DX"
MANIFEST = CONTENTS / "manifest.json"
COMMANDS = ROOT / "docs" / "commands.md"
sys.path.insert(0, str(ROOT / "tools"))


def dll_version(dll=DLL):
    """"A.B.C.D", the file version in a DLL's version resource (a path or its bytes), as the release reads it
    to name the zip."""
    import release  # tools/release.py: only the suites that read a DLL need it, and its packages
    return release.file_version(dll if isinstance(dll, bytes) else pathlib.Path(dll).read_bytes())


def source_version():
    """(A, B, C, D) as src/version.rc defines the version the DLL is built with."""
    text = (ROOT / "src" / "version.rc").read_text()
    found = re.findall(r"^#define ZENTRIK_FILE_VERSION (\d+), (\d+), (\d+), (\d+)$", text, re.M)
    assert len(found) == 1, "src/version.rc defines ZENTRIK_FILE_VERSION once"
    return tuple(int(n) for n in found[0])


def plugin_id(manifest=MANIFEST):
    """The id the shipped manifest gives the plug-in."""
    return json.loads(pathlib.Path(manifest).read_text())["id"]


def exit_statuses():
    """status -> (what it means for a call, what it means for --check), from docs/commands.md's table."""
    section = COMMANDS.read_text().split("\n## Exit status and messages\n", 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| (\d+) \| (.*) \| (.*) \|$", section, re.M)
    assert rows, "docs/commands.md lists the exit statuses in a table"
    return {int(status): (call, call if check == "the same" else check) for status, call, check in rows}


def exit_status(words, check=False):
    """The one status whose meaning in the table holds `words`: for a call, or for --check when `check`."""
    found = [status for status, meanings in exit_statuses().items() if words in meanings[check]]
    assert len(found) == 1, f"{words!r} is in the meaning of {len(found)} exit statuses in docs/commands.md, not 1"
    return found[0]
