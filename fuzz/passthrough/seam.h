// One whole run of a pass-through program (cdrwflash-sg, cdrwflash-win)
// in-process, its carrier over a fake of its system whose every answer
// around the emulated drive comes from the fuzz input, then judged. What is
// the same for every system: the run's layout (command line, image), the
// drive (the emulated CD-RW's command layer with a fault plan from the
// input), the record of what the system was asked and what it answered, and
// the promises. Each system's fake (sg_seam.cpp, spti_seam.cpp) answers its
// own calls and says what its hold and lock were.
#pragma once

#include "emupc/scsi_cdrw.h"
#include "fuzz/harness/input_plan.h"
#include "fuzz/harness/script.h"
#include "ports/passthrough/carrier.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace seam {

// What the input's first bytes make of the run.
struct Layout {
    bool port_mode = false; // the drive named on the command line
    bool dry_run = false;
    bool wrong_checksum = false; // an image whose checksum is not the one it states
    unsigned port_name = 0;      // which of the system's names port mode uses
};

// One packet the system was handed, and what it made of it.
struct Call {
    uint8_t opcode = 0;
    int bank = -1; // the upgrade's bank byte; -1 for another command
    // The drive did it, the system said so truthfully, and all its data
    // moved within the time-out.
    bool good = false;
    // The system said the drive is gone.
    bool gone = false;
    // The system cut the call short for a signal while the drive went on.
    bool cut_short = false;
    // Whether the drive's hold (sg) or lock (Windows) stood as it went out.
    bool held = false;
    // The sense a failure line may show for it, as "sense K/AA/QQ"; empty
    // when the system reported none.
    std::string sense;
    // What the fake made of the call, for CDRW_FUZZ_SHOW.
    unsigned choice = 0;
};

// What the fake saw during one run.
struct Record {
    std::vector<Call> calls;
    // The call during which an interruption was taken; -1 for none.
    int interrupted_at = -1;
    // Handles or descriptors still open, and locks not undone, at the end.
    int left_open = 0;
    int left_locked = 0;
    uint64_t clock_ms = 0; // the system's clock, which only the calls move
};

// The emulated drive behind the fake, its faults drawn from the input.
class Drive {
  public:
    explicit Drive(fuzz::Script &script);
    // The packet executed with `taken` of its data-out bytes (data-in fills
    // `data` and says how much in `delivered`): the drive's completion.
    emupc::Completion execute(const uint8_t *cdb, passthrough::Direction direction, uint8_t *data,
                              uint32_t length, uint32_t taken, uint32_t &delivered);
    const emupc::Flash &flash() const { return drive_.flash(); }

  private:
    fuzz::InputPlan plan_;
    emupc::ScsiCdrw drive_;
};

// The sense bytes of a completion in one of the four layouts the input
// picks (0x70, 0x71, 0x72, 0x73); `bytes` gets at least 18 of them.
void write_sense(uint8_t layout, uint8_t key, uint8_t asc, uint8_t ascq, uint8_t *bytes,
                 size_t room);
// What a failure line shows of sense bytes that the system reported as
// `length` long (as the drive's own layouts say), empty when no layout fits.
std::string shown_sense(const uint8_t *bytes, size_t length);

// The parts of the run a system's fake supplies.
struct System {
    // The program's facts (a copy: the harness replaces its end after an
    // interruption, which would end this process).
    passthrough::Program program;
    // The names of the drive on the command line, for port mode.
    std::vector<std::string> port_names;
    // Puts a fake of the system behind the carrier for one run, over the
    // script, the drive and the record.
    void (*install)(fuzz::Script &script, Drive &drive, Record &record) = nullptr;
    // After the run: what is still open or locked, into the record.
    void (*finish)(Record &record) = nullptr;
};

// One entry of a table, as the input picks it (the first when it ends).
template <typename T, size_t N> T pick(fuzz::Script &script, const T (&table)[N]) {
    return table[script.variant(N)];
}

// How long a call the input lets last about its time-out lasts: a
// millisecond less, exactly, a millisecond more, or twice as long.
uint64_t about_time_out(fuzz::Script &script, uint64_t time_out);

// The system's clock, moved by the calls the fake lets last.
uint64_t system_clock();
void advance_clock(uint64_t ms);

// Runs one input over the system and judges it; a broken promise aborts.
void run_input(const System &system, const uint8_t *data, size_t size);

// The systems, each in the target of its carrier: SG_IO (sg_seam.cpp) and
// Windows' SCSI pass-through (spti_seam.cpp).
System sg_system();
System spti_system();

} // namespace seam
