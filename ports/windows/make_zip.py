#!/usr/bin/env python3
"""Makes cdrwflash-win-VERSION.zip, the same bytes from the same inputs:
cdrwflash-win.exe, README.txt and LICENSE.txt (both with CRLF line ends, for
Notepad), sorted by name, each dated SOURCE_DATE_EPOCH (UTC; 1980-01-01, the
first time a zip can hold, when unset or earlier), no owner, no extra field.
A zip's times are in steps of two seconds.

    make_zip.py --exe EXE --readme README.txt --licence LICENSE --output ZIP
"""
import argparse
import os
import sys
import time
import zipfile

ZIP_EPOCH = (1980, 1, 1, 0, 0, 0)
DOS_ARCHIVE = 0x20


def member_time():
    """The date every member carries, from SOURCE_DATE_EPOCH."""
    given = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not given:
        return ZIP_EPOCH
    stamp = time.gmtime(int(given))[:6]
    return max(stamp, ZIP_EPOCH)


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def write(output, members):
    """members: name -> bytes. Written to a temporary file first, so that a
    failed run leaves no half zip under the release's name."""
    stamp = member_time()
    partial = output + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(members):
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            # MS-DOS attributes, no Unix owner or mode: the archive bit
            # alone, as Windows' own zips have it (zipfile takes 0 for unset).
            info.create_system = 0
            info.external_attr = DOS_ARCHIVE
            archive.writestr(info, members[name], compresslevel=9)
    os.replace(partial, output)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--licence", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    members = {}
    for name, path, text in (("cdrwflash-win.exe", args.exe, False),
                             ("README.txt", args.readme, True),
                             ("LICENSE.txt", args.licence, True)):
        with open(path, "rb") as f:
            data = f.read()
        members[name] = crlf(data) if text else data
    write(args.output, members)
    return 0


if __name__ == "__main__":
    sys.exit(main())
