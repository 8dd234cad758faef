/*
 * Makes one edit per call: the script's first byte picks the kind, the next ones the offset, and
 * the rest the edit's content. The offset may equal the file's size, so writes there append, and
 * any gap is filled with zeros.
 */
#include "fuzz/harness/file_edits.h"

#include "image_format.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

namespace {

constexpr size_t kChunk = cdrwfw::CHUNK_SIZE;
constexpr const char *kMarker = cdrwfw::MARKER_TEXT.data();

size_t pick_offset(Script &script, size_t size) {
    if (script.byte() & 1) { // near a chunk boundary
        const size_t chunk = script.byte() % 8;
        const int delta = static_cast<int8_t>(script.byte());
        // Chunk 0 with delta -3 gives -3, which becomes 0; a place past the end becomes the size.
        const long at = static_cast<long>(chunk * kChunk) + delta;
        return at < 0 ? 0 : std::min(static_cast<size_t>(at), size);
    }
    // The modulus is size + 1 so that the end itself can be drawn: size 10 and raw 25 give 3.
    const size_t raw = script.byte() | script.byte() << 8 | script.byte() << 16;
    return size == 0 ? 0 : raw % (size + 1);
}

} // namespace

void edit_file(std::vector<uint8_t> &file, Script &script) {
    const unsigned op = script.byte() % 5;
    const size_t at = pick_offset(script, file.size());
    switch (op) {
    case 0: { // bytes
        const size_t n = script.byte() % 16 + 1;
        if (file.size() < at + n)
            file.resize(at + n, 0);
        for (size_t i = 0; i < n; ++i)
            file[at + i] = script.byte();
        break;
    }
    case 1: // a marker block, or the marker text without its zero
    case 2: {
        const size_t n = op == 1 ? cdrwfw::MARKER_MATCH_SIZE : cdrwfw::MARKER_TEXT.size();
        if (file.size() < at + n + (op == 2 ? 1 : 0))
            file.resize(at + n + 1, 0);
        std::memcpy(file.data() + at, kMarker, n);
        // Setting the low bit keeps the byte after the text from being zero: 0x40 becomes 0x41.
        if (op == 2)
            file[at + n] = static_cast<uint8_t>(script.byte() | 1);
        break;
    }
    case 3: // truncated
        file.resize(at);
        break;
    default: // a stretch filled with one byte
        // Stops at the file's end, so this edit never grows it.
        for (size_t i = at, n = script.word(); i < file.size() && n > 0; ++i, --n)
            file[i] = 0xFF;
        break;
    }
}

} // namespace fuzz
