"""Firmware files for the tiers, every one sealed by cdrwfw: its checksum
digits are the tool's, never worked out here."""

import os
import subprocess
from dataclasses import dataclass
from typing import Mapping, Optional, Union

from .outcome import Failure

# An identification starting with four blanks fits every drive's revision,
# even the empty one of a drive that port mode never asked.
FITS_EVERY_DRIVE = "    X"


def _cdrwfw(cdrwfw: str, *words: str) -> None:
    done = subprocess.run([cdrwfw, *words], capture_output=True, text=True, check=False)
    if done.returncode != 0:
        raise Failure(f"cdrwfw {' '.join(words)} failed ({done.returncode}): "
                      f"{done.stderr.strip()}")


def sealed(cdrwfw: str, path: str, identification: str = FITS_EVERY_DRIVE) -> str:
    """Writes at path a firmware file of cdrwfw's sample payload with this
    identification, sealed; returns path. The sample is made once per
    folder."""
    payload = os.path.join(os.path.dirname(os.path.abspath(path)), "payload.bin")
    if not os.path.exists(payload):
        _cdrwfw(cdrwfw, "sample", "-o", payload)
    _cdrwfw(cdrwfw, "seal", "--payload", payload, "--id", identification, "-o", path)
    return path


def embedded(cdrwfw: str, program: str, path: str, firmware: Optional[str] = None) -> str:
    """Writes at path the program with a firmware file as its own image
    (cdrwfw embed), for runs that take the built-in image: every program that
    may reach a real drive refuses the build's sample. Without firmware, one
    sealed with "AB2C " beside path. Returns path."""
    if firmware is None:
        firmware = sealed(cdrwfw, os.path.join(os.path.dirname(os.path.abspath(path)),
                                               "EMBEDDED.BIN"), "AB2C ")
    _cdrwfw(cdrwfw, "embed", firmware, program, "-o", path)
    return path


def spoiled(source: str, path: str, offset: int = 1000) -> str:
    """Writes at path a copy of a sealed file with one image byte changed, so
    that its stored checksum no longer matches; returns path."""
    with open(source, "rb") as f:
        data = bytearray(f.read())
    data[offset] ^= 0x01
    with open(path, "wb") as f:
        f.write(data)
    return path


@dataclass(frozen=True)
class Sealed:
    """A file of a case that is a sealed firmware file (see place)."""

    identification: str = FITS_EVERY_DRIVE


def place(files: Mapping[str, Union[bytes, Sealed]], folder: str, cdrwfw: str) -> dict[str, str]:
    """Writes a case's files into folder: name -> bytes, or Sealed for a
    firmware file. Returns the paths by name."""
    paths = {}
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Sealed):
            sealed(cdrwfw, path, content.identification)
        else:
            with open(path, "wb") as f:
                f.write(content)
        paths[name] = path
    return paths
