// Time for a program on a running system: the utility's clock in ticks of
// 1/18.2 s since the start, its pause, the download's clock in seconds, and
// the clock commands are timed on.
#include "atapi/link.h"
#include "platform/platform.h"
#include "ports/passthrough/core.h"

#include <chrono>
#include <thread>

namespace passthrough {

namespace {
// The PC timer's rate, 18.2 ticks per second.
constexpr int64_t TICKS_PER_10_SECONDS = 182;
constexpr int64_t MICROS_PER_10_SECONDS = 10000000;
const std::chrono::steady_clock::time_point program_start = std::chrono::steady_clock::now();
} // namespace

uint64_t steady_milliseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - program_start)
                                     .count());
}

} // namespace passthrough

namespace platform {

int32_t clock() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - passthrough::program_start);
    return static_cast<int32_t>(elapsed.count() * passthrough::TICKS_PER_10_SECONDS /
                                passthrough::MICROS_PER_10_SECONDS);
}

void delay(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace platform

namespace cdrw {

float link_seconds() {
    constexpr double TICKS_PER_SECOND = passthrough::TICKS_PER_10_SECONDS / 10.0;
    return static_cast<float>(static_cast<double>(platform::clock()) / TICKS_PER_SECOND);
}

} // namespace cdrw
