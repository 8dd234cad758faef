"""What the runners that boot the bare-metal kernel in qemu-system-i386
share: the machine, COM1 on standard input and output, the exit device."""

# A PC of 32 MiB with a standard VGA and nothing else; no window, no reboot.
PC = ["-nodefaults", "-machine", "pc", "-m", "32", "-vga", "std", "-display", "none",
      "-no-reboot"]
SERIAL_ON_STDIO = ["-chardev", "stdio,id=com1,signal=off", "-serial", "chardev:com1"]
# The kernel's exit writes its status to port 0xF4.
EXIT_DEVICE = ["-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]


def exit_status(value: int) -> int:
    """QEMU's own exit status for the value written to the exit device."""
    return ((value << 1) | 1) & 0xFF
