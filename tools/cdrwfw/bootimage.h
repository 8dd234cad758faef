// cdrwfw bootimage: a bootable ISO that runs the bare-metal utility on one
// firmware file, made with grub-mkrescue as the pc build makes its own.
#pragma once

#include "utility_view.h"

#include <optional>

namespace cdrwfw {

// The name under which the ISO carries the firmware file, and the word the
// utility's command line names it by.
constexpr const char *ISO_FIRMWARE_PATH = "/boot/firmware.bin";
constexpr const char *ISO_FIRMWARE_NAME = "FIRMWARE.BIN";
constexpr const char *ISO_KERNEL_PATH = "/boot/cdrwflash.elf";
// Where a package installs the bare-metal utility, below the prefix.
constexpr const char *INSTALLED_KERNEL = "lib/cdrwflash/cdrwflash.elf";

// Why the utility would refuse the firmware file, read as a named file; with
// a drive position, also what port mode refuses. Empty: it would take it.
std::vector<std::string> boot_image_refusals(const ImageView &view, std::optional<int> position);

// Why the file is not the bare-metal utility with a whole image of its own;
// empty when it is.
std::vector<std::string> kernel_refusals(const Bytes &kernel);

// The GRUB menu: the default entry runs the utility on the firmware file (at
// `position` in port mode, else with detection), the second detects the
// drives and takes the utility's own image. `title` names the file.
std::string boot_menu(const std::string &title, std::optional<int> position);

// The bare-metal utility of the pc build beside this tool's build, or empty.
std::string default_kernel_path();

// Makes the ISO at `iso_path` (through a temporary file, so that a failure
// leaves no half ISO) from the kernel, the firmware file and the menu.
void make_boot_image(const std::string &kernel_path, const std::string &firmware_path,
                     const std::string &menu, const std::string &iso_path);

} // namespace cdrwfw
