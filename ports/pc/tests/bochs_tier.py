#!/usr/bin/env python3
"""The Bochs tier: boots the kernel in Bochs, a second PC emulator whose IDE
drives and 8259A pair were written by others than QEMU's, and checks the
serial transcript, the exit status, Bochs's log of the IDE and interrupt
controller port accesses, the final screen and the interrupt state the
kernel leaves behind.

Bochs has no exit device. Its debugger stops the machine at the kernel's
entry into the utility and at the halt that ends every run (both found in
the kernel file), and shows the vectors, the masks and the screen there;
the status is the byte the kernel writes to port 0xF4, which Bochs logs as
an unmapped port.

Usage: bochs_tier.py --case NAME --kernel ELF --iso ISO --work-dir DIR --cdrwfw CDRWFW
Exit 0 pass, 1 fail, 77 skipped (no bochs, unless CI=true).
"""

import os
import re
import struct
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Sequence

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import iso, outcome, pic  # noqa: E402
from tiers.command import add_signature, case_folder, case_parser, run_case_named  # noqa: E402
from tiers.firmware import Sealed, embedded, place  # noqa: E402
from tiers.logs import lines_in_order, read_log, texts_absent  # noqa: E402
from tiers.screen import Screen, row_shows  # noqa: E402
from tiers.texts import (BANNER, DETECTING, NO_DRIVE_AT_PORT, NONE_UPGRADABLE,  # noqa: E402
                         REFUSED, SAMPLE_REFUSED, SAMPLE_REFUSED_STATUS, detected)

RUN_SECONDS = 120
MAIN_SYMBOL = "_ZN4cdrw4mainEiPPc"
# out %al,$0xf4; cli; hlt: the end of every run, the breakpoint on the cli.
EXIT_CODE = b"\xe6\xf4\xfa\xf4"
# Bochs's BIOS leaves IRQ 15 masked, QEMU's SeaBIOS leaves it open.
BIOS_MASKS = (0xB8, 0x8F)
STATUS_NOT_RESTORED = 0x7E

# The machine: instructions drive its clock (sync=none), so every timer
# reading in the guest is the same however busy the host is.
BOCHSRC = """\
megs: 32
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
boot: cdrom
cpu: count=1, ips=4000000, reset_on_triple_fault=0
clock: sync=none
display_library: term
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata1: enabled=1, ioaddr1=0x170, ioaddr2=0x370, irq=15
{drives}com1: enabled=1, mode=file, dev=serial.txt
log: bochs.log
debug: action=ignore, unmapped=report, pic=report, harddrv=report
"""
POSITIONS = ("ata0-master", "ata0-slave", "ata1-master", "ata1-slave")
# Base port and IRQ of each channel, as Bochs logs them.
CHANNELS = {0: ("01f0", 14), 1: ("0170", 15)}


@dataclass
class Case:
    arguments: str = ""              # the utility's command line after argv[0]
    files: dict = field(default_factory=dict)   # module name: function making its bytes
    drives: dict = field(default_factory=dict)  # position: "disk" or "cd" (the boot ISO)
    expect: Sequence = ()            # lines of the transcript, in this order
    forbid: Sequence[str] = ()
    status: int = 0
    log_checks: Sequence[Callable] = ()  # functions of the kernel's log lines
    screen_checks: Sequence[Callable] = ()
    iso_as_built: bool = False


# --- the kernel file ---------------------------------------------------------------

def kernel_addresses(path):
    """The utility's entry (from the symbol table) and the addresses of the
    exit's cli (from the loaded segments) in an ELF32 kernel."""
    data = open(path, "rb").read()
    phoff, shoff = struct.unpack_from("<II", data, 28)
    phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", data, 42)
    exits = []
    for i in range(phnum):
        kind, offset, vaddr, _, filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
        if kind != 1:  # PT_LOAD
            continue
        segment = data[offset:offset + filesz]
        at = segment.find(EXIT_CODE)
        while at >= 0:
            exits.append(vaddr + at + 2)
            at = segment.find(EXIT_CODE, at + 1)
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
                for i in range(shnum)]
    main = None
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 2:  # SHT_SYMTAB
            continue
        strings = sections[link]
        for at in range(offset, offset + size, entsize):
            name, value = struct.unpack_from("<II", data, at)
            end = data.index(b"\0", strings[4] + name)
            if data[strings[4] + name:end].decode() == MAIN_SYMBOL:
                main = value
    if main is None or not exits:
        raise RuntimeError(f"{path}: no {MAIN_SYMBOL} or no exit halt found")
    return main, exits


# --- log checks --------------------------------------------------------------------

def packet_sent(channel, opcode, signature=False):
    """A packet whose first word carries the opcode went to the channel's
    data port while a PACKET command ran."""
    port, _ = CHANNELS[channel]
    def check(lines):
        for i, line in enumerate(lines):
            if f"16-bit write to {port} = 00{opcode:02x} {{CD-ROM}}" in line:
                if not signature:
                    return None
                words = [l.rsplit("= ", 1)[1].split()[0] for l in lines[i + 1:i + 3]]
                if [w.lower() for w in words] == signature_words():
                    return None
        what = " with the upgrade signature" if signature else ""
        return f"no packet {opcode:#04x}{what} reached the drive at port {port}"
    return check


def refused_and_read(channel):
    """After the MODE SELECT the drive ended with ERR and the utility read
    the error register 0x50 (ILLEGAL REQUEST)."""
    port, _ = CHANNELS[channel]
    error_port = f"{int(port, 16) + 1:04x}"
    def check(lines):
        start = next((i for i, l in enumerate(lines)
                      if f"16-bit write to {port} = 0055 {{CD-ROM}}" in l), None)
        if start is None:
            return "no MODE SELECT (10) reached the drive"
        for line in lines[start:]:
            if f"8-bit read from {error_port} = 50 " in line:
                return None
        return f"the utility did not read the error register 0x50 at {error_port} after the refusal"
    return check


# The command ports as Bochs logs them.
COMMAND_PORTS = {"0x0020": pic.MASTER, "0x00a0": pic.SLAVE}


def pic_events(lines):
    """The interrupts the 8259A pair signals and the writes to its command
    ports. The master's IRQ 2 is the cascade that carries a slave's
    interrupt, signalled right after it: not an interrupt of its own."""
    events: list[pic.Event] = []
    for line in lines:
        irq = re.search(r"\[PIC\s*\] signalling IRQ #(\d+)$", line)
        write = re.search(r"\[PIC\s*\] IO write to (0x00[2a]0) = (0x[0-9a-f]+)$", line)
        if irq and irq.group(1) != "2":
            events.append(pic.Irq(int(irq.group(1))))
        elif write:
            events.append(pic.Write(COMMAND_PORTS[write.group(1)], pic.COMMAND,
                                    int(write.group(2), 16)))
    return events


def acknowledged(irq):
    check = pic.acknowledged(irq)
    return lambda lines: check(pic_events(lines))


def no_packet_at(channel):
    port, _ = CHANNELS[channel]
    def check(lines):
        if any(f"8-bit write to {int(port, 16) + 7:04x} = a0 " in l for l in lines):
            return f"a PACKET command went to the channel at {port}"
        return None
    return check


# --- the cases ---------------------------------------------------------------------

BLANK_ID = {"FW.BIN": Sealed()}
upgrade_signature = [0x46, 0x57, 0x55, 0x50]


def signature_words():
    """The signature as the two data words that carry it, as Bochs logs them."""
    b = upgrade_signature
    return [f"{b[1]:02x}{b[0]:02x}", f"{b[3]:02x}{b[2]:02x}"]


CASES = {
    # A disk, a drive and an empty position over the two channels, the boot
    # ISO being the secondary slave: both drives are found, neither is one
    # the utility may upgrade.
    "discovery": Case(
        drives={0: "disk", 1: "cd", 3: "cd"},
        expect=[BANNER, DETECTING, "Check IDE #1 ok.", "Check IDE #2 ok.", detected(2),
                NONE_UPGRADABLE],
        forbid=["Drive 0 :", "Drive 1 :"],
        log_checks=[packet_sent(0, 0x12), packet_sent(1, 0x12), acknowledged(14),
                    acknowledged(15)]),
    "port_primary": Case(
        arguments="1 FW.BIN", files=BLANK_ID, drives={0: "disk", 1: "cd"},
        expect=[BANNER] + REFUSED, forbid=["Detecting", "successfully"],
        log_checks=[packet_sent(0, 0x12), packet_sent(0, 0x5A),
                    packet_sent(0, 0x55, signature=True), refused_and_read(0),
                    acknowledged(14)],
        screen_checks=[row_shows(2, "Transfering firmware...", 0x07),
                       row_shows(4, "New firmware upgrade fail.", 0x04)]),
    "port_secondary": Case(
        arguments="3 FW.BIN", files=BLANK_ID, drives={0: "disk", 3: "cd"},
        expect=[BANNER] + REFUSED, forbid=["Detecting", "successfully"],
        log_checks=[packet_sent(1, 0x12), packet_sent(1, 0x5A),
                    packet_sent(1, 0x55, signature=True), refused_and_read(1),
                    acknowledged(15), no_packet_at(0)],
        screen_checks=[row_shows(4, "New firmware upgrade fail.", 0x04)]),
    # The master of a channel whose only device is its slave.
    "port_empty_position": Case(
        arguments="2 FW.BIN", files=BLANK_ID, drives={0: "disk", 3: "cd"},
        expect=[BANNER, NO_DRIVE_AT_PORT],
        forbid=["Transfering", "downloading"]),
    "iso_boot": Case(
        iso_as_built=True, drives={0: "disk", 3: "cd"},
        # The ISO as the build makes it carries the build's sample: refused
        # before any drive is looked for.
        expect=[BANNER, SAMPLE_REFUSED], status=SAMPLE_REFUSED_STATUS,
        forbid=["Open file", DETECTING], log_checks=[no_packet_at(0), no_packet_at(1)]),
}


# --- running Bochs -----------------------------------------------------------------

GRUB_CFG = """\
set timeout=0
set default=0
menuentry "case" {{
    multiboot /boot/cdrwflash.elf /boot/cdrwflash.elf {arguments}
    module /boot/cdrwflash.elf /boot/cdrwflash.elf
{modules}    boot
}}
"""


def make_iso(work, case, args):
    """One ISO per case: the command line and the files go in through its
    grub.cfg."""
    root = os.path.join(work, "iso")
    os.makedirs(os.path.join(root, "boot", "grub"))
    # Runs with no file take the built-in image: a sealed one, not the
    # build's sample, which the utility refuses.
    embedded(args.cdrwfw, args.kernel, os.path.join(root, "boot", "cdrwflash.elf"))
    place({name.lower(): content for name, content in case.files.items()}, root, args.cdrwfw)
    modules = "".join(f"    module /{name.lower()} {name}\n" for name in case.files)
    with open(os.path.join(root, "boot", "grub", "grub.cfg"), "w") as f:
        f.write(GRUB_CFG.format(arguments=case.arguments, modules=modules))
    return iso.boot_disc(os.path.join(work, "case.iso"), root)


def sections_at_breaks(output):
    """The debugger's output after each breakpoint it reported."""
    parts = re.split(r"\(0\) Breakpoint \d+, ", output)
    return parts[1:]


def interrupt_state(text):
    vectors = dict(re.findall(r"IDT\[(0x7[67])\]=(.*)", text))
    masks = re.findall(r"(master|slave) IMR = ([0-9a-f]{2})", text)
    return {"vectors": vectors, "masks": {k: int(v, 16) for k, v in masks}}


def screen_cells(text):
    cells = []
    for line in text.splitlines():
        if re.match(r"0x0*b[89a-f][0-9a-f]{3} <", line):
            cells += [int(v, 16) for v in re.findall(r"0x([0-9a-f]{4})\b", line.split(">:", 1)[1])]
    return cells[:2000]


def run_case(name, case, args):
    """Runs the case; prints what it saw and returns its problems."""
    work = outcome.fresh_folder(case_folder(args))
    main, exits = kernel_addresses(args.kernel)
    disc = args.iso if case.iso_as_built else make_iso(work, case, args)
    drives = ""
    for position, kind in sorted(case.drives.items()):
        if kind == "disk":
            image = os.path.join(work, f"disk{position}.img")
            with open(image, "wb") as f:
                f.truncate(10 << 20)
            drives += f"{POSITIONS[position]}: type=disk, path={image}, mode=flat\n"
        else:
            drives += f"{POSITIONS[position]}: type=cdrom, path={disc}, status=inserted\n"
    with open(os.path.join(work, "bochsrc"), "w") as f:
        f.write(BOCHSRC.format(drives=drives))
    state = "info idt 0x76 0x77\ninfo device pic\n"
    commands = "".join(f"lb {a:#x}\n" for a in [main] + exits)
    commands += "c\n" + state + "c\nr\n" + state + "xp /2000hx 0xb8000\nq\n"
    with open(os.path.join(work, "debugger.txt"), "w") as f:
        f.write(commands)

    # Bochs's terminal display opens a pty of its own; without a controlling
    # terminal and with no input it draws there and stays out of our way.
    # It draws with curses, which will not start without a terminal type.
    command = [args.bochs, "-q", "-f", "bochsrc", "-rc", "debugger.txt"]
    environment = dict(os.environ, TERM="vt100")
    problems = []
    started = time.monotonic()
    with open(os.path.join(work, "debugger-output.txt"), "wb") as out:
        bochs = subprocess.Popen(command, cwd=work, env=environment, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            bochs.wait(timeout=RUN_SECONDS)
        except subprocess.TimeoutExpired:
            bochs.kill()  # Bochs ignores SIGTERM
            bochs.wait()
            problems.append(f"Bochs still running after {RUN_SECONDS} s: killed "
                            "(the kernel never reached its exit?)")
    seconds = time.monotonic() - started
    output = read_log(os.path.join(work, "debugger-output.txt"))
    text = read_log(os.path.join(work, "serial.txt"))

    # Keep the log from the utility's entry on, less the timer's interrupts.
    log_path = os.path.join(work, "bochs.log")
    kernel_lines = []
    status = None
    breaks = sections_at_breaks(output)
    entry_tick = None
    if breaks:
        found = re.search(r"Next at t=(\d+)", breaks[0])
        entry_tick = int(found.group(1)) if found else None
    if os.path.exists(log_path):
        with open(log_path, encoding="latin-1") as log:
            for line in log:
                line = line.rstrip("\n")
                status_write = re.search(r"unmapped: 8-bit write to 00f4 = ([0-9a-f]{2})", line)
                if status_write:
                    status = int(status_write.group(1), 16)
                tick = re.match(r"(\d+)[a-z]\[", line)
                if entry_tick is None or not tick or int(tick.group(1)) < entry_tick:
                    continue
                if re.search(r"IRQ line 0 now|signalling IRQ #0$|IRQ #0\b", line):
                    continue
                kernel_lines.append(line)
        with open(os.path.join(work, "bochs-kernel.log"), "w") as f:
            f.write("\n".join(kernel_lines) + "\n")
        os.remove(log_path)  # tens of MB, mostly the BIOS and GRUB

    if not problems:
        if len(breaks) < 2:
            problems.append("the debugger did not stop at the utility's entry and at its exit")
        if status is None:
            problems.append("no exit status written to port 0xF4")
        elif status != case.status:
            problems.append(f"exit status {status:#04x}, expected {case.status:#04x}")
    if len(breaks) >= 2:
        at_entry, at_exit = interrupt_state(breaks[0]), interrupt_state(breaks[1])
        if len(at_exit["vectors"]) != 2 or len(at_exit["masks"]) != 2:
            problems.append("the debugger did not show vectors 0x76/0x77 and both masks")
        elif at_exit != at_entry:
            problems.append(f"interrupt state at exit {at_exit}, at the utility's entry {at_entry}")
        elif (at_exit["masks"]["master"], at_exit["masks"]["slave"]) != BIOS_MASKS:
            problems.append(f"masks at exit {at_exit['masks']}, not Bochs's BIOS's "
                            f"{BIOS_MASKS[0]:#04x}/{BIOS_MASKS[1]:#04x}")
        try:
            screen = Screen.from_words(screen_cells(breaks[1]))
        except outcome.Failure as failure:
            problems.append(str(failure))
        else:
            with open(os.path.join(work, "screen.txt"), "w") as f:
                f.write("\n".join(screen.dump()) + "\n")
            for check in case.screen_checks:
                complaint = check(screen)
                if complaint:
                    problems.append(complaint)

    problems += lines_in_order(text.split("\n"), case.expect)
    problems += texts_absent(text, list(case.forbid) + ["PLATFORM:"])
    for check in case.log_checks:
        complaint = check(kernel_lines)
        if complaint:
            problems.append(complaint)

    print(f"case {name}: {' '.join(command)} in {work} ({seconds:.1f} s)")
    print("--- transcript")
    print(text.rstrip())
    return problems


def main():
    parser = case_parser(__doc__, CASES)
    parser.add_argument("--kernel", required=True, help="cdrwflash.elf")
    parser.add_argument("--iso", required=True, help="cdrwflash.iso as built")
    parser.add_argument("--bochs", default="bochs-bin")
    add_signature(parser)
    args = parser.parse_args()
    global upgrade_signature
    upgrade_signature = args.signature
    (args.bochs,), missing = outcome.locate(
        [args.bochs], ["/usr/share/bochs/BIOS-bochs-latest", "/usr/share/vgabios/vgabios.bin"])
    if missing:
        return outcome.skip_or_fail("Bochs tier", missing,
                                    "install bochs bochs-term bochsbios vgabios")
    return run_case_named(args, CASES, run_case)


if __name__ == "__main__":
    sys.exit(main())
