#!/usr/bin/env python3
"""The Linux tier: cdrwflash-sg, static, in a Debian kernel under QEMU (TCG).

Case "tcmu": the emulated CD-RW's command layer served through TCMU and
tcm_loop (four logical units, each its own handler), the upgrade run against
them through /dev/sgN and /dev/srN in one boot. Case "dry_run": one such unit,
each image's dry run against it held up to its real run. Cases "smoke_*": QEMU's own
drives on PIIX IDE, AHCI, USB (BOT and UAS) and virtio-scsi; discovery lists
them, port mode ends in their refusal with its sense, never in success.

The kernel and busybox-static come unpacked from their Debian packages
(tools/fetch-linux-guest.sh). Exit 0 pass, 1 fail, 77 skipped (no QEMU or no
kernel, unless CI=true).
"""
import argparse
import gzip
import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import outcome  # noqa: E402
from tiers.firmware import sealed, spoiled  # noqa: E402
from tiers.logs import read_log  # noqa: E402

DEFAULT_GUEST_DIR = "/var/cache/cdrwflash-linux"
BOOT_LIMIT_S = 600

BASE_MODULES = ["sg", "sr_mod"]
CASE_MODULES = {
    "tcmu": ["configfs", "target_core_user", "tcm_loop"],
    "dry_run": ["configfs", "target_core_user", "tcm_loop"],
    "smoke_piix": ["ata_piix"],
    "smoke_ahci": ["ahci"],
    "smoke_usb": ["xhci_pci", "usb_storage", "uas"],
    "smoke_virtio": ["virtio_pci", "virtio_scsi"],
}
ATAPI_ID = "vendor=ATAPI,product=CD-R/RW,ver=AB2C"
CASE_QEMU = {
    "smoke_piix": ["-machine", "pc", "-drive", "if=none,id=cd,media=cdrom,format=raw,readonly=on,file=@DISC@",
                   "-device", "ide-cd,drive=cd,bus=ide.1"],
    "smoke_ahci": ["-machine", "q35", "-drive", "if=none,id=cd,media=cdrom,format=raw,readonly=on,file=@DISC@",
                   "-device", "ide-cd,drive=cd,bus=ide.0"],
    "smoke_usb": ["-machine", "q35", "-device", "qemu-xhci,id=xhci",
                  "-drive", "if=none,id=cd1,media=cdrom,format=raw,readonly=on,file=@DISC@", "-drive", "if=none,id=cd2,media=cdrom,format=raw,readonly=on,file=@DISC@",
                  "-device", "usb-bot,id=bot,bus=xhci.0",
                  "-device", "scsi-cd,bus=bot.0,drive=cd1," + ATAPI_ID,
                  "-device", "usb-uas,id=uas,bus=xhci.0",
                  "-device", "scsi-cd,bus=uas.0,drive=cd2," + ATAPI_ID],
    "smoke_virtio": ["-machine", "q35", "-device", "virtio-scsi-pci,id=vs",
                     "-drive", "if=none,id=cd,media=cdrom,format=raw,readonly=on,file=@DISC@",
                     "-device", "scsi-cd,bus=vs.0,drive=cd," + ATAPI_ID],
    "tcmu": ["-machine", "q35"],
    "dry_run": ["-machine", "q35"],
}


# --- the guest's pieces -------------------------------------------------------

def module_info(path):
    """name and depends of a .ko from its .modinfo strings."""
    with open(path, "rb") as f:
        data = f.read()
    info = {}
    for key in (b"name=", b"depends="):
        at = data.find(b"\0" + key)
        if at >= 0:
            end = data.index(b"\0", at + 1)
            info[key[:-1].decode()] = data[at + 1 + len(key):end].decode()
    return info


def module_load_order(modules_dir, wanted):
    by_name = {}
    for root, _, files in os.walk(modules_dir):
        for name in files:
            if name.endswith(".ko"):
                by_name[name[:-3].replace("-", "_")] = os.path.join(root, name)
    builtin = set()
    builtin_file = os.path.join(modules_dir, "modules.builtin")
    if os.path.exists(builtin_file):
        with open(builtin_file) as f:
            for line in f:
                builtin.add(os.path.basename(line.strip())[:-3].replace("-", "_"))
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order or name in builtin or not name:
            return
        if name not in by_name:
            raise RuntimeError("no module " + name)
        for dep in module_info(by_name[name]).get("depends", "").split(","):
            visit(dep)
        order.append(name)

    for name in wanted:
        visit(name)
    return [(name, by_name[name]) for name in order]


class Cpio:
    """A newc archive, enough for an initramfs."""

    def __init__(self):
        self.parts = []
        self.ino = 1

    def _entry(self, name, mode, data=b"", link=None):
        body = link.encode() if link is not None else data
        fields = [self.ino, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0]
        self.ino += 1
        header = "070701" + "".join("%08X" % v for v in fields)
        out = header.encode() + name.encode() + b"\0"
        out += b"\0" * ((4 - len(out) % 4) % 4)
        out += body
        out += b"\0" * ((4 - len(body) % 4) % 4)
        self.parts.append(out)

    def directory(self, name):
        self._entry(name, 0o040755)

    def file(self, name, data, mode=0o100644):
        self._entry(name, mode, data)

    def symlink(self, name, target):
        self._entry(name, 0o120777, link=target)

    def write(self, path):
        self._entry("TRAILER!!!", 0)
        with gzip.open(path, "wb", compresslevel=1) as f:
            f.write(b"".join(self.parts))


INIT_HEAD = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mkdir -p /proc /sys /dev /tmp /mnt /flash
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules/order); do insmod /modules/$m.ko || echo "=== INSMOD FAILED $m"; done
mount -t configfs none /sys/kernel/config 2>/dev/null
# The generic node and block device of logical unit $1.
sg_of() { for d in /sys/class/scsi_generic/sg*; do l=$(readlink $d/device); [ "${l##*:}" = "$1" ] && echo /dev/${d##*/}; done; }
sr_of() { for d in /sys/class/scsi_generic/sg*; do l=$(readlink $d/device); [ "${l##*:}" = "$1" ] && echo /dev/$(ls $d/device/block); done; }
wait_for_generic() { n=0; while [ $(ls /sys/class/scsi_generic 2>/dev/null | wc -l) -lt $1 ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done; }
case_run() { name=$1; shift; echo "=== CASE $name"; "$@" > /tmp/out 2>&1; echo "=== STATUS $?"; cat /tmp/out; echo "=== END $name"; }
echo "=== BOOTED"
"""

INIT_TCMU = r"""T=/sys/kernel/config/target
for k in 0 1 2 3; do
    mkdir -p $T/core/user_0/cdrw$k
    echo -n dev_config=cdrw/$k > $T/core/user_0/cdrw$k/control
    echo -n dev_size=1048576 > $T/core/user_0/cdrw$k/control
    echo 90 > $T/core/user_0/cdrw$k/attrib/cmd_time_out
    echo 1 > $T/core/user_0/cdrw$k/enable
done
/tcmu-cdrw serve cdrw0 --flash /flash/0 2> /tmp/tcmu0.log &
/tcmu-cdrw serve cdrw1 --flash /flash/1 --refuse-bank 3 2> /tmp/tcmu1.log &
/tcmu-cdrw serve cdrw2 --flash /flash/2 --stall-bank 2 4 2> /tmp/tcmu2.log &
/tcmu-cdrw serve cdrw3 --flash /flash/3 --stall-bank 2 45 2> /tmp/tcmu3.log &
sleep 1
W=$T/loopback/naa.5001405c0de00001/tpgt_1
mkdir -p $W
# The nexus before the logical units, or the scan finds no I_T nexus.
echo naa.5001405c0de00002 > $W/nexus
for k in 0 1 2 3; do
    mkdir -p $W/lun/lun_$k
    ln -s $T/core/user_0/cdrw$k $W/lun/lun_$k/cdrw$k
done
wait_for_generic 4
ls -l /sys/class/scsi_generic/
flash_check() { for k in 0 1 2 3; do if [ -e /flash/$k ]; then cmp -s $1 /flash/$k && echo "FLASH $k EQUAL $1" || echo "FLASH $k DIFFERS $1"; fi; done; }
case_run discovery sh -c 'printf "0\nq\n" | /cdrwflash-sg /fw/good.bin'
flash_check /fw/good.bin
case_run port_sr sh -c "/cdrwflash-sg $(sr_of 0) /fw/blank.bin"
flash_check /fw/blank.bin
case_run checksum_gate sh -c "/cdrwflash-sg $(sg_of 0) /fw/bad.bin"
flash_check /fw/blank.bin
case_run refused_bank sh -c "/cdrwflash-sg $(sg_of 1) /fw/blank.bin"
case_run wrong_revision sh -c 'printf "0\nq\n" | /cdrwflash-sg /fw/newer.bin'
mount -t tmpfs $(sr_of 2) /mnt
case_run mounted sh -c "/cdrwflash-sg $(sr_of 2) /fw/blank.bin"
umount /mnt
/tcmu-cdrw hold $(sr_of 2) 30 > /tmp/hold 2>&1 &
holder=$!
n=0; while ! grep -q holding /tmp/hold && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
case_run in_use sh -c "/cdrwflash-sg $(sr_of 2) /fw/blank.bin"
kill $holder
# SIGTERM while bank 2 is in flight, sent once the handler has it.
/cdrwflash-sg $(sg_of 2) /fw/blank.bin > /tmp/out 2>&1 &
upgrade=$!
n=0; while ! grep -q "stalling bank 02" /tmp/tcmu2.log && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done
kill -TERM $upgrade
wait $upgrade
status=$?
echo "=== CASE signal"; echo "=== STATUS $status"; cat /tmp/out; echo "=== END signal"
chmod 0600 $(sg_of 2) $(sr_of 2)
case_run no_permission /tcmu-cdrw as-user 1000 /cdrwflash-sg $(sg_of 2) /fw/blank.bin
case_run stops_answering sh -c "/cdrwflash-sg $(sg_of 3) /fw/blank.bin"
cat /tmp/tcmu*.log
"""

# --- the dry run: a boot of its own ------------------------------------------

# One TCMU unit with a command log, alone, so that discovery lists it and
# the compatibility rule judges its revision. Each image's dry run, with the
# commands the drive got and its flash after it; then the real runs, the
# fitting image's first: its success from bank 0 shows that no dry run began
# a download.
INIT_DRY_RUN = r"""T=/sys/kernel/config/target
U=$T/core/user_0/cdrw0
mkdir -p $U
echo -n dev_config=cdrw/0 > $U/control
echo -n dev_size=1048576 > $U/control
echo 90 > $U/attrib/cmd_time_out
echo 1 > $U/enable
/tcmu-cdrw serve cdrw0 --flash /flash/0 --log /tmp/commands 2> /tmp/tcmu0.log &
sleep 1
W=$T/loopback/naa.5001405c0de00001/tpgt_1
mkdir -p $W/lun/lun_0
echo naa.5001405c0de00002 > $W/nexus
ln -s $U $W/lun/lun_0/cdrw0
wait_for_generic 1
flash_of() { if [ ! -e /flash/0 ]; then echo "=== FLASH $1 none"; elif cmp -s /flash/0 /fw/good.bin; then echo "=== FLASH $1 good"; else echo "=== FLASH $1 other"; fi; }
dry_of() {
    : > /tmp/commands
    case_run dry_$1 /cdrwflash-sg --dry-run --save /tmp/copy_$1 /fw/$1.bin
    echo "=== COMMANDS dry_$1"; cat /tmp/commands; echo "=== END COMMANDS"
    echo "=== COPY dry_$1"; cat /tmp/copy_$1; echo "=== END COPY"
    flash_of dry_$1
}
real_of() { case_run real_$1 /cdrwflash-sg /fw/$1.bin; flash_of real_$1; }
dry_of newer
dry_of bad
dry_of good
real_of good
real_of newer
real_of bad
cat /tmp/tcmu0.log
"""

DRY_RUN_IMAGES = {"good": "New firmware upgrade successfully.",
                  "newer": "This firmware version can not be updated.",
                  "bad": "The firmware check sum is not correct."}
DRY_RUN_FLASH = {"dry_newer": "none", "dry_bad": "none", "dry_good": "none",
                 "real_good": "good", "real_newer": "good", "real_bad": "good"}
DRY_RUN_NOTE = re.compile(r"cdrwflash-sg: dry run.*?shown above|cdrwflash-sg: the copy of .*?FIRMWARE")
OPCODES_THAT_CHANGE_A_DRIVE = ("15", "55")  # MODE SELECT (6) and (10)


def check_dry_run(log, failures):
    """Each dry run's screens and status are the real run's, the drive got
    no MODE SELECT from it and kept its flash."""
    runs = cases_of(log)
    for image, line in DRY_RUN_IMAGES.items():
        dry, real = runs.get("dry_" + image), runs.get("real_" + image)
        if dry is None or real is None:
            failures.append("the dry run or the real run of %s.bin did not run" % image)
            continue
        if line not in real[1]:
            failures.append("real run of %s.bin lacks %r" % (image, line))
        if "nothing was sent to the drive" not in dry[1]:
            failures.append("dry run of %s.bin does not say that nothing was sent" % image)
        same = lambda out: re.sub(r"Elapsed time spent:[0-9.]+ sec", "", DRY_RUN_NOTE.sub("", out))
        if dry[0] != real[0] or same(dry[1]) != same(real[1]):
            failures.append("dry run of %s.bin (status %d) differs from the real run (status %d):"
                            "\n  %s\n  %s" % (image, dry[0], real[0], same(dry[1]), same(real[1])))
        commands = re.search(r"=== COMMANDS dry_%s\n(.*?)=== END COMMANDS" % image, log, re.S)
        opcodes = [c[:2] for c in commands.group(1).split()] if commands else []
        if not commands or "12" not in opcodes:
            failures.append("no INQUIRY in the drive's command log of the dry run of %s.bin" % image)
        if any(op in OPCODES_THAT_CHANGE_A_DRIVE for op in opcodes):
            failures.append("the dry run of %s.bin sent a MODE SELECT: %s" % (image, opcodes))
        copy = re.search(r"=== COPY dry_%s\n(.*?)=== END COPY" % image, log, re.S)
        if not copy or not re.search(r"^0 cdrw inquiry=[0-9A-F]+ ", copy.group(1), re.M):
            failures.append("the dry run of %s.bin saved no copy of the drive" % image)
    for name, state in DRY_RUN_FLASH.items():
        if "=== FLASH %s %s" % (name, state) not in log:
            failures.append("the drive's flash is not %s after %s" % (state, name))


# A drive that ends its download on any other command, each bank taking it
# 150 ms, as logical unit 4: the block layer polls it every 100 ms while the
# upgrade goes by its generic node, then another program keeps that node
# open and sends TEST UNIT READY every 50 ms.
INIT_TCMU_ALONE = r"""mkdir -p $T/core/user_0/cdrw4
echo -n dev_config=cdrw/4 > $T/core/user_0/cdrw4/control
echo -n dev_size=1048576 > $T/core/user_0/cdrw4/control
echo 90 > $T/core/user_0/cdrw4/attrib/cmd_time_out
echo 1 > $T/core/user_0/cdrw4/enable
/tcmu-cdrw serve cdrw4 --flash /flash/4 --abort-on-intervening --bank-ms 150 2> /tmp/alone.log &
n=0; while ! grep -q serving /tmp/alone.log && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
mkdir -p $W/lun/lun_4
ln -s $T/core/user_0/cdrw4 $W/lun/lun_4/cdrw4
wait_for_generic 5
poll=/sys/block/$(basename $(sr_of 4))/events_poll_msecs
echo 100 > $poll
case_run polled_by_sg sh -c "/cdrwflash-sg $(sg_of 4) /fw/blank.bin"
cmp -s /fw/blank.bin /flash/4 && echo "ALONE FLASH EQUAL" || echo "ALONE FLASH DIFFERS"
echo "ALONE POLL $(cat $poll)"
/tcmu-cdrw poke $(sg_of 4) 50 30 > /tmp/poke 2>&1 &
poker=$!
n=0; while ! grep -qs poking /tmp/poke && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
rm -f /flash/4
case_run generic_shared sh -c "/cdrwflash-sg $(sg_of 4) /fw/blank.bin"
[ -e /flash/4 ] && echo "ALONE FLASHED WHILE SHARED"
kill $poker
cat /tmp/alone.log
"""

INIT_SMOKE = r"""wait_for_generic 1
sleep 1
ls -l /sys/class/scsi_generic/
case_run discovery sh -c 'printf "q\n" | /cdrwflash-sg /fw/blank.bin'
for d in /sys/class/scsi_generic/sg*; do
    case_run port_${d##*/} /cdrwflash-sg /dev/${d##*/} /fw/blank.bin
done
"""

INIT_CASE = {"tcmu": INIT_TCMU + INIT_TCMU_ALONE, "dry_run": INIT_DRY_RUN}

INIT_TAIL = r"""echo "=== DONE"
poweroff -f
"""


def build_initramfs(args, case, work):
    kernel_root = os.path.join(args.guest_dir, "kernel")
    versions = os.listdir(os.path.join(kernel_root, "lib", "modules"))
    modules_dir = os.path.join(kernel_root, "lib", "modules", versions[0])
    cpio = Cpio()
    for d in ["bin", "modules", "fw", "proc", "sys", "dev", "tmp", "mnt", "flash"]:
        cpio.directory(d)
    with open(os.path.join(args.guest_dir, "busybox", "bin", "busybox"), "rb") as f:
        cpio.file("bin/busybox", f.read(), 0o100755)
    cpio.symlink("bin/sh", "busybox")
    order = module_load_order(modules_dir, BASE_MODULES + CASE_MODULES[case])
    for name, path in order:
        with open(path, "rb") as f:
            cpio.file("modules/%s.ko" % name, f.read())
    cpio.file("modules/order", ("\n".join(name for name, _ in order) + "\n").encode())
    for program, path in (("cdrwflash-sg", args.sg), ("tcmu-cdrw", args.tcmu)):
        with open(path, "rb") as f:
            cpio.file(program, f.read(), 0o100755)
    for name in ("good", "blank", "bad", "newer"):
        with open(os.path.join(work, name + ".bin"), "rb") as f:
            cpio.file("fw/%s.bin" % name, f.read())
    init = INIT_HEAD + INIT_CASE.get(case, INIT_SMOKE) + INIT_TAIL
    cpio.file("init", init.encode(), 0o100755)
    path = os.path.join(work, "initramfs.cpio.gz")
    cpio.write(path)
    kernels = [f for f in os.listdir(os.path.join(kernel_root, "boot")) if f.startswith("vmlinuz")]
    return path, os.path.join(kernel_root, "boot", kernels[0])


def make_firmware(args, work):
    for name, ident in (("good", "AB2C "), ("blank", "     "), ("newer", "AB3C ")):
        sealed(args.cdrwfw, os.path.join(work, name + ".bin"), ident)
    spoiled(os.path.join(work, "blank.bin"), os.path.join(work, "bad.bin"))


# --- the run and its verdicts -----------------------------------------------

def run_guest(args, case, work, initramfs, kernel):
    serial = os.path.join(work, "serial.log")
    # A blank disc in the drive, so that it refuses for the command itself.
    disc = os.path.join(work, "disc.iso")
    with open(disc, "wb") as f:
        f.truncate(2048 * 512)
    command = [args.qemu, "-accel", "tcg", "-m", "512", "-smp", "1", "-nodefaults",
               "-display", "none", "-no-reboot", "-kernel", kernel, "-initrd", initramfs,
               "-append", "console=ttyS0 panic=-1 loglevel=3 rdinit=/init",
               "-serial", "file:" + serial]
    command += [word.replace("@DISC@", disc) for word in CASE_QEMU[case]]
    print("guest:", " ".join(command))
    started = time.monotonic()
    try:
        subprocess.run(command, timeout=BOOT_LIMIT_S, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        print("guest did not power off within %d s" % BOOT_LIMIT_S)
    elapsed = time.monotonic() - started
    log = read_log(serial, "utf-8").replace("\r", "")
    print("guest ran %.1f s of host time" % elapsed)
    return log


def cases_of(log):
    """Each case's status and transcript, its rows joined: the transcript
    breaks a line that is longer than the screen is wide."""
    found = {}
    for m in re.finditer(r"=== CASE (\S+)\n=== STATUS (\d+)\n(.*?)=== END \1\n", log, re.S):
        found[m.group(1)] = (int(m.group(2)), m.group(3).replace("\n", ""))
    return found


TCMU_EXPECT = {
    "discovery": ["Check /dev/sg", "Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C",
                  "Which drive do you want to upgrade (q: quit) ?0",
                  "New firmware upgrade successfully."],
    "port_sr": ["Transfering firmware...", "New firmware upgrade successfully."],
    "checksum_gate": ["The firmware check sum is not correct.", "New firmware upgrade fail."],
    "refused_bank": ["Bank 03: sense 2/26/00", "The firmware received is not correct.",
                     "New firmware upgrade fail."],
    "wrong_revision": ["This firmware version can not be updated."],
    "mounted": ["is mounted on /mnt; unmount it first."],
    "in_use": ["is in use by another program; close it and start again."],
    "no_permission": ["permission denied; run it as root"],
    "stops_answering": ["Bank 02: no answer within 30 s", "New firmware upgrade fail."],
    "signal": ["Do not interrupt the upgrade now.",
               "Stopped by SIGTERM before the next bank"],
}
TCMU_FORBIDDEN = {name: ["successfully"] for name in TCMU_EXPECT
                  if name not in ("discovery", "port_sr")}


def check_cases(runs, expect, forbidden, failures):
    """Each case ran, shows its lines and none of its forbidden ones."""
    for name, lines in expect.items():
        if name not in runs:
            failures.append("case %s did not run" % name)
            continue
        _, out = runs[name]
        for line in lines:
            if line not in out:
                failures.append("case %s lacks %r" % (name, line))
        for line in forbidden.get(name, []):
            if line in out:
                failures.append("case %s shows %r" % (name, line))


def check_tcmu(log, failures):
    runs = cases_of(log)
    check_cases(runs, TCMU_EXPECT, TCMU_FORBIDDEN, failures)
    # discovery flashed one drive with good.bin; port mode flashed unit 0 with
    # blank.bin, which the checksum gate then left alone.
    if not re.search(r"FLASH \d EQUAL /fw/good.bin", log):
        failures.append("no flash equals good.bin after discovery's upgrade")
    if len(re.findall(r"FLASH 0 EQUAL /fw/blank.bin", log)) != 2:
        failures.append("unit 0's flash is not blank.bin after port mode and the checksum gate")
    signal = runs.get("signal")
    if signal and signal[0] != 128 + 15:
        failures.append("case signal ended with status %d, not by SIGTERM" % signal[0])
    for unit in ("1", "2", "3"):
        if re.search(r"FLASH %s " % unit, log):
            failures.append("unit %s was flashed" % unit)


ALONE_EXPECT = {
    "polled_by_sg": ["Transfering firmware...", "New firmware upgrade successfully."],
    "generic_shared": ["is in use by another program; close it and start again.",
                       "is open in tcmu-cdrw (pid "],
}
ALONE_FORBIDDEN = {
    "polled_by_sg": ["sense"],
    "generic_shared": ["downloading firmware", "Bank ", "successfully"],
}


def check_alone(log, failures):
    check_cases(cases_of(log), ALONE_EXPECT, ALONE_FORBIDDEN, failures)
    if "ALONE FLASH EQUAL" not in log:
        failures.append("the polled drive's flash is not blank.bin")
    if "ALONE POLL 100\n" not in log:
        failures.append("events_poll_msecs did not stay 100")
    if "ALONE FLASHED WHILE SHARED" in log:
        failures.append("the drive was flashed while another program had it open")


def check_smoke(case, log, failures):
    runs = cases_of(log)
    if "discovery" not in runs:
        failures.append("discovery did not run")
    else:
        out = runs["discovery"][1]
        if not re.search(r"Total [1-9] drives detected", out):
            failures.append("discovery lists no drive")
        if "successfully" in out:
            failures.append("discovery upgraded a drive")
    ports = [name for name in runs if name.startswith("port_")]
    if not ports:
        failures.append("no port mode run")
    for name in ports:
        out = runs[name][1]
        if "successfully" in out:
            failures.append("%s shows success" % name)
        if not re.search(r"sense [0-9A-F]/[0-9A-F]{2}/[0-9A-F]{2}", out):
            failures.append("%s shows no refusal with its sense" % name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--case", required=True, choices=sorted(CASE_QEMU))
    parser.add_argument("--sg", required=True)
    parser.add_argument("--tcmu", required=True)
    parser.add_argument("--cdrwfw", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--guest-dir", default=os.environ.get("CDRW_LINUX_GUEST", DEFAULT_GUEST_DIR))
    args = parser.parse_args()

    _, missing = outcome.locate([args.qemu], [os.path.join(args.guest_dir, "kernel", "boot"),
                                              os.path.join(args.guest_dir, "busybox", "bin", "busybox")])
    if missing:
        return outcome.skip_or_fail("Linux tier", missing, "install qemu-system-x86; for the Debian "
                                    "kernel and busybox-static run tools/fetch-linux-guest.sh")
    work = outcome.fresh_folder(os.path.join(args.work_dir, args.case))
    make_firmware(args, work)
    initramfs, kernel = build_initramfs(args, args.case, work)
    log = run_guest(args, args.case, work, initramfs, kernel)
    failures = []
    if "=== DONE" not in log:
        failures.append("the guest did not finish its script")
    for m in re.findall(r"=== INSMOD FAILED (\S+)", log):
        failures.append("module %s did not load" % m)
    if args.case == "tcmu":
        check_tcmu(log, failures)
        check_alone(log, failures)
    elif args.case == "dry_run":
        check_dry_run(log, failures)
    else:
        check_smoke(args.case, log, failures)
    print("--- serial log")
    print(log[-20000:])
    return outcome.report("case " + args.case, failures, work)


if __name__ == "__main__":
    sys.exit(main())
