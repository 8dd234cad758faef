/*
 * Turns bus events into text lines and passes them to memory, to a stream, or to both. Recording
 * and flushing each end with a look at the stream's state, and the first write failure is kept as
 * a message instead of thrown, so the run goes on.
 */
#include "trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace emupc {

std::string format_event(const TraceEvent &event) {
    static const char *const names[] = {"inb", "outb", "inw", "outw", "int"};
    char line[64];
    // The table follows the order of TraceOp, since the enum value is the index.
    const char *name = names[static_cast<int>(event.op)];
    if (event.op == TraceOp::Int)
        std::snprintf(line, sizeof line, "%llu int %x", static_cast<unsigned long long>(event.time),
                      event.port);
    else
        std::snprintf(line, sizeof line, "%llu %s %x %x",
                      static_cast<unsigned long long>(event.time), name, event.port, event.value);
    return line;
}

void Trace::open_file(const std::string &path) {
    path_ = path;
    // An error left from an earlier file would keep check_file from storing one for this file.
    write_error_.clear();
    file_.open(path, std::ios::out | std::ios::trunc);
    if (!file_)
        throw std::runtime_error("cannot create the trace file " + path);
}

void Trace::record(const TraceEvent &event) {
    if (keep_)
        events_.push_back(event);
    if (file_.is_open()) {
        file_ << format_event(event) << '\n';
        check_file();
    }
}

void Trace::flush() {
    if (file_.is_open()) {
        file_.flush();
        check_file();
    }
}

// Right after the failed write, errno still tells why.
void Trace::check_file() {
    if (!file_ && write_error_.empty())
        write_error_ = "cannot write the trace file " + path_ + ": " + std::strerror(errno);
}

} // namespace emupc
