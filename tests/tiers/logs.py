"""Reading what an emulator wrote: transcripts and logs, and the lines a
transcript must and must not show."""

import os
import re


def read_log(path, encoding="latin-1"):
    """A text file an emulator wrote, its line ends as "\\n"; "" when the run
    never made it."""
    if not os.path.exists(path):
        return ""
    with open(path, "rb") as f:
        return f.read().decode(encoding, "replace").replace("\r\n", "\n")


def _found(want, line, within):
    if isinstance(want, re.Pattern):
        return want.search(line) is not None
    return want in line if within else line == want


def lines_in_order(lines, wants, within=False, what="transcript"):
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


def texts_absent(text, forbidden, what="transcript"):
    """A complaint for each forbidden text that shows."""
    return [f"{what} shows {bad!r}" for bad in forbidden if bad in text]
