#!/usr/bin/env python3
"""Reads cdrwflash-win.exe's resources back with wrestool (Debian: icoutils)
and holds them to the build's version: the manifest's execution level,
supportedOS, longPathAware and activeCodePage, and every field of the
version resource; and the header's link time left at 0, which would make
every build's bytes differ.

    resources_check.py exe EXE --version-header H --project-version V --licence LICENSE
    resources_check.py zip ZIP --exe EXE --make-zip SCRIPT --readme README.txt ...

`zip` checks the release's zip: its members, their CRLF text and fixed
dates, the program inside it (the same bytes as EXE, its resources read
back as above), and that the script makes the same bytes twice.

Exit 0 pass, 1 fail, 77 skipped (no wrestool, unless CI=true).
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import outcome  # noqa: E402

RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
FIXED_INFO_SIGNATURE = 0xFEEF04BD
NAMESPACES = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings",
}
MEMBERS = ["LICENSE.txt", "README.txt", "cdrwflash-win.exe"]
EPOCH = 1767225600  # 2026-01-01 00:00:00 UTC
DAY = 86400
DOS_ARCHIVE = 0x20


def resource(exe, kind):
    """The raw bytes of resource 1 of `kind`, as wrestool extracts them."""
    done = subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, "--name=1", exe],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    return done.stdout if done.returncode == 0 else b""


def version_blocks(data, offset=0, end=None):
    """The VS_VERSIONINFO tree: (key, value bytes, value type, children)."""
    end = len(data) if end is None else end
    blocks = []
    while offset + 6 <= end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        block_end = offset + length
        key_end = offset + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[offset + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        # For text, the length counts UTF-16 units.
        size = value_length * 2 if value_type == 1 else value_length
        value = data[value_start:value_start + size]
        children_start = (value_start + size + 3) & ~3
        blocks.append((key, value, value_type, version_blocks(data, children_start, block_end)))
        offset = (block_end + 3) & ~3
    return blocks


def version_strings(data):
    """The fixed file version (four numbers) and the strings of the table."""
    blocks = version_blocks(data)
    if not blocks or blocks[0][0] != "VS_VERSION_INFO":
        return None, {}
    _, fixed, _, children = blocks[0]
    fixed_version = None
    if len(fixed) >= 16 and struct.unpack_from("<I", fixed)[0] == FIXED_INFO_SIGNATURE:
        ms, ls = struct.unpack_from("<II", fixed, 8)
        fixed_version = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    strings = {}
    for key, _, _, tables in children:
        if key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return fixed_version, strings


def manifest_problems(data, four_part):
    if not data:
        return ["no manifest (RT_MANIFEST 1)"]
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return ["the manifest is no XML: %s" % error]
    problems = []
    identity = root.find("asm1:assemblyIdentity", NAMESPACES)
    level = root.find("asm3:trustInfo/asm3:security/asm3:requestedPrivileges/"
                      "asm3:requestedExecutionLevel", NAMESPACES)
    found = {
        "requestedExecutionLevel": None if level is None else level.get("level"),
        "uiAccess": None if level is None else level.get("uiAccess"),
        "supportedOS": [os_.get("Id", "").lower() for os_ in root.findall(
            "compat:compatibility/compat:application/compat:supportedOS", NAMESPACES)],
        "longPathAware": root.findtext("asm3:application/asm3:windowsSettings/"
                                       "ws2016:longPathAware", None, NAMESPACES),
        "activeCodePage": root.findtext("asm3:application/asm3:windowsSettings/"
                                        "ws2019:activeCodePage", None, NAMESPACES),
        "assemblyIdentity version": None if identity is None else identity.get("version"),
    }
    wanted = {
        "requestedExecutionLevel": "requireAdministrator",
        "uiAccess": "false",
        "supportedOS": [WINDOWS_10_AND_11],
        "longPathAware": "true",
        "activeCodePage": "UTF-8",
        "assemblyIdentity version": four_part,
    }
    for name, value in wanted.items():
        print("manifest %s: %s" % (name, found[name]))
        if found[name] != value:
            problems.append("manifest %s is %r, not %r" % (name, found[name], value))
    return problems


def link_time(exe):
    """The COFF header's TimeDateStamp."""
    with open(exe, "rb") as f:
        data = f.read(4096)
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<I", data, header + 8)[0]


def exe_problems(exe, args):
    with open(args.version_header) as f:
        match = re.search(r'#define CDRW_VERSION "([^"]*)"', f.read())
    if not match:
        return ["no CDRW_VERSION in %s" % args.version_header]
    with open(args.licence) as f:
        copyright_line = next((line.strip() for line in f if line.startswith("Copyright ")), "")
    numbers = tuple(int(part) for part in args.project_version.split(".")) + (0,)
    four_part = ".".join(str(n) for n in numbers)
    problems = manifest_problems(resource(exe, RT_MANIFEST), four_part)
    stamp = link_time(exe)
    if stamp != args.link_time:
        problems.append("the header's link time is %s, not %d" % (stamp, args.link_time))
    fixed, strings = version_strings(resource(exe, RT_VERSION))
    print("version FILEVERSION: %s" % (fixed,))
    if fixed != numbers:
        problems.append("FILEVERSION is %s, not %s" % (fixed, numbers))
    wanted = {
        "FileVersion": args.project_version,
        "ProductVersion": match.group(1),
        "ProductName": "cdrwflash",
        "FileDescription": "Firmware upgrade for ATAPI CD-R/RW drives",
        "OriginalFilename": "cdrwflash-win.exe",
        "LegalCopyright": copyright_line,
    }
    for name, value in wanted.items():
        print("version %s: %s" % (name, strings.get(name)))
        if strings.get(name) != value:
            problems.append("version %s is %r, not %r" % (name, strings.get(name), value))
    return problems


def make_zip(args, folder, epoch):
    output = os.path.join(folder, "%d.zip" % epoch)
    subprocess.run([sys.executable, args.make_zip, "--exe", args.exe, "--readme", args.readme,
                    "--licence", args.licence, "--output", output],
                   env=dict(os.environ, SOURCE_DATE_EPOCH=str(epoch)), check=True)
    with open(output, "rb") as f:
        return output, f.read()


def zip_problems(path, args):
    problems = []
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        names = [info.filename for info in infos]
        if names != MEMBERS:
            return ["the zip holds %s, not %s" % (names, MEMBERS)]
        if len({info.date_time for info in infos}) != 1:
            problems.append("the members' dates differ: %s" % [i.date_time for i in infos])
        for info in infos:
            if info.extra or info.create_system != 0 or info.external_attr != DOS_ARCHIVE:
                problems.append("%s carries an extra field, an owner or a mode" % info.filename)
        for name in ("README.txt", "LICENSE.txt"):
            text = archive.read(name)
            if text.count(b"\n") != text.count(b"\r\n") or not text.endswith(b"\r\n"):
                problems.append("%s has line ends other than CRLF" % name)
        inside = archive.read("cdrwflash-win.exe")
    with open(args.exe, "rb") as f:
        if inside != f.read():
            problems.append("the zip's cdrwflash-win.exe is not the build's")
    with tempfile.TemporaryDirectory() as folder:
        exe = os.path.join(folder, "cdrwflash-win.exe")
        with open(exe, "wb") as f:
            f.write(inside)
        problems += exe_problems(exe, args)
        first_path, first = make_zip(args, folder, EPOCH)
        _, second = make_zip(args, folder, EPOCH + DAY)
        _, again = make_zip(args, folder, EPOCH)
        if first != again:
            problems.append("the same inputs and SOURCE_DATE_EPOCH made different zips")
        if first == second:
            problems.append("SOURCE_DATE_EPOCH did not reach the members' dates")
        with zipfile.ZipFile(first_path) as archive:
            dates = {info.date_time for info in archive.infolist()}
        if dates != {(2026, 1, 1, 0, 0, 0)}:
            problems.append("SOURCE_DATE_EPOCH %d gave dates %s" % (EPOCH, dates))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["exe", "zip"])
    parser.add_argument("path")
    parser.add_argument("--version-header", required=True)
    parser.add_argument("--project-version", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--exe", help="zip: the build's program")
    parser.add_argument("--make-zip", help="zip: the script that made it")
    parser.add_argument("--readme", help="zip: README.txt as in the tree")
    parser.add_argument("--link-time", type=int, default=0,
                        help="the time stamp the header must carry: 0 as linked, the "
                        "release's SOURCE_DATE_EPOCH once stripped for dist/")
    args = parser.parse_args()
    _, missing = outcome.locate(["wrestool"])
    if missing:
        return outcome.skip_or_fail("Windows resources", missing, "Debian: icoutils")
    if args.what == "exe":
        problems = exe_problems(args.path, args)
    else:
        problems = zip_problems(args.path, args)
    return outcome.report("windows." + ("resources" if args.what == "exe" else "zip"), problems)


if __name__ == "__main__":
    sys.exit(main())
