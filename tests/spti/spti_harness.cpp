/*
 * Runs the program against a fake Windows, which is installed inside the child process before the
 * core starts; the image and letter builders prepare what such a run takes.
 */
#include "spti_harness.h"

#include "image_builder.h"
#include "ports/passthrough/core.h"
#include "ports/windows/win_state.h"

namespace spti_test {

void install(const TempDir &dir, const std::vector<FakeLetter> &letters) {
    win::install(std::make_unique<FakeWindows>(letters, dir / "log"));
}

support::Outcome run(const TempDir &dir, const std::vector<FakeLetter> &letters,
                     const std::vector<std::string> &args, const std::string &input) {
    return support::run_in_child(dir, input, [&] {
        install(dir, letters);
        support::Arguments argv("cdrwflash-win", args);
        passthrough::run(win::PROGRAM, argv.count(), argv.values());
    });
}

support::Bytes sealed_image(const std::string &id) {
    return cdrwfw::seal(cdrwfw::sample_payload(), id).file;
}

// The file name is fixed, so a directory holds one image at a time.
std::string firmware(const TempDir &dir, const support::Bytes &image) {
    support::write_bytes(dir / "fw.bin", image);
    return (dir / "fw.bin").string();
}

// The letter is part of the flash file's name, so D: and E: in one directory keep flash-D and
// flash-E apart.
FakeLetter cd_drive(const TempDir &dir, char letter) {
    FakeLetter drive;
    drive.letter = letter;
    drive.drive.flash_path = (dir / (std::string("flash-") + letter)).string();
    return drive;
}

FakeLetter fixed_disk(char letter) {
    FakeLetter disk;
    disk.letter = letter;
    disk.type = TYPE_FIXED;
    return disk;
}

} // namespace spti_test
