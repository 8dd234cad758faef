#!/usr/bin/env python3
"""cdrwfw bootimage under QEMU: makes an ISO for a firmware file, boots it in
qemu-system-i386 and checks that GRUB's default entry runs the bare-metal
utility on that file against QEMU's own IDE drives (transcript on COM1).

Usage: boot_qemu.py --case NAME --cdrwfw PATH --kernel ELF --work-dir DIR
                    --pc-grub-cfg GRUB_CFG
Exit 0 pass, 1 fail, 77 skipped (no qemu-system-i386, unless CI=true).
"""

import os
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import iso, outcome  # noqa: E402
from tiers.command import case_folder, case_parser, run_case_named  # noqa: E402
from tiers.firmware import sealed  # noqa: E402
from tiers.logs import lines_in_order, texts_absent  # noqa: E402
from tiers.qemu import EXIT_DEVICE, PC, SERIAL_ON_STDIO, exit_status  # noqa: E402
from tiers.texts import BANNER, DETECTING, NONE_UPGRADABLE, REFUSED, detected  # noqa: E402

RUN_SECONDS = 120


@dataclass(frozen=True)
class Case:
    identification: str     # the firmware file's
    position: Optional[str]  # cdrwfw bootimage -p, or detection
    pass_kernel: bool       # --kernel, or the tool finds the kernel itself
    drives: list[str]       # QEMU's options for the drives
    expect: list            # lines of the transcript, in this order
    forbid: list[str]
    entry: list[str]        # the first menu entry's lines


CASES = {
    # Port mode at the primary master, a QEMU CD drive: the file's blank
    # identification fits, the download starts and QEMU refuses the vendor
    # command.
    "port_mode": Case(
        identification="    ", position="0", pass_kernel=True,
        drives=["-device", "ide-cd,bus=ide.0,unit=0,ver=AB2C"],
        expect=[BANNER] + REFUSED,
        forbid=["Detecting", "Open file"],
        entry=["multiboot /boot/cdrwflash.elf /boot/cdrwflash.elf 0 FIRMWARE.BIN",
               "module /boot/cdrwflash.elf /boot/cdrwflash.elf",
               "module /boot/firmware.bin FIRMWARE.BIN", "boot"]),
    # Detection with the file: a disk and the boot CD, none upgradable. The
    # file opens (no "Open file"), and the tool finds the kernel by itself.
    "detection": Case(
        identification="AB2C ", position=None, pass_kernel=False,
        drives=["-drive", "if=none,id=hd00,file=disk.img,format=raw",
                "-device", "ide-hd,drive=hd00,bus=ide.0,unit=0"],
        expect=[BANNER, DETECTING, detected(1), NONE_UPGRADABLE],
        forbid=["Open file", "Transfering"],
        entry=["multiboot /boot/cdrwflash.elf /boot/cdrwflash.elf FIRMWARE.BIN",
               "module /boot/cdrwflash.elf /boot/cdrwflash.elf",
               "module /boot/firmware.bin FIRMWARE.BIN", "boot"]),
}


def run(command, work, problems):
    done = subprocess.run(command, cwd=work, capture_output=True, text=True, check=False)
    print("$ " + " ".join(command))
    print(done.stdout.rstrip())
    if done.returncode != 0:
        problems.append(f"{command[0]} {command[1]} failed ({done.returncode}): {done.stderr}")
    return done


def menu_entries(grub_cfg):
    """The lines inside each menuentry block, stripped."""
    entries: list[list[str]] = []
    current: Optional[list[str]] = None
    for line in grub_cfg.splitlines():
        line = line.strip()
        if line.startswith("menuentry "):
            current = []
        elif line == "}" and current is not None:
            entries.append(current)
            current = None
        elif current is not None and line:
            current.append(line)
    return entries


def run_case(name, case, args):
    """Runs the case; prints what it saw and returns its problems."""
    work = outcome.fresh_folder(case_folder(args))
    problems: list[str] = []
    with open(os.path.join(work, "disk.img"), "wb") as disk:
        disk.truncate(1 << 20)

    sealed(args.cdrwfw, os.path.join(work, "fw.bin"), case.identification)
    command = [args.cdrwfw, "bootimage", "fw.bin", "-o", "boot.iso"]
    if case.position is not None:
        command += ["-p", case.position]
    if case.pass_kernel:
        command += ["--kernel", args.kernel]
    run(command, work, problems)
    if problems:
        return problems

    grub_cfg = iso.extract(args.xorriso, os.path.join(work, "boot.iso"), "/boot/grub/grub.cfg",
                           os.path.join(work, "grub.cfg"))
    entries = menu_entries(grub_cfg)
    # The second entry is the pc build's own ISO entry, which its tier boots.
    built_in = menu_entries(open(args.pc_grub_cfg).read())
    if len(built_in) != 1 or entries != [case.entry, built_in[0]]:
        problems.append(f"the ISO's menu entries are {entries}, the pc ISO's {built_in}")
    if "set default=0" not in grub_cfg:
        problems.append("the menu does not start the first entry")

    qemu = ([args.qemu] + PC + ["-cdrom", "boot.iso", "-boot", "d"] + SERIAL_ON_STDIO
            + EXIT_DEVICE + case.drives)
    print("$ " + " ".join(qemu))
    try:
        done = subprocess.run(qemu, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_SECONDS, check=False)
    except subprocess.TimeoutExpired:
        return problems + [f"QEMU still running after {RUN_SECONDS} s"]
    text = done.stdout.decode("latin-1").replace("\r\n", "\n")
    print("--- transcript")
    print(text.rstrip())
    # The utility ends with status 0.
    if done.returncode != exit_status(0):
        problems.append(f"QEMU exited with {done.returncode}: {done.stderr.decode('latin-1')}")
    problems += lines_in_order(text.split("\n"), case.expect)
    problems += texts_absent(text, case.forbid)
    return problems


def main():
    # Each boots a whole detection: the longest of its build, started first.
    parser = case_parser(__doc__, CASES, costs={name: 30 for name in CASES})
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--pc-grub-cfg", required=True, help="the pc build's own GRUB menu")
    parser.add_argument("--qemu", default="qemu-system-i386")
    args = parser.parse_args()
    (args.qemu, args.xorriso), missing = outcome.locate([args.qemu, "xorriso"])
    if missing:
        return outcome.skip_or_fail("boot image test", missing, "install qemu-system-x86 xorriso")
    return run_case_named(args, CASES, run_case)


if __name__ == "__main__":
    sys.exit(main())
