// The SG_IO carrier of cdrwflash-sg: the upgrade's packets carried to a drive
// of a running Linux by the SG_IO ioctl of /dev/sgN or /dev/srN, the drives
// found through sysfs, and the guards a machine in use needs.
#pragma once

#include "ports/hosted/terminal_console_setup.h"
#include "ports/passthrough/carrier.h"

#include <scsi/sg.h>

#include <memory>
#include <string>

namespace sg {

// What answers SG_IO: the kernel, or a test's drive model.
class PassThrough {
  public:
    virtual ~PassThrough() = default;
    // As open(2): a descriptor, or -1 with errno set.
    virtual int open(const std::string &path, int flags) = 0;
    // As ioctl(fd, SG_IO, &header): 0, or -1 with errno set.
    virtual int io(int fd, sg_io_hdr_t &header) = 0;
    virtual void close(int fd) = 0;
};

std::unique_ptr<PassThrough> kernel_pass_through();

// Where the system's tables are read.
struct Places {
    std::string sysfs = "/sys";
    std::string mounts = "/proc/self/mounts";
    std::string proc = "/proc"; // where the programs with a node open are looked for
};

// Before the run: what carries the commands and where the tables are.
void install(std::unique_ptr<PassThrough> pass_through, const Places &places);

// SIGINT, SIGTERM and SIGHUP are taken for the whole run: never acted on
// while a bank is in flight, only at the next point where stopping is safe.
void guard_signals();

// The host console's set-up as cdrwflash-sg uses it: the operator's answer
// always shown, from an input that is no terminal as a line of its own, so
// that a transcript shows what was answered and nothing starts behind it.
host::ConsoleSetup with_answer_echo(host::ConsoleSetup setup);

// What the pass-through core runs as cdrwflash-sg (passthrough::run).
extern const passthrough::Program PROGRAM;

// The process's start before the core's run: standard descriptors, the
// kernel behind the back end, the signals, the console; 0, or the status
// to end with.
int start_on_kernel();

} // namespace sg
