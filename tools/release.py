"""Packs the release: OUT/Zentrik-VERSION.zip and OUT/SHA256SUMS.

    release.py --bundle DIR --out OUT [--version A.B.C.D] [--sign-cert PEM --sign-key PEM]

The zip holds, at its root, Zentrik.bundle/ as it goes into a database's
Plugins folder, zentrik-host.exe beside it (the tool that calls and checks the
plug-in on Windows: from the bundle's folder, BUNDLE/../zentrik-host.exe), the
guide and the command reference under docs/, CHANGELOG.md and LICENSE. Its bytes depend only on those files and on the last commit's
date (or SOURCE_DATE_EPOCH): every entry carries that time, the entries are
sorted, and their permissions are fixed, so two clones pack the same zip.
The version in the zip's name is the DLL's own file version, from its
version resource; a --version given must agree with it.

With a certificate and its key, Zentrik.4DX and zentrik-host.exe are signed
with osslsigncode (Authenticode, SHA-256) before they are packed; the files
given stay as they were. SHA256SUMS lists the zip, the DLL and the program,
each file by its path in the zip.
"""
import argparse
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

import pefile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DLL = "Zentrik.bundle/Contents/Windows/Zentrik.4DX"
MANIFEST = "Zentrik.bundle/Contents/manifest.json"
TOOL = "zentrik-host.exe"
SIGNED = (DLL, TOOL)
DOCUMENTS = {"docs/4d-guide.md": ROOT / "docs/4d-guide.md", "docs/commands.md": ROOT / "docs/commands.md",
             "CHANGELOG.md": ROOT / "CHANGELOG.md", "LICENSE": ROOT / "LICENSE"}


def fail(message):
    sys.exit(f"release: {message}")


def source_date():
    if "SOURCE_DATE_EPOCH" in os.environ:
        return int(os.environ["SOURCE_DATE_EPOCH"])
    out = subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        fail("no commit to take the date from (outside a git clone, set SOURCE_DATE_EPOCH)")
    return int(out.stdout)


def file_version(dll_bytes):
    pe = pefile.PE(data=dll_bytes)
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    if fixed is None:
        return None
    ms, ls = fixed.FileVersionMS, fixed.FileVersionLS
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def sign(name, data, cert, key):
    with tempfile.TemporaryDirectory() as tmp:
        suffix = pathlib.PurePath(name).suffix
        unsigned, signed = pathlib.Path(tmp, "unsigned" + suffix), pathlib.Path(tmp, "signed" + suffix)
        unsigned.write_bytes(data)
        out = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256",
                              "-n", "Zentrik", "-in", str(unsigned), "-out", str(signed)],
                             capture_output=True, text=True)
        if out.returncode != 0:
            fail(f"osslsigncode could not sign {pathlib.PurePath(name).name}:\n{out.stdout}{out.stderr}")
        return signed.read_bytes()


def write_zip(path, files, when):
    """files: name in the zip -> bytes. Directories get entries of their own."""
    names = set(files)
    for name in files:
        parts = name.split("/")[:-1]
        names.update("/".join(parts[:i]) + "/" for i in range(1, len(parts) + 1))
    stamp = time.gmtime(when)[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(names):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 3  # Unix, so that the permissions below are read
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10  # a directory, also for MS-DOS readers
                z.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, files[name], compresslevel=9)


def main():
    parser = argparse.ArgumentParser(description="Packs the release zip and its checksums.")
    parser.add_argument("--bundle", required=True, type=pathlib.Path)
    parser.add_argument("--version", help="the version expected; by default the DLL's own")
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--sign-cert", default="")
    parser.add_argument("--sign-key", default="")
    args = parser.parse_args()
    if bool(args.sign_cert) != bool(args.sign_key):
        fail("signing needs both SIGN_CERT (the certificate) and SIGN_KEY (its private key)")

    when = source_date()
    missing = [name for name in (DLL, MANIFEST, TOOL) if not (args.bundle.parent / name).is_file()]
    if missing:
        fail(f"{', '.join(str(args.bundle.parent / name) for name in missing)} missing: run make first")
    files = {name: (args.bundle.parent / name).read_bytes() for name in (DLL, MANIFEST, TOOL)}
    files.update({name: source.read_bytes() for name, source in DOCUMENTS.items()})
    # The zip's name must not claim another version than the DLL's own.
    version = file_version(files[DLL])
    if version is None:
        fail("the DLL has no version resource to name the release with")
    if args.version is not None and version != args.version:
        fail(f"the DLL's file version is {version}, not {args.version}")
    if args.sign_cert:
        for name in SIGNED:
            files[name] = sign(name, files[name], args.sign_cert, args.sign_key)

    args.out.mkdir(parents=True, exist_ok=True)
    zip_path = args.out / f"Zentrik-{version}.zip"
    partial = zip_path.with_name(zip_path.name + ".new")
    write_zip(partial, files, when)
    partial.replace(zip_path)
    sums = [(hashlib.sha256(zip_path.read_bytes()).hexdigest(), zip_path.name)]
    sums += [(hashlib.sha256(files[name]).hexdigest(), name) for name in SIGNED]
    (args.out / "SHA256SUMS").write_text("".join(f"{digest}  {name}\n" for digest, name in sums))

    print(f"Release: {zip_path} and {args.out / 'SHA256SUMS'}")
    if args.sign_cert:
        print(f"Signed: the zip's Zentrik.4DX and zentrik-host.exe, with {args.sign_cert} "
              f"({args.bundle.parent} keeps the unsigned builds)")
    else:
        print("Unsigned: give SIGN_CERT=cert.pem SIGN_KEY=key.pem to sign Zentrik.4DX and zentrik-host.exe "
              "with osslsigncode")


if __name__ == "__main__":
    main()
