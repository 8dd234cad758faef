#!/usr/bin/env python3
"""The DOSBox tier: runs CDRWFLSH.EXE and PROBE.EXE under DOSBox, headless.

Each test is one DOSBox session in a fresh folder mounted as drive C:. A
batch file runs the commands with standard output redirected to a file and
records each exit status as DOS reports it, through IF ERRORLEVEL. DOSBox
has no IDE controller: every drive position reads as empty there.

Exit status: 0 passed, 1 failed, 77 skipped (dosbox missing, CI unset).
"""

import os
import subprocess
import sys
from pathlib import Path
from typing import Optional

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import outcome, texts  # noqa: E402
from tiers.command import case_folder, case_parser, run_case_named  # noqa: E402
from tiers.firmware import embedded, sealed  # noqa: E402
from tiers.logs import read_log  # noqa: E402
from tiers.outcome import Failure  # noqa: E402

DOSBOX_CONFIG = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[dos]
xms=true
ems=false
umb=true
"""

# Standard output holds the texts as the lines they are.
BANNER = texts.BANNER + "\n"


def usage_text(program):
    return "".join(line + "\n" for line in texts.usage(program))


class Session:
    """One DOSBox run: files in the C: folder, then commands in a batch."""

    def __init__(self, work: Path):
        self.work = Path(outcome.fresh_folder(work))
        self.lines = ["@ECHO OFF"]
        self.runs = 0

    def file(self, dos_path: str, content: bytes):
        path = self.work / dos_path.replace("\\", "/")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)

    def copy(self, dos_path: str, source: Path):
        self.file(dos_path, source.read_bytes())

    def run(self, command: str, stdin: Optional[str] = None) -> int:
        """Adds a command; returns the index of its results."""
        index = self.runs
        self.runs += 1
        redirect = f" < {stdin}" if stdin else ""
        self.lines.append(f"{command}{redirect} > OUT{index}.TXT")
        # IF ERRORLEVEL n holds for every status of n or more: the last one
        # that holds is the status.
        self.lines.append("SET RC=none")
        for level in range(256):
            self.lines.append(f"IF ERRORLEVEL {level} SET RC={level}")
        self.lines.append(f"ECHO %RC%> RC{index}.TXT")
        return index

    def go(self, timeout: float):
        self.lines.append("EXIT")
        self.file("RUN.BAT", ("\r\n".join(self.lines) + "\r\n").encode("ascii"))
        (self.work / "dosbox.conf").write_text(DOSBOX_CONFIG)
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        command = [
            "dosbox", "-conf", str(self.work / "dosbox.conf"), "-noconsole",
            "-c", f"mount c {self.work}", "-c", "c:", "-c", "RUN.BAT",
        ]
        try:
            subprocess.run(command, env=env, cwd=self.work, timeout=timeout,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        except subprocess.TimeoutExpired:
            raise Failure(f"DOSBox did not finish within {timeout} s (a program hung?)")

    def output(self, index: int) -> str:
        """Standard output of a run, CR LF turned into \\n."""
        path = self.work / f"OUT{index}.TXT"
        if not path.exists():
            raise Failure(f"run {index}: no OUT{index}.TXT: the batch did not get that far")
        return read_log(path)

    def raw_output(self, index: int) -> bytes:
        return (self.work / f"OUT{index}.TXT").read_bytes()

    def status(self, index: int) -> int:
        path = self.work / f"RC{index}.TXT"
        if not path.exists():
            raise Failure(f"run {index}: no exit status recorded")
        text = path.read_text().strip()
        if not text.isdigit():
            raise Failure(f"run {index}: exit status unreadable: {text!r}")
        return int(text)


def expect_equal(what, actual, expected):
    if actual != expected:
        raise Failure(f"{what}:\n--- expected\n{expected!r}\n--- got\n{actual!r}")


def expect_status(session, index, expected, what):
    expect_equal(f"{what}: exit status as IF ERRORLEVEL reports it",
                 session.status(index), expected)


def probe_values(text):
    """'key words value' lines of the probe: the text before the last word
    is the key."""
    values = {}
    for line in text.splitlines():
        key, _, value = line.rpartition(" ")
        values[key] = value
    return values


# --- The utility ------------------------------------------------------------

# Command lines that end before the hardware is touched: (name, command,
# files to place, expected standard output). All end with status 0.
COMMAND_LINE_CASES: list[tuple[str, str, dict[str, Optional[bytes]], str]] = [
    ("usage text for /?", "CDRWFLSH.EXE /?", {}, BANNER + usage_text("CDRWFLSH.EXE")),
    ("usage text for /h", "CDRWFLSH.EXE /h", {}, BANNER + usage_text("CDRWFLSH.EXE")),
    ("three words", "CDRWFLSH.EXE 1 FW.BIN MORE", {}, BANNER + usage_text("CDRWFLSH.EXE")),
    # The name comes from the path DOS passes, without its directory.
    ("started from a directory under another name", "TOOLS\\UPDATE.EXE /?",
     {"TOOLS\\UPDATE.EXE": None}, BANNER + usage_text("UPDATE.EXE")),
    ("open failure, no line end", "CDRWFLSH.EXE NOFILE.BIN", {},
     BANNER + "Open file: NOFILE.BIN error"),
    ("/H is a file name", "CDRWFLSH.EXE /H", {}, BANNER + "Open file: /H error"),
    ("port mode with a missing file", "CDRWFLSH.EXE 1 NOFILE.BIN", {},
     BANNER + "Open file: NOFILE.BIN error"),
]


def test_command_line(args):
    session = Session(args.work)
    session.copy("CDRWFLSH.EXE", args.utility)
    runs = []
    for name, command, files, expected in COMMAND_LINE_CASES:
        for dos_path, content in files.items():
            if content is None:
                session.copy(dos_path, args.utility)
            else:
                session.file(dos_path, content)
        runs.append((name, session.run(command), expected))
    session.go(timeout=60)
    for name, index, expected in runs:
        expect_equal(f"{name}: standard output", session.output(index), expected)
        expect_status(session, index, 0, name)
    # Standard output is a DOS text stream.
    if b"\r\n" not in session.raw_output(runs[0][1]):
        raise Failure("standard output does not end its lines with CR LF")


def test_no_drives(args):
    """The full detection over four empty positions (about 12 s), then the
    machine as it was: vectors and masks, and a second program that runs."""
    session = Session(args.work)
    session.copy("CDRWFLSH.EXE",
                 Path(embedded(args.cdrwfw, args.utility, str(session.work / "FW.EXE"))))
    session.copy("SAMPLE.EXE", args.utility)
    session.copy("PROBE.EXE", args.probe)
    before = session.run("PROBE.EXE STATE")
    sample = session.run("SAMPLE.EXE")
    run = session.run("CDRWFLSH.EXE")
    after = session.run("PROBE.EXE STATE")
    again = session.run("CDRWFLSH.EXE /?")
    session.go(timeout=90)
    # The build's sample goes to no drive: refused before the detection.
    expect_equal("the build's sample", session.output(sample),
                 BANNER + texts.SAMPLE_REFUSED + "\n")
    expect_status(session, sample, texts.SAMPLE_REFUSED_STATUS, "the build's sample")
    output = session.output(run)
    if not output.startswith(BANNER + "Detecting CDRW drives (Check 2 IDE cables, 4 ports)"):
        raise Failure(f"the run did not start with the banner and the detection:\n{output!r}")
    if not output.endswith("No CDRW drive are detected.\n"):
        raise Failure(f"the run did not end with the verdict on the drives:\n{output!r}")
    expect_status(session, run, 0, "no drives")
    expect_equal("vectors and masks after the run", session.output(after), session.output(before))
    expect_status(session, after, 3, "the probe after the run")
    expect_equal("a second run of the utility", session.output(again),
                 BANNER + usage_text("CDRWFLSH.EXE"))
    expect_status(session, again, 0, "the second run")


# (position, channel's vector): port mode hooks the vector of the named
# position's channel and puts it back at the end.
PORT_MODE_CASES = [("1", "76"), ("2", "77")]


def test_port_mode(args):
    session = Session(args.work)
    session.copy("CDRWFLSH.EXE", args.utility)
    session.copy("PROBE.EXE", args.probe)
    # It fits every drive, so port mode goes on to ask the position for its
    # INQUIRY data.
    sealed(args.cdrwfw, str(session.work / "FW.BIN"))
    runs = []
    for position, vector in PORT_MODE_CASES:
        before = session.run("PROBE.EXE STATE")
        run = session.run(f"CDRWFLSH.EXE {position} FW.BIN")
        after = session.run("PROBE.EXE STATE")
        runs.append((position, vector, before, run, after))
    session.go(timeout=60)
    for position, vector, before, run, after in runs:
        what = f"port mode on position {position}"
        expect_equal(f"{what}: standard output", session.output(run),
                     BANNER + texts.NO_DRIVE_AT_PORT + "\n")
        expect_status(session, run, 0, what)
        expect_equal(f"{what}: vectors and masks after the run (vector {vector} was hooked)",
                     session.output(after), session.output(before))


# --- The runtime, through the probe ---------------------------------------------


def run_probe(args, request, files=None, stdin=None):
    session = Session(args.work)
    session.copy("PROBE.EXE", args.probe)
    for dos_path, content in (files or {}).items():
        session.file(dos_path, content)
    index = session.run(f"PROBE.EXE {request}", stdin=stdin)
    session.go(timeout=30)
    expect_status(session, index, 3, f"PROBE {request}")
    return session.output(index)


def expect_between(what, value, low, high):
    if not low <= value <= high:
        raise Failure(f"{what}: {value}, not within {low} to {high}")


def test_runtime_clock(args):
    values = probe_values(run_probe(args, "CLOCK"))
    # clock counts from the program's start at 18.2 ticks per second. The
    # BIOS wait of DOSBox runs a few percent short of the tick count (a 1 s
    # pause measures 17 ticks there), hence the lower bounds.
    expect_between("ticks at the start", int(values["start"]), 0, 1)
    expect_between("ticks of delay(1000)", int(values["one second ticks"]), 16, 20)
    expect_between("ticks of five delay(100)", int(values["five pauses ticks"]), 8, 11)
    expect_between("seconds by the clock, through the x87", float(values["seconds"]), 1.4, 1.8)


def test_runtime_midnight(args):
    values = probe_values(run_probe(args, "MIDNIGHT"))
    # From the day's last tick to 2 of the next day: 3 ticks, or 4 when the
    # timer struck in between.
    expect_between("clock ticks across midnight", int(values["ticks across midnight"]), 3, 4)


def expect_timer(output):
    values = probe_values(output)
    expect_equal("ticks counted by our handler", values.get("handler ticks"), "18")
    expect_equal("handler's locals read through pointers, wrong", values.get("locals wrong"), "0")
    expect_equal("BIOS clock advanced (interrupt passed on)", values.get("clock advanced"), "yes")
    expect_equal("timer vector put back", values.get("vector restored"), "yes")


def test_runtime_timer(args):
    expect_timer(run_probe(args, "TIMER"))


def test_runtime_foreign_stack(args):
    """The interrupts arrive while SS is not our data segment, as while DOS
    runs: the handler must move to a stack of ours."""
    expect_timer(run_probe(args, "STACKS"))


def test_runtime_break(args):
    """Ctrl-C does not end the program behind the exit's back, and a
    critical error fails the DOS call instead of aborting the program."""
    expect_equal("after INT 23h and INT 24h", run_probe(args, "BREAK"),
                 "after Ctrl-C still running\n"
                 "critical error answer 3\n"
                 "critical error handler ours yes\n")


SCREEN_EXPECTED = """\
cursor after clrscr 1,1
cursor after text 3,5
cursor after wrap 3,7
cursor after bad gotoxy 3,7
row 3 text |         AB|
row 3 attr 0707070707070707078A8A
row 4 text |           CD|
row 4 attr 07070707070707070707078A8A
row 5 text |EF|
row 5 attr 8A8A
row 6 text |{wr}|
row 6 attr {wr_attr}
row 7 text |ap|
row 7 attr 0404
cursor after scroll 1,25
row 24 text |bottom|
row 24 attr 0A0A0A0A0A0A
row 25 text ||
row 25 attr 
row 2 text |         AB|
row 2 attr 0707070707070707078A8A
""".format(wr=" " * 78 + "wr", wr_attr="07" * 78 + "0404")


def test_runtime_screen(args):
    """cprintf in the text attribute (blink bit kept, background kept by
    textcolor), "\\n" only down, "\\r" only back, wrap at column 80, scroll
    at the bottom; gotoxy off the screen ignored."""
    expect_equal("the screen as video memory holds it", run_probe(args, "SCREEN"),
                 SCREEN_EXPECTED)


# (name, input file, word size, expected words)
WORDS_CASES: list[tuple[str, bytes, str, list[str]]] = [
    ("words across lines, cut to the size", b"  ab\r\n\tlongword x\r\n", "4",
     ["ab", "lon", "x"]),
    ("Ctrl-Z ends the input", b"one\r\n\x1atwo\r\n", "8", ["one"]),
    ("last word without a line end", b"\r\n last", "8", ["last"]),
    ("empty input", b"", "8", []),
]


def test_runtime_words(args):
    session = Session(args.work)
    session.copy("PROBE.EXE", args.probe)
    runs = []
    for number, (name, content, size, words) in enumerate(WORDS_CASES):
        session.file(f"IN{number}.TXT", content)
        runs.append((name, session.run(f"PROBE.EXE WORDS {size}", stdin=f"IN{number}.TXT"), words))
    session.go(timeout=60)
    for name, index, words in runs:
        expected = "".join(f"word |{w}|\n" for w in words) + "end of input\n"
        expect_equal(name, session.output(index), expected)


FILE_EXPECTED = """\
open missing -1
length 10
read 5 |01234|
length 10
read 3 |567|
seek 2
read 8 |23456789|
read at end 0
close 0
"""


def test_runtime_file(args):
    expect_equal("file operations", run_probe(args, "FILE FIX.BIN", {"FIX.BIN": b"0123456789"}),
                 FILE_EXPECTED)


def test_runtime_large_file(args):
    """A file of 3 GiB (sparse on the host): its length is unsigned, as DOS
    gives it, not a negative number."""
    session = Session(args.work)
    session.copy("PROBE.EXE", args.probe)
    session.file("BIG.BIN", b"0123456789")
    os.truncate(session.work / "BIG.BIN", 3 << 30)
    index = session.run("PROBE.EXE FILE BIG.BIN")
    session.go(timeout=30)
    expect_status(session, index, 3, "PROBE FILE BIG.BIN")
    lengths = [line for line in session.output(index).splitlines() if line.startswith("length")]
    expect_equal("the length of a 3 GiB file, twice", lengths, ["length 3221225472"] * 2)


def test_image_search(args):
    """The utility's image identification under DOS, on its own DOS
    executable: the marker text restored at start-up, reads of whole chunks
    and seeks past 64 KB through DOS, against what cdrwfw finds on the host."""
    info = subprocess.run([str(args.cdrwfw), "info", str(args.utility)], capture_output=True,
                          text=True, check=True).stdout
    expected: list[str] = []
    for line in info.splitlines():
        words = line.split()
        if line.startswith("identification block at"):
            digits, ident = line.split('"')[1], line.split('"')[3]
            expected.insert(0, f'identification block at {words[3].rstrip(":")}: '
                               f'"{digits}" "{ident}"')
        elif words[:1] == ["bank"] and "data" in words:
            expected.append(f"bank {words[1].rstrip(':')} data at "
                            f"{words[words.index('data') + 2].rstrip(',')}")
        elif line.startswith("computed checksum:"):
            checksum = words[2]
    expected.append(f"checksum {checksum}")
    if len(expected) != 9:
        raise Failure(f"cdrwfw info did not show seven banks and the identification:\n{info}")
    session_output = run_probe(args, "IMAGE CDRWFLSH.EXE",
                               {"CDRWFLSH.EXE": args.utility.read_bytes()})
    expect_equal("the bank search under DOS against cdrwfw info", session_output,
                 "\n".join(expected) + "\n")


TESTS = {
    "command_line": test_command_line,
    "no_drives": test_no_drives,
    "port_mode": test_port_mode,
    "runtime_clock": test_runtime_clock,
    "runtime_midnight": test_runtime_midnight,
    "runtime_timer": test_runtime_timer,
    "runtime_foreign_stack": test_runtime_foreign_stack,
    "runtime_break": test_runtime_break,
    "runtime_screen": test_runtime_screen,
    "runtime_words": test_runtime_words,
    "runtime_file": test_runtime_file,
    "runtime_large_file": test_runtime_large_file,
    "image_search": test_image_search,
}


def main():
    parser = case_parser(__doc__, TESTS)
    parser.add_argument("--utility", type=Path, required=True, help="CDRWFLSH.EXE")
    parser.add_argument("--probe", type=Path, required=True, help="PROBE.EXE")
    args = parser.parse_args()
    # Drive C: is the case's folder.
    args.work = Path(case_folder(args))

    _, missing = outcome.locate(["dosbox"])
    if missing:
        return outcome.skip_or_fail("DOSBox tier", missing, "apt-get install dosbox")
    return run_case_named(args, TESTS, lambda name, test, args: test(args))


if __name__ == "__main__":
    sys.exit(main())
