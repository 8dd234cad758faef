#!/usr/bin/env python3
"""Wine inside the Linux guest: the real cdrwflash-win.exe, under the host's
own Wine, against emulated CD-RW drives a Debian kernel serves through TCMU
and tcm_loop. Wine's translation of IOCTL_SCSI_PASS_THROUGH_DIRECT to SG_IO
meets a real kernel's SCSI layer, which with Wine sends the drives commands
of its own.

The prefix is made on the host (wineboot under TCG would take minutes) and
shared writable over 9p; the host's root goes in read-only, and Wine runs
in a chroot onto it with its own /tmp, /dev, /proc and /sys. Its output is
piped: on the serial console Wine garbles it. D: and E: are the two units'
generic nodes (dosdevices/d:: -> /dev/sgN; the registry calls them CD-ROM
drives). One persistent wineserver and one warm-up run serve every case.

Exit 0 pass, 1 fail, 77 skipped (no Wine, QEMU or guest, unless CI=true).
"""
import os
import re
import shutil
import sys
import time
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import linux_guest, outcome  # noqa: E402
from tiers.command import case_folder, case_parser  # noqa: E402

import wine_prefix  # noqa: E402

MODULES = ["sg", "sr_mod", "configfs", "target_core_user", "tcm_loop",
           "virtio_pci", "9p", "9pnet_virtio"]
# Wine's processes and their libraries in the guest's page cache.
MEMORY_MB = 1024
LETTERS = ("d", "e")

# The chroot onto the host's root, with Wine's environment and nothing of
# the guest's: wine-run COMMAND... from the folder of the program's files.
WINE_RUN = r"""#!/bin/sh
exec chroot /host /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp @WINE_ENV@ \
    sh -c 'cd /tmp/run && exec "$@"' wine-run "$@"
"""

# Unit 0 takes every download, unit 1 refuses bank 3.
INIT_WINE = r"""tcmu_unit 0
tcmu_unit 1 --refuse-bank 3
tcmu_lun 0
tcmu_lun 1
wait_for_generic 2
P=@PREFIX@
# Read-only but for the prefix and Wine's own /tmp (its server's socket).
mkdir -p /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose root /host || echo "=== MOUNT FAILED root"
mount -t tmpfs tmp /host/tmp
mkdir -p /host$P 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,cache=loose prefix /host$P || echo "=== MOUNT FAILED prefix"
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
# The program and its files in memory: a PE image read over 9p comes in
# short reads that leave pages of it empty.
mkdir -p /host/tmp/run /host/tmp/mnt-d /host/tmp/mnt-e
cp /cdrwflash-win.exe /fw/*.bin /host/tmp/run/
for pair in d:0 e:1; do
    letter=${pair%:*}
    ln -sfn $(sg_of ${pair#*:}) /host$P/dosdevices/$letter::
    ln -sfn /tmp/mnt-$letter /host$P/dosdevices/$letter:
done
ls -l /host$P/dosdevices
wine-run wineserver -p
# Wine's services outlive the run that starts them and would hold a pipe.
wine-run wine cmd /c exit < /dev/null > /dev/null 2>&1 || echo "=== WARM-UP FAILED"
flash_of() { for k in 0 1; do if [ ! -e /flash/$k ]; then s=none; elif cmp -s /flash/$k /fw/$2.bin; then s=$2; else s=other; fi; echo "=== FLASH $1 $k $s"; done; }
wine_case() {
    name=$1; input=$2; image=$3; shift 3
    case_run $name sh -c "set -o pipefail; printf '$input' | wine-run wine cdrwflash-win.exe --yes $* | cat"
    flash_of $name $image
}
wine_case discovery_two_drives '0\n' good good.bin
wine_case port_mode_by_letter '' blank D: blank.bin
wine_case refused_bank '' blank E: blank.bin
wine_case checksum_gate '' blank D: bad.bin
wine_case wrong_revision '0\n' blank newer.bin
wine_case no_cd_drive '' blank C: blank.bin
cat /tmp/tcmu*.log
"""


@dataclass(frozen=True)
class Case:
    shown: list[str]
    never_shown: list[str]
    flash: tuple[str, str]  # each unit's after it: an image's name, "none" never programmed
    status: int  # the exit status, from the table of ports/passthrough/exit_status.h


# The cases the guest runs (INIT_WINE), by name.
CASES = {
    "discovery_two_drives": Case(
        ["Detecting CDRW drives (CD-ROM drive letters)", "Check D: ok.", "Check E: ok.",
         "Total 2 drives detected",
         "Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C",
         "Drive 1 : ATAPI   CD-R/RW         , firmware version:AB2C",
         "Which drive do you want to upgrade (q: quit) ?0Drive: D:, vendor ATAPI",
         "Upgrade? (y/n) y (--yes)downloading firmware ok.",
         "New firmware upgrade successfully."],
        ["sense"], ("good", "none"), 0),
    "port_mode_by_letter": Case(
        ["Transfering firmware...", "New firmware upgrade successfully."],
        ["sense"], ("blank", "none"), 0),
    "refused_bank": Case(
        ["Bank 03: sense 2/26/00", "The firmware received is not correct.",
         "New firmware upgrade fail."],
        ["successfully"], ("blank", "none"), 1),
    "checksum_gate": Case(
        ["The firmware check sum is not correct.", "New firmware upgrade fail."],
        ["successfully"], ("blank", "none"), 3),
    # Refused, the choice asked again, and the input at its end: declined.
    "wrong_revision": Case(
        ["Which drive do you want to upgrade (q: quit) ?0This firmware version can not be updated."],
        ["successfully", "Transfering"], ("blank", "none"), 6),
    "no_cd_drive": Case(
        ["C: is not a CD drive."],
        ["successfully", "Transfering"], ("blank", "none"), 4),
}


def check(log: str, cases: dict[str, Case]) -> list[str]:
    failures = []
    runs = linux_guest.cases_of(log)
    for name, case in cases.items():
        problems: list[str] = []
        linux_guest.check_cases(runs, {name: case.shown}, {name: case.never_shown}, problems)
        for unit, state in enumerate(case.flash):
            found = re.search(r"^=== FLASH %s %d (\S+)$" % (name, unit), log, re.M)
            if not found or found.group(1) != state:
                problems.append("case %s: unit %d's flash is %s, not %s" % (
                    name, unit, found.group(1) if found else "unknown", state))
        if name in runs and runs[name][0] != case.status:
            problems.append("case %s ended with status %d, not %d" % (name, runs[name][0],
                                                                      case.status))
        failures += problems
        if problems and name in runs:
            failures.append("case %s (status %d) showed: %s" % ((name,) + runs[name]))
    return failures


# The one case of ctest: every case above in one boot of the guest, under
# TCG the longest test of its build, started first.
RUNS = {"guest": CASES}


def main():
    parser = case_parser(__doc__, RUNS, costs={"guest": 60})
    parser.add_argument("--exe", required=True)
    linux_guest.add_arguments(parser)
    args = parser.parse_args()
    _, missing = outcome.locate(["wine", "wineserver"])
    missing = missing or linux_guest.missing(args.qemu, args.guest_dir)
    if missing:
        return outcome.skip_or_fail("Wine tier in the Linux guest", missing,
                                    "Debian: wine wine64; " + linux_guest.HINT)
    work = outcome.fresh_folder(case_folder(args))
    prefix = os.path.join(work, "prefix")
    started = time.monotonic()
    wine_prefix.make(prefix, LETTERS)
    print("wineboot on the host: %.1f s" % (time.monotonic() - started))
    wine_env = " ".join('%s="%s"' % item
                        for item in sorted(wine_prefix.environment(prefix, base={}).items()))
    files = linux_guest.firmware_files(args.cdrwfw, work)
    files += [("cdrwflash-win.exe", args.exe, 0o755), ("tcmu-cdrw", args.tcmu, 0o755),
              ("bin/wine-run", WINE_RUN.replace("@WINE_ENV@", wine_env).encode(), 0o755)]
    init = linux_guest.INIT_HEAD + INIT_WINE.replace("@PREFIX@", prefix) + linux_guest.INIT_TAIL
    initramfs = linux_guest.build_initramfs(args.guest_dir, MODULES, files, init,
                                            os.path.join(work, "initramfs.cpio.gz"))
    # multidevs=remap: the host's root spans several file systems, whose
    # inode numbers would otherwise collide in the guest.
    machine = ["-machine", "q35",
               "-virtfs", "local,path=/,mount_tag=root,security_model=none,readonly=on,"
                          "multidevs=remap",
               "-virtfs", "local,path=%s,mount_tag=prefix,security_model=none" % prefix]
    log = linux_guest.boot(args.qemu, linux_guest.kernel(args.guest_dir), initramfs,
                           os.path.join(work, "serial.log"), machine, memory_mb=MEMORY_MB)
    # Hundreds of megabytes, and links out of the build tree (z: is /).
    if not os.environ.get("CDRW_WINE_KEEP"):
        shutil.rmtree(prefix, ignore_errors=True)
    failures = linux_guest.boot_problems(log)
    failures += ["%s did not mount" % m for m in re.findall(r"=== MOUNT FAILED (\S+)", log)]
    if "=== WARM-UP FAILED" in log:
        failures.append("Wine's warm-up run failed")
    failures += check(log, RUNS[args.case])
    print("--- serial log")
    print(log[-20000:])
    return outcome.report("Wine in the Linux guest", failures, work)


if __name__ == "__main__":
    sys.exit(main())
