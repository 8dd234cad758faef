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

import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import iso, outcome  # noqa: E402
from tiers.command import case_folder, case_parser, run_case_named  # noqa: E402
from tiers.firmware import embedded, sealed, spoiled  # noqa: E402
from tiers.logs import lines_in_order, read_log, texts_absent  # noqa: E402
from tiers.outcome import Failure  # noqa: E402
from tiers.screen import RED, Screen, shows  # noqa: E402
from tiers.texts import BANNER, DETECTING, NO_DRIVE_AT_PORT, NONE_UPGRADABLE, detected  # noqa: E402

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

SCREEN_BYTES = 4000
STATE_BYTES = SCREEN_BYTES + 10


class State:
    """What PROBE.EXE SAVE wrote: the screen and the interrupt state."""

    def __init__(self, data):
        if len(data) != STATE_BYTES:
            raise Failure(f"a saved state of {len(data)} bytes, not {STATE_BYTES}")
        self.screen = Screen.from_bytes(data[:SCREEN_BYTES])
        self.vector76 = int.from_bytes(data[SCREEN_BYTES:SCREEN_BYTES + 4], "little")
        self.vector77 = int.from_bytes(data[SCREEN_BYTES + 4:SCREEN_BYTES + 8], "little")
        self.masks = (data[SCREEN_BYTES + 8], data[SCREEN_BYTES + 9])

    def interrupts(self):
        return (f"vector 76 {self.vector76:08X}, vector 77 {self.vector77:08X}, "
                f"masks {self.masks[0]:02X}/{self.masks[1]:02X}")

    def dump(self):
        return "\n".join(self.screen.dump() + [self.interrupts()]) + "\n"


class Session:
    def __init__(self, work, positions, mask_first=False):
        self.work = Path(outcome.fresh_folder(work))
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
        # Runs with no file take the built-in image: a sealed one, not the
        # build's sample, which the utility refuses.
        embedded(args.cdrwfw, args.utility, str(self.work / "CDRWFLSH.EXE"))
        shutil.copy(args.probe, self.work / "PROBE.EXE")
        mounts = ""
        if self.positions:
            iso.data_disc(args.xorriso, str(self.work / "CD.ISO"),
                          {"README.TXT": "a disc for the drive\n"})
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
        self.stream = read_log(self.work / "stdout.txt")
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
    lacking = lines_in_order(output.split("\n"), stdout_lines, within=True,
                             what="standard output")
    if lacking:
        raise Failure(f"{what}: {lacking[0]}:\n{output}")
    screen = session.screen_after(index).screen
    for check in [shows(want) for want in screen_lines] + [shows(want, RED) for want in red]:
        complaint = check(screen)
        if complaint:
            raise Failure(f"{what}: {complaint}")
    shown = texts_absent(output + "\n".join(screen.rows()), absent, what="the run")
    if shown:
        raise Failure(f"{what}: {shown[0]}")
    status = session.status(index)
    if status != 0:
        raise Failure(f"{what}: exit status {status} as IF ERRORLEVEL reports it, not 0")
    before, after = session.states[index], session.states[index + 1]
    if after.interrupts() != before.interrupts():
        raise Failure(f"{what}: after the run {after.interrupts()}; before it "
                      f"{before.interrupts()}")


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
              stdout_lines=[BANNER, DETECTING, "Check IDE #1", "Check IDE #2", detected(4),
                            NONE_UPGRADABLE],
              absent=["Drive 0 :", "No CDRW drive are detected."])
    if mask_first and session.states[0].masks[1] & 0xC0 != 0xC0:
        raise Failure(f"IRQ 14/15 were not masked before the run: {session.states[0].interrupts()}")


def port_mode(args, mask_first):
    """Port mode at each position with a firmware file whose checksum is
    right: the drive takes only 512 bytes of the first bank, so every run
    ends with the failure in red, never with success."""
    session = Session(args.work, ALL_POSITIONS, mask_first)
    sealed(args.cdrwfw, str(session.work / "FW.BIN"))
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
    spoiled(sealed(args.cdrwfw, str(session.work / "GOOD.BIN")), str(session.work / "BAD.BIN"))
    run = session.run("CDRWFLSH.EXE 1 BAD.BIN")
    session.go(args)
    check_run(session, run, "a firmware file with a wrong checksum",
              stdout_lines=[BANNER, "Transfering firmware...", "Please restart your computer."],
              red=["New firmware upgrade fail."], absent=NEVER)


def port_empty_position(args):
    """The secondary master, with a drive only at the secondary slave."""
    session = Session(args.work, (0, 3))
    sealed(args.cdrwfw, str(session.work / "FW.BIN"))
    run = session.run("CDRWFLSH.EXE 2 FW.BIN")
    session.go(args)
    check_run(session, run, "port mode at an empty position",
              stdout_lines=[BANNER, NO_DRIVE_AT_PORT],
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
    parser = case_parser(__doc__, TESTS)
    parser.add_argument("--utility", type=Path, required=True, help="CDRWFLSH.EXE")
    parser.add_argument("--probe", type=Path, required=True, help="PROBE.EXE")
    args = parser.parse_args()
    # The session's folder.
    args.work = Path(case_folder(args))
    (args.node, args.xorriso), missing = outcome.locate(["node", "xorriso"], [PACKAGE])
    if missing:
        return outcome.skip_or_fail("DOSBox-X tier", missing,
                                    f"apt-get install nodejs npm xorriso; npm ci in {RUNNER.parent}")
    return run_case_named(args, TESTS, lambda name, test, args: test(args))


if __name__ == "__main__":
    sys.exit(main())
