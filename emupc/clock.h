// The emulated PC's one clock: microseconds since power-on, the PC timer's
// tick count derived from it, and device events scheduled on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace emupc {

using Micros = uint64_t;

class Clock {
  public:
    using EventId = uint64_t;

    Micros now() const { return now_; }
    // PC timer ticks (1193182/65536 Hz) since power-on.
    int32_t ticks() const;
    // The first moment at which ticks() is larger than it is now.
    Micros next_tick() const;

    // Runs `action` once when the clock reaches now + delay.
    EventId schedule(Micros delay, std::function<void()> action);
    void cancel(EventId id);
    std::optional<Micros> next_event() const;

    // Moves time forward to `target`, running every event due on the way in
    // time order; an event may schedule further events.
    void advance_to(Micros target);

  private:
    Micros now_ = 0;
    EventId next_id_ = 1;
    std::map<std::pair<Micros, EventId>, std::function<void()>> events_;
};

// Cancels its event when replaced or destroyed: a device holds one per timer.
class Timer {
  public:
    explicit Timer(Clock &clock) : clock_(clock) {}
    ~Timer() { stop(); }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

    void start(Micros delay, std::function<void()> action);
    void stop();
    bool running() const { return id_ != 0; }

  private:
    Clock &clock_;
    Clock::EventId id_ = 0;
};

} // namespace emupc
