"""A Wine prefix of a tier's own, as both Wine tiers make it: wineboot with
no Mono or Gecko, and drive letters that the registry calls CD-ROM drives
(without it a letter linked to a device is a fixed disk)."""
import os
import subprocess
from typing import Any

BOOT_LIMIT_S = 300

# No Mono or Gecko installer: the program needs neither.
DLL_OVERRIDES = "mscoree=;mshtml="


def environment(path, base=None):
    """The variables Wine runs with on this prefix: base (the process's own
    by default) without a display."""
    env = dict(os.environ if base is None else base)
    env.update({"WINEPREFIX": path, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": DLL_OVERRIDES})
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def make(path, cd_letters):
    """Creates the prefix at path with each of cd_letters ("d", ...) a CD-ROM
    drive, and leaves no wineserver running. Returns its environment."""
    env = environment(path)
    os.makedirs(path)
    quiet: dict[str, Any] = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(["wine", "wineboot", "-i"], env=env, check=True, timeout=BOOT_LIMIT_S, **quiet)
    reg = os.path.join(path, "drives.reg")
    with open(reg, "w") as f:
        f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Drives]\n")
        for letter in cd_letters:
            f.write('"%s:"="cdrom"\n' % letter)
    # As a Windows path: regedit takes "/..." for an option.
    subprocess.run(["wine", "regedit", "/S", "Z:" + reg.replace("/", "\\")],
                   env=env, check=True, timeout=BOOT_LIMIT_S, **quiet)
    # Written out to the prefix's files when the server ends.
    subprocess.run(["wineserver", "-k"], env=env, check=False)
    subprocess.run(["wineserver", "-w"], env=env, check=False)
    return env
