#!/usr/bin/env python3
"""Writes the committed seeds of fuzz_sg and fuzz_spti (fuzz/corpus/sg,
fuzz/corpus/spti): the cases of the host tests (tests/support/
passthrough_core_suite.h, tests/sg, tests/spti) as inputs of the targets.

An input is the run's decisions in the order the run asks them
(fuzz/passthrough/seam.cpp, sg_seam.cpp, spti_seam.cpp): the layout (mode,
image, port name), the drive's packet phase, then every open, lock and call
of the system with the drive's own decisions (fuzz/harness/input_plan.h)
inside each call the drive takes. 0 is always the sound choice, so a case is
the sound run with its faults put in. Run it from the top of the tree after
a change of those decisions:

    fuzz/passthrough/make_seeds.py
"""
import os
import sys
from typing import Callable, Dict, List, Optional, Tuple, Union

# A command of the run: its name (a bank's number, or a word) and its kind.
Command = Tuple[Union[int, str], str]
Decisions = Callable[[List[int]], List[int]]

# The drive's decisions: a command's refusal choice, a bank's refusal, the
# last bank's flash; each call the drive takes asks them.
SOUND_COMMAND = [0]
SOUND_BANK = [0, 0]
SOUND_LAST_BANK = [0, 0, 0]
BANKS = [0, 1, 2, 3, 4, 5, 0xFF]


def drive_part(command: str) -> List[int]:
    if command == "bank":
        return list(SOUND_BANK)
    if command == "last":
        return list(SOUND_LAST_BANK)
    return list(SOUND_COMMAND)


class Run:
    """The sound run of one system, with faults put in by command."""

    def __init__(self, system: str, mode: int = 0, wrong: int = 0, port: int = 0) -> None:
        self.system = system
        self.mode = mode
        self.layout = [mode, wrong, port, 0]
        # Each command's call: its decisions; the sound call where none.
        self.calls: Dict[Union[int, str], Decisions] = {}
        self.opens: Dict[str, List[int]] = {}
        self.lock: Optional[List[int]] = None

    def at(self, command: Union[int, str], decisions: Decisions) -> "Run":
        """`decisions(drive)` gives the call's bytes around the drive's."""
        self.calls[command] = decisions
        return self

    def open_fails(self, which: str, error: int) -> "Run":
        self.opens[which] = [1, error]
        return self

    def lock_fails(self, error: int) -> "Run":
        self.lock = [1, error]
        return self

    def bytes(self) -> bytes:
        port_mode = self.mode & 1
        out = list(self.layout)
        commands: List[Command] = []
        if not port_mode:
            out += self.opens.get("ask", [0])
            if self.opens.get("ask", [0])[0]:
                return bytes(out)
            commands.append(("inquiry", "command"))
        upgrade_opens = ["generic", "block"] if self.system == "sg" else ["letter"]
        rest = []
        for which in upgrade_opens:
            rest += self.opens.get(which, [0])
            if self.opens.get(which, [0])[0]:
                return bytes(out + rest)
        if self.system == "spti":
            rest += self.lock if self.lock else [0]
        sequence: List[Command] = []
        if port_mode:
            sequence.append(("port_inquiry", "command"))
        sequence.append(("mode_sense", "command"))
        # In a dry run the copy takes the banks: no decisions.
        if not self.mode & 2:
            for bank in BANKS:
                sequence.append((bank, "last" if bank == 0xFF else "bank"))
        body: List[int] = []
        for name, kind in commands:
            body += self.call_bytes(name, kind)
        body_after: List[int] = []
        for name, kind in sequence:
            body_after += self.call_bytes(name, kind)
        return bytes(out + body + rest + body_after)

    def call_bytes(self, name: Union[int, str], kind: str) -> List[int]:
        decisions = self.calls.get(name)
        if decisions is None:
            return [0] + drive_part(kind)
        return decisions(drive_part(kind))


# The systems' call choices (sg_seam.cpp, spti_seam.cpp).
SG = dict(errno=1, host=2, driver=3, residual=4, sense=5, duration=6, signal=7, status=8)
SPTI = dict(false=1, status=2, length=3, sense=4, duration=5, event=6)


def sg_seeds() -> Dict[str, Run]:
    seeds = {
        "sound_discovery": Run("sg"),
        "sound_port_mode_sr": Run("sg", mode=1, port=0),
        "sound_port_mode_sg": Run("sg", mode=1, port=1),
        "named_copy_made_with_mknod": Run("sg", mode=1, port=2),
        "dry_run": Run("sg", mode=2),
        "dry_run_port_mode": Run("sg", mode=3),
        "checksum_gate": Run("sg", wrong=1),
        "checksum_gate_named_drive": Run("sg", mode=1, wrong=1),
        "inquiry_cannot_be_opened": Run("sg").open_fails("ask", 1),
        "generic_node_in_use": Run("sg", mode=1).open_fails("generic", 0),
        "block_device_in_use": Run("sg").open_fails("block", 0),
        "refused_bank_3": Run("sg").at(3, lambda d: [0, 0, 1, 0x24]),
        "flash_fails": Run("sg").at(0xFF, lambda d: [0, 0, 0, 1]),
        "inquiry_refused_port_mode": Run("sg", mode=1).at("port_inquiry", lambda d: [0, 1, 0x52, 0]),
        # DID_TIME_OUT, the third host status.
        "no_answer_bank_2": Run("sg").at(2, lambda d: [SG["host"], 2, 0, 0]),
        "no_answer_last_bank": Run("sg").at(0xFF, lambda d: [SG["host"], 2, 0, 0]),
        "driver_time_out_bank_1": Run("sg").at(1, lambda d: [SG["driver"], 0, 5]),
        "driver_error_bank_1": Run("sg").at(1, lambda d: [SG["driver"], 0, 3]),
        "host_error_bank_4": Run("sg").at(4, lambda d: [SG["host"], 6, 0, 0]),
        "host_error_drive_went_on_bank_5": Run("sg").at(5, lambda d: [SG["host"], 6, 1] + d + [0]),
        "lasted_time_out_bank_3": Run("sg").at(3, lambda d: [SG["duration"], 1, 0]),
        "lasted_time_out_last_bank": Run("sg").at(0xFF, lambda d: [SG["duration"], 1, 1] + d),
        "lasted_just_under_time_out_bank_2": Run("sg").at(2, lambda d: [SG["duration"], 0] + d),
        "short_take_bank_1": Run("sg").at(1, lambda d: [SG["residual"], 1, 0]),
        "one_byte_short_bank_4": Run("sg").at(4, lambda d: [SG["residual"], 0, 0]),
        "one_byte_short_last_bank": Run("sg").at(0xFF, lambda d: [SG["residual"], 0, 0]),
        "residual_beyond_length_bank_2": Run("sg").at(2, lambda d: [SG["residual"], 3, 0]),
        "one_byte_short_judged_bank_4": Run("sg").at(4, lambda d: [SG["residual"], 0, 1] + d),
        "residual_negative_bank_0": Run("sg").at(0, lambda d: [SG["residual"], 4, 0] + d),
        "signal_bank_2": Run("sg").at(2, lambda d: [SG["signal"], 1] + d),
        "signal_bank_5": Run("sg").at(5, lambda d: [SG["signal"], 1] + d),
        "signal_last_bank": Run("sg").at(0xFF, lambda d: [SG["signal"], 1] + d),
        "signal_mode_sense": Run("sg").at("mode_sense", lambda d: [SG["signal"], 0] + d),
        "gone_enodev_bank_3": Run("sg").at(3, lambda d: [SG["errno"], 1, 0]),
        "gone_enodev_last_bank": Run("sg").at(0xFF, lambda d: [SG["errno"], 1, 1] + d),
        "gone_no_connect_bank_3": Run("sg").at(3, lambda d: [SG["host"], 0, 0, 0]),
        # fuzz_sg's finding: DID_NO_CONNECT beside DRIVER_TIMEOUT was taken
        # for the system's time-out.
        "gone_no_connect_beside_driver_time_out_bank_3": Run("sg").at(
            3, lambda d: [SG["host"], 0, 0, 6]),
        "eio_bank_0": Run("sg").at(0, lambda d: [SG["errno"], 0, 0]),
        "sense_with_qualifier_port_inquiry": Run("sg", mode=1).at(
            "port_inquiry", lambda d: [SG["sense"], 0, 0, 5, 0x24, 0x01, 0, 0]),
        "descriptor_sense_bank_2": Run("sg").at(2, lambda d: [SG["sense"], 0, 2, 3, 0x0C, 0x02, 0, 0]),
        "sense_longer_than_its_buffer_bank_1": Run("sg").at(
            1, lambda d: [SG["sense"], 0, 0, 4, 0x44, 0x93, 4, 0]),
        "sense_flag_without_status_bank_0": Run("sg").at(
            0, lambda d: [SG["sense"], 0, 3, 6, 0x29, 0x07, 0, 2]),
        "busy_status_bank_0": Run("sg").at(0, lambda d: [SG["status"], 0, 0]),
    }
    return seeds


def spti_seeds() -> Dict[str, Run]:
    seeds = {
        "sound_discovery": Run("spti"),
        "sound_port_mode": Run("spti", mode=1),
        "dry_run": Run("spti", mode=2),
        "dry_run_port_mode": Run("spti", mode=3),
        "checksum_gate": Run("spti", wrong=1),
        "checksum_gate_named_drive": Run("spti", mode=1, wrong=1),
        "letter_cannot_be_opened": Run("spti").open_fails("ask", 0),
        "letter_in_use": Run("spti", mode=1).open_fails("letter", 1),
        # The lock's errors: 1 and 50 (no lock here), 5, 32, 33 (in use).
        "lock_not_supported": Run("spti").lock_fails(0),
        "lock_access_denied": Run("spti").lock_fails(2),
        "lock_sharing_violation": Run("spti").lock_fails(3),
        "lock_violation": Run("spti").lock_fails(4),
        "refused_bank_3": Run("spti").at(3, lambda d: [0, 0, 1, 0x24]),
        "flash_fails": Run("spti").at(0xFF, lambda d: [0, 0, 0, 1]),
        "inquiry_refused_port_mode": Run("spti", mode=1).at(
            "port_inquiry", lambda d: [0, 1, 0x52, 0]),
        "no_answer_bank_2": Run("spti").at(2, lambda d: [SPTI["false"], 0, 0]),
        "no_answer_last_bank": Run("spti").at(0xFF, lambda d: [SPTI["false"], 0, 0]),
        "lasted_time_out_bank_3": Run("spti").at(3, lambda d: [SPTI["duration"], 1, 0]),
        "lasted_time_out_last_bank": Run("spti").at(0xFF, lambda d: [SPTI["duration"], 1, 1] + d),
        "lasted_just_under_time_out_bank_2": Run("spti").at(2, lambda d: [SPTI["duration"], 0] + d),
        "short_take_bank_1": Run("spti").at(1, lambda d: [SPTI["length"], 1, 0]),
        "one_byte_short_bank_4": Run("spti").at(4, lambda d: [SPTI["length"], 0, 0]),
        "one_byte_short_last_bank": Run("spti").at(0xFF, lambda d: [SPTI["length"], 0, 0]),
        "one_byte_short_judged_bank_4": Run("spti").at(4, lambda d: [SPTI["length"], 0, 1] + d),
        "length_beyond_asked_bank_2": Run("spti").at(2, lambda d: [SPTI["length"], 3, 0] + d),
        "event_bank_2": Run("spti").at(2, lambda d: [SPTI["event"], 0] + d),
        "event_bank_5": Run("spti").at(5, lambda d: [SPTI["event"], 0] + d),
        "event_last_bank": Run("spti").at(0xFF, lambda d: [SPTI["event"], 0] + d),
        "close_event_mode_sense": Run("spti").at("mode_sense", lambda d: [SPTI["event"], 2] + d),
        "gone_not_connected_bank_3": Run("spti").at(3, lambda d: [SPTI["false"], 1, 0]),
        "gone_not_connected_last_bank": Run("spti").at(0xFF, lambda d: [SPTI["false"], 1, 1] + d),
        "gone_no_such_device_bank_3": Run("spti").at(3, lambda d: [SPTI["false"], 2, 0]),
        "access_denied_bank_0": Run("spti").at(0, lambda d: [SPTI["false"], 5, 0]),
        "sense_with_qualifier_port_inquiry": Run("spti", mode=1).at(
            "port_inquiry", lambda d: [SPTI["sense"], 0, 0, 5, 0x24, 0x01, 0]),
        "descriptor_sense_bank_2": Run("spti").at(2, lambda d: [SPTI["sense"], 0, 2, 3, 0x0C, 0x02, 0]),
        "sense_longer_than_its_buffer_bank_1": Run("spti").at(
            1, lambda d: [SPTI["sense"], 0, 0, 4, 0x44, 0x93, 4]),
        "busy_status_bank_0": Run("spti").at(0, lambda d: [SPTI["status"], 0, 0]),
    }
    return seeds


def main() -> int:
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")
    for system, seeds in (("sg", sg_seeds()), ("spti", spti_seeds())):
        folder = os.path.join(root, system)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        for name, run in seeds.items():
            with open(os.path.join(folder, name), "wb") as seed:
                seed.write(run.bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main())
