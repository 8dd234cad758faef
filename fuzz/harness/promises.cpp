#include "fuzz/harness/promises.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

void broken_promise(int promise, const std::string &what) {
    std::fprintf(stderr, "\n*** promise %d broken: %s\n", promise, what.c_str());
    std::fflush(stderr);
    std::abort();
}

size_t first_difference(const uint8_t *a, const uint8_t *b, size_t count) {
    if (std::memcmp(a, b, count) == 0)
        return count;
    size_t at = 0;
    while (a[at] == b[at])
        ++at;
    return at;
}

Activity::Activity(emupc::Clock &clock, bool armed) : clock_(clock), watchdog_(clock) {
    last_ = clock_.now();
    if (armed)
        arm(last_ + kQuietLimit);
}

Activity::~Activity() = default;

// Re-armed lazily: an event only moves `last_`; when the watchdog fires early
// it waits for the rest of the quiet limit since the last event.
void Activity::arm(emupc::Micros at) {
    watchdog_.start(at - clock_.now(), [this] {
        const emupc::Micros due = last_ + kQuietLimit;
        if (clock_.now() < due) {
            arm(due);
            return;
        }
        broken_promise(2, "no drive event for " + std::to_string(kQuietLimit) +
                              " us of emulated time (last at " + std::to_string(last_) +
                              " us, now " + std::to_string(clock_.now()) + " us)");
    });
}

} // namespace fuzz
