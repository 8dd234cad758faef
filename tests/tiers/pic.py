"""The 8259A pair as an emulator's log shows it: the interrupts it delivered
and the writes to its registers, and how the utility's handlers must
acknowledge each IRQ. Each tier turns its emulator's log into these events."""

from dataclasses import dataclass
from typing import Callable, Optional, Sequence, Union


@dataclass(frozen=True)
class Irq:
    number: int


@dataclass(frozen=True)
class Write:
    controller: str  # MASTER or SLAVE
    register: str    # COMMAND or MASK
    value: int


@dataclass(frozen=True)
class Other:
    """A line of the controller's log that is neither: it still breaks a
    sequence."""
    line: str


Event = Union[Irq, Write, Other]
# A check of the events: None, or what is wrong.
Check = Callable[[Sequence[Event]], Optional[str]]

MASTER, SLAVE = "master", "slave"
COMMAND, MASK = "command", "mask"
EOI = 0x20        # OCW2: non-specific end of interrupt
READ_ISR = 0x0B   # OCW3: the next read of the command port gives the in-service register
READ_IRR = 0x0A   # OCW3: back to the request register

ACKNOWLEDGEMENT = {
    # IRQ 14 came through the slave: its end first, then the cascade's.
    14: [Write(SLAVE, COMMAND, EOI), Write(MASTER, COMMAND, EOI)],
    # Vector 0x77 is also the slave's spurious vector: its handler reads the
    # slave's in-service register first (the read itself is not a write),
    # then ends the master's interrupt before the slave's.
    15: [Write(SLAVE, COMMAND, READ_ISR), Write(SLAVE, COMMAND, READ_IRR),
         Write(MASTER, COMMAND, EOI), Write(SLAVE, COMMAND, EOI)],
}


def describe(events: Sequence[Event]) -> str:
    return ", ".join(f"IRQ {e.number}" if isinstance(e, Irq) else
                     f"{e.controller} {e.register} {e.value:#04x}" if isinstance(e, Write) else
                     repr(e.line) for e in events) or "nothing"


def acknowledged(irq: int) -> Check:
    """Check of the events: every interrupt of the IRQ is followed at once by
    its handler's acknowledgement, before anything else reaches the
    controllers; and at least one came."""
    expected = ACKNOWLEDGEMENT[irq]

    def check(events: Sequence[Event]) -> Optional[str]:
        seen = 0
        for i, event in enumerate(events):
            if event == Irq(irq):
                seen += 1
                got = events[i + 1:i + 1 + len(expected)]
                if got != expected:
                    return f"IRQ {irq} acknowledged by {describe(got)}, not {describe(expected)}"
        return None if seen else f"no IRQ {irq} after the utility started"
    return check


def masks_left(master: int, slave: int) -> Check:
    """Check of the events: the last writes to the mask registers put back
    what the utility found."""
    def check(events: Sequence[Event]) -> Optional[str]:
        last = {MASTER: master, SLAVE: slave}
        for event in events:
            if isinstance(event, Write) and event.register == MASK:
                last[event.controller] = event.value
        if (last[MASTER], last[SLAVE]) != (master, slave):
            return (f"masks left at {last[MASTER]:#04x}/{last[SLAVE]:#04x}, "
                    f"not {master:#04x}/{slave:#04x}")
        return None
    return check
