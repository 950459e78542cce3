"""The shipped DLL's proof, run again only when something it depends on
changed: a passing verdict is kept under a key, the SHA-256 of the DLL's
bytes, of every source of the prover (each .py file in this folder), of the
arguments it runs with and of the versions of Python, z3, capstone and
pefile. A failing or interrupted run keeps nothing. The verdicts live in the
build folder, so a fresh clone always proves."""
import datetime
import glob
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def prover_sources():
    return sorted(glob.glob(os.path.join(HERE, "*.py")))


def tool_versions():
    import capstone
    import pefile
    import z3
    return {"python": sys.version, "z3": z3.get_full_version(), "capstone": capstone.__version__,
            "pefile": pefile.__version__}


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def key(dll_path, arguments, sources=None, versions=None):
    """The SHA-256 of everything the verdict depends on. Each part is put in
    with its name and length, so no two different sets of inputs run together
    into the same bytes."""
    sources = prover_sources() if sources is None else sources
    versions = tool_versions() if versions is None else versions
    digest = hashlib.sha256()

    def part(name, data):
        digest.update(f"{name}\0{len(data)}\0".encode())
        digest.update(data)

    with open(dll_path, "rb") as f:
        part("dll", f.read())
    for path in sources:
        with open(path, "rb") as f:
            part("source " + os.path.basename(path), f.read())
    part("arguments", json.dumps(list(arguments)).encode())
    part("versions", json.dumps(versions, sort_keys=True).encode())
    return digest.hexdigest()


def proved_or_reused(verdicts, dll_path, arguments, prove, **inputs):
    """Runs prove() (which returns True for a pass) unless a passing verdict
    is kept for the key of these inputs; keeps the verdict when it passes.
    Returns whether the proof passed, now or before."""
    k = key(dll_path, arguments, **inputs)
    entry = os.path.join(verdicts, k)
    dll = sha256_of(dll_path)
    if os.path.isfile(entry):
        with open(entry) as f:
            kept = json.load(f)
        print(f"Reused the passing proof of {kept['proved']}, not proved again: key {k}, DLL SHA-256 {dll}.",
              flush=True)
        return True
    print(f"Proving: no passing proof is kept for key {k}, DLL SHA-256 {dll}.", flush=True)
    if not prove():
        print(f"The proof did not pass: no verdict is kept for key {k}.", flush=True)
        return False
    os.makedirs(verdicts, exist_ok=True)
    proved = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")
    with open(entry + ".new", "w") as f:
        json.dump({"proved": proved, "dll_sha256": dll, "arguments": list(arguments)}, f)
    os.replace(entry + ".new", entry)
    print(f"Proven; the passing verdict is kept as {entry}.", flush=True)
    return True
