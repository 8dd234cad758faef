#include "bootimage.h"

#include "reading.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace cdrwfw {

namespace fs = std::filesystem;

namespace {

constexpr const char *GRUB_MKRESCUE = "grub-mkrescue";
constexpr int BOOT_MENU_SECONDS = 5;
// The bare-metal utility beside cdrwfw, as the release's dist/ holds them.
constexpr const char *DIST_KERNEL = "cdrwflash.elf";

void copy_into(const std::string &from, const fs::path &to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    if (!error)
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw FileError(to.string() + ": cannot copy " + from + " there: " + error.message());
}

void write_text(const fs::path &path, const std::string &text) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, so that a failure to flush the last bytes counts too. A folder that
    // could not be made also shows up here, as the file then did not open.
    out.close();
    if (!out)
        throw FileError(path.string() + ": cannot write");
}

std::string tail_of(const fs::path &log) {
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    constexpr std::size_t SHOWN = 2000;
    // Of a log of 5000 bytes this gives "..." and the last 2000. A log that cannot be opened gives
    // an empty string.
    return all.size() > SHOWN ? "..." + all.substr(all.size() - SHOWN) : all;
}

// Runs grub-mkrescue on the tree, its messages into `log`; the exit status.
int run_grub_mkrescue(const fs::path &tree, const std::string &iso, const fs::path &log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the open: stderr then shares stdout's file and offset, and neither overwrites
    // the other's messages.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::string program = GRUB_MKRESCUE;
    std::string output_flag = "-o";
    std::string output = iso;
    std::string root = tree.string();
    char *argv[] = {program.data(), output_flag.data(), output.data(), root.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp returns the error number itself rather than setting errno, hence
    // strerror(spawned) below.
    const int spawned = posix_spawnp(&child, GRUB_MKRESCUE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw ToolError(std::string(GRUB_MKRESCUE) + " cannot be run (" + std::strerror(spawned) +
                        "): install it (Debian: grub-pc-bin grub-common xorriso mtools)");
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            throw ToolError(std::string("waiting for ") + GRUB_MKRESCUE + ": " +
                            std::strerror(errno));
    }
    // The shell's convention: exit status 3 gives 3 and death by signal 9 gives 137, so a killed
    // tool does not pass for a success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string hex4(std::uint16_t value) {
    return "0x" + checksum_digits(value);
}

} // namespace

std::vector<std::string> boot_image_refusals(const ImageView &view, std::optional<int> position) {
    std::vector<std::string> refusals;
    if (view.stored != view.computed)
        refusals.push_back("the stored checksum " + hex4(view.stored) +
                           " differs from the image's sum " + hex4(view.computed) +
                           ": the utility sends six banks and ends with \"The firmware check sum "
                           "is not correct.\"");
    // Tested apart from the checksum, so one file can give both reasons. Without a position the
    // port mode rule does not apply.
    if (position && !fits_port_mode(view))
        refusals.push_back("at drive position " + std::to_string(*position) +
                           " (port mode) the utility ends with \"This firmware version can not be "
                           "updated.\": the identification must begin with four blanks or four "
                           "zero bytes; leave out -p to have the drives detected");
    return refusals;
}

std::vector<std::string> kernel_refusals(const Bytes &kernel) {
    // The tests go from the container inwards and stop at the first that fails, since the two sums
    // are worth comparing only once the banks have been found and read.
    if (detect_reading(kernel).container != Container::executable)
        return {"it is no executable"};
    const ImageView view = view_image_as(kernel, Container::executable);
    if (view.search.read_error || view.search.banks_found != BANKS)
        return {"the bank search finds " + std::to_string(view.search.banks_found) +
                " of the seven marker blocks: it is not the utility with its image"};
    if (view.read_failure)
        return {"its image cannot be read: " + *view.read_failure};
    if (view.stored != view.computed)
        return {"its own image's checksum " + hex4(view.stored) + " does not match its sum " +
                hex4(view.computed)};
    return {};
}

std::string boot_menu(const std::string &title, std::optional<int> position) {
    // With position 2 the default entry's line becomes "multiboot /boot/cdrwflash.elf
    // /boot/cdrwflash.elf 2 FIRMWARE.BIN"; the second entry's line ends after the paths.
    const std::string kernel_line =
        std::string("    multiboot ") + ISO_KERNEL_PATH + " " + ISO_KERNEL_PATH;
    const std::string own_module =
        std::string("    module ") + ISO_KERNEL_PATH + " " + ISO_KERNEL_PATH + "\n";
    std::ostringstream menu;
    menu << "# Made by cdrwfw bootimage. GRUB 2 passes only the words after the kernel's\n"
         << "# path on its multiboot line, so the path stands twice: the first word of the\n"
         << "# utility's command line is its argv[0], whose module carries its own image.\n"
         << "set timeout=" << BOOT_MENU_SECONDS << "\n"
         << "set default=0\n\n"
         << "menuentry \"CDRW firmware upgrade: " << title
         << (position ? " at drive position " + std::to_string(*position)
                      : std::string(" (detect the drives)"))
         << "\" {\n"
         << kernel_line << (position ? " " + std::to_string(*position) : std::string()) << " "
         << ISO_FIRMWARE_NAME << "\n"
         << own_module << "    module " << ISO_FIRMWARE_PATH << " " << ISO_FIRMWARE_NAME << "\n"
         << "    boot\n"
         << "}\n\n"
         << "menuentry \"CDRW firmware upgrade: the utility's built-in image (detect the "
            "drives)\" {\n"
         << kernel_line << "\n"
         << own_module << "    boot\n"
         << "}\n";
    return menu.str();
}

std::string default_kernel_path() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    // The release's dist/ folder: the kernel beside cdrwfw. Installed:
    // PREFIX/bin/cdrwfw beside PREFIX/lib/cdrwflash/, or the system's. In a
    // build tree: build/pc/host_tools/cdrwfw beside build/pc/ports/pc/, or
    // the host build's build/default/cdrwfw beside build/pc/.
    for (const fs::path &candidate :
         {self.parent_path() / DIST_KERNEL, self.parent_path().parent_path() / INSTALLED_KERNEL,
          fs::path("/usr") / INSTALLED_KERNEL,
          self.parent_path().parent_path() / "ports/pc/cdrwflash.elf",
          self.parent_path().parent_path() / "pc/ports/pc/cdrwflash.elf"}) {
        if (fs::is_regular_file(candidate, error))
            return candidate.lexically_normal().string();
    }
    return {};
}

void make_boot_image(const std::string &kernel_path, const std::string &firmware_path,
                     const std::string &menu, const std::string &iso_path) {
    // The ISO tree and grub-mkrescue's messages.
    const TempFolder work("cdrwfw-bootimage");
    const fs::path tree = work.path() / "iso";
    // relative_path drops the leading slash. With it, operator/ would discard the tree and the
    // copy would go to /boot of the running system.
    copy_into(kernel_path, tree / fs::path(ISO_KERNEL_PATH).relative_path());
    copy_into(firmware_path, tree / fs::path(ISO_FIRMWARE_PATH).relative_path());
    write_text(tree / "boot/grub/grub.cfg", menu);

    // Beside the target and so in the same folder, where a rename replaces an existing ISO in one
    // step.
    const std::string temporary = iso_path + ".part";
    const fs::path log = work.path() / "grub-mkrescue.log";
    const int status = run_grub_mkrescue(tree, temporary, log);
    std::error_code error;
    if (status != 0) {
        // An error of this removal is ignored, as the tool's own failure is what gets reported.
        fs::remove(temporary, error);
        throw ToolError(std::string(GRUB_MKRESCUE) + " failed with status " +
                        std::to_string(status) + ":\n" + tail_of(log));
    }
    fs::rename(temporary, iso_path, error);
    if (error) {
        // Taken first, because the removal sets error anew.
        const std::string reason = error.message();
        fs::remove(temporary, error);
        throw FileError(iso_path + ": cannot replace: " + reason);
    }
}

} // namespace cdrwfw
