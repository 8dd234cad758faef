#!/usr/bin/env python3
"""The Wine tier: the real cdrwflash-win.exe under Wine, whose own translation
of IOCTL_SCSI_PASS_THROUGH_DIRECT to SG_IO is answered by a preloaded shim
made of the emulated CD-RW's command layer (no kernel SCSI, no drive).

One Wine prefix in the case's folder of the build tree (removed after the
run unless CDRW_WINE_KEEP is set), one wineboot and one persistent
wineserver for every case. Drive letters: dosdevices/x:: links to a file the
shim knows by its name, dosdevices/x: to an empty folder, and
HKLM\\Software\\Wine\\Drives makes the letter a CD-ROM drive.

Exit 0 pass, 1 fail, 77 skipped (no Wine, unless CI=true).
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path
from dataclasses import dataclass, field
from typing import Optional

sys.path.insert(0, next(str(folder / "tests") for folder in Path(__file__).resolve().parents
                        if (folder / "tests" / "tiers").is_dir()))
from tiers import outcome  # noqa: E402
from tiers.command import case_folder, case_parser  # noqa: E402
from tiers.firmware import embedded, sealed, spoiled  # noqa: E402

import wine_prefix  # noqa: E402

CASE_LIMIT_S = 120
NOTICE = b"Do not interrupt the upgrade now."
CLOSE_PROMPT = "Press any key to close this window."
# Wine's console on a terminal draws with cursor moves, a blank as a step
# to the right: the text compared without them and without blanks.
TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|[ \r]")
# Wine maps a folder's name to Windows' only in a UTF-8 locale.
UTF8_LOCALE = {"LC_ALL": "C.UTF-8"}
JUERGEN = "users/Jürgen/Downloads"
# A name no Western code page holds.
CYRILLIC = "users/Юрий/Downloads"

# The --log FILE of a case that asks for one, in drive C:'s folder.
COMMAND_LOG = "commands.log"

# Position of the machine file -> drive letter.
LETTERS = {1: "d", 2: "e"}
# A folder whose program and firmware paths pass 120 characters.
LONG = "users/" + "a-folder-with-a-long-name/" * 4 + "Downloads"
LONG_WINDOWS = "C:\\" + LONG.replace("/", "\\")
# What the question and the exit statuses look like (the statuses of
# ports/passthrough/exit_status.h).
QUESTION = "Upgrade? (y/n)"
UPGRADED, UPGRADE_FAILED, USAGE, IMAGE_REFUSED, NO_DRIVE, DECLINED = 0, 1, 2, 3, 4, 6


@dataclass(frozen=True)
class Case:
    name: str
    drives: dict[int, str]  # position: the words of its drive's machine line
    args: list[str]
    input: str = ""         # the operator's, on standard input
    env: dict[str, str] = field(default_factory=dict)  # the shim's variables, the locale
    lines: list[str] = field(default_factory=list)     # shown
    flash: dict[int, str] = field(default_factory=dict)  # position: the image it holds after
    dry_run: bool = False   # run again with --dry-run, held up to the real run
    interrupt_bank: Optional[str] = None  # Ctrl-C while this bank is in flight
    # Run with --log: its commands are the drives' own, in order, and it
    # holds these texts.
    log: list[str] = field(default_factory=list)
    sent_only: Optional[str] = None  # the one opcode the drives may get
    # The folder below drive_c that holds the program and the firmware
    # files, and that the program runs from; empty: drive_c itself.
    folder: str = ""
    # "": standard input and output are pipes. "own": a terminal, on which
    # Wine makes a console for the program alone, as Explorer does;
    # "prompt": the same terminal with cmd.exe running the program.
    console: str = ""
    # The dry run's copy, below drive_c, that the run must leave.
    saved: str = ""
    # The question before the first bank answered with --yes; False: the
    # input answers it.
    yes: bool = True
    # The exit status it must end with; None: not judged.
    status: Optional[int] = None
    # The program run: the one with good.bin inside, or the build's own
    # with its sample.
    program: str = "cdrwflash-win.exe"


CASES = [
    Case(
        name="discovery_two_drives",
        drives={1: "", 2: ""},
        args=[],
        input="1\n",
        # The answer from a pipe shows as on Linux: the word and a line end.
        lines=["Check D: ok.", "Check E: ok.", "Which drive do you want to upgrade (q: quit) ?1\n",
               "New firmware upgrade successfully."],
        # The image inside is good.bin, embedded: the build's sample is refused.
        flash={2: "good.bin"},
    ),
    Case(
        name="port_mode_by_letter",
        drives={1: ""},
        args=["D:", "blank.bin"],
        lines=["Transfering firmware...", "New firmware upgrade successfully."],
        flash={1: "blank.bin"},
    ),
    Case(
        name="refused_bank",
        drives={1: "refuse_bank=3"},
        args=["D:", "blank.bin"],
        lines=["Bank 03: sense 2/26/00", "The commands sent are in the log " + COMMAND_LOG,
               "New firmware upgrade fail."],
        flash={},
        status=UPGRADE_FAILED,
        log=["# cdrwflash-win command log", "# system: Windows ", "(Wine ",
             "| D: | drive | 55004657555003", "BOOL 1 GetLastError 0 ScsiStatus 0x02",
             "fixed, current, 2/26/00"],
    ),
    Case(
        name="list",
        drives={1: "", 2: "revision=AB1C"},
        args=["--list"],
        lines=["D:\n  at ", "  vendor ATAPI, product CD-R/RW, revision AB2C\n  offered by the upgrade\n",
               "E:\n  at ", "  vendor ATAPI, product CD-R/RW, revision AB1C\n  offered by the upgrade\n",
               "2 CD/DVD drives, 2 offered by the upgrade."],
        flash={},
        log=["# drive D:, vendor ATAPI, product CD-R/RW, revision AB2C",
             "# drive E:, vendor ATAPI, product CD-R/RW, revision AB1C"],
        sent_only="12",
    ),
    Case(
        # A named drive is asked for its revision first: a vendor file fits.
        name="named_drive_upgraded_after_y",
        drives={1: ""},
        args=["D:", "good.bin"],
        yes=False,
        input="y\n",
        lines=["Drive: D:, vendor ATAPI, product CD-R/RW, revision AB2C",
               'Image: identification "AB2C', QUESTION + "y\n", "New firmware upgrade successfully."],
        flash={1: "good.bin"},
        status=UPGRADED,
    ),
] + [
    # Anything but y or yes, and the end of the input, send nothing.
    Case(
        name="asked_" + name,
        drives={1: ""},
        args=["D:", "good.bin"],
        yes=False,
        input=typed,
        lines=[QUESTION, said],
        status=DECLINED,
    )
    for name, typed, said in (("n", "n\n", "Not upgraded: only y or yes goes on"),
                              ("empty_line", "\n", "No answer: nothing was sent to the drive."),
                              ("closed_input", "", "No answer: nothing was sent to the drive."))
] + [
    Case(
        name="unknown_option",
        drives={1: ""},
        args=["--dryrun", "D:", "good.bin"],
        lines=["cdrwflash-win: unrecognized option '--dryrun'"],
        status=USAGE,
    ),
    Case(
        name="help_as_windows_users_type_it",
        drives={1: ""},
        args=["/help"],
        lines=["--yes", "Exit status:"],
        status=UPGRADED,
    ),
    Case(
        # The build's own program, its sample inside: refused before any
        # drive is looked for.
        name="sample_refused",
        drives={1: ""},
        args=[],
        yes=False,
        program="sample-inside.exe",
        lines=["The built-in image is only a sample"],
        status=IMAGE_REFUSED,
    ),
    Case(
        name="long_paths",
        drives={1: ""},
        args=["D:", LONG_WINDOWS + "\\good.bin"],
        folder=LONG,
        lines=["New firmware upgrade successfully."],
        flash={1: "good.bin"},
        status=UPGRADED,
    ),
    Case(
        name="short_take",
        drives={1: ""},
        args=["D:", "blank.bin"],
        env={"CDRW_SHIM_SHORT_BANK": "2"},
        lines=["Bank 02: the drive took 40860 of 40960 bytes", "New firmware upgrade fail."],
        flash={},
    ),
    Case(
        # A USB drive pulled out during bank 3: Wine's SG_IO fails with
        # ENODEV, which Wine gives the program as ERROR_GEN_FAILURE, a
        # failure like any other (Windows' own ERROR_DEVICE_NOT_CONNECTED and
        # ERROR_NO_SUCH_DEVICE get the drive-gone line): the download ends
        # there, nothing programmed.
        name="drive_gone",
        drives={1: ""},
        args=["D:", "blank.bin"],
        env={"CDRW_SHIM_GONE_BANK": "3"},
        lines=["Bank 03: General failure", "New firmware upgrade fail."],
        flash={},
    ),
    Case(
        name="checksum_gate",
        drives={1: ""},
        args=["bad.bin"],
        lines=["The firmware check sum is not correct."],
        flash={},
    ),
    Case(
        name="wrong_revision",
        drives={1: "revision=AB1C"},
        args=["good.bin"],
        lines=["This firmware version can not be updated."],
        flash={},
    ),
    Case(
        name="dry_run_as_real_run",
        drives={1: ""},
        args=["D:", "blank.bin"],
        dry_run=True,
    ),
    Case(
        # Ctrl-C while bank 2 is in flight, through the console handler Wine
        # calls on SIGINT: the bank ends, no other follows.
        name="ctrl_c_in_flight",
        drives={1: ""},
        args=["D:", "blank.bin"],
        interrupt_bank="02",
        lines=["Do not interrupt the upgrade now.", "Stopped by Ctrl-C before the next bank"],
        flash={},
    ),
    Case(
        name="firmware_under_juergen",
        drives={1: ""},
        args=["D:", "C:\\users\\Jürgen\\Downloads\\blank.bin"],
        env=UTF8_LOCALE,
        folder=JUERGEN,
        lines=["New firmware upgrade successfully."],
        flash={1: "blank.bin"},
    ),
    Case(
        # The image inside: the program opens its own path, which Windows
        # gives in UTF-16.
        name="image_inside_under_cyrillic",
        drives={1: ""},
        args=[],
        input="1\n",
        env=UTF8_LOCALE,
        folder=CYRILLIC,
        lines=["New firmware upgrade successfully."],
        flash={1: "good.bin"},
    ),
    Case(
        # The copy goes through the C runtime's narrow calls: UTF-8 by the
        # manifest's code page.
        name="dry_run_copy_under_juergen",
        drives={1: ""},
        args=["--dry-run", "--save", "C:\\users\\Jürgen\\Downloads\\copy.txt", "D:",
              "blank.bin"],
        env=UTF8_LOCALE,
        folder=JUERGEN,
        # Standard error shows what is not printable ASCII as '?'.
        lines=["the copy of D: is in C:\\users\\J??rgen\\Downloads\\copy.txt"],
        saved=JUERGEN + "/copy.txt",
    ),
    Case(
        name="dry_run_copy_never_over_the_firmware_under_juergen",
        drives={1: ""},
        args=["--dry-run", "--save", "C:\\users\\Jürgen\\Downloads\\blank.bin", "D:",
              "C:\\users\\Jürgen\\Downloads\\blank.bin"],
        env=UTF8_LOCALE,
        folder=JUERGEN,
        lines=["Downloads\\blank.bin: it is the firmware file; nothing saved"],
    ),
    Case(
        # Started from Explorer: the window stays until a key.
        name="own_console_waits_for_a_key",
        drives={1: ""},
        args=["D:", "blank.bin"],
        console="own",
        flash={1: "blank.bin"},
    ),
    Case(
        name="prompt_never_waits",
        drives={1: ""},
        args=["D:", "blank.bin"],
        console="prompt",
        flash={1: "blank.bin"},
    ),
    Case(
        name="no_cd_drive",
        drives={1: ""},
        args=["C:", "blank.bin"],
        lines=["C: is not a CD drive."],
        flash={},
    ),
]


def make_firmware(cdrwfw, work):
    good = sealed(cdrwfw, os.path.join(work, "good.bin"), "AB2C ")
    sealed(cdrwfw, os.path.join(work, "blank.bin"), "     ")
    spoiled(good, os.path.join(work, "bad.bin"))


class Prefix:
    """A Wine prefix of its own with a persistent wineserver."""

    def __init__(self, work):
        self.path = os.path.join(work, "prefix")
        self.drives = os.path.join(work, "drives")
        os.makedirs(self.drives)
        self.env = wine_prefix.environment(self.path)

    def start(self):
        # The mount manager reads the letters when it starts: the registry is
        # written out and the links are in place before the server that keeps
        # running between the cases, so that each Wine start takes a second.
        wine_prefix.make(self.path, LETTERS.values())
        dosdevices = os.path.join(self.path, "dosdevices")
        for position, letter in LETTERS.items():
            open(os.path.join(self.drives, str(position)), "w").close()
            folder = os.path.join(self.drives, "mnt-" + letter)
            os.makedirs(folder)
            for name, target in ((letter + "::", os.path.join(self.drives, str(position))),
                                 (letter + ":", folder)):
                link = os.path.join(dosdevices, name)
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(target, link)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # A warm-up that starts Wine's own services with output nowhere: they
        # outlive the process that starts them and would hold its pipe open.
        subprocess.run(["wine", "cmd", "/c", "exit"], env=self.env, check=True,
                       timeout=wine_prefix.BOOT_LIMIT_S, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, check=False)

    def drive_c(self):
        return os.path.join(self.path, "drive_c")


def flash_path(prefix, position):
    return os.path.join(prefix.drives, "flash%d" % position)


def prepare(case, prefix, shim, extra_env):
    """The case's drives and the program's environment."""
    with open(os.path.join(prefix.drives, "machine"), "w") as f:
        for position in LETTERS:
            if position in case.drives:
                f.write("%d cdrw flash=%s %s\n" % (position, flash_path(prefix, position),
                                                  case.drives[position]))
    for position in LETTERS:
        if os.path.exists(flash_path(prefix, position)):
            os.remove(flash_path(prefix, position))
    env = dict(prefix.env)
    env["LD_PRELOAD"] = shim
    env["CDRW_SHIM_DIR"] = prefix.drives
    env.update(case.env)
    env.update(extra_env or {})
    # Drives the machine file leaves out are not CD-ROM letters for this case.
    for position, letter in LETTERS.items():
        link = os.path.join(prefix.path, "dosdevices", letter + ":")
        target = os.path.join(prefix.drives, "mnt-" + letter)
        if position in case.drives and not os.path.lexists(link):
            os.symlink(target, link)
        elif position not in case.drives and os.path.lexists(link):
            os.remove(link)
    return env


def launch(case, prefix, shim, args, extra_env=None, during=None):
    """Runs the program with the case's drives; its output (standard error
    after standard output), what failed to end, and the seconds it took.
    during(process, failures), if given, acts on the running program and
    returns what it read of its output."""
    env = prepare(case, prefix, shim, extra_env)
    started = time.monotonic()
    failures: list[str] = []
    # The process is the program itself: wine execs its loader.
    answer = ["--yes"] if case.yes else []
    process = subprocess.Popen(["wine", case.program] + answer + args, env=env,
                               cwd=os.path.join(prefix.drive_c(), case.folder),
                               stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    early = during(process, failures) if during else b""
    try:
        rest, _ = process.communicate(case.input.encode(), timeout=CASE_LIMIT_S)
    except subprocess.TimeoutExpired:
        failures.append("no end within %d s" % CASE_LIMIT_S)
        process.kill()
        rest, _ = process.communicate()
    out = (early + rest).decode(errors="replace").replace("\r\n", "\n")
    if case.status is not None and process.returncode != case.status:
        failures.append("exit status %d, not %d" % (process.returncode, case.status))
    return out, failures, time.monotonic() - started


def launch_on_terminal(case, prefix, shim):
    """Runs the program on a terminal of its own, directly or through
    cmd.exe, and presses a key when it asks for one: what it showed
    (without the terminal's controls and blanks), what failed, the seconds
    it took, and whether it asked."""
    env = prepare(case, prefix, shim, None)
    command = ["wine", case.program] + (["--yes"] if case.yes else []) + case.args
    if case.console == "prompt":
        command = ["wine", "cmd", "/c", case.program] + command[2:]
    started = time.monotonic()
    failures: list[str] = []
    pid, terminal = pty.fork()
    if pid == 0:
        os.chdir(os.path.join(prefix.drive_c(), case.folder))
        os.execvpe(command[0], command, env)
    seen, asked, status = b"", False, None
    limit = started + CASE_LIMIT_S
    while status is None and time.monotonic() < limit:
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                seen += os.read(terminal, 4096)
            except OSError:  # the terminal closed with the program
                pass
        shown = TERMINAL_CONTROL.sub(b"", seen).decode(errors="replace")
        if not asked and CLOSE_PROMPT.replace(" ", "") in shown:
            asked = True
            os.write(terminal, b"x")
        done, code = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(code)
    if status is None:
        failures.append("no end within %d s" % CASE_LIMIT_S)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    elif status != 0:
        failures.append("exit status %d" % status)
    os.close(terminal)
    shown = TERMINAL_CONTROL.sub(b"", seen).decode(errors="replace")
    return shown, failures, time.monotonic() - started, asked


def interrupt_in_flight(hold_file):
    """Ctrl-C once the shim holds the bank, the bank let go once the program
    shows that it holds the interruption back: no step waits on a clock."""
    def during(process, failures):
        limit = time.monotonic() + CASE_LIMIT_S
        while not os.path.exists(hold_file) and process.poll() is None:
            if time.monotonic() > limit:
                failures.append("the bank was never in flight")
                return b""
            time.sleep(0.01)
        process.send_signal(signal.SIGINT)
        seen = b""
        while NOTICE not in seen and time.monotonic() < limit:
            ready, _, _ = select.select([process.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(process.stdout.fileno(), 4096)
                if not chunk:
                    break
                seen += chunk
        if NOTICE not in seen:
            failures.append("no notice while the bank was in flight")
        if os.path.exists(hold_file):
            os.remove(hold_file)
        return seen
    return during


def shim_log(prefix, fresh=False):
    """The shim's log of the opcodes the drives got; emptied when fresh."""
    path = os.path.join(prefix.drives, "commands")
    if fresh and os.path.exists(path):
        os.remove(path)
    return path


def check_command_log(case, prefix, failures):
    """The program's command log holds the case's texts, and what reached a
    drive by it is what the shim saw, in order."""
    path = os.path.join(prefix.drive_c(), case.folder, COMMAND_LOG)
    if not os.path.exists(path):
        failures.append("no command log %s" % COMMAND_LOG)
        return
    with open(path, errors="replace") as f:
        text = f.read().replace("\r\n", "\n")
    for line in case.log:
        if line not in text:
            failures.append("the command log lacks '%s'" % line)
    fields = [line.split(" | ") for line in text.splitlines() if line and not line.startswith("#")]
    sent = [f[3][:2] for f in fields if len(f) == 9 and f[2] == "drive"]
    with open(shim_log(prefix)) if os.path.exists(shim_log(prefix)) else open(os.devnull) as f:
        got = f.read().split()
    if sent != got:
        failures.append("the command log's opcodes %s are not the drives' %s" % (sent, got))
    if case.sent_only and any(opcode != case.sent_only for opcode in got):
        failures.append("the drives got more than %s: %s" % (case.sent_only, got))
    os.remove(path)


def run_case(case, prefix, shim, work):
    if case.dry_run:
        return run_dry_case(case, prefix, shim)
    during, extra_env = None, None
    if case.interrupt_bank:
        hold_file = os.path.join(prefix.drives, "holding")
        extra_env = {"CDRW_SHIM_HOLD_BANK": case.interrupt_bank, "CDRW_SHIM_HOLD_FILE": hold_file}
        during = interrupt_in_flight(hold_file)
    args = case.args
    if case.log:
        args = ["--log", COMMAND_LOG] + args
        extra_env = dict(extra_env or {}, CDRW_SHIM_LOG=shim_log(prefix, True))
    if case.console:
        out, failures, seconds, asked = launch_on_terminal(case, prefix, shim)
        if asked != (case.console == "own"):
            failures.append("asked for a key" if asked else "never asked for a key")
    else:
        out, failures, seconds = launch(case, prefix, shim, args, extra_env, during)
        if CLOSE_PROMPT in out:
            failures.append("waited for a key with its output redirected")
    if case.log:
        check_command_log(case, prefix, failures)
    for line in case.lines:
        if line not in out:
            failures.append("no '%s'" % line)
    if "successfully" in out and not case.flash and "--dry-run" not in case.args:
        failures.append("success shown")
    if case.saved and not os.path.isfile(os.path.join(prefix.drive_c(), case.saved)):
        failures.append("no copy at %s" % case.saved)
    for position in LETTERS:
        path = flash_path(prefix, position)
        wanted = case.flash.get(position)
        if wanted is None:
            if os.path.exists(path):
                failures.append("the flash of position %d was programmed" % position)
            continue
        with open(os.path.join(work, wanted), "rb") as f:
            image = f.read()
        if not os.path.exists(path):
            failures.append("the flash of position %d was not programmed" % position)
            continue
        with open(path, "rb") as f:
            if f.read() != image:
                failures.append("the flash of position %d differs from %s" % (position, wanted))
    print("%s: %.1f s" % (case.name, seconds))
    if failures:
        failures.append("its output:\n    " + out.replace("\n", "\n    "))
    return outcome.report(case.name, failures) == 0


def without_elapsed_time(out):
    return re.sub(r"Elapsed time spent:[0-9.]+ sec", "Elapsed time spent:(time) sec", out)


def run_dry_case(case, prefix, shim):
    """The same run twice, the second with --dry-run: the same transcript
    but for the dry run's closing line, and its drive got no MODE SELECT."""
    real, failures, seconds = launch(case, prefix, shim, case.args)
    log = shim_log(prefix, True)
    dry, dry_failures, dry_seconds = launch(case, prefix, shim, ["--dry-run"] + case.args,
                                            {"CDRW_SHIM_LOG": log})
    failures += dry_failures
    closing = "cdrwflash-win: dry run (the copy of D:): nothing was sent to the drive"
    if closing not in dry:
        failures.append("no '%s'" % closing)
    shown = "".join(line for line in dry.splitlines(True) if not line.startswith(closing))
    if without_elapsed_time(shown) != without_elapsed_time(real):
        failures.append("the dry run's transcript differs from the real run's:\n    " +
                        real.replace("\n", "\n    "))
    if "New firmware upgrade successfully." not in real:
        failures.append("the real run did not succeed")
    with open(log) if os.path.exists(log) else open(os.devnull) as f:
        commands = f.read().split()
    if "55" in commands:
        failures.append("the drive received a MODE SELECT: %s" % " ".join(commands))
    if "12" not in commands:
        failures.append("the drive received no INQUIRY: %s" % " ".join(commands))
    if os.path.exists(flash_path(prefix, 1)):
        failures.append("the dry run programmed the flash")
    print("%s: %.1f s" % (case.name, seconds + dry_seconds))
    if failures:
        failures.append("its output:\n    " + dry.replace("\n", "\n    "))
    return outcome.report(case.name, failures) == 0


# The one case of ctest: every case above in one prefix, whose wineboot is
# most of the time.
RUNS = {"host": CASES}


def main():
    parser = case_parser(__doc__, RUNS)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--only", action="append", help="run only these of its cases")
    args = parser.parse_args()
    _, missing = outcome.locate(["wine", "wineserver"])
    if missing:
        return outcome.skip_or_fail("Wine tier", missing, "Debian: wine wine64")
    work = outcome.fresh_folder(case_folder(args))
    prefix = Prefix(work)
    try:
        started = time.monotonic()
        prefix.start()
        print("wineboot and drives: %.1f s" % (time.monotonic() - started))
        make_firmware(args.cdrwfw, work)
        for folder in sorted({case.folder for case in RUNS[args.case]}):
            place = os.path.join(prefix.drive_c(), folder)
            os.makedirs(place, exist_ok=True)
            embedded(args.cdrwfw, args.exe, os.path.join(place, "cdrwflash-win.exe"),
                     os.path.join(work, "good.bin"))
            shutil.copy(args.exe, os.path.join(place, "sample-inside.exe"))
            for name in ("good.bin", "blank.bin", "bad.bin"):
                shutil.copy(os.path.join(work, name), os.path.join(place, name))
        ok = True
        for case in RUNS[args.case]:
            if args.only and case.name not in args.only:
                continue
            ok = run_case(case, prefix, os.path.abspath(args.shim), work) and ok
        return 0 if ok else 1
    finally:
        prefix.stop()
        # Hundreds of megabytes of prefix.
        if not os.environ.get("CDRW_WINE_KEEP"):
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
