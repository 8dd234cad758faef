#!/usr/bin/env python3
"""The DOSBox-X tier: runs CDRWFLSH.EXE under DOSBox-X, whose IDE channels
carry ATAPI CD-ROM drives, so that the DOS build talks to an IDE
implementation that nobody here wrote.

DOSBox-X is the WebAssembly build of the npm package `emulators`, pinned in
dosbox-x/package-lock.json and run under node by dosbox-x/run.js. Each test
is one session: an ISO attached at the case's positions, a batch file that
runs the utility and, after each run, PROBE.EXE SAVE, which copies the text
screen, vectors 76h and 77h and both masks into a file; the utility's
standard output is read from DOSBox-X's stream (a redirected file is not
used: that build crashes now and then when one is closed at program exit),
each run between two markers that carry its exit status.

DOSBox-X's BIOS clock runs in real time, so nothing here judges a tick
count or a duration.

Exit status: 0 passed, 1 failed, 77 skipped (node or the package missing,
CI unset).
"""

import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77
SESSION_SECONDS = 100
DONE = "CDRW-TIER-DONE"
HERE = Path(__file__).resolve().parent
RUNNER = HERE / "dosbox-x" / "run.js"
PACKAGE = HERE / "dosbox-x" / "node_modules" / "emulators" / "dist" / "wdosbox-x.wasm"

CONFIG = """\
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=16
[cpu]
core=normal
cputype=pentium
cycles=max
[mixer]
nosound=true
[ide, primary]
enable=true
[ide, secondary]
enable=true
[autoexec]
mount c .
c:
{mounts}RUN.BAT
"""
# Position 0-3 as DOSBox-X names it for imgmount.
IDE_POSITIONS = ("1m", "1s", "2m", "2s")
DRIVE_LETTERS = "DEFG"

BANNER = "CDRW Firmware Upgrade program (V5.0)"
FIRMWARE_SIZE = 262144
SCREEN_BYTES = 4000
STATE_BYTES = SCREEN_BYTES + 10
RED = 0x04


def firmware(right_checksum):
    """A firmware file whose identification starts with four blanks, so it
    fits every drive; its checksum digits right or wrong."""
    ident = b"    X"
    body = bytearray((i * 7 + 3) & 0xFF for i in range(FIRMWARE_SIZE - 9))
    # The digits are bytes of the image too: find a value that sums to
    # itself, moving the last byte until one does.
    while True:
        rest = sum(ident) + sum(body)
        right = [v for v in range(0x10000)
                 if (rest + sum(f"{v:04X}".encode())) & 0xFFFF == v]
        if right:
            break
        body[-1] = (body[-1] + 1) & 0xFF
    digits = f"{right[0] if right_checksum else right[0] ^ 0x1111:04X}".encode()
    return digits + ident + bytes(body)


class Failure(Exception):
    pass


class State:
    """What PROBE.EXE SAVE wrote: the screen and the interrupt state."""

    def __init__(self, data):
        if len(data) != STATE_BYTES:
            raise Failure(f"a saved state of {len(data)} bytes, not {STATE_BYTES}")
        self.cells = [(data[i], data[i + 1]) for i in range(0, SCREEN_BYTES, 2)]
        self.vector76 = int.from_bytes(data[SCREEN_BYTES:SCREEN_BYTES + 4], "little")
        self.vector77 = int.from_bytes(data[SCREEN_BYTES + 4:SCREEN_BYTES + 8], "little")
        self.masks = (data[SCREEN_BYTES + 8], data[SCREEN_BYTES + 9])

    def interrupts(self):
        return (f"vector 76 {self.vector76:08X}, vector 77 {self.vector77:08X}, "
                f"masks {self.masks[0]:02X}/{self.masks[1]:02X}")

    def rows(self):
        return ["".join(chr(c) for c, _ in self.cells[r * 80:r * 80 + 80]).rstrip()
                for r in range(25)]

    def find(self, text):
        """Row index and attributes of the last row that starts with text."""
        for row in range(24, -1, -1):
            line = self.cells[row * 80:row * 80 + 80]
            if "".join(chr(c) for c, _ in line).startswith(text):
                return row, [a for _, a in line[:len(text)]]
        return None, None

    def dump(self):
        rows = self.rows()
        attributes = ["".join(f"{a:02x}" for _, a in self.cells[r * 80:r * 80 + 80])
                      for r in range(25)]
        return "\n".join(rows + attributes + [self.interrupts()]) + "\n"


class Session:
    def __init__(self, work, positions, mask_first=False):
        self.work = work
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        self.positions = positions
        self.lines = ["@ECHO OFF"]
        if mask_first:
            self.lines.append("PROBE.EXE MASK")
        self.lines.append("PROBE.EXE SAVE S0.OUT")
        self.runs = 0

    def file(self, name, content):
        (self.work / name).write_bytes(content)

    def run(self, command):
        index = self.runs
        self.runs += 1
        self.lines.append(f"ECHO CDRW-RUN {index} BEGIN")
        self.lines.append(command)
        # IF ERRORLEVEL n holds for every status of n or more: the last one
        # that holds is the status.
        self.lines.append("SET RC=none")
        self.lines += [f"IF ERRORLEVEL {level} SET RC={level}" for level in range(256)]
        self.lines.append(f"ECHO CDRW-RUN {index} END %RC%")
        self.lines.append(f"PROBE.EXE SAVE S{index + 1}.OUT")
        return index

    def go(self, args):
        self.lines.append(f"ECHO {DONE}")
        self.file("RUN.BAT", ("\r\n".join(self.lines) + "\r\n").encode("ascii"))
        shutil.copy(args.utility, self.work / "CDRWFLSH.EXE")
        shutil.copy(args.probe, self.work / "PROBE.EXE")
        mounts = ""
        if self.positions:
            iso_root = self.work / "iso-root"
            iso_root.mkdir()
            (iso_root / "README.TXT").write_text("a disc for the drive\n")
            subprocess.run([args.xorriso, "-as", "mkisofs", "-quiet", "-o",
                            str(self.work / "CD.ISO"), str(iso_root)],
                           check=True, capture_output=True)
            for letter, position in zip(DRIVE_LETTERS, self.positions):
                mounts += f"imgmount {letter} CD.ISO -t iso -ide {IDE_POSITIONS[position]}\n"
        (self.work / "dosbox.conf").write_text(CONFIG.format(mounts=mounts))
        try:
            # The runner stops itself at SESSION_SECONDS; this is for a
            # DOSBox-X that no longer answers at all.
            result = subprocess.run([args.node, str(RUNNER), str(self.work), DONE,
                                     str(SESSION_SECONDS)], capture_output=True, text=True,
                                    timeout=SESSION_SECONDS + 30)
        except subprocess.TimeoutExpired:
            raise Failure(f"the DOSBox-X runner hung past {SESSION_SECONDS + 30} s: killed")
        (self.work / "node.log").write_text(result.stdout + result.stderr)
        stream_path = self.work / "stdout.txt"
        stream = stream_path.read_bytes().decode("latin-1") if stream_path.exists() else ""
        self.stream = stream.replace("\r\n", "\n")
        if result.returncode == 2:
            raise Failure(f"DOSBox-X did not reach the batch's end in {SESSION_SECONDS} s")
        if result.returncode != 0:
            raise Failure(f"the DOSBox-X runner failed ({result.returncode}): "
                          f"{(result.stdout + result.stderr).strip()[-400:]}")
        self.states = []
        for index in range(self.runs + 1):
            path = self.work / "out" / f"S{index}.OUT"
            if not path.exists():
                raise Failure(f"no S{index}.OUT: PROBE.EXE SAVE did not run or failed")
            state = State(path.read_bytes())
            (self.work / f"screen{index}.txt").write_text(state.dump())
            self.states.append(state)

    def output(self, index):
        begin, end = f"CDRW-RUN {index} BEGIN\n", f"CDRW-RUN {index} END "
        start = self.stream.find(begin)
        stop = self.stream.find(end, start)
        if start < 0 or stop < 0:
            raise Failure(f"run {index}: its markers are not in DOS standard output")
        return self.stream[start + len(begin):stop]

    def status(self, index):
        end = f"CDRW-RUN {index} END "
        at = self.stream.find(end)
        text = self.stream[at + len(end):].split("\n", 1)[0].strip()
        if not text.isdigit():
            raise Failure(f"run {index}: exit status unreadable: {text!r}")
        return int(text)

    def screen_after(self, index):
        return self.states[index + 1]


def check_run(session, index, what, stdout_lines=(), screen_lines=(), red=(), absent=()):
    """Standard output holds stdout_lines in order (the console's lines are
    not in it, so one may follow the busy indicator); the screen after the run
    shows screen_lines and red (in red); neither shows anything of absent;
    the status is 0; vectors and masks are as before the run."""
    output = session.output(index)
    lines = output.split("\n")
    position = 0
    for want in stdout_lines:
        for i in range(position, len(lines)):
            if want in lines[i]:
                position = i + 1
                break
        else:
            raise Failure(f"{what}: standard output lacks {want!r} (after line {position}):\n"
                          f"{output}")
    screen = session.screen_after(index)
    for want in list(screen_lines) + list(red):
        row, attributes = screen.find(want)
        if row is None:
            raise Failure(f"{what}: the screen lacks {want!r}:\n" + "\n".join(screen.rows()))
        if want in red and any(a != RED for a in attributes):
            raise Failure(f"{what}: {want!r} on row {row + 1} in attributes "
                          f"{sorted(set(attributes))}, not red {RED:#04x}")
    shown = output + "\n".join(screen.rows())
    for bad in absent:
        if bad in shown:
            raise Failure(f"{what}: shows {bad!r}")
    status = session.status(index)
    if status != 0:
        raise Failure(f"{what}: exit status {status} as IF ERRORLEVEL reports it, not 0")
    before, after = session.states[index], session.states[index + 1]
    if after.interrupts() != before.interrupts():
        raise Failure(f"{what}: after the run {after.interrupts()}; before it "
                      f"{before.interrupts()}")


DETECTING = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)"
REFUSED_SCREEN = ["Transfering firmware...", "downloading firmware"]
NEVER = ["successfully", "firmware check sum :", "Please don't turn off the power."]
ALL_POSITIONS = (0, 1, 2, 3)


def discovery(args, mask_first):
    """Four DOSBox-X drives, one at each position: all counted, none of
    them one the utility may upgrade."""
    session = Session(args.work, ALL_POSITIONS, mask_first)
    run = session.run("CDRWFLSH.EXE")
    session.go(args)
    check_run(session, run, "discovery over four DOSBox-X drives",
              stdout_lines=[BANNER, DETECTING, "Check IDE #1", "Check IDE #2",
                            "Total 4 drives detected but only the following drives can be upgraded.",
                            "No CDRW drives can be upgraded."],
              absent=["Drive 0 :", "No CDRW drive are detected."])
    if mask_first and session.states[0].masks[1] & 0xC0 != 0xC0:
        raise Failure(f"IRQ 14/15 were not masked before the run: {session.states[0].interrupts()}")


def port_mode(args, mask_first):
    """Port mode at each position with a firmware file whose checksum is
    right: the drive takes only 512 bytes of the first bank, so every run
    ends with the failure in red, never with success."""
    session = Session(args.work, ALL_POSITIONS, mask_first)
    session.file("FW.BIN", firmware(right_checksum=True))
    runs = [(position, session.run(f"CDRWFLSH.EXE {position} FW.BIN"))
            for position in ALL_POSITIONS]
    session.go(args)
    for position, run in runs:
        check_run(session, run, f"port mode at position {position}",
                  stdout_lines=[BANNER, "Transfering firmware...", "Please restart your computer."],
                  screen_lines=REFUSED_SCREEN, red=["New firmware upgrade fail."],
                  absent=NEVER + ["Detecting", "No CDRW detected"])


def wrong_checksum(args):
    """A firmware file whose checksum digits are wrong: the run ends in the
    failure, never in success, and the last bank never goes out."""
    session = Session(args.work, (1,))
    session.file("BAD.BIN", firmware(right_checksum=False))
    run = session.run("CDRWFLSH.EXE 1 BAD.BIN")
    session.go(args)
    check_run(session, run, "a firmware file with a wrong checksum",
              stdout_lines=[BANNER, "Transfering firmware...", "Please restart your computer."],
              red=["New firmware upgrade fail."], absent=NEVER)


def port_empty_position(args):
    """The secondary master, with a drive only at the secondary slave."""
    session = Session(args.work, (0, 3))
    session.file("FW.BIN", firmware(right_checksum=True))
    run = session.run("CDRWFLSH.EXE 2 FW.BIN")
    session.go(args)
    check_run(session, run, "port mode at an empty position",
              stdout_lines=[BANNER, "No CDRW detected on this port."],
              absent=["Transfering", "downloading"])


TESTS = {
    "discovery": lambda args: discovery(args, mask_first=False),
    "discovery_lines_masked": lambda args: discovery(args, mask_first=True),
    "port_mode": lambda args: port_mode(args, mask_first=False),
    "port_mode_lines_masked": lambda args: port_mode(args, mask_first=True),
    "wrong_checksum": wrong_checksum,
    "port_empty_position": port_empty_position,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--utility", type=Path, required=True, help="CDRWFLSH.EXE")
    parser.add_argument("--probe", type=Path, required=True, help="PROBE.EXE")
    parser.add_argument("--work", type=Path, required=True, help="the session's folder")
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    args.work = args.work.resolve()
    args.node = shutil.which("node")
    args.xorriso = shutil.which("xorriso")
    missing = None
    if not args.node:
        missing = "node not found (apt-get install nodejs npm)"
    elif not PACKAGE.exists():
        missing = f"{PACKAGE} missing (run npm ci in {RUNNER.parent})"
    elif not args.xorriso:
        missing = "xorriso not found (apt-get install xorriso)"
    if missing:
        if os.environ.get("CI") == "true":
            print(f"{missing}, and CI=true: the DOSBox-X tier must run")
            return 1
        print(f"{missing}: the DOSBox-X tier is skipped")
        return SKIPPED
    try:
        TESTS[args.test](args)
    except Failure as failure:
        print(f"FAILED {args.test}: {failure}")
        print(f"(the session's files are in {args.work})")
        return 1
    print(f"passed {args.test} (files in {args.work})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
