// The host platform's machine side: the operations the utility calls, the
// BIOS handlers, interrupt delivery between operations, the program name
// and exit.
#include <gtest/gtest.h>

#include <csetjmp>
#include <fstream>
#include <sstream>

#include "emupc/hw.h"
#include "emupc/machine.h"
#include "emupc/machine_file.h"
#include "platform/platform.h"
#include "ports/host/machine.h"
#include "ports/hosted/process.h"

namespace {

using platform::inportb;
using platform::outportb;

constexpr uint8_t kReadIsr = 0x0B;

void install(const std::string &text) {
    host::install_machine(
        std::make_unique<emupc::Machine>(emupc::parse_machine(text, "host_test")));
    host::machine().trace().keep_in_memory(true);
}

// The disk at `position` aborts DEVICE RESET: one interrupt request.
void disk_request(int position) {
    const uint16_t base = position < 2 ? 0x1F0 : 0x170;
    outportb(base + 6, position % 2 ? 0xB0 : 0xA0);
    outportb(base + 7, emupc::kCmdDeviceReset);
    platform::delay(5);
}

uint8_t in_service(uint16_t command_port) {
    outportb(command_port, kReadIsr);
    return inportb(command_port);
}

// A clock read jumps to the next device event or tick once a poll loop has
// gone round twice without effect; after a write, or at the first quiet
// reading (a new wait may start there), it does not.
TEST(Clock, IdleClockReadJumpsToTheNextEventOrTick) {
    install("0 disk reset_us=1000\npic slave_mask=0xFF");
    emupc::Machine &pc = host::machine();
    platform::clock();
    platform::clock();
    const emupc::Micros start = pc.now();
    EXPECT_LT(start, 100u) << "the first quiet reading: no jump";
    platform::clock();
    EXPECT_EQ(pc.now(), 54926u) << "still idle: straight to the next tick";
    EXPECT_GT(pc.now(), start);

    outportb(0x1F6, 0xA0);
    outportb(0x1F7, emupc::kCmdDeviceReset);
    const emupc::Micros written = pc.now();
    platform::clock();
    EXPECT_LT(pc.now(), written + 10) << "a write since the last read: no jump";
    inportb(0x1F7);
    platform::clock();
    EXPECT_LT(pc.now(), written + 10) << "the first quiet reading: no jump";
    inportb(0x1F7);
    platform::clock();
    EXPECT_EQ(pc.now(), written + 1000) << "the disk's abort comes first";
    EXPECT_EQ(inportb(0x1F7) & emupc::kStatusErr, emupc::kStatusErr);
}

TEST(Bios, Irq14SetsTheFixedDiskFlagAndAcknowledgesBoth) {
    install("0 disk");
    ASSERT_EQ(platform::peekb(0x40, 0x8E), 0);
    disk_request(0);
    EXPECT_EQ(platform::peekb(0x40, 0x8E), 0xFF);
    EXPECT_EQ(in_service(emupc::kPicSlaveCommand), 0);
    EXPECT_EQ(in_service(emupc::kPicMasterCommand), 0);
    EXPECT_EQ(host::machine().interrupts_delivered(), 1u);
}

TEST(Bios, Irq15AcknowledgesBothAndLeavesTheFlag) {
    install("2 disk\npic slave_mask=0x0E");
    disk_request(2);
    EXPECT_EQ(host::machine().interrupts_delivered(), 1u);
    EXPECT_EQ(platform::peekb(0x40, 0x8E), 0);
    EXPECT_EQ(in_service(emupc::kPicSlaveCommand), 0);
    EXPECT_EQ(in_service(emupc::kPicMasterCommand), 0);
}

// What our own handlers saw.
int depth = 0;
int deepest = 0;
std::vector<int> entered;

void count_and_pass_on(int vector, platform::isr_t previous) {
    ++depth;
    deepest = std::max(deepest, depth);
    entered.push_back(vector);
    inportb(0x1F7); // platform operations inside a handler deliver nothing
    platform::delay(1);
    platform::chain_interrupt(previous);
    --depth;
}

platform::isr_t saved76 = nullptr;
platform::isr_t saved77 = nullptr;
void handler76() {
    count_and_pass_on(0x76, saved76);
}
void handler77() {
    count_and_pass_on(0x77, saved77);
}

// Two requests pending at once: the second handler runs only after the
// first returned, never inside it; passing on reaches the BIOS handler.
TEST(Delivery, NeverNestedAndPassedOnToTheBios) {
    install("0 disk\n2 disk\npic slave_mask=0xFF");
    entered.clear();
    depth = deepest = 0;
    saved76 = platform::getvect(0x76);
    saved77 = platform::getvect(0x77);
    platform::setvect(0x76, platform::isr_address(handler76));
    platform::setvect(0x77, platform::isr_address(handler77));
    disk_request(0);
    disk_request(2);
    EXPECT_TRUE(entered.empty()) << "both lines closed";
    outportb(emupc::kPicSlaveData, 0x3E);
    inportb(0x1F7);
    EXPECT_EQ(entered, (std::vector<int>{0x76, 0x77}));
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(platform::peekb(0x40, 0x8E), 0xFF) << "the BIOS handler ran behind ours";
    platform::setvect(0x76, saved76);
    platform::setvect(0x77, saved77);
}

// A polling loop over the clock costs passes per tick, not per microsecond,
// and sees the device's change within the same tick as it happens.
TEST(Time, PollingJumpsAheadWithoutChangingTheOutcome) {
    install("0 disk reset_us=300000");
    outportb(0x1F6, 0xA0);
    outportb(0x1F7, emupc::kCmdDeviceReset);
    const int32_t start = platform::clock();
    int passes = 0;
    while (inportb(0x1F7) & emupc::kStatusBsy) {
        ++passes;
        platform::clock();
    }
    const emupc::Micros seen = host::machine().now();
    EXPECT_GE(seen, 300000u);
    EXPECT_LT(seen, 300000u + 100);
    EXPECT_LT(passes, 20);
    // Only a poll since the last clock read: this one runs to the next tick.
    EXPECT_EQ(platform::clock() - start, 6);
    platform::delay(1000);
    EXPECT_EQ(platform::clock(), 24); // 6 ticks and one second: 24.2 ticks
}

struct PathCase {
    const char *executable;
    const char *directory;
    const char *expected;
};

TEST(ProgramPath, ShorterOfAbsoluteAndRelativeWithBackslashes) {
    for (const PathCase &c : {
             PathCase{"/work/build/cdrwflash", "/work/build", "cdrwflash"},
             PathCase{"/work/build/default/cdrwflash", "/work", "build\\default\\cdrwflash"},
             PathCase{"/opt/x/cdrwflash", "/home/a/b/c/d", "\\opt\\x\\cdrwflash"},
             PathCase{"/a/cdrwflash", "/a/b", "\\a\\cdrwflash"},
         }) {
        EXPECT_EQ(host::dos_program_path(c.executable, c.directory), c.expected);
    }
}

std::jmp_buf exit_jump;
int exit_status = -100;
void trap_exit(int status) {
    exit_status = status;
    std::longjmp(exit_jump, 1);
}

TEST(Exit, InterceptedInProcessAfterTheTraceIsWritten) {
    const std::string path = ::testing::TempDir() + "host_exit_trace.txt";
    install("0 disk");
    host::machine().trace().open_file(path);
    host::set_exit_handler(trap_exit);
    if (setjmp(exit_jump) == 0) {
        inportb(0x1F7);
        platform::exit(3);
    }
    host::set_exit_handler(nullptr);
    EXPECT_EQ(exit_status, 3);
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("inb 1f7 50"), std::string::npos) << text.str();
}

} // namespace
