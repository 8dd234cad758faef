"""Reading what an emulator wrote: transcripts and logs, and the lines a
transcript must and must not show."""

import os
import re
from typing import Iterable, Sequence, Union

# A line a transcript must show: a text, or a pattern found in the line.
Wanted = Union[str, "re.Pattern[str]"]


def read_log(path: Union[str, "os.PathLike[str]"], encoding: str = "latin-1") -> str:
    """A text file an emulator wrote, its line ends as "\\n"; "" when the run
    never made it."""
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode(encoding, "replace").replace("\r\n", "\n")


def _found(want: Wanted, line: str, within: bool) -> bool:
    if isinstance(want, re.Pattern):
        return want.search(line) is not None
    return want in line if within else line == want


def lines_in_order(lines: Sequence[str], wants: Iterable[Wanted], within: bool = False,
                   what: str = "transcript") -> list[str]:
    """A complaint for each wanted line not found after the one before it:
    a text equal to a line (contained in it, with within), or a pattern
    found in it."""
    problems = []
    position = 0
    for want in wants:
        for i in range(position, len(lines)):
            if _found(want, lines[i], within):
                position = i + 1
                break
        else:
            shown = want.pattern if isinstance(want, re.Pattern) else want
            problems.append(f"{what} lacks {shown!r} (after line {position})")
    return problems


def texts_absent(text: str, forbidden: Iterable[str], what: str = "transcript") -> list[str]:
    """A complaint for each forbidden text that shows."""
    return [f"{what} shows {bad!r}" for bad in forbidden if bad in text]
