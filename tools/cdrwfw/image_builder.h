// The image pieces the build and the operator make: the sample payload, the
// identification block, the SEG modules, the raw image, a sealed firmware file.
#pragma once

#include "image_format.h"

#include <optional>

namespace cdrwfw {

// 262144 deterministic bytes with a checksum far from 0.
Bytes sample_payload();
// Whether `payload` is the sample: its image then carries the sample mark.
bool is_sample(const Bytes &payload);

// Checks a payload of exactly IMAGE_SIZE bytes and a five-character
// identification; `what` names their source in the error.
void require_payload(const Bytes &payload, const std::string &what);
void require_identification(const std::string &identification);

// The four checksum digits of the payload, then the identification.
Bytes identification_block(const Bytes &payload, const std::string &identification);
// The identification block, then the seven marker blocks each with its bank.
Bytes image_body(const Bytes &payload, const std::string &identification);
// The body, then the marker constant: the piece appended behind a load module.
Bytes raw_image(const Bytes &payload, const std::string &identification);

// The source text of module SEG1 to SEG7 (`bank` 0 to 6): its marker block
// and bank, read by the assembler from `payload_path`, in the section
// `cdrw_image`; SEG1 also the identification block, aligned so that every
// marker keeps its first 19 bytes inside one chunk.
std::string segment_source(int bank, const Bytes &payload, const std::string &identification,
                           const std::string &payload_path);

// `load_module` padded with zero bytes to the identification block's
// alignment, then the raw image.
Bytes append_image(const Bytes &load_module, const Bytes &raw);

struct SealedFile {
    Bytes file;                 // IMAGE_SIZE bytes
    std::string identification; // as written: its fifth byte may differ
};

// An external firmware file: the identification block in the first nine
// bytes, payload bytes 9 to 262143 behind it (a shorter payload zero-filled).
// The nine bytes are summed with the rest; only the fifth identification
// byte is changed, and only when the given one does not make the stored
// checksum come out: the first printable character from the space upward
// that does.
SealedFile seal(const Bytes &payload, const std::string &identification);

} // namespace cdrwfw
