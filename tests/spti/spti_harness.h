// Whole runs of cdrwflash-win for the tests: in a child process of its own,
// Windows' side played by FakeWindows in a directory of the test's own.
#pragma once

#include "fake_windows.h"
#include "tests/support/passthrough_run.h"

#include <string>
#include <vector>

namespace spti_test {

using TempDir = support::RunDir;

// FakeWindows with the letters behind the back end, its log in dir.
void install(const TempDir &dir, const std::vector<FakeLetter> &letters);

support::Outcome run(const TempDir &dir, const std::vector<FakeLetter> &letters,
                     const std::vector<std::string> &args, const std::string &input = "");

support::Bytes sealed_image(const std::string &id = "AB2C ");
// The image written to dir; its path.
std::string firmware(const TempDir &dir, const support::Bytes &image);
// A CD drive at `letter`, its flash in dir.
FakeLetter cd_drive(const TempDir &dir, char letter = 'D');
FakeLetter fixed_disk(char letter);

} // namespace spti_test
