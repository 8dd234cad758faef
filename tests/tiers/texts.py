"""The utility's own texts that the tiers look for, byte for byte."""

BANNER = "CDRW Firmware Upgrade program (V5.0)"
DETECTING = "Detecting CDRW drives (Check 2 IDE cables, 4 ports)"
NONE_UPGRADABLE = "No CDRW drives can be upgraded."
NO_DRIVE_AT_PORT = "No CDRW detected on this port."
# A program that may reach a real drive, started on the build's sample image.
SAMPLE_REFUSED = "The built-in image is only a sample: name a firmware file, or embed one."
SAMPLE_REFUSED_STATUS = 4
# A download the drive refused, as standard output shows it.
REFUSED = ["Transfering firmware...", "New firmware upgrade fail.", "Please restart your computer."]


def detected(count: int) -> str:
    return f"Total {count} drives detected but only the following drives can be upgraded."


def usage(program: str) -> list[str]:
    """The usage text's lines after the banner; two end in a blank."""
    return [f"Usage:   {program} [port_id] [filename]",
            "port_id  => 0, primary master.",
            "            1, primary slave. ",
            "            2, secondary master.",
            "            3, secondary slave. ",
            "filename => firmware binary file."]
