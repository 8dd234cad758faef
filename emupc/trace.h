// The record of what the processor did on the bus: one event per port
// access and per interrupt that entered a handler, in emulated time order.
// Kept in memory when asked (tests), streamed to a file when asked.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"

namespace emupc {

enum class TraceOp { Inb, Outb, Inw, Outw, Int };

struct TraceEvent {
    Micros time;
    TraceOp op;
    uint16_t port;  // the vector for Int
    uint16_t value; // 0 for Int
    bool operator==(const TraceEvent &other) const {
        return time == other.time && op == other.op && port == other.port && value == other.value;
    }
};

// "<us> inb 1f7 50", "<us> int 76"
std::string format_event(const TraceEvent &event);

class Trace {
  public:
    void keep_in_memory(bool keep) { keep_ = keep; }
    // Throws std::runtime_error when the file cannot be created.
    void open_file(const std::string &path);
    void record(const TraceEvent &event);
    void flush();
    // Why the trace file lost events (a full disk), empty while it has not.
    const std::string &write_error() const { return write_error_; }

    const std::vector<TraceEvent> &events() const { return events_; }
    void clear() { events_.clear(); }
    bool active() const { return keep_ || file_.is_open(); }

  private:
    void check_file();

    bool keep_ = false;
    std::vector<TraceEvent> events_;
    std::ofstream file_;
    std::string path_;
    std::string write_error_;
};

} // namespace emupc
