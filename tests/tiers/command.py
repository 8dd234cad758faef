"""The command line of a runner whose cases go by name, and the one case's
run from it."""

import argparse
import os

from .outcome import verdict


def case_parser(doc, cases):
    """--case NAME, --work-dir DIR and --cdrwfw PATH; the runner adds its own."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(cases))
    parser.add_argument("--work-dir", required=True, help="each case gets a folder of its own below it")
    parser.add_argument("--cdrwfw", required=True, help="the host's cdrwfw, which seals firmware")
    return parser


def _signature(text):
    return [int(byte, 0) for byte in text.split(",")]


def add_signature(parser):
    """--signature: the build's upgrade signature, as a C initializer list;
    args.signature holds its four bytes."""
    parser.add_argument("--signature", type=_signature, default="0x46,0x57,0x55,0x50",
                        help="the build's upgrade signature, as a C initializer list")


def run_case_named(args, cases, run_case):
    """The verdict of run_case(name, case, args), which returns its problems,
    for the case args.case."""
    return verdict(f"case {args.case}", os.path.join(args.work_dir, args.case),
                   lambda: run_case(args.case, cases[args.case], args))
