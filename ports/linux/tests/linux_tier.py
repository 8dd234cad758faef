#!/usr/bin/env python3
"""The Linux tier: cdrwflash-sg, static, in a Debian kernel under QEMU (TCG).

Case "tcmu": the emulated CD-RW's command layer served through TCMU and
tcm_loop (four logical units, each its own handler), the upgrade run against
them through /dev/sgN and /dev/srN in one boot. Case "dry_run": one such unit,
each image's dry run against it held up to its real run. Case "smoke": one
machine with QEMU's own drives on PIIX IDE, AHCI, USB (BOT and UAS) and
virtio-scsi; discovery lists each, port mode ends in its refusal with its
sense, never in success, judged for each controller by its SCSI host's driver.

The guest, its initramfs and its boot are tests/tiers/linux_guest.py's; the
kernel and busybox-static come unpacked from their Debian packages
(tools/fetch-linux-guest.sh). Exit 0 pass, 1 fail, 77 skipped (no QEMU or no
kernel, unless CI=true).
"""
import os
import re
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import linux_guest, outcome, texts  # noqa: E402
from tiers.command import case_folder, case_parser, run_case_named  # noqa: E402
from tiers.linux_guest import INIT_HEAD, INIT_TAIL, cases_of, check_cases  # noqa: E402

BASE_MODULES = ["sg", "sr_mod"]
TCMU_MODULES = ["configfs", "target_core_user", "tcm_loop"]
ATAPI_ID = "vendor=ATAPI,product=CD-R/RW,ver=AB2C"


def cd(name):
    """A CD drive's medium: the blank disc, which it refuses the upgrade for."""
    return ["-drive", "if=none,id=%s,media=cdrom,format=raw,readonly=on,file=@DISC@" % name]


# Each of QEMU's own CD drives in the smoke machine: the controller, the
# driver of its SCSI host, its modules, its QEMU words.
@dataclass(frozen=True)
class Controller:
    name: str
    driver: str
    modules: list[str]
    qemu: list[str]


CONTROLLERS = [
    Controller("PIIX IDE", "ata_piix", ["ata_piix"],
               cd("piix") + ["-device", "ide-cd,drive=piix,bus=ide.1"]),
    Controller("AHCI", "ahci", ["ahci"],
               ["-device", "ich9-ahci,id=ahci"] + cd("ahci") + ["-device", "ide-cd,drive=ahci,bus=ahci.0"]),
    Controller("USB BOT", "usb-storage", ["xhci_pci", "usb_storage"],
               cd("bot") + ["-device", "usb-bot,id=bot,bus=xhci.0",
                            "-device", "scsi-cd,bus=bot.0,drive=bot," + ATAPI_ID]),
    Controller("USB UAS", "uas", ["xhci_pci", "uas"],
               cd("uas") + ["-device", "usb-uas,id=uas,bus=xhci.0",
                            "-device", "scsi-cd,bus=uas.0,drive=uas," + ATAPI_ID]),
    Controller("virtio-scsi", "virtio_scsi", ["virtio_pci", "virtio_scsi"],
               ["-device", "virtio-scsi-pci,id=vs"] + cd("vs") + ["-device", "scsi-cd,bus=vs.0,drive=vs," + ATAPI_ID]),
]

CASE_MODULES = {
    "tcmu": TCMU_MODULES,
    "dry_run": TCMU_MODULES,
    "smoke": [module for controller in CONTROLLERS for module in controller.modules],
}
# The PC machine, whose PIIX IDE is built in; the others are PCI devices.
CASE_QEMU = {
    "tcmu": ["-machine", "q35"],
    "dry_run": ["-machine", "q35"],
    "smoke": ["-machine", "pc", "-device", "qemu-xhci,id=xhci"]
             + [word for controller in CONTROLLERS for word in controller.qemu],
}


INIT_TCMU = r"""tcmu_unit 0 --log /tmp/commands0
tcmu_unit 1 --refuse-bank 3 --revision AB1C --log /tmp/commands1
tcmu_unit 2 --stall-bank 2 4
tcmu_unit 3 --stall-bank 2 45
for k in 0 1 2 3; do tcmu_lun $k; done
wait_for_generic 4
ls -l /sys/class/scsi_generic/
flash_check() { for k in 0 1 2 3; do if [ -e /flash/$k ]; then cmp -s $1 /flash/$k && echo "FLASH $k EQUAL $1" || echo "FLASH $k DIFFERS $1"; fi; done; }
# A file between its markers, for the checks to find.
show() { echo "=== FILE $1"; cat $2; echo "=== END FILE"; }
: > /tmp/commands0; : > /tmp/commands1
case_run list /cdrwflash-sg --list --log /tmp/list.log
show list.log /tmp/list.log; show list.0 /tmp/commands0; show list.1 /tmp/commands1
case_run discovery sh -c 'printf "0\nq\n" | /cdrwflash-sg --yes /fw/good.bin'
flash_check /fw/good.bin
# The question, the exit statuses, a long path, the manual page's examples:
# on unit 0 in this boot, after its first upgrade and before the checksum
# gate leaves it with a download begun.
rm -f /flash/0
for answer in n empty closed; do
    case $answer in n) input="n\n";; empty) input="\n";; closed) input="";; esac
    case_run asked_$answer sh -c "printf '$input' | /cdrwflash-sg $(sg_of 0) /fw/good.bin"
done
[ -e /flash/0 ] && echo "ASKED FLASHED"
case_run unknown_option /cdrwflash-sg --dryrun /fw/good.bin
case_run sample sh -c "/cdrwflash-sg < /dev/null"
[ -e /flash/0 ] && echo "SAMPLE FLASHED"
long=/tmp/a-folder-with-a-long-name/a-folder-with-a-long-name/a-folder-with-a-long-name/a-folder-with-a-long-name/a-folder-with-a-long-name
mkdir -p $long && cp /cdrwflash-sg /fw/good.bin $long/
case_run named_yes sh -c "printf 'y\n' | $long/cdrwflash-sg $(sg_of 0) $long/good.bin"
cmp -s /fw/good.bin /flash/0 && echo "NAMED FLASH EQUAL"
@EXAMPLES@
case_run port_sr sh -c "/cdrwflash-sg --yes $(sr_of 0) /fw/blank.bin"
flash_check /fw/blank.bin
case_run checksum_gate sh -c "/cdrwflash-sg --yes $(sg_of 0) /fw/bad.bin"
flash_check /fw/blank.bin
: > /tmp/commands1
case_run refused_bank sh -c "/cdrwflash-sg --yes --log /tmp/refused.log $(sg_of 1) /fw/blank.bin"
show refused.log /tmp/refused.log; show refused.1 /tmp/commands1
case_run wrong_revision sh -c 'printf "0\nq\n" | /cdrwflash-sg --yes /fw/newer.bin'
mount -t tmpfs $(sr_of 2) /mnt
case_run mounted sh -c "/cdrwflash-sg --yes $(sr_of 2) /fw/blank.bin"
umount /mnt
/tcmu-cdrw hold $(sr_of 2) 30 > /tmp/hold 2>&1 &
holder=$!
n=0; while ! grep -q holding /tmp/hold && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
case_run in_use sh -c "/cdrwflash-sg --yes $(sr_of 2) /fw/blank.bin"
kill $holder
# SIGTERM while bank 2 is in flight, sent once the handler has it.
/cdrwflash-sg --yes $(sg_of 2) /fw/blank.bin > /tmp/out 2>&1 &
upgrade=$!
n=0; while ! grep -q "stalling bank 02" /tmp/tcmu2.log && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done
kill -TERM $upgrade
wait $upgrade
status=$?
echo "=== CASE signal"; echo "=== STATUS $status"; cat /tmp/out; echo "=== END signal"
chmod 0600 $(sg_of 2) $(sr_of 2)
case_run no_permission /tcmu-cdrw as-user 1000 /cdrwflash-sg --yes $(sg_of 2) /fw/blank.bin
case_run stops_answering sh -c "/cdrwflash-sg --yes $(sg_of 3) /fw/blank.bin"
cat /tmp/tcmu*.log
"""

# --- the dry run: a boot of its own ------------------------------------------

# One TCMU unit with a command log, alone, so that discovery lists it and
# the compatibility rule judges its revision. Each image's dry run, with the
# commands the drive got and its flash after it; then the real runs, the
# fitting image's first: its success from bank 0 shows that no dry run began
# a download.
INIT_DRY_RUN = r"""tcmu_unit 0 --log /tmp/commands
tcmu_lun 0
wait_for_generic 1
flash_of() { if [ ! -e /flash/0 ]; then echo "=== FLASH $1 none"; elif cmp -s /flash/0 /fw/good.bin; then echo "=== FLASH $1 good"; else echo "=== FLASH $1 other"; fi; }
dry_of() {
    : > /tmp/commands
    case_run dry_$1 /cdrwflash-sg --yes --dry-run --save /tmp/copy_$1 /fw/$1.bin
    echo "=== COMMANDS dry_$1"; cat /tmp/commands; echo "=== END COMMANDS"
    echo "=== COPY dry_$1"; cat /tmp/copy_$1; echo "=== END COPY"
    flash_of dry_$1
}
real_of() { case_run real_$1 /cdrwflash-sg --yes /fw/$1.bin; flash_of real_$1; }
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
INIT_TCMU_ALONE = r"""tcmu_unit 4 --abort-on-intervening --bank-ms 150
tcmu_lun 4
wait_for_generic 5
poll=/sys/block/$(basename $(sr_of 4))/events_poll_msecs
echo 100 > $poll
case_run polled_by_sg sh -c "/cdrwflash-sg --yes $(sg_of 4) /fw/blank.bin"
cmp -s /fw/blank.bin /flash/4 && echo "ALONE FLASH EQUAL" || echo "ALONE FLASH DIFFERS"
echo "ALONE POLL $(cat $poll)"
/tcmu-cdrw poke $(sg_of 4) 50 30 > /tmp/poke 2>&1 &
poker=$!
n=0; while ! grep -qs poking /tmp/poke && [ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done
rm -f /flash/4
case_run generic_shared sh -c "/cdrwflash-sg --yes $(sg_of 4) /fw/blank.bin"
[ -e /flash/4 ] && echo "ALONE FLASHED WHILE SHARED"
kill $poker
cat /tmp/tcmu4.log
"""

# Five drives, one more than the drive table holds: discovery lists the
# first four generic nodes; with the first one's device gone, the other four.
INIT_SMOKE = r"""wait_for_generic 5
sleep 1
ls -l /sys/class/scsi_generic/
# The driver of each generic node's SCSI host, bound to the host's nearest
# device: uas leaves the host's proc_name "(null)".
for d in /sys/class/scsi_generic/sg*; do
    p=$(readlink -f $d/device/../../..)
    while [ ! -e $p/driver ] && [ "$p" != /sys/devices ]; do p=${p%/*}; done
    echo "=== HOST ${d##*/} $(basename $(readlink $p/driver))"
done
case_run discovery sh -c 'printf "q\n" | /cdrwflash-sg --yes /fw/blank.bin'
for d in /sys/class/scsi_generic/sg*; do
    case_run port_${d##*/} /cdrwflash-sg --yes /dev/${d##*/} /fw/blank.bin
done
echo 1 > /sys/class/scsi_generic/sg0/device/delete
case_run discovery_without_sg0 sh -c 'printf "q\n" | /cdrwflash-sg --yes /fw/blank.bin'
"""

# --- the manual page's examples, each run on unit 0 ----------------------------

MANUAL_PAGE = next(folder / "packaging" / "man" / "cdrwflash-sg.1"
                   for folder in Path(__file__).resolve().parents
                   if (folder / "packaging" / "man").is_dir())
# What each example's user types: the drive's number where it lists them,
# then y, then q where it asks again after the upgrade.
EXAMPLE_INPUT = {"cdrwflash-sg FW.BIN": "0\\ny\\nq\\n", "cdrwflash-sg --help": ""}


def manual_examples():
    """The command lines of the manual page's EXAMPLES, as a user types them."""
    page = MANUAL_PAGE.read_text()
    section = page.split(".SH EXAMPLES", 1)[1].split(".SH ", 1)[0]
    return [line[3:].replace("\\-", "-") for line in section.splitlines()
            if line.startswith(".B cdrwflash-sg")]


def examples_script():
    """Each example in the guest, its drive unit 0 (by /dev/sr1 or the link
    /dev/cdrom), its FW.BIN the fitting image."""
    lines = ["cp /fw/good.bin /tmp/FW.BIN && ln -sf /cdrwflash-sg /bin/cdrwflash-sg",
             "ln -sf $(sr_of 0) /dev/cdrom"]
    for k, example in enumerate(manual_examples()):
        command = example.replace("/dev/sr1", "$(sr_of 0)")
        typed = EXAMPLE_INPUT.get(example, "y\\n")
        lines.append("case_run example_%d sh -c \"cd /tmp && printf '%s' | %s\"" % (k, typed, command))
    return "\n".join(lines)


def check_examples(log, failures):
    """Every example of the manual page ran and ended with status 0."""
    runs = cases_of(log)
    for k, example in enumerate(manual_examples()):
        run = runs.get("example_%d" % k)
        if run is None:
            failures.append("the manual page's example %r did not run" % example)
        elif run[0] != 0:
            failures.append("the manual page's example %r ended with status %d:\n%s"
                            % (example, run[0], run[1]))


# Logical unit 5's LUN removed through configfs while bank 3 is in flight:
# tcm_loop removes the SCSI device behind it, as the kernel does for a USB
# drive pulled out, and SG_IO on the node held ends with ENODEV.
INIT_TCMU_GONE = r"""tcmu_unit 5 --stall-bank 3 2
tcmu_lun 5
wait_for_generic 6
node=$(sg_of 5)
/cdrwflash-sg --yes $node /fw/blank.bin > /tmp/out 2>&1 &
upgrade=$!
n=0; while ! grep -q "stalling bank 03" /tmp/tcmu5.log && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done
rm $W/lun/lun_5/cdrw5
wait $upgrade
status=$?
echo "=== CASE drive_gone"; echo "=== STATUS $status"; cat /tmp/out; echo "=== END drive_gone"
[ -e /flash/5 ] && echo "GONE FLASHED"
cat /tmp/tcmu5.log
"""

INIT_CASE = {"tcmu": INIT_TCMU.replace("@EXAMPLES@", examples_script()) + INIT_TCMU_ALONE
             + INIT_TCMU_GONE,
             "dry_run": INIT_DRY_RUN, "smoke": INIT_SMOKE}
PROGRAMS = ("cdrwflash-sg", "tcmu-cdrw")


# --- the run and its verdicts -----------------------------------------------

def run_guest(args, case, work):
    """The case's boot; its serial log."""
    initramfs = linux_guest.build_initramfs(
        args.guest_dir, BASE_MODULES + CASE_MODULES[case],
        [(program, path, 0o755) for program, path in zip(PROGRAMS, (args.sg, args.tcmu))]
        + linux_guest.firmware_files(args.cdrwfw, work),
        INIT_HEAD + INIT_CASE[case] + INIT_TAIL, os.path.join(work, "initramfs.cpio.gz"))
    # A blank disc in QEMU's drives, so that they refuse for the command itself.
    disc = os.path.join(work, "disc.iso")
    with open(disc, "wb") as f:
        f.truncate(2048 * 512)
    return linux_guest.boot(args.qemu, linux_guest.kernel(args.guest_dir), initramfs,
                            os.path.join(work, "serial.log"),
                            [word.replace("@DISC@", disc) for word in CASE_QEMU[case]],
                            instruction_clock=case in WAITING_CASES)


TCMU_EXPECT = {
    "discovery": ["Check /dev/sg", "Drive 0 : ATAPI   CD-R/RW         , firmware version:AB2C",
                  "Which drive do you want to upgrade (q: quit) ?0",
                  "New firmware upgrade successfully."],
    "port_sr": ["Upgrade? (y/n) y (--yes)", "Transfering firmware...",
                "New firmware upgrade successfully."],
    "checksum_gate": ["The firmware check sum is not correct.", "New firmware upgrade fail."],
    "refused_bank": ["Bank 03: sense 2/26/00", "The commands sent are in the log /tmp/refused.log",
                     "The firmware received is not correct.", "New firmware upgrade fail."],
    "wrong_revision": ["This firmware version can not be updated."],
    "mounted": ["is mounted on /mnt; unmount it first."],
    "in_use": ["is in use by another program; close it and start again."],
    "no_permission": ["permission denied; run it as root"],
    "stops_answering": ["Bank 02: no answer within 30 s", "New firmware upgrade fail."],
    "signal": ["Do not interrupt the upgrade now.",
               "Stopped by SIGTERM before the next bank"],
    "asked_n": ["Upgrade? (y/n)", "Not upgraded: only y or yes goes on"],
    "asked_empty": ["Upgrade? (y/n)", "nothing was sent to the drive."],
    "asked_closed": ["Upgrade? (y/n)", "No answer: nothing was sent to the drive."],
    "unknown_option": ["unrecognized option '--dryrun'"],
    "sample": ["The built-in image is only a sample"],
    "named_yes": ["Drive: /dev/sg", "revision AB2C", "Upgrade? (y/n)y",
                  "New firmware upgrade successfully."],
}
# Each case's exit status, from the one table of the pass-through programs.
TCMU_STATUS = {"discovery": 0, "port_sr": 0, "checksum_gate": 3, "refused_bank": 1,
               "wrong_revision": 6, "mounted": 4, "in_use": 4, "no_permission": 4,
               "stops_answering": 1, "asked_n": 6, "asked_empty": 6, "asked_closed": 6,
               "unknown_option": 2, "sample": 3, "named_yes": 0}
TCMU_FORBIDDEN = {name: ["successfully"] for name in TCMU_EXPECT
                  if name not in ("discovery", "port_sr", "named_yes")}


def shown(log, name):
    """The file the guest showed under name, as its lines; None if it did not."""
    found = re.search(r"^=== FILE %s\n(.*?)^=== END FILE$" % re.escape(name), log, re.S | re.M)
    return found.group(1).splitlines() if found else None


def logged_commands(lines):
    """The command lines of a command log, as (reached, packet, line)."""
    fields = [line.split(" | ") for line in lines if line and not line.startswith("#")]
    return [(f[2], f[3], " | ".join(f)) for f in fields if len(f) == 9]


# The opcodes of the upgrade and of --list: any other a drive logs is the
# kernel's own (TEST UNIT READY, GET EVENT STATUS NOTIFICATION, ...).
PROGRAM_OPCODES = ("12", "5A", "55")


def check_against_drive(name, ours, drives, failures):
    """Every command the drives' own logs hold that the program sends is in
    the program's log, in the same order, and nothing else is: the target
    logs a packet as long as its operation code's group, our log all twelve
    bytes."""
    theirs = [cdb for drive in drives for cdb in drive if cdb[:2] in PROGRAM_OPCODES]
    sent = [packet for reached, packet, _ in ours if reached == "drive"]
    if len(sent) != len(theirs) or any(not p.startswith(c) for p, c in zip(sent, theirs)):
        failures.append("%s: the command log's commands %s are not the drive's %s" % (name, sent, theirs))


UNIT_REVISIONS = {"0": "AB2C", "1": "AB1C"}
LIST_ENTRY = re.compile(r"^(/dev/sg\d+ /dev/sr\d+)\n  at scsi \d+:\d+:\d+:(\d+), host\d+ on (\S+)\n"
                        r"  vendor ATAPI, product CD-R/RW, revision (\S+)\n  (.*)$", re.M)


def check_list(log, failures):
    """--list names the TCMU drives with their revisions; they got INQUIRY
    and nothing else of the program's."""
    out = re.search(r"=== CASE list\n=== STATUS (\d+)\n(.*?)=== END list\n", log, re.S)
    if not out:
        failures.append("case list did not run")
        return
    if out.group(1) != "0":
        failures.append("--list ended with status %s" % out.group(1))
    entries = {unit: (nodes, bus, revision, verdict)
               for nodes, unit, bus, revision, verdict in LIST_ENTRY.findall(out.group(2))}
    for unit, revision in UNIT_REVISIONS.items():
        if unit not in entries:
            failures.append("--list does not name logical unit %s:\n%s" % (unit, out.group(2)))
            continue
        nodes, bus, listed, verdict = entries[unit]
        if listed != revision or verdict != "offered by the upgrade" or "tcm_loop" not in bus:
            failures.append("--list says of unit %s (%s): revision %s on %s, %r" % (
                unit, nodes, listed, bus, verdict))
    if "4 CD/DVD drives, 4 offered by the upgrade." not in out.group(2):
        failures.append("--list does not count the four TCMU drives")
    ours = logged_commands(shown(log, "list.log") or [])
    drives = [shown(log, "list.%d" % k) or [] for k in (0, 1)]
    for k, drive in enumerate(drives):
        programs = [cdb for cdb in drive if cdb[:2] in PROGRAM_OPCODES]
        if len(programs) != 1 or not programs[0].startswith("12"):
            failures.append("unit %d got from --list more or less than one INQUIRY: %s" % (k, drive))
    if any(packet[:2] != "12" for _, packet, _ in ours):
        failures.append("--list logged other commands than INQUIRY: %s" % ours)
    if len(ours) != 4:
        failures.append("--list logged %d commands, not the four INQUIRYs" % len(ours))


def check_refused_log(log, failures):
    """The refused bank's log holds the refusing command, its packet and
    sense 2/26/00, and every command the drive got from the run."""
    ours = logged_commands(shown(log, "refused.log") or [])
    check_against_drive("refused_bank", ours, [shown(log, "refused.1") or []], failures)
    if not ours or not ours[-1][1].startswith("55004657555003") or "2/26/00" not in ours[-1][2]:
        failures.append("the refused bank's log does not end in bank 3 with sense 2/26/00: %s"
                        % (ours[-1:] or "nothing"))


def check_tcmu(log, failures):
    check_list(log, failures)
    check_refused_log(log, failures)
    runs = cases_of(log)
    check_cases(runs, TCMU_EXPECT, TCMU_FORBIDDEN, failures)
    # discovery flashed one drive with good.bin; port mode flashed unit 0 with
    # blank.bin, which the checksum gate then left alone.
    if not re.search(r"FLASH \d EQUAL /fw/good.bin", log):
        failures.append("no flash equals good.bin after discovery's upgrade")
    if len(re.findall(r"FLASH 0 EQUAL /fw/blank.bin", log)) != 2:
        failures.append("unit 0's flash is not blank.bin after port mode and the checksum gate")
    for name, status in TCMU_STATUS.items():
        if name in runs and runs[name][0] != status:
            failures.append("case %s ended with status %d, not %d" % (name, runs[name][0], status))
    for mark in ("ASKED FLASHED", "SAMPLE FLASHED"):
        if mark in log:
            failures.append("the drive was flashed: %s" % mark)
    if "NAMED FLASH EQUAL" not in log:
        failures.append("the named drive's flash is not good.bin after y under a long path")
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


GONE_EXPECT = {"drive_gone": ["The drive is gone: nothing was programmed.",
                              "Reconnect it and start again.", "New firmware upgrade fail."]}
GONE_FORBIDDEN = {"drive_gone": ["successfully"]}
DRIVE_GONE_STATUS = 7  # passthrough::exit_status::DRIVE_GONE, ports/passthrough/exit_status.h


def check_gone(log, failures):
    runs = cases_of(log)
    check_cases(runs, GONE_EXPECT, GONE_FORBIDDEN, failures)
    gone = runs.get("drive_gone")
    if gone and gone[0] != DRIVE_GONE_STATUS:
        failures.append("case drive_gone ended with status %d, not %d" % (gone[0], DRIVE_GONE_STATUS))
    if "GONE FLASHED" in log:
        failures.append("the drive whose LUN went away was flashed")


SENSE = re.compile(r"sense [0-9A-F]/[0-9A-F]{2}/[0-9A-F]{2}")
# The drive table's entries: with five drives, each discovery lists four.
TABLE_ENTRIES = 4


def check_smoke(log, failures):
    """Each controller's drive is listed by a discovery and refuses port
    mode with its sense; nothing is upgraded."""
    runs = cases_of(log)
    listed = set()
    for name in ("discovery", "discovery_without_sg0"):
        if name not in runs:
            failures.append("%s did not run" % name)
            continue
        out = runs[name][1]
        if texts.detected(TABLE_ENTRIES) not in out:
            failures.append("%s lacks %r" % (name, texts.detected(TABLE_ENTRIES)))
        if "successfully" in out:
            failures.append("%s upgraded a drive" % name)
        listed |= set(re.findall(r"Check (/dev/sg\d+) ok\.", out))
    hosts = dict(re.findall(r"^=== HOST (sg\d+) (\S+)$", log, re.M))
    for controller in CONTROLLERS:
        nodes = sorted(node for node, driver in hosts.items() if driver == controller.driver)
        if len(nodes) != 1:
            failures.append("%s (%s): %d generic nodes, not one" % (
                controller.name, controller.driver, len(nodes)))
            continue
        node = nodes[0]
        what = "%s's drive /dev/%s" % (controller.name, node)
        if "/dev/" + node not in listed:
            failures.append("%s is missing from discovery's list" % what)
        port = runs.get("port_" + node)
        if port is None:
            failures.append("%s: port mode did not run" % what)
            continue
        if "successfully" in port[1]:
            failures.append("%s shows success in port mode" % what)
        # A drive of a model the list does not offer is refused before any
        # command; one it offers refuses the upgrade with its sense.
        if not SENSE.search(port[1]) and "a model the drive list does not offer" not in port[1]:
            failures.append("%s shows no refusal in port mode" % what)


# Each case's checks of the serial log, which add to its failures; the
# costs are its guest's seconds (the TCMU case about 15, the smoke machine's
# five drives about 11, the dry run about 7), so that ctest starts them
# before the host tests, the longest first.
CASES = {
    "tcmu": [check_tcmu, check_alone, check_gone, check_examples],
    "dry_run": [check_dry_run],
    "smoke": [check_smoke],
}
COSTS = {"tcmu": 20, "dry_run": 10, "smoke": 15}
# The TCMU case mostly waits (a stalled drive until the kernel's time-out,
# the handler while it programs, the block layer's polling): it runs on the
# guest's instruction clock, which skips those waits; a minute of host
# time would otherwise go by.
WAITING_CASES = {"tcmu"}


def main():
    parser = case_parser(__doc__, CASES, costs=COSTS)
    parser.add_argument("--sg", required=True)
    linux_guest.add_arguments(parser)
    args = parser.parse_args()

    missing = linux_guest.missing(args.qemu, args.guest_dir)
    if missing:
        return outcome.skip_or_fail("Linux tier", missing, linux_guest.HINT)

    def case(name, checks, args):
        work = outcome.fresh_folder(case_folder(args))
        log = run_guest(args, name, work)
        print("--- serial log")
        print(log[-20000:])
        failures = linux_guest.boot_problems(log)
        for check in checks:
            check(log, failures)
        return failures

    return run_case_named(args, CASES, case)


if __name__ == "__main__":
    sys.exit(main())
