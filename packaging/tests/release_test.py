#!/usr/bin/env python3
"""The release as a user takes it.

  dist DIR VERSION               each file is what its name says, the programs
                                 answer --version, are stripped and have their
                                 debug file, sha256sum -c passes
  install BUILD VERSION          cmake --install into a DESTDIR: --version, pages, README,
                                 the page's examples of cdrwfw with the installed kernel
  deb PACKAGE VERSION ACCEPTED BUILD
                                 dpkg-deb lists and unpacks it: the install's
                                 files, the unpacked programs run and pass
                                 hardening-check, the stripped kernel boots an
                                 ISO of cdrwfw's; lintian -I --pedantic
                                 reports no tag that ACCEPTED does not explain
  reproducible DIST AGAIN ISO_ROOT SOURCE BUILD NAME=PATH...
                                 the host part of dist/ made again into AGAIN
                                 and the ISO made again from ISO_ROOT are
                                 dist's files byte for byte; no file of dist/
                                 holds the path of the tree SOURCE
"""
import gzip
import hashlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
from typing import NoReturn

PROGRAMS = ["cdrwflash", "cdrwflash-sg", "cdrwfw"]
# The bare-metal utility that cdrwfw bootimage puts on its ISOs.
KERNEL = "cdrwflash.elf"
INSTALLED_KERNEL = "usr/lib/cdrwflash/" + KERNEL
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir)
SKIP = 77  # a tool is missing outside CI
PT_INTERP = 3
PT_DYNAMIC = 2
# Sections a stripped program no longer has (dh_strip removes the same).
UNSTRIPPED = (".symtab", ".comment", ".debug_info", ".debug_line", ".debug_str")
EM_X86_64 = 0x3E
EM_386 = 3


def fail(message: str) -> NoReturn:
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


def elf_sections(data):
    """The section names of an ELF file."""
    if data[4] == 2:  # 64-bit
        shoff, = struct.unpack_from("<Q", data, 40)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 58)
        layout = "<IIQQQQ"
    else:
        shoff, = struct.unpack_from("<I", data, 32)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
        layout = "<IIIIII"
    headers = [struct.unpack_from(layout, data, shoff + i * shentsize) for i in range(shnum)]
    names_offset = headers[shstrndx][4]
    names = []
    for header in headers:
        start = names_offset + header[0]
        names.append(data[start:data.index(b"\0", start)].decode())
    return names


def elf_build_id(path):
    """The GNU build id of an ELF file as readelf shows it, or None."""
    notes = subprocess.run(["readelf", "-n", path], capture_output=True, text=True).stdout
    for line in notes.splitlines():
        if "Build ID:" in line:
            return line.split()[-1]
    return None


def check_stripped(name, path, debug_dir):
    """A stripped ELF program whose debug file below DEBUG_DIR has its build id."""
    with open(path, "rb") as f:
        data = f.read()
    left = [section for section in elf_sections(data) if section in UNSTRIPPED]
    if left:
        fail("%s is not stripped: it has %s" % (name, left))
    build_id = elf_build_id(path)
    if not build_id:
        fail("%s has no build id" % name)
    debug = os.path.join(debug_dir, ".build-id", build_id[:2], build_id[2:] + ".debug")
    if not os.path.exists(debug):
        fail("%s: no debug file %s" % (name, debug))
    if elf_build_id(debug) != build_id:
        fail("%s: %s has another build id" % (name, debug))
    with open(debug, "rb") as f:
        if ".debug_info" not in elf_sections(f.read()):
            fail("%s: %s holds no debug information" % (name, debug))
    print("%s: stripped, its debug information in %s" % (name, os.path.relpath(debug, debug_dir)))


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
    elif name == KERNEL:
        kind = elf_kind(data)
        if kind != (EM_386, True):
            return "not a static i386 ELF executable: %s" % (kind,)
    elif name == "CDRWFLSH.EXE":
        if data[:2] != b"MZ" or pe_magic(data) is not None:
            return "not an MS-DOS MZ executable"
    elif name == "cdrwflash-win.exe":
        if pe_magic(data) != 0x20B:
            return "not a PE32+ executable"
    elif name == "cdrwflash.iso":
        if not iso_boot_record(data):
            return "not ISO 9660 whose boot catalog a BIOS boots from"
    elif name.startswith("cdrwflash-win-") and name.endswith(".zip"):
        if not data.startswith(b"PK\x03\x04"):
            return "not a zip archive"
    elif name.endswith(".deb"):
        if not data.startswith(b"!<arch>\ndebian-binary"):
            return "not a Debian package"
    elif name != "SHA256SUMS":
        return "not a file of the release"
    return None


def pe_stripped(data, epoch):
    """What is left unstripped in a PE file (symbol table, debug sections), or
    None; its time stamp must be the release's time EPOCH, not the link's."""
    lfanew, = struct.unpack_from("<I", data, 60)
    # The symbol table's place stays: the long section names follow it.
    timestamp, _, count = struct.unpack_from("<III", data, lfanew + 8)
    if timestamp != epoch:
        return "the time stamp is %d, not the release's %d" % (timestamp, epoch)
    if count:
        return "a symbol table of %d entries" % count
    if b".debug_info" in data:
        return "debug sections"
    return None


def test_dist(directory, version):
    names = sorted(os.path.relpath(os.path.join(folder, name), directory)
                   for folder, _, files in os.walk(directory) for name in files)
    required = PROGRAMS + [KERNEL, "CDRWFLSH.EXE", "cdrwflash.iso", "cdrwflash-win.exe", "SHA256SUMS",
                           "debug/cdrwflash-win.exe.debug", "cdrwflash-win-%s.zip" % version]
    for name in required:
        if name not in names:
            fail("dist has no %s: %s" % (name, names))
    if not any(name.endswith(".deb") for name in names):
        fail("dist has no Debian package: %s" % names)
    contents = {}
    for name in names:
        if name.startswith("debug/"):
            continue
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
                          ("cdrwflash.iso", "cdrwflash_0_amd64.deb"), ("cdrwflash.iso", "cdrwfw"),
                          (package, "cdrwflash-win-0.zip"), ("cdrwflash-sg", KERNEL),
                          (KERNEL, "cdrwflash-sg"), (KERNEL, "cdrwfw")]:
        if check_dist_file(name, contents[content]) is None:
            fail("%s taken for %s" % (content, name))
    debug_dir = os.path.join(directory, "debug")
    for program in PROGRAMS:
        check_version(program, os.path.join(directory, program), version)
        check_stripped(program, os.path.join(directory, program), debug_dir)
    # The release's time, SOURCE_DATE_EPOCH, as the package's files carry it.
    member = subprocess.run(["dpkg-deb", "--fsys-tarfile", os.path.join(directory, package)],
                            capture_output=True, check=True).stdout
    epoch = tarfile.open(fileobj=io.BytesIO(member)).getmembers()[-1].mtime
    problem = pe_stripped(contents["cdrwflash-win.exe"], epoch)
    if problem:
        fail("cdrwflash-win.exe: %s" % problem)
    link = subprocess.run(["x86_64-w64-mingw32-objcopy", "--dump-section",
                           ".gnu_debuglink=/dev/stdout",
                           os.path.join(directory, "cdrwflash-win.exe"), os.devnull],
                          capture_output=True).stdout
    if not link.startswith(b"cdrwflash-win.exe.debug\0"):
        fail("cdrwflash-win.exe does not link its debug file: %r" % link[:40])
    print("cdrwflash-win.exe: stripped, the release's time stamp, its debug file linked")
    check_bootimage(os.path.join(directory, "cdrwfw"), os.path.join(directory, KERNEL))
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


def check_bootimage(cdrwfw, kernel):
    """CDRWFW bootimage without --kernel takes KERNEL, the one laid out
    beside it, puts a firmware file into it (as embed does) and makes an ISO
    that a BIOS boots."""
    # Run in a folder of its own: a relative path would name another file.
    cdrwfw = os.path.abspath(cdrwfw)
    with tempfile.TemporaryDirectory(prefix="cdrw-bootimage-") as folder:
        for words in (["sample", "-o", "image.bin"],
                      ["seal", "--payload", "image.bin", "--id", "AB3C ", "-o", "FW.BIN"],
                      ["bootimage", "FW.BIN", "-o", "fw.iso"]):
            result = subprocess.run([cdrwfw] + words, cwd=folder, capture_output=True, text=True,
                                    timeout=60)
            if result.returncode != 0:
                fail("%s %s: status %d\n%s%s" % (cdrwfw, " ".join(words), result.returncode,
                                                  result.stdout, result.stderr))
        if "boots the utility from %s;" % os.path.realpath(kernel) not in result.stdout:
            fail("%s bootimage did not take %s:\n%s" % (cdrwfw, kernel, result.stdout))
        with open(os.path.join(folder, "fw.iso"), "rb") as f:
            if not iso_boot_record(f.read()):
                fail("%s bootimage made no ISO that a BIOS boots" % cdrwfw)
    print("%s bootimage: an ISO with %s" % (cdrwfw, kernel))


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
        # The page's examples as a user runs them, bootimage's with the
        # installed cdrwfw and kernel.
        bin_dir = os.path.join(root, "usr/bin")
        result = subprocess.run([sys.executable, os.path.join(SOURCE, "tests/man/man_examples.py"),
                                 "--page", os.path.join(build, "packaging/man/cdrwfw.1"),
                                 "--bin", bin_dir, "--installed",
                                 "--work", os.path.join(root, "examples"),
                                 "--before", "cdrwfw sample -o image.bin",
                                 "--as-installed",
                                 "/usr/bin/cdrwflash-sg=" + os.path.join(bin_dir, "cdrwflash-sg")],
                                capture_output=True, text=True)
        print(result.stdout, end="")
        if result.returncode != 0 or "\n$ cdrwfw bootimage " not in "\n" + result.stdout:
            fail("the examples of cdrwfw(1) with the installed %s: status %d\n%s" % (
                INSTALLED_KERNEL, result.returncode, result.stderr))
        # A new project version needs its changelog entry.
        changelog = os.path.join(root, "usr/share/doc/cdrwflash/changelog.gz")
        first = gzip.open(changelog, "rt").readline()
        if not first.startswith("cdrwflash (%s)" % version):
            fail("the changelog's last entry is %r, not version %s" % (first, version))


def installed_files(build):
    """The files that cmake --install puts below /usr, as ./usr/PATH."""
    with tempfile.TemporaryDirectory(prefix="cdrw-install-") as root:
        env = dict(os.environ, DESTDIR=root)
        subprocess.run(["cmake", "--install", build, "--prefix", "/usr"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        return sorted("./" + os.path.relpath(os.path.join(folder, name), root)
                      for folder, _, files in os.walk(root) for name in files)


# hardening-check's control-flow check reads the IBT and SHSTK marks, which
# the linker sets only when every object has them, and Debian 12's C
# library start files (crt1.o, crti.o) have none: no program linked there
# can pass it, whatever its own code is compiled with (-fcf-protection).
HARDENING_CHECK = ["hardening-check", "--nocfprotection"]


def test_deb(package, version, accepted_file, build):
    listing = subprocess.run(["dpkg-deb", "-c", package], capture_output=True, text=True,
                             check=True).stdout
    packaged = sorted(line.split()[-1] for line in listing.splitlines()
                      if not line.startswith("d"))
    # The install rules are the one list of the package's files; debian/rules
    # builds its package from them too.
    installed = installed_files(build)
    if packaged != installed:
        fail("the package holds %s, the install %s" % (packaged, installed))
    for path in ["./usr/bin/%s" % p for p in PROGRAMS] + \
            ["./usr/share/man/man1/%s.1.gz" % p for p in PROGRAMS] + ["./" + INSTALLED_KERNEL] + \
            ["./usr/share/doc/cdrwflash/README.md", "./usr/share/doc/cdrwflash/copyright",
             "./usr/share/doc/cdrwflash/changelog.gz"]:
        if path not in packaged:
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
        programs = [os.path.join(root, "usr/bin", program) for program in PROGRAMS]
        for program, path in zip(PROGRAMS, programs):
            check_version(program, path, version)
            check_stripped(program, path, os.path.join(os.path.dirname(package), "debug"))
        # Stripped as Debian wants, the kernel still takes a firmware file.
        kernel = os.path.join(root, INSTALLED_KERNEL)
        with open(kernel, "rb") as f:
            left = [section for section in elf_sections(f.read()) if section in UNSTRIPPED]
        if left:
            fail("%s is not stripped: it has %s" % (INSTALLED_KERNEL, left))
        check_bootimage(os.path.join(root, "usr/bin/cdrwfw"), kernel)
        result = subprocess.run(HARDENING_CHECK + programs, capture_output=True, text=True)
        print(result.stdout, end="")
        if result.returncode != 0:
            fail("hardening-check: %s%s" % (result.stdout, result.stderr))
    accepted = [line.split()[0] for line in open(accepted_file)
                if line.strip() and not line.startswith("#")]
    # Every tag at every level, each one either gone or explained.
    result = subprocess.run(["lintian", "--display-info", "--pedantic", "--display-experimental",
                             "--tag-display-limit", "0", package], capture_output=True, text=True)
    print(result.stdout, end="")
    tags = [line.split()[2] for line in result.stdout.splitlines()
            if line[:2] in ("E:", "W:", "I:", "P:", "X:")]
    unexplained = sorted(set(tags) - set(accepted))
    if result.returncode != 0 or unexplained:
        fail("lintian: status %d, tags that %s does not explain: %s\n%s" % (
            result.returncode, os.path.basename(accepted_file), unexplained, result.stderr))


def sums(directory):
    """Each file's digest, by name, as SHA256SUMS lists them."""
    with open(os.path.join(directory, "SHA256SUMS")) as f:
        return {name: digest for digest, name in (line.split() for line in f)}


def unpacked(path, folder):
    """The bytes of PATH in which a build folder could hide: a package's
    files unpacked, a debug file's sections decompressed."""
    if path.endswith(".deb"):
        root = os.path.join(folder, "deb")
        subprocess.run(["dpkg-deb", "-x", path, root], check=True)
        for below, _, files in os.walk(root):
            for name in files:
                with open(os.path.join(below, name), "rb") as f:
                    yield f.read()
        return
    if path.endswith(".debug"):
        plain = os.path.join(folder, "plain.debug")
        objcopy = "x86_64-w64-mingw32-objcopy" if path.endswith(".exe.debug") else "objcopy"
        subprocess.run([objcopy, "--decompress-debug-sections", path, plain], check=True)
        path = plain
    with open(path, "rb") as f:
        yield f.read()


def test_reproducible(dist, again, iso_root, source, build, programs):
    # The release's host part made again, later and into another folder,
    # from the same build: the programs stripped, their debug files, the
    # package.
    time.sleep(1)
    shutil.rmtree(again, ignore_errors=True)
    subprocess.run(["sh", os.path.join(source, "tools/make-release.sh"), "--host-only", build,
                    again] + programs, check=True, stdout=subprocess.DEVNULL)
    first, second = sums(dist), sums(again)
    for name, digest in sorted(second.items()):
        if first.get(name) != digest:
            fail("%s differs when made again (%s, %s)" % (name, first.get(name), digest))
        print("%s: the same when made again" % name)
    shutil.rmtree(again)
    # The ISO once more, from another folder.
    with tempfile.TemporaryDirectory(prefix="cdrw-iso-") as folder:
        root = os.path.join(folder, "root")
        shutil.copytree(iso_root, root)
        iso = os.path.join(folder, "again.iso")
        grub_mkrescue, faketime = shutil.which("grub-mkrescue"), shutil.which("faketime")
        if grub_mkrescue is None or faketime is None:
            fail("the ISO cannot be made again: grub-mkrescue or faketime is missing")
        subprocess.run(["cmake", "-DGRUB_MKRESCUE=" + grub_mkrescue,
                        "-DFAKETIME=" + faketime, "-DSOURCE_DIR=" + source,
                        "-DROOT=" + root, "-DISO=" + iso, "-DLOG=" + iso + ".log",
                        "-P", os.path.join(source, "cmake/make_iso.cmake")], check=True)
        if sha256(iso) != first["cdrwflash.iso"]:
            fail("cdrwflash.iso made again from %s is another file" % iso_root)
        print("cdrwflash.iso: the same when made again")
    # Compiled in another folder, a program differs where it names its own:
    # no file may hold the tree's path (the build folders are inside it).
    leak = os.path.realpath(source).encode()
    if len(leak) < 8:
        # A path as short as "/src" is found in any program's bytes.
        print("the tree's path %s is too short to look for" % source)
        return
    for name in sorted(first):
        with tempfile.TemporaryDirectory(prefix="cdrw-scan-") as folder:
            if any(leak in data for data in unpacked(os.path.join(dist, name), folder)):
                fail("%s holds the path of the tree it was built in, %s" % (name, source))
    print("no file of dist/ holds the path %s" % source)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    if len(sys.argv) < 3:
        fail(__doc__)
    mode = sys.argv[1]
    packages = {"mandoc": "mandoc", "lintian": "lintian", "dpkg-deb": "dpkg", "cmake": "cmake",
                "sha256sum": "coreutils", "hardening-check": "devscripts",
                "faketime": "faketime", "x86_64-w64-mingw32-objcopy": "binutils-mingw-w64-x86-64",
                "grub-mkrescue": "grub-pc-bin grub-common xorriso mtools"}
    for tool in {"dist": ["sha256sum", "x86_64-w64-mingw32-objcopy", "grub-mkrescue"],
                 "install": ["cmake", "mandoc", "grub-mkrescue"],
                 "deb": ["dpkg-deb", "lintian", "hardening-check", "grub-mkrescue"],
                 "reproducible": ["faketime"]}.get(mode, []):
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
        test_deb(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    elif mode == "reproducible":
        test_reproducible(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6],
                          sys.argv[7:])
    else:
        fail(__doc__)
    print("PASS")


if __name__ == "__main__":
    main()
