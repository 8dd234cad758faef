#!/usr/bin/env python3
"""The QEMU tier: boots a kernel of the bare-metal build in qemu-system-i386
against QEMU's own IDE devices and checks what a person and the hardware see:
the serial transcript, the exit status (isa-debug-exit), QEMU's own trace of
the IDE and interrupt controller events, and for some runs the final VGA
screen (its cells read from guest memory, and a screendump PNG).

Usage: qemu_tier.py --case NAME --kernels ELF... --cdrwfw CDRWFW --work-dir DIR
Exit 0 pass, 1 fail, 77 skipped (no qemu-system-i386, unless CI=true).
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Sequence

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import outcome, pic  # noqa: E402
from tiers.command import add_signature, case_folder, case_parser, run_case_named  # noqa: E402
from tiers.firmware import Sealed, embedded, place  # noqa: E402
from tiers.logs import lines_in_order, read_log, texts_absent  # noqa: E402
from tiers.qemu import EXIT_DEVICE, PC, SERIAL_ON_STDIO, exit_status  # noqa: E402
from tiers.screen import Screen, row_shows  # noqa: E402
from tiers.texts import (BANNER, DETECTING, NONE_UPGRADABLE, SAMPLE_REFUSED,  # noqa: E402
                         SAMPLE_REFUSED_STATUS, detected, usage)

RUN_SECONDS = 90
# The guest's clocks follow its instructions, not the host's: every timer
# reading is the same however busy the host is, and idle waits jump ahead.
ICOUNT = os.environ.get("CDRW_QEMU_ICOUNT", "shift=6,sleep=off")

STATUS_NOT_RESTORED = 0x7E
STATUS_FAULT = 0x7D

# The build's vendor upgrade signature, as QEMU's trace prints packet bytes;
# set from --signature.
upgrade_signature = "46 57 55 50"
INQUIRY = "0x12"
MODE_SENSE_10 = "0x5a"
MODE_SELECT_10 = "0x55"
SENSE_ILLEGAL_REQUEST = "0x5"
VECTOR_IRQ14 = 118  # 0x76
VECTOR_IRQ15 = 119  # 0x77
# The kernel's start in QEMU's trace, whatever SeaBIOS did before: it moves
# the master to 0x20 (ICW1, then ICW2).
KERNEL_START = re.compile(r"pic_ioport_write master 1 addr 0x0 val 0x11\n"
                          r"pic_ioport_write master 1 addr 0x1 val 0x20\n")


@dataclass(frozen=True)
class Drive:
    """One IDE position: kind 'cd' or 'hd' on channel bus (0, 1), unit 0/1."""

    kind: str
    bus: int
    unit: int
    ver: Optional[str] = None

    def arguments(self, work_dir):
        where = f"bus=ide.{self.bus},unit={self.unit}"
        if self.kind == "cd":
            ver = f",ver={self.ver}" if self.ver else ""
            return ["-device", f"ide-cd,{where}{ver}"]
        image = os.path.join(work_dir, f"disk{self.bus}{self.unit}.img")
        with open(image, "wb") as f:
            f.truncate(1 << 20)
        ident = f"hd{self.bus}{self.unit}"
        return ["-drive", f"if=none,id={ident},file={image},format=raw",
                "-device", f"ide-hd,drive={ident},{where}"]


@dataclass
class Case:
    kernel: str = "cdrwflash.elf"
    append: str = ""
    files: dict = field(default_factory=dict)  # module name: what place() makes of it
    drives: Sequence[Drive] = ()
    expect: Sequence = ()                # lines of the transcript, in this order
    forbid: Sequence[str] = ()           # texts that must not appear
    status: int = 0
    trace_checks: Sequence[Callable[[str], Optional[str]]] = ()  # None or a complaint
    serial_input: Optional[bytes] = None  # typed on COM1 once the kernel prompts
    keys: Optional[tuple] = None          # (after this text, QEMU key names) on the PS/2 keyboard
    screen: bool = False                  # halt instead of exiting; read the final screen
    screen_checks: Sequence[Callable[[Screen], Optional[str]]] = ()
    kernel_folder: str = ""               # where the kernel lies, below the work folder
    own_module_name: Optional[str] = None  # the kernel file's module name; default its path
    keys_taken: Optional[str] = None      # the guest's text once it has taken the keys


# --- trace checks ---------------------------------------------------------------

def kernel_part(trace):
    start = KERNEL_START.search(trace)
    return trace[start.end():] if start else ""


def interrupt_on(vector):
    def check(trace):
        if f"intno {vector}" not in kernel_part(trace):
            return f"no interrupt through vector {vector:#x} after the kernel started"
        return None
    return check


def no_interrupt_on(vector):
    def check(trace):
        if f"intno {vector}" in kernel_part(trace):
            return f"an interrupt came through vector {vector:#x}, whose channel has no drive"
        return None
    return check


def download_refused(trace):
    """The vendor MODE SELECT went out with the signature and QEMU's drive
    refused it: CHECK with ILLEGAL REQUEST, error register 0x50."""
    part = kernel_part(trace)
    packet = re.search(r"ide_atapi_cmd_packet .*packet: 55 00 " + upgrade_signature, part)
    if not packet:
        return "no MODE SELECT (10) with the upgrade signature reached the drive"
    rest = part[packet.end():]
    if not re.search(r"ide_atapi_cmd_error .*sense=" + SENSE_ILLEGAL_REQUEST + r"\b", rest):
        return "the drive did not refuse the MODE SELECT with ILLEGAL REQUEST"
    if not re.search(r"ide_ioport_read .*\(Error\); val 0x50\b", rest):
        return "the utility did not read the error register 0x50 after the refusal"
    return None


def commands_in_order(*opcodes):
    def check(trace):
        seen = re.findall(r"ide_atapi_cmd IDEState: \S+; cmd: (0x[0-9a-f]+)", kernel_part(trace))
        want = list(opcodes)
        it = iter(seen)
        if not all(any(c == w for c in it) for w in want):
            return f"ATAPI commands {want} not sent in that order; sent {seen}"
        return None
    return check


def pic_events(trace):
    """The 8259A events after the kernel started, as QEMU traces them: the
    slave is "master 0", the master "master 1"; addr 0x0 is the command
    port, 0x1 the mask register."""
    events: list[pic.Event] = []
    for line in kernel_part(trace).splitlines():
        if not line.startswith("pic_"):
            continue
        irq = re.match(r"pic_interrupt irq (\d+) ", line)
        write = re.match(r"pic_ioport_write master ([01]) addr 0x([01]) val (0x[0-9a-f]+)$", line)
        if irq:
            events.append(pic.Irq(int(irq.group(1))))
        elif write:
            events.append(pic.Write(pic.MASTER if write.group(1) == "1" else pic.SLAVE,
                                    pic.MASK if write.group(2) == "1" else pic.COMMAND,
                                    int(write.group(3), 16)))
        else:
            events.append(pic.Other(line))
    return events


def on_pic(check):
    """A check of the 8259A events as a check of the trace."""
    return lambda trace: check(pic_events(trace))


def acknowledged(irq):
    return on_pic(pic.acknowledged(irq))


def masks_left(master, slave):
    return on_pic(pic.masks_left(master, slave))


def no_packet_command(trace):
    if re.search(r"ide_atapi_cmd IDEState", kernel_part(trace)):
        return "a packet command was sent"
    return None


# --- screen checks: of the screen, its BIOS flag byte and cursor -----------------

def bios_flag(value):
    def check(screen):
        if screen.bios_flag != value:
            return f"BIOS flag byte 0x40:0x8E is {screen.bios_flag:#04x}, not {value:#04x}"
        return None
    return check


def cursor_at(column, row):
    def check(screen):
        if screen.cursor != (column, row):
            return f"hardware cursor at {screen.cursor}, not {(column, row)}"
        return None
    return check


# --- the cases -------------------------------------------------------------------

BLANK_ID = {"FW.BIN": Sealed()}
# COM1 carries the screen's rows without their trailing blanks.
USAGE = [BANNER] + [line.rstrip() for line in usage("cdrwflash.elf")]
NOT_RESTORED = ["PLATFORM:"]
VECTORS = {14: VECTOR_IRQ14, 15: VECTOR_IRQ15}


def refused_download(port, drive, irq):
    """Port mode at the drive's position with a file that fits: the download
    starts and the drive refuses the vendor MODE SELECT. Only the drive's
    channel interrupts, each interrupt acknowledged; the masks put back."""
    other = ({14, 15} - {irq}).pop()
    return Case(
        append=f"{port} FW.BIN", files=BLANK_ID, drives=(drive,),
        expect=["Transfering firmware...", re.compile(r"^downloading firmware [-\\|/]$"),
                "New firmware upgrade fail.", "Please restart your computer."],
        forbid=["Detecting", "successfully"] + NOT_RESTORED,
        trace_checks=[commands_in_order(INQUIRY, MODE_SENSE_10, MODE_SELECT_10), download_refused,
                      interrupt_on(VECTORS[irq]), no_interrupt_on(VECTORS[other]),
                      acknowledged(irq), masks_left(0xB8, 0x8E)])

MIXED_BUS = (Drive("hd", 0, 0), Drive("cd", 1, 0, "AB2C"), Drive("cd", 1, 1, "XY12"))

CASES = {
    # The bootable ISO: GRUB loads the kernel with its own file as a module
    # under its path, so the image file (argv[0]) opens; the ISO's drive is a
    # QEMU drive on the secondary channel.
    "iso_boot": Case(
        kernel="cdrwflash.iso", drives=(Drive("hd", 0, 0),),
        # The ISO as the build makes it carries the build's sample: refused
        # before any drive is looked for.
        expect=[BANNER, SAMPLE_REFUSED], status=SAMPLE_REFUSED_STATUS,
        forbid=["Open file", DETECTING] + NOT_RESTORED, trace_checks=[no_packet_command]),
    "usage": Case(append="/?", expect=USAGE, forbid=["Detecting"] + NOT_RESTORED,
                  trace_checks=[no_packet_command]),
    # argv[0] is the kernel's path written with backslashes: the usage text
    # names the program without its folder, and the kernel's own file opens
    # under that path whatever the case and slashes of its module name.
    "usage_program_path": Case(
        kernel_folder="boot", append="/?",
        expect=["Usage:   cdrwflash.elf [port_id] [filename]"], forbid=NOT_RESTORED),
    "own_file_by_path": Case(
        kernel_folder="boot", own_module_name="BOOT\\CDRWFLASH.ELF",
        expect=[DETECTING, "No CDRW drive are detected."],
        forbid=["Open file"] + NOT_RESTORED),
    "usage_three_words": Case(append="0 FW.BIN extra", files=BLANK_ID, expect=USAGE,
                              forbid=NOT_RESTORED, trace_checks=[no_packet_command]),
    "open_failure": Case(append="NOSUCH.BIN",
                         expect=[BANNER, "Open file: NOSUCH.BIN error"],
                         forbid=NOT_RESTORED),
    "discovery_none_upgradable": Case(
        drives=(Drive("hd", 0, 0), Drive("cd", 1, 0, "AB2C"), Drive("cd", 1, 1, "XY12")),
        expect=[BANNER, DETECTING, "Check IDE #1 ok.", "Check IDE #2 ok.", detected(2),
                NONE_UPGRADABLE],
        forbid=["Drive 0 :", "Drive 1 :"] + NOT_RESTORED,
        trace_checks=[commands_in_order(INQUIRY, INQUIRY), interrupt_on(VECTOR_IRQ15)]),
    "discovery_both_channels": Case(
        drives=(Drive("cd", 0, 0, "AB2C"), Drive("cd", 0, 1, "1234"), Drive("cd", 1, 1, "XY12")),
        expect=["Check IDE #1 ok.", "Check IDE #2 ok.", detected(3), NONE_UPGRADABLE],
        forbid=["Drive 0 :"] + NOT_RESTORED,
        trace_checks=[commands_in_order(INQUIRY, INQUIRY, INQUIRY), interrupt_on(VECTOR_IRQ14),
                      interrupt_on(VECTOR_IRQ15), acknowledged(14), acknowledged(15),
                      masks_left(0xB8, 0x8E)]),
    "port_primary": refused_download(0, Drive("cd", 0, 0, "AB2C"), irq=14),
    "port_secondary": refused_download(3, Drive("cd", 1, 1, "AB2C"), irq=15),
    "port_empty_position": Case(
        append="1 FW.BIN", files=BLANK_ID, drives=(Drive("cd", 0, 0, "AB2C"),),
        expect=["No CDRW detected on this port."],
        forbid=["Transfering", "downloading"] + NOT_RESTORED),
    # The final screen of a refused download on the primary channel, kept as
    # screen.png: the red failure line; and the BIOS flag byte still 0, so no
    # IRQ 14 of the run escaped the utility's handler to the BIOS's (which
    # would have left 0xFF, or 0x7F after a wait's flag step).
    "port_primary_screen": Case(
        append="0 FW.BIN", files=BLANK_ID, drives=(Drive("cd", 0, 0, "AB2C"),),
        expect=["Transfering firmware...", "New firmware upgrade fail."],
        forbid=NOT_RESTORED, screen=True,
        screen_checks=[row_shows(1, BANNER, 0x07),
                       row_shows(2, "Transfering firmware...", 0x07),
                       row_shows(4, "New firmware upgrade fail.", 0x04),
                       row_shows(5, "Please restart your computer.", 0x07),
                       cursor_at(1, 6), bios_flag(0x00)]),

    # The platform alone, through the probe kernel.
    "probe_arguments_and_files": Case(
        kernel="cdrwprobe.elf", append="files fw.bin CDRWPROBE.ELF Fw.Bin missing.bin",
        files={"FW.BIN": b"0123456789abcdef"},
        expect=["argc 6", "argv[0] <cdrwprobe.elf>", "argv[1] <files>",
                "fw.bin: length 16, head 8 <01234567>, seek 14, tail 2, at end 0",
                re.compile(r"CDRWPROBE\.ELF: length \d+, head 8 <\x7fELF"),
                "Fw.Bin: length 16, head 8 <01234567>, seek 14, tail 2, at end 0",
                "missing.bin: not found",
                "write access: -1",
                "probe done"]),
    "probe_clock_and_delay": Case(
        kernel="cdrwprobe.elf", append="clock",
        # 5 s and 2 s are 91.0 and 36.4 ticks of the guest's clock, which
        # follows its instructions: the count is 91 or 92 (36 or 37) by
        # where in a tick the pauses begin, never more by the host's load.
        expect=[re.compile(r"50 x delay\(100\): (91|92) ticks"),
                re.compile(r"delay\(2000\): (36|37) ticks"), "probe done"]),
    "probe_interrupt_pass_on": Case(
        kernel="cdrwprobe.elf", append="chain", drives=(Drive("hd", 0, 0),),
        expect=["round 1: interrupts 1, ready 1, DRQ after 0, word 0 0040, BIOS flag FF",
                "round 2: interrupts 2, ready 1, DRQ after 0, word 0 0040, BIOS flag FF",
                "vector restored: 1", "probe done"],
        trace_checks=[interrupt_on(VECTOR_IRQ14)]),
    "probe_registers_kept": Case(
        kernel="cdrwprobe.elf", append="registers",
        expect=["ticks came", "eax 77777777 ebx 11111111 ecx 22222222 edx 33333333",
                "esi 44444444 edi 55555555 ebp 66666666 fs 0000 direction flag kept",
                "probe done"]),
    "probe_memory_routines": Case(
        kernel="cdrwprobe.elf", append="memory",
        expect=["memmove(2, 0, 6): 0101234589", "memmove(0, 2, 6): 2345676789",
                "memmove(3, 3, 4): 0123456789", "memmove(1, 0, 0): 0123456789",
                "memmove(0, 1, 9): 1234567899", "memset: a 7A 7A g", "memcmp: 1 1 1"]),
    "probe_words_serial": Case(
        kernel="cdrwprobe.elf", append="words",
        serial_input=b"  ab  cdefghij\r\n\r\nxy\x08z q\x1a",
        expect=["word <ab>", "word <cdefg>", "xz q", "word <xz>", "word <q>", "end of input"]),
    "probe_words_keyboard": Case(
        kernel="cdrwprobe.elf", append="words",
        keys=("argv[1] <words>", ["shift-q", "1", "spc", "a", "b", "x", "backspace", "ret"]),
        keys_taken="word <ab>", serial_input=b"\x1a",
        expect=["Q1 ab", "word <Q1>", "word <ab>", "end of input"]),
    "probe_screen": Case(
        kernel="cdrwprobe.elf", append="screen", screen=True,
        screen_checks=[row_shows(5, "plain line", 0x07), row_shows(6, "red text", 0x04),
                       row_shows(7, "blinking green", 0x8A),
                       row_shows(8, "cursor at 1,8", 0x07),
                       row_shows(10, " " * 29 + "placedprobe done", 0x07),
                       row_shows(11, "", 0x07), cursor_at(1, 11)]),
    "probe_vector_left_changed": Case(
        kernel="cdrwprobe.elf", append="leave-vector", status=STATUS_NOT_RESTORED,
        expect=["probe done", re.compile(r"PLATFORM: vector 0x77 not restored: [0-9A-F]{8}, found")]),
    "probe_mask_left_changed": Case(
        kernel="cdrwprobe.elf", append="leave-mask", status=STATUS_NOT_RESTORED,
        expect=["probe done", "PLATFORM: slave PIC mask not restored: CE, found 8E"]),
    "probe_exit_status": Case(kernel="cdrwprobe.elf", append="status 3", status=3,
                              forbid=["probe done", "PLATFORM:"]),
    "probe_fault": Case(kernel="cdrwprobe.elf", append="fault", status=STATUS_FAULT,
                        expect=[re.compile(r"PLATFORM: CPU exception 6, error code 0, at EIP")]),
}


# --- running QEMU ----------------------------------------------------------------

class Monitor:
    """QEMU's human monitor over a Unix socket."""

    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise RuntimeError(f"QEMU's monitor at {path} never answered")
                time.sleep(0.05)
        self.sock.settimeout(10)
        self._read_until(b"(qemu) ")

    def _read_until(self, marker):
        data = b""
        while not data.endswith(marker):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("QEMU's monitor closed")
            data += chunk
        return data.decode("latin-1")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        reply = self._read_until(b"(qemu) ")
        # The monitor echoes the command with terminal escapes; keep the rest.
        return reply.split("\r\n", 1)[1] if "\r\n" in reply else reply


def read_screen(monitor):
    """The 80x25 VGA text cells at 0xB8000 and the BIOS flag byte, read from
    guest memory."""
    cells = []
    for start in range(0xB8000, 0xB8000 + 4000, 512):
        reply = monitor.command(f"xp /256hx {start:#x}")
        for line in reply.splitlines():
            if ":" in line:
                cells += [int(v, 16) for v in re.findall(r"0x([0-9a-f]{4})", line.split(":", 1)[1])]
    screen = Screen.from_words(cells[:2000])
    flag = re.search(r":\s*0x([0-9a-f]{2})", monitor.command("xp /1bx 0x48e"))
    if not flag:
        raise RuntimeError("the monitor gave no BIOS flag byte at 0x40:0x8E")
    screen.bios_flag = int(flag.group(1), 16)
    return screen


def halted(monitor):
    return "HLT=1" in monitor.command("info registers")


def text_mode_picture(path):
    """The screendump is a PNG of the 80x25 text mode: 720x400 pixels
    (9x16 character cells)."""
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError as error:
        return f"no screendump: {error}"
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return f"{path} is no PNG"
    width, height = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
    if (width, height) != (720, 400):
        return f"screendump is {width}x{height}, not the 720x400 of 80x25 text"
    return None


def wait_for_text(path, text, deadline):
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text.encode() in f.read():
                return True
        time.sleep(0.05)
    return False


def cursor_from_trace(trace):
    """The last cursor location the guest wrote to the CRTC (index 0x0E high
    byte, 0x0F low byte), as (column, row) counted from 1."""
    location = {0x0E: 0, 0x0F: 0}
    index = None
    for addr, val in re.findall(r"vga_std_write_io .*?0x([0-9a-f]+).*?0x([0-9a-f]+)", trace):
        addr, val = int(addr, 16), int(val, 16)
        if addr == 0x3D4:
            index = val
        elif addr == 0x3D5 and index in location:
            location[index] = val
    position = location[0x0E] << 8 | location[0x0F]
    return (position % 80 + 1, position // 80 + 1)


def run_case(name, case, args):
    """Runs the case; prints what it saw and returns its problems."""
    work = outcome.fresh_folder(case_folder(args))
    kernel_path = os.path.join(case.kernel_folder, case.kernel) if case.kernel_folder else case.kernel
    os.makedirs(os.path.join(work, case.kernel_folder), exist_ok=True)
    kernel = os.path.join(work, kernel_path)
    source = [k for k in args.kernels if os.path.basename(k) == case.kernel]
    if not source:
        return [f"no kernel {case.kernel} among {args.kernels}"]
    if case.kernel == "cdrwflash.elf":
        # Runs with no file take the built-in image: a sealed one, not the
        # build's sample, which the utility refuses.
        embedded(args.cdrwfw, source[0], kernel)
    else:
        shutil.copy(source[0], kernel)

    # Module strings are "PATH NAME"; run in the work folder so that PATH
    # holds no comma. The kernel's own file goes first, under its own name.
    modules = [f"{kernel_path} {case.own_module_name or kernel_path}"]
    place({module_name.lower(): make for module_name, make in case.files.items()}, work,
          args.cdrwfw)
    modules += [f"{module_name.lower()} {module_name}" for module_name in case.files]

    transcript = os.path.join(work, "transcript.txt")
    trace = os.path.join(work, "qemu-trace.log")
    monitor_path = os.path.join(work, "monitor.sock")
    command = [args.qemu] + PC + ["-icount", ICOUNT]
    if case.kernel.endswith(".iso"):
        command += ["-cdrom", case.kernel, "-boot", "d"]
    else:
        command += ["-kernel", kernel_path, "-append", case.append, "-initrd", ",".join(modules)]
    command += SERIAL_ON_STDIO + ["-D", trace]
    for event in ("ide_atapi_cmd", "ide_atapi_cmd_packet", "ide_atapi_cmd_error",
                  "ide_ioport_read", "pic_interrupt", "pic_ioport_write", "vga_std_write_io"):
        command += ["-trace", event]
    if case.screen or case.keys:
        command += ["-monitor", f"unix:{monitor_path},server=on,wait=off"]
    if not case.screen:
        command += EXIT_DEVICE
    for drive in case.drives:
        command += drive.arguments(work)
    with open(os.path.join(work, "command.txt"), "w") as f:
        f.write(" ".join(command) + "\n")

    deadline = time.monotonic() + RUN_SECONDS
    problems = []
    with open(transcript, "wb") as out:
        qemu = subprocess.Popen(command, cwd=work, stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.PIPE)
    assert qemu.stdin and qemu.stderr  # both pipes asked for
    stdin, messages = qemu.stdin, qemu.stderr
    screen = None
    try:
        monitor = None
        if case.screen or case.keys:
            monitor = Monitor(monitor_path, deadline)
        if monitor and case.keys:
            after, keys = case.keys
            if not wait_for_text(transcript, after, deadline):
                problems.append(f"never saw {after!r} before typing")
            for key in keys:
                monitor.command(f"sendkey {key}")
                time.sleep(0.05)
        if case.serial_input is not None:
            # The typed line must be taken before the serial input ends the
            # input: wait for the guest to show its last word, however long
            # the host takes.
            if case.keys and not wait_for_text(transcript, case.keys_taken, deadline):
                problems.append(f"never saw {case.keys_taken!r} after typing")
            stdin.write(case.serial_input)
            stdin.flush()
        if monitor and case.screen:
            while not halted(monitor):
                if time.monotonic() > deadline:
                    raise RuntimeError("the kernel never halted")
                time.sleep(0.1)
            screen = read_screen(monitor)
            monitor.command(f"screendump {os.path.join(work, 'screen.png')} -f png")
            monitor.sock.sendall(b"quit\n")
            complaint = text_mode_picture(os.path.join(work, "screen.png"))
            if complaint:
                problems.append(complaint)
        try:
            qemu.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
            problems.append(f"QEMU still running after {RUN_SECONDS} s: killed")
        stderr = messages.read().decode("latin-1")
    except Exception as error:  # report, never leave QEMU behind
        qemu.kill()
        qemu.wait()
        problems.append(str(error))
        stderr = messages.read().decode("latin-1")

    text = read_log(transcript)
    trace_text = read_log(trace)

    if not case.screen and not problems and qemu.returncode != exit_status(case.status):
        problems.append(f"QEMU exited with {qemu.returncode}, expected {exit_status(case.status)}"
                        f" (status {case.status})")
    problems += lines_in_order(text.split("\n"), case.expect)
    problems += texts_absent(text, case.forbid)
    for check in case.trace_checks:
        complaint = check(trace_text)
        if complaint:
            problems.append(complaint)
    if case.screen and screen is not None:
        screen.cursor = cursor_from_trace(trace_text)
        for check in case.screen_checks:
            complaint = check(screen)
            if complaint:
                problems.append(complaint)
        with open(os.path.join(work, "screen.txt"), "w") as f:
            f.write("\n".join(screen.dump()) + "\n")
            f.write(f"cursor {screen.cursor}, BIOS flag 0x40:0x8E {screen.bios_flag:#04x}\n")

    print(f"case {name}: {' '.join(command)}")
    print("--- transcript")
    print(text.rstrip())
    if stderr.strip():
        print("--- QEMU's messages")
        print(stderr.rstrip())
    return problems


def main():
    # A kernel the build may not make: the bootable ISO.
    needs = {name: "iso" for name, case in CASES.items() if case.kernel.endswith(".iso")}
    parser = case_parser(__doc__, CASES, needs=needs)
    parser.add_argument("--kernels", required=True, nargs="+",
                        help="the kernel files, found by their names")
    parser.add_argument("--qemu", default="qemu-system-i386")
    add_signature(parser)
    args = parser.parse_args()
    global upgrade_signature
    upgrade_signature = " ".join(f"{byte:02x}" for byte in args.signature)
    (args.qemu,), missing = outcome.locate([args.qemu])
    if missing:
        return outcome.skip_or_fail("QEMU tier", missing, "install qemu-system-x86")
    return run_case_named(args, CASES, run_case)


if __name__ == "__main__":
    sys.exit(main())
