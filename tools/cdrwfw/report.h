// The tool's two readings of a file: the description for a person (info) and
// the verdict for the build (check).
#pragma once

#include "layout_rules.h"
#include "reading.h"

namespace cdrwfw {

struct Report {
    std::string text;
    bool sound = true; // seven banks, layout rules met, checksums match
};

// What the utility would find in the file named `name`, read the given way.
Report describe(const std::string &name, const Bytes &file, const Reading &reading);

// The layout rules and the bank search on a linked file; with an expected
// image also that it is the image the build put in.
Report check(const std::string &name, const Bytes &file,
             const std::optional<ExpectedImage> &expected);

// Whether the file would go out to a drive as the utility reads it: a
// firmware file by the checksum the utility compares; a program by check()
// above, and not when its image is the build's sample, which a program that
// reaches a real drive refuses.
Report judge(const std::string &name, const Bytes &file, const Reading &reading);

// Whether a program's own image is the build's sample (its first marker
// block carries the sample mark).
bool holds_sample(const Bytes &program);

// Reads a whole file; a FIFO, socket or directory is refused as the utility
// refuses it; the error names it.
Bytes read_file(const std::string &path);
// Writes through a temporary file, so that a failed write leaves no half file.
void write_file(const std::string &path, const Bytes &bytes);

} // namespace cdrwfw
