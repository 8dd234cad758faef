"""The Debian guest that every runner booting Linux under QEMU shares: where
its kernel and busybox lie, the initramfs made of them, its init's shell
prelude, the TCG boot and the cases its serial log reports."""

import argparse
import gzip
import os
import re
import subprocess
import time
from typing import Iterable, Mapping, Optional, Sequence, Union

from tiers import outcome
from tiers.firmware import sealed, spoiled
from tiers.logs import read_log

DEFAULT_GUEST_DIR = "/var/cache/cdrwflash-linux"
HINT = "install qemu-system-x86; for the Debian kernel and busybox-static run tools/fetch-linux-guest.sh"


def guest_dir(value: Optional[str] = None) -> str:
    """The unpacked guest: the folder named, else CDRW_LINUX_GUEST, else the default."""
    if value:
        return value
    return os.environ.get("CDRW_LINUX_GUEST", DEFAULT_GUEST_DIR)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    """The options of every runner that boots the guest, beside the common
    ones of command.case_parser: the TCMU drive server, QEMU, the guest's
    folder (see guest_dir)."""
    parser.add_argument("--tcmu", required=True, help="tcmu-cdrw, linked statically")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("--guest-dir", default=guest_dir())


def _busybox(folder: str) -> str:
    return os.path.join(folder, "busybox", "bin", "busybox")


def missing(qemu: str, folder: str) -> Optional[str]:
    """The first piece a boot lacks, as a message, or None."""
    return outcome.locate([qemu], [os.path.join(folder, "kernel", "boot"), _busybox(folder)])[1]


def _only(folder: str, what: str, names: Sequence[str]) -> str:
    if len(names) != 1:
        raise outcome.Failure("%s holds %d %s, not one: %s" % (folder, len(names), what, names))
    return os.path.join(folder, names[0])


def modules_dir(folder: str) -> str:
    """The kernel's modules, in the folder of its one version."""
    root = os.path.join(folder, "kernel", "lib", "modules")
    return _only(root, "kernel versions", sorted(os.listdir(root)))


def kernel(folder: str) -> str:
    root = os.path.join(folder, "kernel", "boot")
    return _only(root, "kernels", sorted(f for f in os.listdir(root) if f.startswith("vmlinuz")))


# --- the initramfs ------------------------------------------------------------

def _module_info(path: str) -> dict[str, str]:
    """name and depends of a .ko from its .modinfo strings."""
    with open(path, "rb") as f:
        data = f.read()
    info: dict[str, str] = {}
    for key in (b"name=", b"depends="):
        at = data.find(b"\0" + key)
        if at >= 0:
            end = data.index(b"\0", at + 1)
            info[key[:-1].decode()] = data[at + 1 + len(key):end].decode()
    return info


def _canonical(name: str) -> str:
    return name.replace("-", "_")


def module_load_order(modules_dir: str, wanted: Iterable[str]) -> list[tuple[str, str]]:
    """(name, path) of each wanted module and what it depends on, each after
    its dependencies; a module built into the kernel is left out."""
    by_name: dict[str, str] = {}
    for root, _, files in os.walk(modules_dir):
        for name in files:
            if name.endswith(".ko"):
                by_name[_canonical(name[:-3])] = os.path.join(root, name)
    builtin: set[str] = set()
    builtin_file = os.path.join(modules_dir, "modules.builtin")
    if os.path.exists(builtin_file):
        with open(builtin_file) as f:
            for line in f:
                builtin.add(_canonical(os.path.basename(line.strip())[:-3]))
    order: list[str] = []

    def visit(name: str) -> None:
        name = _canonical(name)
        if name in order or name in builtin or not name:
            return
        if name not in by_name:
            raise outcome.Failure("no module " + name)
        for dep in _module_info(by_name[name]).get("depends", "").split(","):
            visit(dep)
        order.append(name)

    for name in wanted:
        visit(name)
    return [(name, by_name[name]) for name in order]


class Cpio:
    """A newc archive, enough for an initramfs."""

    def __init__(self) -> None:
        self.parts: list[bytes] = []
        self.ino = 1

    def _entry(self, name: str, mode: int, data: bytes = b"", link: Optional[str] = None) -> None:
        body = link.encode() if link is not None else data
        fields = [self.ino, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name) + 1, 0]
        self.ino += 1
        header = "070701" + "".join("%08X" % v for v in fields)
        out = header.encode() + name.encode() + b"\0"
        out += b"\0" * ((4 - len(out) % 4) % 4)
        out += body
        out += b"\0" * ((4 - len(body) % 4) % 4)
        self.parts.append(out)

    def directory(self, name: str) -> None:
        self._entry(name, 0o040755)

    def file(self, name: str, data: bytes, mode: int = 0o100644) -> None:
        self._entry(name, mode, data)

    def symlink(self, name: str, target: str) -> None:
        self._entry(name, 0o120777, link=target)

    def write(self, path: str) -> None:
        self._entry("TRAILER!!!", 0)
        with gzip.open(path, "wb", compresslevel=1) as f:
            f.write(b"".join(self.parts))


FOLDERS = ["bin", "modules", "fw", "proc", "sys", "dev", "tmp", "mnt", "flash"]


# A file of the initramfs: (path in the guest, host path or bytes, mode).
GuestFile = tuple[str, Union[str, bytes], int]


def _contents(source: Union[str, bytes]) -> bytes:
    if isinstance(source, bytes):
        return source
    with open(source, "rb") as f:
        return f.read()


def build_initramfs(guest_dir: str, modules: Iterable[str], files: Iterable[GuestFile], init: str,
                    path: str) -> str:
    """The guest's initramfs at path: busybox, the standard folders, the
    modules in load order with modules/order, each (path in the guest, host
    path or bytes, mode) of files, and init."""
    cpio = Cpio()
    made = set(FOLDERS)
    for folder in FOLDERS:
        cpio.directory(folder)
    cpio.file("bin/busybox", _contents(_busybox(guest_dir)), 0o100755)
    cpio.symlink("bin/sh", "busybox")
    order = module_load_order(modules_dir(guest_dir), modules)
    for name, module in order:
        cpio.file("modules/%s.ko" % name, _contents(module))
    cpio.file("modules/order", ("\n".join(name for name, _ in order) + "\n").encode())
    for name, source, mode in files:
        parents = name.split("/")[:-1]
        for depth in range(1, len(parents) + 1):
            folder = "/".join(parents[:depth])
            if folder not in made:
                cpio.directory(folder)
                made.add(folder)
        cpio.file(name, _contents(source), 0o100000 | mode)
    cpio.file("init", init.encode(), 0o100755)
    cpio.write(path)
    return path


def firmware_files(cdrwfw: str, folder: str) -> list[GuestFile]:
    """The images the TCMU drives (revision AB2C) are tried with, sealed in
    folder: good (AB2C), blank (fits every drive), newer (AB3C) and bad (blank
    with a checksum that no longer matches); their initramfs entries, in /fw."""
    paths = {name: os.path.join(folder, name + ".bin") for name in ("good", "blank", "newer", "bad")}
    for name, identification in (("good", "AB2C "), ("blank", "     "), ("newer", "AB3C ")):
        sealed(cdrwfw, paths[name], identification)
    spoiled(paths["blank"], paths["bad"])
    return [("fw/%s.bin" % name, path, 0o644) for name, path in paths.items()]


# --- the init script ------------------------------------------------------------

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
T=/sys/kernel/config/target
W=$T/loopback/naa.5001405c0de00001/tpgt_1
# TCMU unit $1, the emulated drive served by tcmu-cdrw with the rest of the
# arguments and its flash in /flash/$1; ready once the handler says so.
tcmu_unit() {
    local k=$1 n=0
    shift
    local u=$T/core/user_0/cdrw$k
    mkdir -p $u
    echo -n dev_config=cdrw/$k > $u/control
    echo -n dev_size=1048576 > $u/control
    echo 90 > $u/attrib/cmd_time_out
    echo 1 > $u/enable
    /tcmu-cdrw serve cdrw$k --flash /flash/$k "$@" 2> /tmp/tcmu$k.log &
    while ! grep -q serving /tmp/tcmu$k.log && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
}
# Unit $1 as logical unit $1 of the loopback target. The nexus comes before
# the first logical unit, or the scan finds no I_T nexus.
tcmu_lun() {
    if [ ! -d $W ]; then
        mkdir -p $W
        echo naa.5001405c0de00002 > $W/nexus
    fi
    mkdir -p $W/lun/lun_$1
    ln -s $T/core/user_0/cdrw$1 $W/lun/lun_$1/cdrw$1
}
echo "=== BOOTED"
"""

INIT_TAIL = r"""echo "=== DONE"
poweroff -f
"""


# --- the boot and its log ---------------------------------------------------------

# The guest's clock counted in instructions, 2 ns each (about what TCG runs),
# and moved on to the next timer whenever the guest is idle: a guest that
# mostly waits (a drive that stalls until the kernel's time-out, a handler
# that sleeps while programming) is done in seconds, and what it measures
# no longer depends on how loaded the host is. A guest that mostly computes
# (booting, Wine) runs slower counted this way, so it keeps the host's clock.
INSTRUCTION_CLOCK = ["-icount", "shift=1,sleep=off"]


def boot(qemu: str, kernel: str, initramfs: str, serial: str, machine: Iterable[str],
         memory_mb: int = 512, limit_s: int = 600, smp: int = 1,
         instruction_clock: bool = False) -> str:
    """Boots the guest under TCG with machine, the extra QEMU words, until it
    powers off; its serial log. instruction_clock: INSTRUCTION_CLOCK."""
    clock = INSTRUCTION_CLOCK if instruction_clock else []
    command = [qemu, "-accel", "tcg"] + clock + [
        "-m", str(memory_mb), "-smp", str(smp), "-nodefaults",
        "-display", "none", "-no-reboot", "-kernel", kernel, "-initrd", initramfs,
        "-append", "console=ttyS0 panic=-1 loglevel=3 rdinit=/init",
        "-serial", "file:" + serial] + list(machine)
    print("guest:", " ".join(command))
    started = time.monotonic()
    try:
        subprocess.run(command, timeout=limit_s, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        print("guest did not power off within %d s" % limit_s)
    print("guest ran %.1f s of host time" % (time.monotonic() - started))
    return read_log(serial, "utf-8").replace("\r", "")


def boot_problems(log: str) -> list[str]:
    """What the log says went wrong with the guest itself: its script did not
    end, a module did not load."""
    problems = [] if "=== DONE" in log else ["the guest did not finish its script"]
    return problems + ["module %s did not load" % m for m in re.findall(r"=== INSMOD FAILED (\S+)", log)]


# Each case of a serial log: its exit status and its transcript.
Runs = dict[str, tuple[int, str]]


def check_cases(runs: Runs, expect: Mapping[str, Iterable[str]],
                forbidden: Mapping[str, Iterable[str]], failures: list[str]) -> None:
    """Each case of expect ran (runs: cases_of), shows its lines and none of
    its forbidden ones."""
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


def cases_of(log: str) -> Runs:
    """Each case's status and transcript, its rows joined: the transcript
    breaks a line that is longer than the screen is wide."""
    found: Runs = {}
    for m in re.finditer(r"=== CASE (\S+)\n=== STATUS (\d+)\n(.*?)=== END \1\n", log, re.S):
        found[m.group(1)] = (int(m.group(2)), m.group(3).replace("\n", ""))
    return found
