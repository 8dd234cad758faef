// The five promises of a run, and what the harness needs to check them.
//
// 1. No memory error: AddressSanitizer and UndefinedBehaviorSanitizer.
// 2. No hang: no stretch of kQuietLimit of emulated time passes without an
//    event of a drive (a command taken, an interrupt raised, a word moved),
//    and no data phase lasts more blocks than the transfer buffer has bytes,
//    plus one. Both follow from the time-outs and the buffer (see
//    fuzz/README.md for the arithmetic).
// 3. At every end the vectors and both interrupt controllers' masks are as
//    they were found.
// 4. Bank 0xFF goes out only when the checksum of the whole image equals the
//    expected one, and a drive's flash changes only with an upgrade the run
//    reported as successful.
// 5. "New firmware upgrade successfully." only after a completed download.
// 6. A drive whose upgrade the run reported as successful holds exactly the
//    image in its flash, every byte of it received from the host.
// 7. Sound drives, masks and image, and drives that answer soundly: every
//    listed drive is upgraded.
// 8. Each bank carries the image's bytes and nothing else: no byte from an
//    earlier bank or an earlier run's buffer, and a bank whose read failed
//    is never sent.
// 9. The exit status is the one the run's end prescribes: -1 after the bank
//    search's read failure, 0 for every other end.
#pragma once

#include "emupc/clock.h"
#include "fuzz/harness/script.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

// Reports a broken promise with what was seen, then aborts, so that libFuzzer
// keeps the input that did it.
[[noreturn]] void broken_promise(int promise, const std::string &what);

// The index of the first byte in which a and b differ, or `count`. Kept out
// of the coverage feedback: a byte loop there costs a hook per byte.
size_t first_difference(const uint8_t *a, const uint8_t *b, size_t count);

// PC timer ticks as emupc counts them, in microseconds (rounded up).
constexpr emupc::Micros kTickMicros = 54926;
// The longest wait of the utility is one data-out phase change: 500 waits
// of 0.1 s, each ending at the second tick after its entry, so at most
// three ticks long. Around it the longest chain of time-outs with no drive
// event between two commands: a data-in wait (5 s, at most 93 ticks), the
// polls of two empty positions (2 x 30 x 100 ms plus the indicator) and the
// busy and DRQ waits of the next command (2 s + 1 s, at most 38 + 20 ticks).
constexpr emupc::Micros kQuietLimit =
    500 * 3 * kTickMicros + (93 + 38 + 20) * kTickMicros + 2 * 3300000;
// One data-in or data-out phase: each block moves or announces at least one
// byte of the 40960-byte buffer, and one more wait ends the phase.
constexpr uint64_t kMaxBlocksPerCommand = 40960 + 1;

// What the harness knows of the image, for promise 4.
struct ImageFacts {
    // The checksum the identification block asks for.
    std::optional<uint16_t> expected;
    // The sum of the image's 262144 bytes as the utility must read them.
    std::optional<uint16_t> image_sum;
    // The run must not reach bank 0xFF at all (the image cannot be read).
    bool last_bank_forbidden = false;
    // What each bank must carry as the image's data, laid out as the flash
    // holds them: the file's bytes, zeros behind a short file (promises 6, 8).
    std::shared_ptr<const std::vector<uint8_t>> content;
    // The banks from this one on cannot be read and must never be sent.
    unsigned readable_banks = 7;
};

// The drives' events, for promise 2. A watchdog on the emulated clock fires
// when kQuietLimit passes without one.
class Activity {
  public:
    // Unarmed, it only counts: nothing watches the drives of a machine file.
    explicit Activity(emupc::Clock &clock, bool armed = true);
    ~Activity();
    Activity(const Activity &) = delete;
    Activity &operator=(const Activity &) = delete;

    void note(uint64_t count = 1) {
        last_ = clock_.now();
        events_ += count;
    }
    uint64_t events() const { return events_; }
    emupc::Micros last() const { return last_; }

  private:
    void arm(emupc::Micros at);

    emupc::Clock &clock_;
    emupc::Timer watchdog_;
    emupc::Micros last_ = 0;
    uint64_t events_ = 0;
};

// What the drives saw of the upgrades, for promises 4 and 5.
struct UpgradeLog {
    uint32_t last_bank_packets = 0; // packets for bank 0xFF
    uint32_t programmings = 0;      // flashes programmed, seen by the host or not
    // Upgrades completed and seen by the host: with exactly the image,
    uint32_t flash_commits = 0;
    // and with a flash that is not the image (why in first_wrong).
    uint32_t wrong_commits = 0;
    std::string first_wrong;
};

// What a watched drive reaches of its run: the input's decisions, and the
// records the promises are checked on.
struct DriveLinks {
    Script &script;
    Activity &activity;
    const ImageFacts &image;
    UpgradeLog &upgrades;
};

} // namespace fuzz
