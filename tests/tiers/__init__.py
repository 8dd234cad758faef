"""What the Python tier runners share: the verdict of a run, the utility's
texts, firmware files sealed by cdrwfw, the text screen, the 8259A
acknowledgements, disc images, the emulators' logs and the Debian guest
the Linux runners boot.

A runner finds this package by looking upward from its own file for
tests/tiers, so it runs alone as well as under ctest, wherever its folder
lies. Standard library only.
"""
