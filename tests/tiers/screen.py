"""The 80x25 text screen as an emulator's memory holds it, and the checks of
its rows: the text and the attribute every character of it is drawn in."""

from typing import Callable, Optional, Sequence

from .outcome import Failure

COLUMNS, ROWS = 80, 25
CELLS = COLUMNS * ROWS
RED = 0x04


class Screen:
    """The cells of the screen, each a (character, attribute) pair; rows
    count from 1 as the utility's gotoxy does."""

    def __init__(self, cells: Sequence[tuple[int, int]]):
        if len(cells) != CELLS:
            raise Failure(f"read {len(cells)} screen cells, not {CELLS}")
        self.cells = list(cells)
        # What a runner reads beside the cells, where its emulator shows it:
        # the cursor (column, row) and the BIOS's flag byte 0x40:0x8E.
        self.cursor: Optional[tuple[int, int]] = None
        self.bios_flag: Optional[int] = None

    @classmethod
    def from_words(cls, words: Sequence[int]) -> "Screen":
        """From 16-bit cells as video memory holds them: the character in the
        low byte, the attribute in the high byte."""
        return cls([(w & 0xFF, w >> 8) for w in words])

    @classmethod
    def from_bytes(cls, data: bytes) -> "Screen":
        """From the bytes of video memory: character, attribute, ..."""
        return cls([(data[i], data[i + 1]) for i in range(0, len(data), 2)])

    def row(self, row: int) -> list[tuple[int, int]]:
        return self.cells[(row - 1) * COLUMNS:row * COLUMNS]

    def text(self, row: int) -> str:
        return "".join(chr(c) for c, _ in self.row(row))

    def rows(self) -> list[str]:
        return [self.text(row).rstrip() for row in range(1, ROWS + 1)]

    def dump(self) -> list[str]:
        """The rows' text, then their attributes in hexadecimal, a line each."""
        attributes = ["".join(f"{a:02x}" for _, a in self.row(row)) for row in range(1, ROWS + 1)]
        return self.rows() + attributes

    def last_row_starting(self, text: str) -> Optional[int]:
        for row in range(ROWS, 0, -1):
            if self.text(row).startswith(text):
                return row
        return None


def _drawn_in(screen: Screen, row: int, text: str, attribute: int) -> Optional[str]:
    cells = screen.row(row)[:len(text)]
    wrong = [i for i, (_, a) in enumerate(cells) if a != attribute]
    if wrong:
        return (f"screen row {row}: attribute {cells[wrong[0]][1]:#04x} at column "
                f"{wrong[0] + 1}, not {attribute:#04x}")
    return None


# A check of the screen: None, or what is wrong.
Check = Callable[[Screen], Optional[str]]


def row_shows(row: int, text: str, attribute: Optional[int] = None) -> Check:
    """Check: the row starts with text, every character of it in attribute
    (when given)."""
    def check(screen: Screen) -> Optional[str]:
        if not screen.text(row).startswith(text):
            return f"screen row {row} is {screen.text(row).rstrip()!r}, not {text!r}"
        return None if attribute is None else _drawn_in(screen, row, text, attribute)
    return check


def shows(text: str, attribute: Optional[int] = None) -> Check:
    """Check: a row starts with text; the last such row has every character
    of it in attribute (when given)."""
    def check(screen: Screen) -> Optional[str]:
        row = screen.last_row_starting(text)
        if row is None:
            return f"the screen lacks {text!r}:\n" + "\n".join(screen.rows())
        return None if attribute is None else _drawn_in(screen, row, text, attribute)
    return check
