#!/usr/bin/env python3
"""The release as a user takes it.

  dist DIR VERSION               each file is what its name says, the programs
                                 answer --version, sha256sum -c passes
  install BUILD VERSION          cmake --install into a DESTDIR: --version, pages, README
  deb PACKAGE VERSION ACCEPTED   dpkg-deb lists and unpacks it, the unpacked
                                 cdrwflash-sg runs, lintian finds no error
"""
import gzip
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PROGRAMS = ["cdrwflash", "cdrwflash-sg", "cdrwfw"]
SKIP = 77  # a tool is missing outside CI
PT_INTERP = 3
PT_DYNAMIC = 2
EM_X86_64 = 0x3E
EM_386 = 3


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def elf_kind(data):
    """(machine, static) of an ELF file, or None."""
    if data[:4] != b"\x7fELF":
        return None
    machine = struct.unpack_from("<H", data, 18)[0]
    if data[4] == 2:  # 64-bit
        phoff, = struct.unpack_from("<Q", data, 32)
        phentsize, phnum = struct.unpack_from("<HH", data, 54)
    else:
        phoff, = struct.unpack_from("<I", data, 28)
        phentsize, phnum = struct.unpack_from("<HH", data, 42)
    types = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    return machine, PT_INTERP not in types and PT_DYNAMIC not in types


def pe_magic(data):
    """The optional header's magic of a PE file (0x20B: PE32+), or None."""
    if data[:2] != b"MZ" or len(data) < 64:
        return None
    lfanew, = struct.unpack_from("<I", data, 60)
    if data[lfanew:lfanew + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<H", data, lfanew + 24)[0]


def iso_boot_record(data):
    """True for ISO 9660 whose boot record points at a boot catalog that a
    BIOS takes: a validation entry (header 1, key 55 AA, its sixteen words
    summing to zero) and a bootable initial entry behind it."""
    sector = 2048
    if data[16 * sector + 1:16 * sector + 6] != b"CD001":
        return False
    for number in range(16, 32):
        descriptor = data[number * sector:(number + 1) * sector]
        if descriptor[1:6] != b"CD001" or descriptor[0] == 255:
            break
        if descriptor[0] != 0:
            continue
        catalog_sector, = struct.unpack_from("<I", descriptor, 71)
        catalog = data[catalog_sector * sector:catalog_sector * sector + 64]
        if len(catalog) < 64:
            return False
        validation = catalog[:32]
        words_sum = sum(struct.unpack("<16H", validation)) & 0xFFFF
        return (validation[0] == 1 and validation[30:32] == b"\x55\xAA" and words_sum == 0
                and catalog[32] == 0x88)
    return False


def check_dist_file(name, data):
    """What is wrong with dist/NAME, or None."""
    if name == "cdrwflash-sg":
        kind = elf_kind(data)
        if kind != (EM_X86_64, True):
            return "not a static x86-64 ELF executable: %s" % (kind,)
    elif name in ("cdrwflash", "cdrwfw"):
        kind = elf_kind(data)
        if not kind or kind[0] != EM_X86_64:
            return "not an x86-64 ELF executable: %s" % (kind,)
    elif name == "CDRWFLSH.EXE":
        if data[:2] != b"MZ" or pe_magic(data) is not None:
            return "not an MS-DOS MZ executable"
    elif name == "cdrwflash-win.exe":
        if pe_magic(data) != 0x20B:
            return "not a PE32+ executable"
    elif name == "cdrwflash.iso":
        if not iso_boot_record(data):
            return "not ISO 9660 whose boot catalog a BIOS boots from"
    elif name.endswith(".deb"):
        if not data.startswith(b"!<arch>\ndebian-binary"):
            return "not a Debian package"
    elif name != "SHA256SUMS":
        return "not a file of the release"
    return None


def test_dist(directory, version):
    names = sorted(os.listdir(directory))
    required = PROGRAMS + ["CDRWFLSH.EXE", "cdrwflash.iso", "SHA256SUMS"]
    for name in required:
        if name not in names:
            fail("dist has no %s: %s" % (name, names))
    if not any(name.endswith(".deb") for name in names):
        fail("dist has no Debian package: %s" % names)
    contents = {}
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            contents[name] = f.read()
        problem = check_dist_file(name, contents[name])
        if problem:
            fail("%s: %s" % (name, problem))
        print("%s: what its name says" % name)
    # Each file under another one's name must be refused, or the checks
    # above would pass anything.
    package = next(name for name in names if name.endswith(".deb"))
    for content, name in [("cdrwflash", "cdrwflash-sg"), ("CDRWFLSH.EXE", "cdrwflash-win.exe"),
                          ("cdrwflash-sg", "CDRWFLSH.EXE"), (package, "cdrwflash.iso"),
                          ("cdrwflash.iso", "cdrwflash_0_amd64.deb"), ("cdrwflash.iso", "cdrwfw")]:
        if check_dist_file(name, contents[content]) is None:
            fail("%s taken for %s" % (content, name))
    for program in PROGRAMS:
        check_version(program, os.path.join(directory, program), version)
    # The DOS program has no --version: cdrwfw info reads the one it carries.
    info = subprocess.run([os.path.join(directory, "cdrwfw"), "info",
                           os.path.join(directory, "CDRWFLSH.EXE")],
                          capture_output=True, text=True).stdout
    if "\nprogram version: %s" % version not in info:
        fail("cdrwfw info CDRWFLSH.EXE does not name version %s:\n%s" % (version, info))
    listed = sorted(line.split()[1] for line in open(os.path.join(directory, "SHA256SUMS")))
    if listed != sorted(set(names) - {"SHA256SUMS"}):
        fail("SHA256SUMS lists %s, dist holds %s" % (listed, names))
    result = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=directory,
                            capture_output=True, text=True)
    print(result.stdout, end="")
    if result.returncode != 0:
        fail("sha256sum -c: %s" % result.stderr)


def check_version(program, path, version):
    result = subprocess.run([path, "--version"], capture_output=True, text=True, timeout=30)
    if result.returncode != 0 or not result.stdout.startswith("%s %s" % (program, version)):
        fail("%s --version: status %d, %r" % (path, result.returncode, result.stdout))
    print(result.stdout, end="")


def check_pages(root):
    for program in PROGRAMS:
        page = os.path.join(root, "usr/share/man/man1/%s.1.gz" % program)
        if not os.path.exists(page):
            fail("no page %s" % page)
        result = subprocess.run(["mandoc", "-T", "lint", "-W", "warning", page],
                                capture_output=True, text=True)
        if result.returncode != 0 or result.stdout or result.stderr:
            fail("mandoc -T lint %s: %s%s" % (page, result.stdout, result.stderr))
        text = gzip.open(page, "rt").read()
        for section in ("DESCRIPTION", "SYNOPSIS", "ENVIRONMENT", "EXIT STATUS", "FILES",
                        "EXAMPLES", "SAFETY"):
            if ".SH %s" % section not in text:
                fail("%s has no section %s" % (page, section))
        print("%s: renders without a warning" % page)


def test_install(build, version):
    with tempfile.TemporaryDirectory(prefix="cdrw-install-") as root:
        env = dict(os.environ, DESTDIR=root)
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        for program in PROGRAMS:
            check_version(program, os.path.join(root, "usr/bin", program), version)
        check_pages(root)
        if not os.path.exists(os.path.join(root, "usr/share/doc/cdrwflash/README.md")):
            fail("no README in share/doc/cdrwflash")
        # A new project version needs its changelog entry.
        changelog = os.path.join(root, "usr/share/doc/cdrwflash/changelog.gz")
        first = gzip.open(changelog, "rt").readline()
        if not first.startswith("cdrwflash (%s)" % version):
            fail("the changelog's last entry is %r, not version %s" % (first, version))


def test_deb(package, version, accepted_file):
    listing = subprocess.run(["dpkg-deb", "-c", package], capture_output=True, text=True,
                             check=True).stdout
    for path in ["./usr/bin/%s" % p for p in PROGRAMS] + \
            ["./usr/share/man/man1/%s.1.gz" % p for p in PROGRAMS] + \
            ["./usr/share/doc/cdrwflash/README.md", "./usr/share/doc/cdrwflash/copyright"]:
        if not any(line.endswith(" " + path) for line in listing.splitlines()):
            fail("dpkg-deb -c does not list %s:\n%s" % (path, listing))
    fields = {}
    for field in ("Package", "Version", "Section", "Depends"):
        fields[field] = subprocess.run(["dpkg-deb", "-f", package, field], capture_output=True,
                                       text=True, check=True).stdout.strip()
    expected = {"Package": "cdrwflash", "Version": version, "Section": "admin"}
    for field, value in expected.items():
        if fields[field] != value:
            fail("%s: %s, not %s" % (field, fields[field], value))
    # cdrwflash and cdrwfw are linked dynamically: the computed dependencies
    # must name the C and C++ runtime.
    if "libc6" not in fields["Depends"] or "libstdc++6" not in fields["Depends"]:
        fail("Depends does not name the runtime: %r" % fields["Depends"])
    print("fields: %s" % fields)
    with tempfile.TemporaryDirectory(prefix="cdrw-deb-") as root:
        subprocess.run(["dpkg-deb", "-x", package, root], check=True)
        check_version("cdrwflash-sg", os.path.join(root, "usr/bin/cdrwflash-sg"), version)
    accepted = [line.split()[0] for line in open(accepted_file)
                if line.strip() and not line.startswith("#")]
    command = ["lintian", "--fail-on", "error", "--tag-display-limit", "0"]
    if accepted:
        command += ["--suppress-tags", ",".join(accepted)]
    result = subprocess.run(command + [package], capture_output=True, text=True)
    print(result.stdout, end="")
    if result.returncode != 0 or any(line.startswith("E:") for line in result.stdout.splitlines()):
        fail("lintian: status %d\n%s%s" % (result.returncode, result.stdout, result.stderr))


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    mode = sys.argv[1]
    packages = {"mandoc": "mandoc", "lintian": "lintian", "dpkg-deb": "dpkg", "cmake": "cmake",
                "sha256sum": "coreutils"}
    for tool in {"dist": ["sha256sum"], "install": ["cmake", "mandoc"],
                 "deb": ["dpkg-deb", "lintian"]}.get(mode, []):
        if shutil.which(tool) is None:
            message = "%s not found (Debian: %s)" % (tool, packages[tool])
            if os.environ.get("CI") == "true":
                fail(message)
            print("SKIP: " + message)
            sys.exit(SKIP)
    if mode == "dist":
        test_dist(sys.argv[2], sys.argv[3])
    elif mode == "install":
        test_install(sys.argv[2], sys.argv[3])
    elif mode == "deb":
        test_deb(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        fail(__doc__)
    print("PASS")


if __name__ == "__main__":
    main()
