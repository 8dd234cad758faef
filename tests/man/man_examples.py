#!/usr/bin/env python3
"""Runs every example of a manual page, each command line of its EXAMPLES
section in order, in a folder of its own: each must end with status 0.

Usage: man_examples.py --page PAGE --bin DIR [--bin DIR ...] --work DIR
           [--file NAME=PATH ...] [--before COMMAND ...]
           [--as-installed PATH=FILE ...] [--kernel ELF | --installed]

The examples' programs are taken from the --bin folders, which go first on
PATH; --file copies a fixture into the folder under NAME and --before runs a
command there, before the first example; --as-installed replaces an
installed path the page names (such as /usr/bin/cdrwflash-sg) by a file of
the build. With --kernel, cdrwfw runs from a prefix of the folder as a
package installs it, PREFIX/bin/cdrwfw beside
PREFIX/lib/cdrwflash/cdrwflash.elf; --installed says the first --bin folder
is such a PREFIX/bin already (an install, a package unpacked). Without
either, or without grub-mkrescue, a bootimage example is skipped with a note.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\ ", " "), ("\\e", "\\")]


def examples(page):
    """The command lines of the page's EXAMPLES section, unescaped."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^\.SH EXAMPLES\n(.*?)^\.SH ", text, re.S | re.M)
    if not section:
        sys.exit(f"{page}: no EXAMPLES section")
    lines = []
    for line in section.group(1).splitlines():
        if not line.startswith(".B "):
            continue
        command = line[3:]
        for escape, plain in ESCAPES:
            command = command.replace(escape, plain)
        lines.append(command)
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--bin", action="append", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--file", action="append", default=[])
    parser.add_argument("--before", action="append", default=[])
    parser.add_argument("--as-installed", action="append", default=[])
    parser.add_argument("--kernel")
    parser.add_argument("--installed", action="store_true")
    args = parser.parse_args()
    if args.installed:
        kernel = os.path.join(args.bin[0], os.pardir, "lib", "cdrwflash", "cdrwflash.elf")
        if not os.path.isfile(kernel):
            sys.exit(f"--installed: no {os.path.normpath(kernel)}")

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    for entry in args.file:
        name, path = entry.split("=", 1)
        shutil.copy(path, os.path.join(args.work, name))
    folders = list(args.bin)
    if args.kernel:
        prefix = os.path.join(args.work, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "lib", "cdrwflash"))
        tool = shutil.which("cdrwfw", path=os.pathsep.join(args.bin))
        if tool is None:
            sys.exit(f"no cdrwfw in {args.bin}")
        shutil.copy(tool, os.path.join(prefix, "bin", "cdrwfw"))
        shutil.copy(args.kernel, os.path.join(prefix, "lib", "cdrwflash", "cdrwflash.elf"))
        folders.insert(0, os.path.join(prefix, "bin"))
    env = dict(os.environ, PATH=os.pathsep.join(folders + [os.environ.get("PATH", "")]))
    for command in args.before:
        subprocess.run(["sh", "-c", command], cwd=args.work, env=env, check=True,
                       stdout=subprocess.DEVNULL)
    can_boot = (args.kernel or args.installed) and shutil.which("grub-mkrescue") is not None
    failures, ran = [], 0
    for command in examples(args.page):
        for entry in args.as_installed:
            installed, built = entry.split("=", 1)
            command = command.replace(installed, built)
        if " bootimage " in command and not can_boot:
            print(f"skipped (no bare-metal kernel or no grub-mkrescue here): {command}")
            continue
        done = subprocess.run(["sh", "-c", command], cwd=args.work, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=120)
        ran += 1
        print(f"$ {command}\n{done.stdout}{done.stderr}status {done.returncode}")
        if done.returncode != 0:
            failures.append(f"{command}: status {done.returncode}")
    for failure in failures:
        print(f"FAILED: {failure}")
    if not ran:
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
