"""Packs the release: OUT/Zentrik-VERSION.zip and OUT/SHA256SUMS.

    release.py --bundle DIR --out OUT [--version A.B.C.D] [--sign-cert PEM --sign-key PEM]

The zip holds, at its root, Zentrik.bundle/ as it goes into a database's
Plugins folder, zentrik-host.exe beside it (the tool that calls and checks the
plug-in on Windows), the guide, the command reference and the performance
page under docs/ (each as written and as an HTML page, with the version filled
in where a page writes <version>), the 4D code that `make` generates
(dist/4D: whatever it holds, the self-test method included) under 4D/,
CHANGELOG.md, LICENSE, README.txt and SHA256SUMS. The files come from the
checkout as they stand: nothing is rewritten to make a release pass.
Its bytes depend only on those files and on the last commit's date (or
SOURCE_DATE_EPOCH): every entry carries that time, the entries are sorted, and
their permissions are fixed, so two clones pack the same zip. The version in
the zip's name is the DLL's own file version, from its version resource; a
--version given must agree with it, and the changelog's newest entry must be
that version's.

With a certificate and its key, Zentrik.4DX and zentrik-host.exe are signed
with osslsigncode (Authenticode, SHA-256) before they are packed; the files
given stay as they were. A certificate or key that is missing, unreadable,
not one, or not a pair is refused first, in one line.

A run that fails removes the zip and SHA256SUMS an earlier run left in OUT,
so that they are not taken for its result.

README.txt says what the release is, how to check the download with what
Windows has (certutil in cmd.exe; Get-FileHash in PowerShell 4.0 and later),
whether it is signed, and the SHA-256 of each program in it; the zip's own
SHA256SUMS lists the same, by path, so that
`sha256sum -c SHA256SUMS` passes in the unzipped folder and
`zentrik-host.exe --check` finds it beside itself. OUT/SHA256SUMS, beside the
zip, names only the zip: `sha256sum -c SHA256SUMS` passes in the folder a user
downloads the two files to, and in OUT, whatever OUT holds besides (the
unsigned builds, after a signed release).
"""
import argparse
import hashlib
import html
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

import pefile
from cryptography import x509
from cryptography.hazmat.primitives import serialization

ROOT = pathlib.Path(__file__).resolve().parent.parent
DLL = "Zentrik.bundle/Contents/Windows/Zentrik.4DX"
MANIFEST = "Zentrik.bundle/Contents/manifest.json"
TOOL = "zentrik-host.exe"
SIGNED = (DLL, TOOL)
DOCUMENTS = {"CHANGELOG.md": ROOT / "CHANGELOG.md", "LICENSE": ROOT / "LICENSE"}
# The pages under docs/: the guide, the command reference, and the pages the guide links to
# for the cost of a call and for what --check prints in each place; each goes in as it is
# written (Markdown) and as an HTML page, which Windows opens in a browser rather than as raw
# text in Notepad.
PAGES = ["4d-guide.md", "commands.md", "performance.md", "check-samples.md"]
# Where the pages name the zip or its folder, they write this for the version, which the
# release fills in: the version is written once, in the DLL's version resource.
VERSION_MARK = "<version>"
# The generated 4D code, beside the bundle: every file under it goes into the zip's 4D/.
FOURD = "4D"
SELFTEST = "4D/selftest-method.txt"
# The files in the zip whose SHA-256 README.txt and the zip's SHA256SUMS give,
# so that an installed copy can be checked.
CHECKSUMMED = [DLL, TOOL]


class Refused(Exception):
    """The one message a run that cannot pack the release stops with."""


def fail(message):
    raise Refused(message)


def clear_earlier_run(out):
    """Removes the zip and SHA256SUMS an earlier run left in out, so that nothing there looks like
    the result of a run that failed; returns what it removed."""
    sums = out / "SHA256SUMS"
    if not sums.is_file():
        return []
    names = [line.split("  ", 1)[1] for line in sums.read_text(errors="replace").splitlines() if "  " in line]
    stale = [path for path in [out / name for name in names] + [sums] if path.is_file()]
    for path in stale:
        path.unlink()
    return stale


def load(what, path, loaders, kind):
    """The certificate or key in a file, PEM or DER, or a failure that names it in our words."""
    try:
        data = pathlib.Path(path).read_bytes()
    except FileNotFoundError:
        fail(f"{what}={path}: no such file")
    except OSError as e:
        fail(f"{what}={path} cannot be read: {e.strerror}")
    for loader in loaders:
        try:
            return loader(data)
        except TypeError:  # a key protected by a password: osslsigncode asks for it
            return None
        except ValueError:
            pass
    fail(f"{what}={path} is not {kind} (PEM or DER)")


def check_signer(cert_path, key_path):
    """The certificate and its private key, checked before anything is signed, so that a wrong
    file is named in our words rather than in osslsigncode's and OpenSSL's."""
    cert = load("SIGN_CERT", cert_path, (x509.load_pem_x509_certificate, x509.load_der_x509_certificate),
                "a certificate")
    key = load("SIGN_KEY", key_path, (lambda d: serialization.load_pem_private_key(d, None),
                                      lambda d: serialization.load_der_private_key(d, None)), "a private key")
    raw = (serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    if key is not None and key.public_key().public_bytes(*raw) != cert.public_key().public_bytes(*raw):
        fail(f"SIGN_KEY={key_path} is not the private key of the certificate SIGN_CERT={cert_path}")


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


def check_changelog(text, version):
    """The changelog shipped in a release tells that release's story first."""
    headings = [line[3:].strip() for line in text.splitlines() if line.startswith("## ")]
    if not headings or headings[0] != version:
        newest = f"'{headings[0]}'" if headings else "missing"
        fail(f"CHANGELOG.md's newest entry is {newest}, not {version}: "
             f"give the release its own entry ('## {version}') before packing it")


def page(markdown, version):
    """A page of docs/ as the release ships it: the version filled in."""
    return markdown.replace(VERSION_MARK, version)


def html_page(markdown):
    """The page as a whole HTML document. Headings get the anchors GitHub gives them, which the
    pages' links use, and a link to another page of docs/ leads to its HTML page."""
    from markdown_it import MarkdownIt
    from mdit_py_plugins.anchors import anchors_plugin

    md = MarkdownIt("commonmark").enable("table").use(anchors_plugin, max_level=6)
    tokens = md.parse(markdown)
    for token in tokens:
        children = token.children or []
        for child, following in zip(children, children[1:]):
            if child.type != "link_open":
                continue
            target, hash_, fragment = child.attrGet("href").partition("#")
            if target in PAGES:
                page_html = target[:-len(".md")] + ".html"
                child.attrSet("href", page_html + hash_ + fragment)
                if following.type == "text" and following.content == target:  # a link named by its file
                    following.content = page_html
    title = next(tokens[i + 1].content for i, token in enumerate(tokens) if token.type == "heading_open")
    return (f'<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f'<title>{html.escape(title)}</title>\n<style>\n{STYLE}</style>\n</head>\n<body>\n'
            f'{md.renderer.render(tokens, md.options, {})}</body>\n</html>\n')


STYLE = """body { max-width: 52em; margin: 1em auto; padding: 0 1em; font-family: sans-serif; line-height: 1.45; }
pre { background: #f4f4f4; padding: 0.5em; overflow-x: auto; }
code { font-family: Consolas, monospace; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.5em; vertical-align: top; }
"""


def digests(files):
    """The SHA-256 of each file a user may check once it is unzipped or installed."""
    return {name: hashlib.sha256(files[name]).hexdigest() for name in CHECKSUMMED}


def sums_in_zip(files):
    """The zip's own SHA256SUMS: its programs by their paths in it."""
    return "".join(f"{digest}  {name}\n" for name, digest in digests(files).items()).encode()


def readme(version, files, signed):
    """README.txt: what the release is, signed or not, and how to check the installed files."""
    if signed:
        signature = ["Signed: Zentrik.4DX carries an Authenticode signature, as does",
                     'zentrik-host.exe, shown on the "Digital Signatures" tab of their',
                     "Properties. Their checksums vouch for them too:"]
    else:
        signature = ["Unsigned: Zentrik.4DX carries no digital signature, nor does",
                     'zentrik-host.exe (their Properties have no "Digital Signatures"',
                     "tab). Their checksums are what vouches for them:"]
    windows = {name: str(pathlib.PureWindowsPath(name)) for name in CHECKSUMMED}
    zip_name = f"Zentrik-{version}.zip"
    lines = [f"Zentrik {version}",
             "",
             "A plug-in for 4D: twenty commands on signed 64-bit integers, for the",
             "32-bit Windows editions of 4D v14 to v17.",
             "",
             "Install: quit 4D, copy the whole Zentrik.bundle folder into the Plugins",
             "folder beside the database's structure file, and start 4D again.",
             r"docs\4d-guide.html gives each step and docs\commands.html describes",
             "every command: open them in a web browser (the .md files beside them",
             "are the same pages as plain text).",
             "",
             r"Without the plug-in (a 64-bit 4D, 4D on macOS): 4D\methods holds the",
             r'twenty commands as 4D project methods (docs\4d-guide.html, "Without',
             'the plug-in").',
             "",
             "Check the download in the folder that holds the zip and the",
             "SHA256SUMS published beside it. In cmd.exe:",
             "",
             f"  certutil -hashfile {zip_name} SHA256",
             "  type SHA256SUMS",
             "",
             "The 64 hexadecimal digits that certutil prints must be those on the",
             f"line of SHA256SUMS that ends in {zip_name}, letter case and",
             "spaces between the digits aside. If they differ, the download is",
             "damaged or is not this release: do not install it. In PowerShell 4.0",
             "and later, Get-FileHash prints the same digits in capitals (which",
             "Windows versions' certutil accepts SHA256, Microsoft does not say):",
             "",
             f"  Get-FileHash -Algorithm SHA256 .\\{zip_name}",
             "",
             *signature,
             ""]
    for name, digest in digests(files).items():
        lines += [f"  SHA-256 of {windows[name]}", f"  {digest}", ""]
    lines += ["Check an installed copy the same way, in the folder that holds",
              "Zentrik.bundle. In cmd.exe:",
              "",
              f"  certutil -hashfile {windows[DLL]} SHA256",
              "",
              "In PowerShell 4.0 and later:",
              "",
              f"  (Get-FileHash -Algorithm SHA256 .\\{windows[DLL]}).Hash",
              "",
              r".\zentrik-host.exe --check FOLDER compares the DLL in a database's",
              "Plugins folder with the checksums that SHA256SUMS beside this file",
              r'lists (docs\4d-guide.html, "When the commands do not appear").',
              "",
              "Other systems than Windows (which has no sha256sum): sha256sum -c",
              "SHA256SUMS checks the zip in the folder it was downloaded to, and the",
              "unzipped programs in the unzipped folder.",
              ""]
    return "\r\n".join(lines).encode()  # Windows line ends, for every Notepad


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


def main(args):
    if bool(args.sign_cert) != bool(args.sign_key):
        fail("signing needs both SIGN_CERT (the certificate) and SIGN_KEY (its private key)")
    if args.sign_cert:
        check_signer(args.sign_cert, args.sign_key)

    when = source_date()
    built = args.bundle.parent
    missing = [name for name in (DLL, MANIFEST, TOOL, SELFTEST) if not (built / name).is_file()]
    if missing:
        fail(f"{', '.join(str(built / name) for name in missing)} missing: run make first")
    files = {name: (built / name).read_bytes() for name in (DLL, MANIFEST, TOOL)}
    files.update({path.relative_to(built).as_posix(): path.read_bytes()
                  for path in sorted((built / FOURD).rglob("*")) if path.is_file()})
    files.update({name: source.read_bytes() for name, source in DOCUMENTS.items()})
    # The zip's name must not claim another version than the DLL's own.
    version = file_version(files[DLL])
    if version is None:
        fail("the DLL has no version resource to name the release with")
    if args.version is not None and version != args.version:
        fail(f"the DLL's file version is {version}, not {args.version}")
    check_changelog(files["CHANGELOG.md"].decode(), version)
    for name in PAGES:
        text = page((ROOT / "docs" / name).read_text(encoding="utf-8"), version)
        files[f"docs/{name}"] = text.encode()
        files[f"docs/{name[:-len('.md')]}.html"] = html_page(text).encode()
    if args.sign_cert:
        for name in SIGNED:
            files[name] = sign(name, files[name], args.sign_cert, args.sign_key)
    files["README.txt"] = readme(version, files, signed=bool(args.sign_cert))
    files["SHA256SUMS"] = sums_in_zip(files)

    args.out.mkdir(parents=True, exist_ok=True)
    zip_path = args.out / f"Zentrik-{version}.zip"
    partial = zip_path.with_name(zip_path.name + ".new")
    write_zip(partial, files, when)
    partial.replace(zip_path)
    digest = hashlib.sha256(zip_path.read_bytes()).hexdigest()
    (args.out / "SHA256SUMS").write_text(f"{digest}  {zip_path.name}\n")

    print(f"Release: {zip_path} and {args.out / 'SHA256SUMS'}")
    if args.sign_cert:
        print(f"Signed: the zip's Zentrik.4DX and zentrik-host.exe, with {args.sign_cert} "
              f"({args.bundle.parent} keeps the unsigned builds)")
    else:
        print("Unsigned: give SIGN_CERT=cert.pem SIGN_KEY=key.pem to sign Zentrik.4DX and zentrik-host.exe "
              "with osslsigncode")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description="Packs the release zip and its checksums.")
    parser.add_argument("--bundle", required=True, type=pathlib.Path)
    parser.add_argument("--version", help="the version expected; by default the DLL's own")
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--sign-cert", default="")
    parser.add_argument("--sign-key", default="")
    arguments = parser.parse_args()
    try:
        main(arguments)
    except Refused as refused:
        stale = clear_earlier_run(arguments.out)
        removed = f"; removed {' and '.join(map(str, stale))} of an earlier run" if stale else ""
        sys.exit(f"release: {refused}{removed}")
