#!/usr/bin/env python3
"""The tier library's checks against the faults they are there to find: the
tiers themselves only ever see them pass.

Usage: library_test.py --cdrwfw CDRWFW --work-dir DIR
"""

import argparse
import io
import os
import re
import subprocess
import sys
import unittest
from pathlib import Path
from typing import Callable, Optional
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from tiers import command, linux_guest, outcome, pic  # noqa: E402
from tiers.firmware import Sealed, place, sealed, spoiled  # noqa: E402
from tiers.logs import Wanted, lines_in_order, read_log, texts_absent  # noqa: E402
from tiers.screen import Screen, row_shows, shows  # noqa: E402

# Set by main from the command line.
CDRWFW = ""
WORK = ""
M, S = pic.MASTER, pic.SLAVE


def eoi(controller: str) -> pic.Write:
    return pic.Write(controller, pic.COMMAND, pic.EOI)


class Verdict(unittest.TestCase):
    def test_a_missing_emulator_skips_and_fails_under_ci(self) -> None:
        for ci, status in ((None, outcome.SKIPPED), ("false", outcome.SKIPPED), ("true", 1)):
            environment = {} if ci is None else {"CI": ci}
            with self.subTest(CI=ci), mock.patch.dict(os.environ, environment, clear=True), \
                    mock.patch("builtins.print"):
                self.assertEqual(outcome.skip_or_fail("X tier", "x not found", "install x"), status)

    def test_locate_names_the_first_missing_piece(self) -> None:
        _, missing = outcome.locate(["sh", "no-such-program-here"], ["/no/such/file"])
        self.assertEqual(missing, "no-such-program-here not found")
        paths, missing = outcome.locate(["sh"], ["/no/such/file"])
        self.assertEqual((bool(paths[0]), missing), (True, "/no/such/file missing"))
        self.assertIsNone(outcome.locate(["sh"], [__file__])[1])

    def test_a_problem_or_a_failure_fails_the_case(self) -> None:
        def raises() -> None:
            raise outcome.Failure("stopped")
        cases: list[tuple[Callable[[], outcome.Problems], int]] = [
            (lambda: None, 0), (lambda: [], 0), (lambda: ["wrong"], 1), (raises, 1)]
        for case, status in cases:
            with mock.patch("builtins.print") as printed:
                self.assertEqual(outcome.verdict("case c", None, case), status)
            shown = " ".join(str(c.args[0]) for c in printed.call_args_list)
            self.assertIn("FAILED" if status else "passed", shown)


class Transcript(unittest.TestCase):
    LINES = ["banner", "Check IDE #1 ok.", "downloading firmware |", "done"]

    def test_wanted_lines_in_their_order(self) -> None:
        cases: list[tuple[list[Wanted], bool, list[str]]] = [
            (["banner", "done"], False, []),
            (["done", "banner"], False, ["transcript lacks 'banner' (after line 4)"]),
            (["Check IDE #1"], False, ["transcript lacks 'Check IDE #1' (after line 0)"]),
            (["Check IDE #1"], True, []),
            ([re.compile(r"^downloading firmware [-\\|/]$")], False, []),
            ([re.compile(r"^downloading firmware -$")], False,
             ["transcript lacks '^downloading firmware -$' (after line 0)"]),
        ]
        for wants, within, problems in cases:
            with self.subTest(wants=wants, within=within):
                self.assertEqual(lines_in_order(self.LINES, wants, within), problems)

    def test_forbidden_texts(self) -> None:
        self.assertEqual(texts_absent("a PLATFORM: b", ["PLATFORM:", "Detecting"]),
                         ["transcript shows 'PLATFORM:'"])

    def test_a_log_reads_with_line_feeds_or_empty(self) -> None:
        path = os.path.join(WORK, "log.txt")
        with open(path, "wb") as f:
            f.write(b"one\r\ntwo\xff\r\n")
        self.assertEqual(read_log(path), "one\ntwo\xff\n")
        self.assertEqual(read_log(os.path.join(WORK, "never.txt")), "")


class Acknowledgement(unittest.TestCase):
    IRQ14: list[pic.Event] = [pic.Irq(14), eoi(S), eoi(M)]
    IRQ15: list[pic.Event] = [pic.Irq(15), pic.Write(S, pic.COMMAND, pic.READ_ISR),
             pic.Write(S, pic.COMMAND, pic.READ_IRR), eoi(M), eoi(S)]

    def test_each_interrupt_acknowledged_at_once_in_its_order(self) -> None:
        timer: list[pic.Event] = [pic.Irq(0), eoi(M)]
        cases: list[tuple[int, list[pic.Event], Optional[str]]] = [
            (14, timer + self.IRQ14 + timer + self.IRQ14, None),
            (15, self.IRQ15 + timer, None),
            (14, [pic.Irq(14), eoi(M), eoi(S)], "IRQ 14 acknowledged by master command 0x20, "
             "slave command 0x20, not slave command 0x20, master command 0x20"),
            (14, self.IRQ14 + [pic.Irq(14), eoi(S)], "IRQ 14 acknowledged by slave command 0x20, "
             "not slave command 0x20, master command 0x20"),
            (14, [pic.Irq(14), pic.Irq(0), eoi(S), eoi(M)], "IRQ 14 acknowledged by IRQ 0, "
             "slave command 0x20, not slave command 0x20, master command 0x20"),
            (14, [pic.Irq(14), pic.Write(M, pic.MASK, 0xB8), eoi(S), eoi(M)],
             "IRQ 14 acknowledged by master mask 0xb8, slave command 0x20, not slave command "
             "0x20, master command 0x20"),
            (15, [pic.Irq(15), eoi(M), eoi(S)], "IRQ 15 acknowledged by master command 0x20, "
             "slave command 0x20, not slave command 0x0b, slave command 0x0a, master command "
             "0x20, slave command 0x20"),
            (15, self.IRQ14, "no IRQ 15 after the utility started"),
        ]
        for irq, events, complaint in cases:
            with self.subTest(irq=irq, events=pic.describe(events)):
                self.assertEqual(pic.acknowledged(irq)(events), complaint)

    def test_the_masks_left_are_the_last_written(self) -> None:
        writes = [pic.Write(M, pic.MASK, 0x38), pic.Write(S, pic.MASK, 0x0E),
                  pic.Write(M, pic.MASK, 0xB8)]
        check = pic.masks_left(0xB8, 0x8E)
        self.assertEqual(check(writes), "masks left at 0xb8/0x0e, not 0xb8/0x8e")
        self.assertIsNone(check(writes + [pic.Write(S, pic.MASK, 0x8E)]))
        self.assertIsNone(check([]))


class TextScreen(unittest.TestCase):
    def screen(self) -> Screen:
        cells = [(0x20, 0x07)] * 2000
        for row, text, attribute in ((1, "banner", 0x07), (4, "fail.", 0x04), (6, "fail.", 0x07),
                                     (25, "last", 0x0A)):
            start = (row - 1) * 80
            cells[start:start + len(text)] = [(ord(c), attribute) for c in text]
        return Screen(cells)

    def test_rows_by_text_and_attribute(self) -> None:
        screen = self.screen()
        cases = [
            (row_shows(1, "banner", 0x07), None),
            (row_shows(1, "banner"), None),
            (row_shows(2, "banner"), "screen row 2 is '', not 'banner'"),
            (row_shows(4, "fail.", 0x07), "screen row 4: attribute 0x04 at column 1, not 0x07"),
            (row_shows(25, "last", 0x0A), None),
            # The last row that starts with the text is the one judged.
            (shows("fail.", 0x07), None),
            (shows("fail.", 0x04), "screen row 6: attribute 0x07 at column 1, not 0x04"),
        ]
        for check, complaint in cases:
            with self.subTest(complaint=complaint):
                self.assertEqual(check(screen), complaint)
        self.assertTrue(str(shows("absent")(screen)).startswith("the screen lacks 'absent'"))

    def test_cells_from_memory_in_both_layouts(self) -> None:
        words = [0x0441] + [0x0720] * 1999
        self.assertEqual(Screen.from_words(words).row(1)[0], (0x41, 0x04))
        data = bytes([0x41, 0x04] + [0x20, 0x07] * 1999)
        self.assertEqual(Screen.from_bytes(data).cells, Screen.from_words(words).cells)
        self.assertEqual(self.screen().dump()[0], "banner")
        self.assertEqual(self.screen().dump()[25 + 3][:10], "0404040404")
        with self.assertRaisesRegex(outcome.Failure, "read 1999 screen cells, not 2000"):
            Screen.from_words(words[1:])


class Firmware(unittest.TestCase):
    def info(self, path: str) -> str:
        # Status 1 for an image the utility would refuse; the text tells why.
        return subprocess.run([CDRWFW, "info", path], capture_output=True, text=True,
                              check=False).stdout

    def test_sealed_files_hold_under_cdrwfw(self) -> None:
        good = sealed(CDRWFW, os.path.join(WORK, "good.bin"), "AB2C ")
        self.assertEqual(os.path.getsize(good), 262144)
        self.assertIn('identification "AB2C', self.info(good))
        self.assertIn("(matches)", self.info(good))
        self.assertIn("(differs", self.info(spoiled(good, os.path.join(WORK, "bad.bin"))))

    def test_case_files_are_bytes_or_sealed(self) -> None:
        paths = place({"data.bin": b"0123", "sub/fw.bin": Sealed()}, WORK, CDRWFW)
        with open(paths["data.bin"], "rb") as f:
            self.assertEqual(f.read(), b"0123")
        shown = self.info(paths["sub/fw.bin"])
        self.assertIn("port mode: possible", shown)
        self.assertIn("(matches)", shown)

    def test_a_refused_seal_is_a_failure(self) -> None:
        with self.assertRaisesRegex(outcome.Failure, "cdrwfw seal .* failed"):
            sealed(CDRWFW, os.path.join(WORK, "long.bin"), "TOO LONG")


class CommandLine(unittest.TestCase):
    def test_named_cases_and_the_signature(self) -> None:
        parser = command.case_parser("doc", {"one": None})
        command.add_signature(parser)
        args = parser.parse_args(["--case", "one", "--work-dir", "w", "--cdrwfw", "c",
                                  "--signature=0x46,0x57,0x55,0x51"])
        self.assertEqual(args.signature, [0x46, 0x57, 0x55, 0x51])
        self.assertEqual(parser.parse_args(["--case", "one", "--work-dir", "w", "--cdrwfw",
                                            "c"]).signature, [0x46, 0x57, 0x55, 0x50])
        with mock.patch("sys.stderr"), self.assertRaises(SystemExit):
            parser.parse_args(["--case", "two", "--work-dir", "w", "--cdrwfw", "c"])

    def test_the_list_of_cases_names_each_once_with_its_cost_and_need(self) -> None:
        # What tiers.cmake registers: without the options a case needs, the
        # order of the table, and a cost or need only for a case of it.
        parser = command.case_parser("doc", {"b": None, "a": None, "c": None},
                                     costs={"a": 30}, needs={"c": "iso"})
        with mock.patch("sys.stdout", new_callable=io.StringIO) as printed, \
                self.assertRaises(SystemExit) as ended:
            parser.parse_args(["--list"])
        self.assertEqual((ended.exception.code, printed.getvalue()), (0, "b\na cost=30\nc needs=iso\n"))
        with self.assertRaisesRegex(ValueError, "of no case: d"):
            command.case_parser("doc", {"a": None}, costs={"d": 1})



class LinuxGuest(unittest.TestCase):
    def modules(self) -> str:
        """Modules as the kernel ships them: a file name with a dash, a
        dependency built in, one that is nowhere."""
        root = outcome.fresh_folder(os.path.join(WORK, "modules"))
        for path, name, depends in (("kernel/a.ko", "a", ""), ("kernel/sub/b.ko", "b", "a"),
                                    ("kernel/sub/c-d.ko", "c_d", "a,b"),
                                    ("kernel/e.ko", "e", "built_in"),
                                    ("kernel/f.ko", "f", "absent")):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "wb") as f:
                f.write(b"\x7fELF\0license=GPL\0name=%s\0depends=%s\0vermagic=6.1\0"
                        % (name.encode(), depends.encode()))
        with open(os.path.join(root, "modules.builtin"), "w") as f:
            f.write("kernel/drivers/built-in.ko\n")
        return root

    def test_modules_load_after_what_they_depend_on(self) -> None:
        root = self.modules()
        cases = [
            (["c_d"], ["a", "b", "c_d"]),
            (["c-d", "b", "a"], ["a", "b", "c_d"]),
            (["e"], ["e"]),
            (["built_in", "a"], ["a"]),
        ]
        for wanted, order in cases:
            with self.subTest(wanted=wanted):
                loaded = linux_guest.module_load_order(root, wanted)
                self.assertEqual([name for name, _ in loaded], order)
                for name, path in loaded:
                    self.assertEqual(os.path.basename(path).replace("-", "_"), name + ".ko")
        for wanted, complaint in ((["f"], "no module absent"), (["g"], "no module g")):
            with self.subTest(wanted=wanted), self.assertRaisesRegex(outcome.Failure, complaint):
                linux_guest.module_load_order(root, wanted)

    def test_the_guest_has_one_kernel(self) -> None:
        guest = outcome.fresh_folder(os.path.join(WORK, "guest"))
        for folder in ("kernel/boot", "kernel/lib/modules/6.1.0-1-amd64"):
            os.makedirs(os.path.join(guest, folder))
        open(os.path.join(guest, "kernel/boot/vmlinuz-6.1.0-1-amd64"), "w").close()
        open(os.path.join(guest, "kernel/boot/config-6.1.0-1-amd64"), "w").close()
        self.assertEqual(linux_guest.kernel(guest),
                         os.path.join(guest, "kernel/boot/vmlinuz-6.1.0-1-amd64"))
        self.assertEqual(linux_guest.modules_dir(guest),
                         os.path.join(guest, "kernel/lib/modules/6.1.0-1-amd64"))
        open(os.path.join(guest, "kernel/boot/vmlinuz-6.1.0-2-amd64"), "w").close()
        os.makedirs(os.path.join(guest, "kernel/lib/modules/6.1.0-2-amd64"))
        with self.assertRaisesRegex(outcome.Failure, "holds 2 kernels, not one"):
            linux_guest.kernel(guest)
        with self.assertRaisesRegex(outcome.Failure, "holds 2 kernel versions, not one"):
            linux_guest.modules_dir(guest)

    def test_cases_end_only_at_their_own_end_line(self) -> None:
        # The guest stopped inside "cut": it is no case, and takes none of
        # the next case's lines.
        log = ("=== BOOTED\n=== CASE one\n=== STATUS 0\nrow a\nrow b\n=== END one\n"
               "=== CASE cut\n=== STATUS 1\npartial\n"
               "=== CASE two\n=== STATUS 3\nx\n=== END two_more\ny\n=== END two\n")
        self.assertEqual(linux_guest.cases_of(log),
                         {"one": (0, "row arow b"), "two": (3, "x=== END two_morey")})

    def test_a_guest_that_never_powers_off_still_gives_its_log(self) -> None:
        qemu = os.path.join(WORK, "qemu")
        serial = os.path.join(WORK, "serial.log")
        for ending, late in (("exit 0", False), ("exec sleep 60", True)):
            with open(qemu, "w") as f:
                f.write("#!/bin/sh\nwhile [ $# -gt 0 ]; do [ \"$1\" = -serial ] && s=${2#file:}; "
                        "shift; done\nprintf '=== BOOTED\\r\\nlast\\r\\n' > \"$s\"\n%s\n" % ending)
            os.chmod(qemu, 0o755)
            with self.subTest(late=late), mock.patch("builtins.print") as printed:
                log = linux_guest.boot(qemu, "vmlinuz", "initramfs", serial, ["-machine", "pc"],
                                       limit_s=1)
                self.assertEqual(log, "=== BOOTED\nlast\n")
                shown = " ".join(str(c.args[0]) for c in printed.call_args_list)
                self.assertEqual("did not power off within 1 s" in shown, late)


def main() -> bool:
    global CDRWFW, WORK
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cdrwfw", required=True)
    parser.add_argument("--work-dir", required=True)
    args, rest = parser.parse_known_args()
    CDRWFW, WORK = args.cdrwfw, outcome.fresh_folder(args.work_dir)
    return unittest.main(argv=[sys.argv[0]] + rest, exit=False).result.wasSuccessful()


if __name__ == "__main__":
    sys.exit(0 if main() else 1)
