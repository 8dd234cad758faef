"""Disc images for the emulators' drives: a data disc, a GRUB boot disc, and
a file read back out of an ISO."""

import os
import subprocess
from typing import Mapping, Sequence

from .outcome import Failure


def _run(command: Sequence[str], log: str) -> None:
    with open(log, "wb") as out:
        done = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT, check=False)
    if done.returncode != 0:
        raise Failure(f"{os.path.basename(command[0])} failed ({done.returncode}); see {log}")


def data_disc(xorriso: str, path: str, files: Mapping[str, str]) -> str:
    """An ISO 9660 disc at path holding files (name -> text)."""
    root = path + ".root"
    os.makedirs(root)
    for name, text in files.items():
        with open(os.path.join(root, name), "w") as f:
            f.write(text)
    _run([xorriso, "-as", "mkisofs", "-quiet", "-o", path, root], path + ".log")
    return path


def boot_disc(path: str, root: str) -> str:
    """A GRUB rescue disc at path of the folder root (which holds
    boot/grub/grub.cfg)."""
    _run(["grub-mkrescue", "-o", path, root], os.path.join(os.path.dirname(path),
                                                            "grub-mkrescue.log"))
    return path


def extract(xorriso: str, iso: str, inner: str, path: str) -> str:
    """The text of the file inner on the ISO, also kept at path; "" when the
    ISO lacks it."""
    subprocess.run([xorriso, "-osirrox", "on", "-indev", iso, "-extract", inner, path],
                   capture_output=True, check=False)
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()
