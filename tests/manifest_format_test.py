"""The bundle's manifest.json in the format 4D reads, checked against the
command table on its own terms: the type letters and the syntax grammar are
written here, not taken from the generator.

    manifest_format_test.py MANIFEST TABLES_JSON

TABLES_JSON is what zentrik-tables writes: the command table as the compiler reads it.
"""
import copy
import json
import pathlib
import re
import sys
import unittest

MANIFEST, TABLE = sys.argv.pop(1), sys.argv.pop(1)

# The host's type letters for the table's kinds.
LETTERS = {"Real": "R", "Int16": "I", "Int32": "L", "Text": "T"}
# Name(&X;&X):X with one to three parameters, or Name:X without any.
SYNTAX = re.compile(r"([A-Za-z][A-Za-z0-9]*)(?:\((&[RILT](?:;&[RILT]){0,2})\))?:([RILT])")


def table():
    """selector -> (name, parameter kinds, result kind), from the command table."""
    commands = json.loads(pathlib.Path(TABLE).read_text())["commands"]
    return {c["selector"]: (c["name"], c["parameters"], c["result"]) for c in commands}


def problems(manifest, commands):
    """What is wrong with a parsed manifest; empty when 4D can read it as our declarations."""
    found = []
    if not isinstance(manifest, dict) or set(manifest) != {"name", "id", "commands"}:
        return [f"top-level keys {sorted(manifest) if isinstance(manifest, dict) else manifest!r}"]
    if manifest["name"] != "Zentrik":
        found.append(f"name {manifest['name']!r}")
    # A whole number from 15000, where 4D's documentation puts third-party plug-ins' ids; which one
    # is the product's choice (tools/manifest.h), which a test does not restate.
    if type(manifest["id"]) is not int or not 15000 <= manifest["id"] <= 2**31 - 1:
        found.append(f"id {manifest['id']!r}")
    entries = manifest["commands"]
    if not isinstance(entries, list) or len(entries) != len(commands):
        return found + [f"{len(entries)} commands instead of {len(commands)}"]
    for selector, entry in enumerate(entries, start=1):
        if not isinstance(entry, dict) or set(entry) != {"theme", "syntax"}:
            found.append(f"entry {selector}: keys {sorted(entry) if isinstance(entry, dict) else entry!r}")
            continue
        if entry["theme"] != "Zentrik 64-bit integers":
            found.append(f"entry {selector}: theme {entry['theme']!r}")
        m = SYNTAX.fullmatch(entry["syntax"]) if isinstance(entry["syntax"], str) else None
        if not m:
            found.append(f"entry {selector}: syntax {entry['syntax']!r} does not follow the grammar")
            continue
        name, parameters, result = commands[selector]
        declared = (m[1], re.findall(r"&([RILT])", m[2] or ""), m[3])
        wanted = (name, [LETTERS[p] for p in parameters], LETTERS[result])
        if declared != wanted:
            found.append(f"entry {selector}: {entry['syntax']!r} declares {declared}, the table has {wanted}")
    return found


def swap(m, i, j):
    c = m["commands"]
    c[i], c[j] = c[j], c[i]


# Each is a way to get the file wrong; every one must be caught.
MUTATIONS = {
    "two commands swapped": lambda m: swap(m, 0, 1),
    "first and last swapped": lambda m: swap(m, 0, 19),
    "an entry missing": lambda m: m["commands"].pop(7),
    "an entry added": lambda m: m["commands"].append(dict(m["commands"][0])),
    "a wrong parameter letter": lambda m: m["commands"][10].update(syntax="ShiftLeft64(&R;&L):R"),
    "a wrong result letter": lambda m: m["commands"][13].update(syntax="Compare64(&R;&R):L"),
    "a parameter too many": lambda m: m["commands"][8].update(syntax="Not64(&R;&R):R"),
    "a letter not in the grammar": lambda m: m["commands"][0].update(syntax="Add64(&R;&X):R"),
    "no & before a letter": lambda m: m["commands"][0].update(syntax="Add64(R;R):R"),
    "a space in the syntax": lambda m: m["commands"][0].update(syntax="Add64(&R; &R):R"),
    "parameter names": lambda m: m["commands"][0].update(syntax="Add64(a : Real; b : Real) : Real"),
    "parentheses without parameters": lambda m: m["commands"][17].update(syntax="Max64():R"),
    "a name off by case": lambda m: m["commands"][0].update(syntax="add64(&R;&R):R"),
    "an extra top-level key": lambda m: m.update(version="1"),
    "an extra key in a command": lambda m: m["commands"][4].update(selector=5),
    "a command without its theme": lambda m: m["commands"][4].pop("theme"),
    "the id as a string": lambda m: m.update(id=str(m["id"])),
    "an id below the third-party range": lambda m: m.update(id=14999),
    "an id as a Real": lambda m: m.update(id=float(m["id"])),
    "another name": lambda m: m.update(name="Zentrik64"),
}


class ManifestFormat(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.manifest = json.loads(pathlib.Path(MANIFEST).read_text())
        cls.commands = table()

    def test_the_table_has_selectors_1_to_20(self):
        self.assertEqual(sorted(self.commands), list(range(1, 21)))

    def test_the_shipped_manifest_declares_each_selector_in_its_place(self):
        self.assertEqual(problems(self.manifest, self.commands), [])

    def test_every_mutation_is_caught(self):
        for what, change in MUTATIONS.items():
            with self.subTest(what):
                mutated = copy.deepcopy(self.manifest)
                change(mutated)
                self.assertNotEqual(problems(mutated, self.commands), [])


if __name__ == "__main__":
    unittest.main()
