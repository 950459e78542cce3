"""The kept verdicts of the shipped DLL's proof: a verdict is reused only for
the very inputs that passed, never after a change to the DLL or to anything
the prover reads, and never after a failure."""
import contextlib
import io
import os
import re
import tempfile
import unittest

import verdict_cache

HERE = os.path.dirname(os.path.abspath(__file__))
VERSIONS = {"python": "3.11.2", "z3": "4.8.12.0", "capstone": "4.0.2", "pefile": "2023.2.7"}


class Prover:
    """A stand-in for the proof: counts its runs and gives the verdict it is told."""

    def __init__(self, passes=True):
        self.passes, self.runs = passes, 0

    def __call__(self):
        self.runs += 1
        if isinstance(self.passes, BaseException):
            raise self.passes
        return self.passes


class VerdictCache(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.verdicts = os.path.join(self.tmp, "build", "proof-verdicts")
        self.dll = self.write("Zentrik.4DX", bytes(range(256)) * 16)
        self.sources = [self.write("prove_dll.py", b"RLIMIT = 100_000_000\n"),
                        self.write("x86_symbolic.py", b"def step(): pass\n")]

    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_once(self, prover, arguments=(), versions=VERSIONS):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            passed = verdict_cache.proved_or_reused(self.verdicts, self.dll, arguments, prover,
                                                    sources=self.sources, versions=versions)
        return passed, out.getvalue()

    def test_an_unchanged_dll_and_prover_reuse_the_passing_verdict(self):
        prover = Prover()
        passed, out = self.run_once(prover)
        self.assertTrue(passed)
        key = re.search(r"^Proving: no passing proof is kept for key ([0-9a-f]{64}), DLL SHA-256 [0-9a-f]{64}\.$",
                        out, re.M).group(1)
        self.assertIn(f"Proven; the passing verdict is kept as {os.path.join(self.verdicts, key)}.", out)
        passed, out = self.run_once(prover)
        self.assertTrue(passed)
        self.assertEqual(prover.runs, 1)
        self.assertRegex(out, rf"^Reused the passing proof of .+ UTC, not proved again: key {key}, DLL SHA-256 ")

    def test_a_fresh_build_folder_proves(self):
        self.run_once(Prover())
        for name in os.listdir(self.verdicts):
            os.remove(os.path.join(self.verdicts, name))
        prover = Prover()
        self.run_once(prover)
        self.assertEqual(prover.runs, 1)

    def test_no_change_to_the_dll_reuses_a_verdict(self):
        """One byte changed anywhere, a byte more or a byte less: each is proved again."""
        self.run_once(Prover())
        with open(self.dll, "rb") as f:
            shipped = f.read()
        changed = [shipped[:k] + bytes([shipped[k] ^ 1 << bit]) + shipped[k + 1:]
                   for k in (0, 1, 2047, len(shipped) - 1) for bit in (0, 7)]
        changed += [shipped + b"\0", shipped[:-1], b""]
        keys = {verdict_cache.key(self.dll, (), self.sources, VERSIONS)}
        for dll in changed:
            with open(self.dll, "wb") as f:
                f.write(dll)
            prover = Prover()
            passed, out = self.run_once(prover)
            self.assertEqual(prover.runs, 1, f"a DLL of {len(dll)} bytes reused another's verdict")
            self.assertNotIn("Reused", out)
            keys.add(verdict_cache.key(self.dll, (), self.sources, VERSIONS))
        self.assertEqual(len(keys), len(changed) + 1)

    def test_no_change_to_the_provers_inputs_reuses_a_verdict(self):
        self.run_once(Prover())
        with open(self.sources[1], "ab") as f:
            f.write(b"# one more line\n")
        for arguments, versions in [((), VERSIONS), (("ShippedProof.test_add_without_the_carry_fails",), VERSIONS),
                                    ((), {**VERSIONS, "z3": "4.12.1.0"}),
                                    ((), {**VERSIONS, "capstone": "5.0.1"})]:
            prover = Prover()
            self.run_once(prover, arguments, versions)
            self.assertEqual(prover.runs, 1, f"{arguments} {versions} reused another's verdict")
        # A source renamed, its bytes kept, is another input too.
        renamed = os.path.join(self.tmp, "x86.py")
        os.rename(self.sources[1], renamed)
        self.sources[1] = renamed
        prover = Prover()
        self.run_once(prover)
        self.assertEqual(prover.runs, 1)

    def test_a_failing_or_interrupted_proof_is_never_kept(self):
        for failure in (False, KeyboardInterrupt()):
            prover = Prover(failure)
            if failure is False:
                passed, out = self.run_once(prover)
                self.assertFalse(passed)
                self.assertRegex(out, r"The proof did not pass: no verdict is kept for key [0-9a-f]{64}\.")
            else:
                with self.assertRaises(KeyboardInterrupt):
                    self.run_once(prover)
            self.assertFalse(os.path.isdir(self.verdicts) and os.listdir(self.verdicts))
            again = Prover()
            passed, out = self.run_once(again)
            self.assertEqual(again.runs, 1)
            self.assertTrue(passed)
            for name in os.listdir(self.verdicts):
                os.remove(os.path.join(self.verdicts, name))

    def test_the_key_covers_every_source_of_the_prover_and_the_solvers_versions(self):
        names = {os.path.basename(p) for p in verdict_cache.prover_sources()}
        self.assertLessEqual({"prove_dll.py", "x86_symbolic.py", "division.py", "patched_dll.py",
                              "shipped_proof_test.py", "verdict_cache.py"}, names)
        self.assertEqual({os.path.dirname(p) for p in verdict_cache.prover_sources()}, {HERE})
        self.assertLessEqual({"python", "z3", "capstone", "pefile"}, set(verdict_cache.tool_versions()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
