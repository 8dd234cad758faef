#!/usr/bin/env python3
"""cdrwfw bootimage under QEMU: makes an ISO for a firmware file, boots it in
qemu-system-i386 and checks that GRUB's default entry runs the bare-metal
utility on that file against QEMU's own IDE drives (transcript on COM1).

Usage: boot_qemu.py --case NAME --cdrwfw PATH --kernel ELF --work-dir DIR
                    --pc-grub-cfg GRUB_CFG
Exit 0 pass, 1 fail, 77 skipped (no qemu-system-i386, unless CI=true).
"""

import argparse
import os
import shutil
import subprocess
import sys

SKIPPED = 77
RUN_SECONDS = 120
# isa-debug-exit: QEMU exits with (value << 1) | 1; the utility ends with 0.
UTILITY_ENDED = 1
BANNER = "CDRW Firmware Upgrade program (V5.0)"


CASES = {
    # Port mode at the primary master, a QEMU CD drive: the file's blank
    # identification fits, the download starts and QEMU refuses the vendor
    # command.
    "port_mode": dict(
        identification="    ", position="0", pass_kernel=True,
        drives=["-device", "ide-cd,bus=ide.0,unit=0,ver=AB2C"],
        expect=[BANNER, "Transfering firmware...", "New firmware upgrade fail.",
                "Please restart your computer."],
        forbid=["Detecting", "Open file"],
        entry=["multiboot /boot/cdrwflash.elf /boot/cdrwflash.elf 0 FIRMWARE.BIN",
               "module /boot/cdrwflash.elf /boot/cdrwflash.elf",
               "module /boot/firmware.bin FIRMWARE.BIN", "boot"]),
    # Detection with the file: a disk and the boot CD, none upgradable. The
    # file opens (no "Open file"), and the tool finds the kernel by itself.
    "detection": dict(
        identification="AB2C ", position=None, pass_kernel=False,
        drives=["-drive", "if=none,id=hd00,file=disk.img,format=raw",
                "-device", "ide-hd,drive=hd00,bus=ide.0,unit=0"],
        expect=[BANNER, "Detecting CDRW drives (Check 2 IDE cables, 4 ports)",
                "Total 1 drives detected but only the following drives can be upgraded.",
                "No CDRW drives can be upgraded."],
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
    entries, current = [], None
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
    work = os.path.join(args.work_dir, name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    problems = []
    with open(os.path.join(work, "disk.img"), "wb") as disk:
        disk.truncate(1 << 20)

    run([args.cdrwfw, "sample", "-o", "payload.bin"], work, problems)
    run([args.cdrwfw, "seal", "--payload", "payload.bin", "--id", case["identification"],
         "-o", "fw.bin"], work, problems)
    command = [args.cdrwfw, "bootimage", "fw.bin", "-o", "boot.iso"]
    if case["position"] is not None:
        command += ["-p", case["position"]]
    if case["pass_kernel"]:
        command += ["--kernel", args.kernel]
    run(command, work, problems)
    if problems:
        return report(name, problems)

    subprocess.run([args.xorriso, "-osirrox", "on", "-indev", "boot.iso", "-extract",
                    "/boot/grub/grub.cfg", "grub.cfg"], cwd=work, capture_output=True, check=False)
    grub_cfg = open(os.path.join(work, "grub.cfg")).read() if os.path.exists(
        os.path.join(work, "grub.cfg")) else ""
    entries = menu_entries(grub_cfg)
    # The second entry is the pc build's own ISO entry, which its tier boots.
    built_in = menu_entries(open(args.pc_grub_cfg).read())
    if len(built_in) != 1 or entries != [case["entry"], built_in[0]]:
        problems.append(f"the ISO's menu entries are {entries}, the pc ISO's {built_in}")
    if "set default=0" not in grub_cfg:
        problems.append("the menu does not start the first entry")

    qemu = [args.qemu, "-nodefaults", "-machine", "pc", "-m", "32", "-vga", "std",
            "-display", "none", "-no-reboot", "-cdrom", "boot.iso", "-boot", "d",
            "-chardev", "stdio,id=com1,signal=off", "-serial", "chardev:com1",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"] + case["drives"]
    print("$ " + " ".join(qemu))
    try:
        done = subprocess.run(qemu, cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_SECONDS, check=False)
    except subprocess.TimeoutExpired:
        return report(name, problems + [f"QEMU still running after {RUN_SECONDS} s"])
    text = done.stdout.decode("latin-1").replace("\r\n", "\n")
    print("--- transcript")
    print(text.rstrip())
    if done.returncode != UTILITY_ENDED:
        problems.append(f"QEMU exited with {done.returncode}: {done.stderr.decode('latin-1')}")
    lines = text.split("\n")
    position = 0
    for want in case["expect"]:
        if want in lines[position:]:
            position = lines.index(want, position) + 1
        else:
            problems.append(f"transcript lacks {want!r} (after line {position})")
    for bad in case["forbid"]:
        if bad in text:
            problems.append(f"transcript shows {bad!r}")
    return report(name, problems)


def report(name, problems):
    if problems:
        print(f"--- case {name} FAILED")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"--- case {name} passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    parser.add_argument("--cdrwfw", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--pc-grub-cfg", required=True, help="the pc build's own GRUB menu")
    parser.add_argument("--qemu", default="qemu-system-i386")
    args = parser.parse_args()
    args.qemu = shutil.which(args.qemu)
    args.xorriso = shutil.which("xorriso")
    missing = [n for n, p in (("qemu-system-i386", args.qemu), ("xorriso", args.xorriso)) if not p]
    if missing:
        if os.environ.get("CI") == "true":
            print(f"{', '.join(missing)} not found: the boot image cannot be tried (CI requires "
                  "it; install qemu-system-x86 xorriso)")
            return 1
        print(f"{', '.join(missing)} not found: boot image test skipped "
              "(install qemu-system-x86 xorriso)")
        return SKIPPED
    return run_case(args.case, CASES[args.case], args)


if __name__ == "__main__":
    sys.exit(main())
