/*
 * Keeps simulated time in whole microseconds and runs scheduled actions as advance_to() passes
 * their due times. Events are ordered by due time and then by id, so those due together run in the
 * order they were scheduled.
 */
#include "clock.h"

#include "hw.h"

namespace emupc {

namespace {
constexpr uint64_t kTickNumerator = kPitTickDivisor * kMicrosPerSecond;
}

int32_t Clock::ticks() const {
    return static_cast<int32_t>(now_ * kPitHz / kTickNumerator);
}

Micros Clock::next_tick() const {
    const uint64_t next = static_cast<uint64_t>(ticks()) + 1;
    // Rounded up so that ticks() has changed by then: the first tick falls at about 54925.4, so
    // this gives 54926.
    return (next * kTickNumerator + kPitHz - 1) / kPitHz;
}

Clock::EventId Clock::schedule(Micros delay, std::function<void()> action) {
    const EventId id = next_id_++;
    events_.emplace(std::make_pair(now_ + delay, id), std::move(action));
    return id;
}

void Clock::cancel(EventId id) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->first.second == id) {
            events_.erase(it);
            return;
        }
    }
}

std::optional<Micros> Clock::next_event() const {
    if (events_.empty())
        return std::nullopt;
    return events_.begin()->first.first;
}

void Clock::advance_to(Micros target) {
    while (!events_.empty() && events_.begin()->first.first <= target) {
        auto first = events_.begin();
        if (first->first.first > now_)
            now_ = first->first.first;
        // Moved out and erased before the call, because the action may itself schedule or cancel
        // events.
        std::function<void()> action = std::move(first->second);
        events_.erase(first);
        action();
    }
    if (target > now_)
        now_ = target;
}

void Timer::start(Micros delay, std::function<void()> action) {
    stop();
    id_ = clock_.schedule(delay, [this, action = std::move(action)]() {
        // Cleared before the action runs, so an action that restarts this timer keeps its new id.
        id_ = 0;
        action();
    });
}

void Timer::stop() {
    if (id_ != 0)
        clock_.cancel(id_);
    id_ = 0;
}

} // namespace emupc
