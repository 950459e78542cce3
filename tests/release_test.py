"""The release zip (tools/release.py, which `make release` runs): the same
bytes from every run, what it holds, what its README.txt says, its pages as
HTML with links that lead somewhere inside it, its checksums (checked by
`sha256sum -c` beside the zip, signed or not), and an Authenticode signature
made with a throwaway certificate.

    release_test.py BUNDLE_CONTENTS [--signed-dll PATH] [unittest arguments]

With --signed-dll, the signed DLL is also left at PATH for the suites that
run it (its structure, and Wine), and the signed zentrik-host.exe beside it.

The release packs the checkout as it stands, as `make release` does, with
nothing rewritten: a commit whose files cannot be released (a changelog whose
newest entry is not the DLL's version, say) fails here. The refusals are
shown on a copy of the files the release reads. The zip's times are the last
commit's, as the release takes them in a clone.
"""
import hashlib
import html.parser
import io
import os
import pathlib
import posixpath
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from facts import dll_version

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUNDLE = pathlib.Path(sys.argv.pop(1)).parent
SIGNED_DLL = None
if len(sys.argv) > 2 and sys.argv[1] == "--signed-dll":
    SIGNED_DLL = pathlib.Path(sys.argv[2])
    del sys.argv[1:3]

DLL = "Zentrik.bundle/Contents/Windows/Zentrik.4DX"
VERSION = dll_version(BUNDLE / "Contents" / "Windows" / "Zentrik.4DX")
COMMIT_TIME = int(subprocess.run(["git", "-C", str(ROOT), "log", "-1", "--format=%ct"], capture_output=True,
                                 text=True, check=True).stdout)
ZIP = f"Zentrik-{VERSION}.zip"
README = "README.txt"
TOOL = "zentrik-host.exe"
# The pages of docs/ the zip holds, as Markdown and as HTML.
PAGES = ["4d-guide", "commands", "performance", "check-samples"]
# What the zip holds, in its order: files with their bytes, and directories; README.txt, the
# zip's own SHA256SUMS and the HTML pages are written by the release.
CONTENTS = {
    "CHANGELOG.md": (ROOT / "CHANGELOG.md").read_bytes(),
    "LICENSE": (ROOT / "LICENSE").read_bytes(),
    README: None,
    "SHA256SUMS": None,
    "Zentrik.bundle/": None,
    "Zentrik.bundle/Contents/": None,
    "Zentrik.bundle/Contents/Windows/": None,
    DLL: (BUNDLE / "Contents/Windows/Zentrik.4DX").read_bytes(),
    "Zentrik.bundle/Contents/manifest.json": (BUNDLE / "Contents/manifest.json").read_bytes(),
    "docs/": None,
    TOOL: (BUNDLE.parent / TOOL).read_bytes(),
}
# Each page as written, with the version filled in where it names the zip or its folder.
for name in PAGES:
    CONTENTS[f"docs/{name}.md"] = (ROOT / "docs" / f"{name}.md").read_text().replace("<version>", VERSION).encode()
    CONTENTS[f"docs/{name}.html"] = None
# And under 4D/, whatever 4D code `make` generated beside the bundle (dist/4D), the self-test method among it.
FOURD = BUNDLE.parent / "4D"
CONTENTS["4D/"] = None
for path in FOURD.rglob("*"):
    CONTENTS["4D/" + path.relative_to(FOURD).as_posix() + ("/" if path.is_dir() else "")] = \
        None if path.is_dir() else path.read_bytes()
CONTENTS = dict(sorted(CONTENTS.items()))


def release(out, *options, bundle=BUNDLE, root=ROOT, version=None):
    """The checkout's release tool (or a copy's, with root), run as `make release` runs it."""
    environment = {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}
    if root != ROOT:
        environment["SOURCE_DATE_EPOCH"] = str(COMMIT_TIME)  # a copy is no git clone
    return subprocess.run(["/usr/bin/python3", str(root / "tools/release.py"), "--bundle", str(bundle),
                           *(["--version", version] if version else []), "--out", str(out), *options],
                          capture_output=True, text=True, env=environment)


def checksums(out):
    """name -> digest, from SHA256SUMS in sha256sum's format."""
    sums = {}
    for line in (out / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        assert len(digest) == 64 and int(digest, 16) >= 0, line
        sums[name] = digest
    return sums


def check_beside_the_zip(test, out):
    """`sha256sum -c SHA256SUMS` where the release was written, as a user runs it after downloading."""
    run = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out, capture_output=True, text=True)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    test.assertEqual(run.stdout, f"{ZIP}: OK\n")


def check_unzipped(test, zip_bytes, folder):
    """`sha256sum -c SHA256SUMS` in the unzipped folder: the zip's own list of its programs."""
    with zipfile.ZipFile(io.BytesIO(zip_bytes)) as z:
        z.extractall(folder)
    run = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)
    test.assertEqual(run.returncode, 0, run.stdout + run.stderr)
    test.assertEqual(run.stdout, f"{DLL}: OK\n{TOOL}: OK\n")


def readme_checksums(text):
    """path in the zip -> digest, as README.txt gives them."""
    lines = text.split("\r\n")
    return {line.strip()[len("SHA-256 of "):].replace("\\", "/"): lines[i + 1].strip()
            for i, line in enumerate(lines) if line.strip().startswith("SHA-256 of ")}


class Reproducible(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pathlib.Path(tempfile.mkdtemp())
        # The second run packs a copy of the bundle whose files have other
        # times and permissions, as another clone's would.
        copy = cls.tmp / "copy" / "Zentrik.bundle"
        shutil.copytree(BUNDLE, copy)
        shutil.copy(BUNDLE.parent / TOOL, copy.parent / TOOL)
        shutil.copytree(FOURD, copy.parent / "4D")
        for path in copy.parent.rglob("*"):
            os.utime(path, (1_000_000_000, 1_000_000_000))
            path.chmod(0o700 if path.is_dir() else 0o600)
        cls.runs = [release(cls.tmp / "one"), release(cls.tmp / "two", bundle=copy)]
        for run in cls.runs:
            assert run.returncode == 0, "make release fails on the checkout as it stands:\n" + run.stdout + run.stderr
        cls.zip = (cls.tmp / "one" / ZIP).read_bytes()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_two_runs_give_the_same_bytes(self):
        self.assertEqual((self.tmp / "two" / ZIP).read_bytes(), self.zip)
        self.assertEqual(checksums(self.tmp / "two"), checksums(self.tmp / "one"))
        self.assertIn("Unsigned", self.runs[0].stdout)

    def test_holds_the_bundle_the_guides_changelog_and_license_with_fixed_times_and_permissions(self):
        stamp = list(time.gmtime(COMMIT_TIME)[:6])
        stamp[5] -= stamp[5] % 2  # a zip keeps even seconds
        with zipfile.ZipFile(io.BytesIO(self.zip)) as z:
            self.assertEqual(z.namelist(), list(CONTENTS))
            self.assertIn("4D/selftest-method.txt", z.namelist())
            for info in z.infolist():
                with self.subTest(info.filename):
                    self.assertEqual(info.date_time, tuple(stamp))
                    directory = info.filename.endswith("/")
                    self.assertEqual(info.external_attr >> 16, 0o40755 if directory else 0o100644)
                    if CONTENTS[info.filename] is not None:
                        self.assertEqual(z.read(info), CONTENTS[info.filename])
        license = (ROOT / "LICENSE").read_text()
        self.assertTrue(license.startswith("MIT License\n\nCopyright (C) 2026 Zentrik contributors\n"))

    def test_checksums_name_the_zip_and_pass_beside_it(self):
        self.assertEqual(checksums(self.tmp / "one"), {ZIP: hashlib.sha256(self.zip).hexdigest()})
        check_beside_the_zip(self, self.tmp / "one")

    def test_the_zip_s_own_checksums_pass_where_it_is_unzipped(self):
        check_unzipped(self, self.zip, self.tmp / "unzipped")

    def test_the_readme_says_what_the_release_is_that_it_is_unsigned_and_the_programs_checksums(self):
        with zipfile.ZipFile(io.BytesIO(self.zip)) as z:
            dll, tool, text = z.read(DLL), z.read(TOOL), z.read(README).decode()
        self.assertTrue(text.startswith(f"Zentrik {VERSION}\r\n"), text)
        self.assertNotIn("\n", text.replace("\r\n", ""), "README.txt has Windows line ends throughout")
        self.assertIn("\r\nUnsigned: Zentrik.4DX carries no digital signature, nor does\r\nzentrik-host.exe", text)
        self.assertNotIn("Signed:", text)
        self.assertEqual(readme_checksums(text), {DLL: hashlib.sha256(dll).hexdigest(),
                                                  TOOL: hashlib.sha256(tool).hexdigest()})
        self.assertIn(r"docs\4d-guide.html gives each step", text)

    def test_the_readme_checks_the_download_with_what_each_windows_has(self):
        with zipfile.ZipFile(io.BytesIO(self.zip)) as z:
            text = z.read(README).decode()
        lines = text.split("\r\n")
        said = " ".join(" ".join(lines).split())
        # cmd.exe's certutil on the zip, compared with the zip's line of SHA256SUMS, which this
        # run wrote beside the zip; and on the installed DLL, whose checksum README.txt gives.
        self.assertIn(f"  certutil -hashfile {ZIP} SHA256", lines)
        self.assertIn("In cmd.exe:", said)
        self.assertIn(f"must be those on the line of SHA256SUMS that ends in {ZIP}", said)
        self.assertIn(ZIP, checksums(self.tmp / "one"))
        self.assertIn(r"  certutil -hashfile Zentrik.bundle\Contents\Windows\Zentrik.4DX SHA256", lines)
        # Get-FileHash only with the PowerShell version that has it; sha256sum only off Windows.
        for i, line in enumerate(lines):
            if "Get-FileHash -Algorithm" in line:
                with self.subTest(line):
                    self.assertRegex(" ".join(lines[i - 7:i]), r"PowerShell 4\.0\s+and later")
        self.assertEqual(sum("Get-FileHash -Algorithm" in line for line in lines), 2)
        self.assertIn("Other systems than Windows (which has no sha256sum): sha256sum -c SHA256SUMS", said)
        self.assertEqual(said.count("sha256sum -c"), 1)

    def test_the_pages_are_shipped_as_written_with_the_version_filled_in(self):
        with zipfile.ZipFile(io.BytesIO(self.zip)) as z:
            guide = z.read("docs/4d-guide.md").decode()
        self.assertIn("<version>", (ROOT / "docs/4d-guide.md").read_text())
        self.assertNotIn("<version>", guide)
        self.assertIn(f"certutil -hashfile {ZIP} SHA256", guide)

    def test_the_html_pages_hold_every_code_block_and_their_links_lead_inside_the_zip(self):
        with zipfile.ZipFile(io.BytesIO(self.zip)) as z:
            files = {name: z.read(name) for name in z.namelist()}
        pages = {name: Page(files[name].decode()) for name in files if name.endswith(".html")}
        self.assertEqual(sorted(pages), sorted(f"docs/{name}.html" for name in PAGES))
        followed = set()
        for name, page in pages.items():
            markdown = files[name[:-len(".html")] + ".md"].decode()
            with self.subTest(name):
                self.assertTrue(page.text.startswith("<!DOCTYPE html>"))
                self.assertIn('<meta charset="utf-8">', page.text)
                # Every fenced block, those inside a numbered step too, as a block of code.
                blocks = [re.sub(r"^" + indent, "", code, flags=re.M) for indent, code in
                          re.findall(r"^([ \t]*)```[^\n]*\n(.*?)^\1```", markdown, re.M | re.S)]
                self.assertEqual(page.code_blocks, blocks)
            for href in page.links:
                if re.match(r"[a-z]+:", href):
                    continue  # to the web
                with self.subTest(name, href=href):
                    target, _, anchor = href.partition("#")
                    path = posixpath.normpath(posixpath.join(posixpath.dirname(name), target)) if target else name
                    self.assertIn(path, files)
                    self.assertFalse(path.endswith(".md"), "a page leads to another page's HTML")
                    if anchor:
                        self.assertIn(anchor, pages[path].ids)
                    followed.add((name, path, bool(anchor)))
        # The pages lead to each other, to anchors too; and each Markdown link is its HTML link's.
        self.assertIn(("docs/4d-guide.html", "docs/commands.html", False), followed)
        self.assertIn(("docs/commands.html", "docs/4d-guide.html", True), followed)
        self.assertIn(("docs/4d-guide.html", "docs/4d-guide.html", True), followed)
        for name, page in pages.items():
            markdown = files[name[:-len(".html")] + ".md"].decode()
            written = [re.sub(r"^([^#:]+)\.md(?=#|$)", r"\1.html", link)
                       for link in re.findall(r"\]\(([^)\s]+)\)", markdown)]
            self.assertEqual(page.links, written, name)

    def test_refuses_a_version_that_is_not_the_dlls_and_half_a_signing_pair(self):
        other = re.sub(r"\d+$", lambda m: str(int(m[0]) + 1), VERSION)
        cases = [
            ({"version": other}, [], f"the DLL's file version is {VERSION}, not {other}"),
            ({}, ["--sign-cert", "cert.pem"], "signing needs both SIGN_CERT"),
            ({}, ["--sign-key", "key.pem"], "signing needs both SIGN_CERT"),
            ({"bundle": self.tmp / "nothing" / "Zentrik.bundle"}, [], "missing: run make first"),
        ]
        for i, (keywords, options, message) in enumerate(cases):
            with self.subTest(message, options=options):
                out = self.tmp / f"refused{i}"
                run = release(out, *options, **keywords)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertFalse(out.exists() and any(out.iterdir()))

    def test_refuses_a_changelog_whose_newest_entry_is_not_the_release(self):
        # A copy of the files the release reads from the checkout, with the changelog changed.
        tree = self.tmp / "tree"
        for name in ["tools/release.py", "LICENSE", *(f"docs/{page}.md" for page in PAGES)]:
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(ROOT / name, tree / name)
        changelog = (ROOT / "CHANGELOG.md").read_text()
        newest = re.search(r"^## (.*)$", changelog, re.M)
        self.assertEqual(newest[1], VERSION, "the checkout's changelog begins with the DLL's version")
        older = re.sub(r"\d+$", lambda m: str(int(m[0]) - 1 if int(m[0]) else 1), VERSION)
        cases = [
            (changelog.replace(newest[0], "## Unreleased\n\n- A change.\n\n" + newest[0], 1),
             f"CHANGELOG.md's newest entry is 'Unreleased', not {VERSION}"),
            (changelog.replace(newest[0], f"## {older}", 1), f"newest entry is '{older}', not {VERSION}"),
            (re.sub(r"^## .*\n", "", changelog, flags=re.M), f"newest entry is missing, not {VERSION}"),
        ]
        for i, (text, message) in enumerate(cases):
            with self.subTest(message):
                (tree / "CHANGELOG.md").write_text(text)
                out = self.tmp / f"changelog{i}"
                run = release(out, root=tree)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(message, run.stderr)
                self.assertFalse(out.exists() and any(out.iterdir()))
        (tree / "CHANGELOG.md").write_text(changelog)
        self.assertEqual(release(self.tmp / "changelog-as-is", root=tree).returncode, 0)


class Page(html.parser.HTMLParser):
    """An HTML page's links, ids and blocks of code."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.text, self.links, self.ids, self.code_blocks, self._pre = text, [], set(), [], None
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        if tag == "pre":
            self._pre = ""

    def handle_endtag(self, tag):
        if tag == "pre":
            self.code_blocks.append(self._pre)
            self._pre = None

    def handle_data(self, data):
        if self._pre is not None:
            self._pre += data


def verify(dll, *options):
    run = subprocess.run(["osslsigncode", "verify", *options, "-in", str(dll)], capture_output=True, text=True)
    return run.returncode, run.stdout + run.stderr


class Signed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if SIGNED_DLL:
            SIGNED_DLL.unlink(missing_ok=True)
            (SIGNED_DLL.parent / TOOL).unlink(missing_ok=True)
        cls.tmp = pathlib.Path(tempfile.mkdtemp())
        cls.cert, cls.key = cls.tmp / "cert.pem", cls.tmp / "key.pem"
        key = cls.key
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Zentrik throwaway test signer", "-keyout", str(key), "-out", str(cls.cert)],
                       capture_output=True, check=True)
        # Written beside the build's unsigned bundle, as `make release` writes into dist/.
        shutil.copytree(BUNDLE, cls.tmp / "out" / "Zentrik.bundle")
        cls.signing = release(cls.tmp / "out", "--sign-cert", str(cls.cert), "--sign-key", str(key))
        assert cls.signing.returncode == 0, cls.signing.stdout + cls.signing.stderr
        with zipfile.ZipFile(cls.tmp / "out" / ZIP) as z:
            cls.zip = (cls.tmp / "out" / ZIP).read_bytes()
            cls.dll, cls.tool, cls.readme = z.read(DLL), z.read(TOOL), z.read(README).decode()
        cls.path, cls.tool_path = cls.tmp / "Zentrik.4DX", cls.tmp / TOOL
        cls.path.write_bytes(cls.dll)
        cls.tool_path.write_bytes(cls.tool)
        # For the suites that run it; ctest runs them only when this suite passed.
        if SIGNED_DLL:
            SIGNED_DLL.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(cls.path, SIGNED_DLL)
            shutil.copyfile(cls.tool_path, SIGNED_DLL.parent / TOOL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_the_signatures_verify_against_their_own_root(self):
        for path in (self.path, self.tool_path):
            status, said = verify(path, "-CAfile", str(self.cert))
            self.assertEqual(status, 0, said)
            self.assertIn("Signature verification: ok", said)
            self.assertIn("Subject: /CN=Zentrik throwaway test signer", said)
        self.assertIn("Signed:", self.signing.stdout)

    def test_with_the_system_roots_only_the_untrusted_root_fails(self):
        status, said = verify(self.path)
        self.assertNotEqual(status, 0)
        self.assertIn("self-signed certificate", said)
        digests = [line.split(":", 1)[1].strip() for line in said.splitlines()
                   if line.startswith(("Current message digest", "Calculated message digest"))]
        self.assertEqual(len(digests), 2, said)
        self.assertEqual(digests[0], digests[1])

    def test_a_changed_byte_fails_verification(self):
        changed = bytearray(self.dll)
        changed[0x400] ^= 1  # in the first section's bytes
        path = self.tmp / "changed.4DX"
        path.write_bytes(changed)
        status, said = verify(path, "-CAfile", str(self.cert))
        self.assertNotEqual(status, 0, said)

    def test_each_is_the_unsigned_file_plus_a_signature_whose_checksum_the_readme_gives(self):
        for name, path, signed in ((DLL, self.path, self.dll), (TOOL, self.tool_path, self.tool)):
            bare = self.tmp / ("bare" + path.suffix)
            subprocess.run(["osslsigncode", "remove-signature", "-in", str(path), "-out", str(bare)],
                           capture_output=True, check=True)
            self.assertEqual(bare.read_bytes(), CONTENTS[name])
            self.assertNotEqual(signed, bare.read_bytes())
            self.assertEqual(readme_checksums(self.readme)[name], hashlib.sha256(signed).hexdigest())
        self.assertIn("\r\nSigned: Zentrik.4DX carries an Authenticode signature", self.readme)
        self.assertNotIn("Unsigned", self.readme)

    def test_checksums_pass_beside_the_zip_and_the_build_s_unsigned_bundle(self):
        self.assertEqual(set(checksums(self.tmp / "out")), {ZIP})
        check_beside_the_zip(self, self.tmp / "out")

    def test_the_zip_s_own_checksums_pass_where_it_is_unzipped(self):
        check_unzipped(self, self.zip, self.tmp / "unzipped")

    def test_a_signer_that_cannot_sign_is_named_in_one_line_and_an_earlier_zip_goes(self):
        other = self.tmp / "other-key.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", str(other)], capture_output=True, check=True)
        nope = self.tmp / "nope.pem"
        cases = [(nope, self.key, f"SIGN_CERT={nope}: no such file"),
                 (self.cert, nope, f"SIGN_KEY={nope}: no such file"),
                 (ROOT / "README.md", self.key, f"SIGN_CERT={ROOT / 'README.md'} is not a certificate (PEM or DER)"),
                 (self.cert, self.cert, f"SIGN_KEY={self.cert} is not a private key (PEM or DER)"),
                 (self.cert, other, f"SIGN_KEY={other} is not the private key of the certificate SIGN_CERT={self.cert}")]
        for i, (cert, key, message) in enumerate(cases):
            with self.subTest(message):
                # Where an earlier release was made, as dist/ keeps the last one.
                out = self.tmp / f"refused{i}"
                out.mkdir()
                for name in (ZIP, "SHA256SUMS"):
                    shutil.copyfile(self.tmp / "out" / name, out / name)
                run = release(out, "--sign-cert", str(cert), "--sign-key", str(key))
                self.assertEqual((run.returncode, run.stdout), (1, ""))
                self.assertEqual(run.stderr, f"release: {message}; removed {out / ZIP} and {out / 'SHA256SUMS'} "
                                             "of an earlier run\n")
                self.assertEqual(list(out.iterdir()), [])


if __name__ == "__main__":
    unittest.main()
