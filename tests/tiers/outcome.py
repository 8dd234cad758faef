"""The verdict of one tier case: skipped, passed or failed, and its report."""

import os
import shutil
from typing import Callable, Iterable, Optional, Sequence, Union

# What a case found wrong, each a line of its report; None or [] for nothing.
Problems = Optional[list[str]]
StrPath = Union[str, "os.PathLike[str]"]

# ctest's SKIP_RETURN_CODE for every tier.
SKIPPED = 77


class Failure(Exception):
    """A fault that ends the case where it is found."""


def locate(programs: Sequence[str],
           files: Iterable[StrPath] = ()) -> tuple[list[Optional[str]], Optional[str]]:
    """The path of each program on PATH, and the first piece missing (a
    program not found, a file not there) as a message, or None."""
    paths = [shutil.which(program) for program in programs]
    for program, path in zip(programs, paths):
        if not path:
            return paths, f"{program} not found"
    for file in files:
        if not os.path.exists(file):
            return paths, f"{file} missing"
    return paths, None


def skip_or_fail(tier: str, missing: str, hint: str) -> int:
    """A tier whose emulator or tool is missing is skipped with a message;
    under CI=true, where every tier must run, it fails."""
    if os.environ.get("CI") == "true":
        print(f"{missing}: the {tier} cannot run (CI requires it; {hint})")
        return 1
    print(f"{missing}: the {tier} is skipped ({hint})")
    return SKIPPED


def report(name: str, problems: Problems, work: Optional[str] = None) -> int:
    """Prints the verdict; the exit status of the runner."""
    where = f" (its files are in {work})" if work else ""
    if problems:
        print(f"--- {name} FAILED{where}")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"--- {name} passed{where}")
    return 0


def verdict(name: str, work: Optional[str], case: Callable[[], Problems]) -> int:
    """Runs case(), which returns its problems or raises Failure at the first
    one, and reports the outcome."""
    try:
        problems = case() or []
    except Failure as failure:
        problems = [str(failure)]
    return report(name, problems, work)


def fresh_folder(path: StrPath) -> str:
    """The case's own folder in the build tree, emptied of an earlier run: no
    two cases, and no two build trees, share a file."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return os.fspath(path)
