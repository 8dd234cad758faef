"""The one command line of every runner, and the run of the case it names.

    RUNNER --list
    RUNNER --case NAME --work-dir DIR --cdrwfw PATH [the runner's own options]

--list prints the cases, one a line: its name, then `cost=SECONDS` where the
case runs long (ctest starts it first) and `needs=WORD` where the build must
make something for it (tests/tiers/tiers.cmake reads the lines and adds one
test per case). The case works in DIR/NAME.
"""

import argparse
import os
from typing import Any, Callable, Mapping, Optional, Sequence, TypeVar, Union

from .outcome import Problems, verdict

Case = TypeVar("Case")


def listing(names: Sequence[str], costs: Mapping[str, int], needs: Mapping[str, str]) -> str:
    """The lines --list prints, in the order of the runner's table."""
    lines = []
    for name in names:
        fields = [name]
        if name in costs:
            fields.append(f"cost={costs[name]}")
        if name in needs:
            fields.append(f"needs={needs[name]}")
        lines.append(" ".join(fields) + "\n")
    return "".join(lines)


class _List(argparse.Action):
    """--list prints and ends the run before the options a case needs are
    asked for, as --help does."""

    def __init__(self, option_strings: Sequence[str], dest: str, text: str, **kwargs: Any):
        super().__init__(option_strings, dest, nargs=0, **kwargs)
        self.text = text

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: Union[str, Sequence[Any], None], option_string: Optional[str] = None) -> None:
        print(self.text, end="")
        parser.exit()


def case_parser(doc: str, cases: Mapping[str, object], costs: Optional[Mapping[str, int]] = None,
                needs: Optional[Mapping[str, str]] = None) -> argparse.ArgumentParser:
    """--list, --case NAME, --work-dir DIR and --cdrwfw PATH; the runner adds
    its own. costs and needs hold the cases that have one."""
    costs, needs = costs or {}, needs or {}
    unknown = (set(costs) | set(needs)) - set(cases)
    if unknown:
        raise ValueError(f"costs or needs of no case: {', '.join(sorted(unknown))}")
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--list", action=_List, text=listing(list(cases), costs, needs),
                        help="print the cases, one a line, and end")
    parser.add_argument("--case", required=True, choices=sorted(cases))
    parser.add_argument("--work-dir", required=True, help="each case gets a folder of its own below it")
    parser.add_argument("--cdrwfw", required=True, help="the host's cdrwfw, which seals firmware")
    return parser


def _signature(text: str) -> list[int]:
    return [int(byte, 0) for byte in text.split(",")]


def add_signature(parser: argparse.ArgumentParser) -> None:
    """--signature: the build's upgrade signature, as a C initializer list;
    args.signature holds its four bytes."""
    parser.add_argument("--signature", type=_signature, default="0x46,0x57,0x55,0x50",
                        help="the build's upgrade signature, as a C initializer list")


def case_folder(args: argparse.Namespace) -> str:
    """The named case's own folder below --work-dir, as an absolute path."""
    folder: str = os.path.abspath(os.path.join(args.work_dir, args.case))
    return folder


def run_case_named(args: argparse.Namespace, cases: Mapping[str, Case],
                   run_case: Callable[[str, Case, argparse.Namespace], Problems]) -> int:
    """The verdict of run_case(name, case, args), which returns its problems,
    for the case args.case."""
    return verdict(f"case {args.case}", case_folder(args),
                   lambda: run_case(args.case, cases[args.case], args))
