// The machine description file: good lines and what they set, bad lines
// and their messages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "emupc/machine_file.h"

namespace emupc_test {
namespace {

using emupc::MachineConfig;

// Feeds machine descriptions to parse_machine and load_machine_file and checks the configuration
// or the exact error text that comes back. Good texts are paired with a predicate over the parsed
// MachineConfig; bad ones with the full message of the MachineFileError they must raise. Most
// texts go straight to the parser with "m.txt" as a mere label for messages, while the tests of
// flash files and of load_machine_file make real files in the temporary folder and remove them at
// the end. The table loops trace the current row, so a failure names the case it came from.
struct GoodCase {
    const char *text;
    std::function<bool(const MachineConfig &)> holds;
};

TEST(MachineFile, GoodLines) {
    const std::vector<GoodCase> cases = {
        {"",
         [](const MachineConfig &m) {
             return m.positions[0].kind == emupc::DeviceKind::Empty &&
                    m.positions[1].kind == emupc::DeviceKind::Empty;
         }},
        {"# only a comment\n\n   \n",
         [](const MachineConfig &m) { return m.positions[3].kind == emupc::DeviceKind::Empty; }},
        {"0 disk\n1 cdrw   # the drive\n",
         [](const MachineConfig &m) {
             return m.positions[0].kind == emupc::DeviceKind::Disk &&
                    m.positions[1].kind == emupc::DeviceKind::Cdrw &&
                    m.positions[2].kind == emupc::DeviceKind::Empty;
         }},
        {"3 cdrw vendor=ACME product=\"CD-RW 52x\" revision=1.0",
         [](const MachineConfig &m) {
             const auto &d = m.positions[3].cdrw;
             // Texts are padded with blanks to a fixed width: 8 for vendor, 16 for product, 4 for
             // revision. "CD-RW 52x" has 9 characters and so gains 7 blanks.
             return d.vendor == "ACME    " && d.product == "CD-RW 52x       " &&
                    d.revision == "1.0 ";
         }},
        {"2 cdrw vendor=\"\" product=\"#not a comment\"",
         [](const MachineConfig &m) {
             // An empty quoted value is accepted and becomes eight blanks. Inside quotes a #
             // starts no comment, so the 14 characters of the product stay and gain 2 blanks.
             return m.positions[2].cdrw.vendor == "        " &&
                    m.positions[2].cdrw.product == "#not a comment  ";
         }},
        {"1 cdrw inquiry_length=38 byte36=0x20 byte37=65",
         [](const MachineConfig &m) {
             const auto &d = m.positions[1].cdrw;
             // Numbers may be hexadecimal with 0x or plain decimal: 65 is kept as 65, not read as
             // 0x65.
             return d.inquiry_length == 38 && d.byte36 == 0x20 && d.byte37 == 65;
         }},
        {"1 cdrw inquiry=0580aB mode_sense=00120000",
         [](const MachineConfig &m) {
             const auto &d = m.positions[1].cdrw;
             // Byte strings take no 0x and either case of digit: 0580aB is split into the pairs
             // 05, 80 and aB.
             return d.inquiry_data == std::vector<uint8_t>{0x05, 0x80, 0xAB} &&
                    d.mode_sense_data == std::vector<uint8_t>{0x00, 0x12, 0x00, 0x00};
         }},
        {"1 cdrw signature=0x01,0x02,0x03,0xff program_seconds=2.5",
         [](const MachineConfig &m) {
             const auto &d = m.positions[1].cdrw;
             // 2.5 has an exact binary form, so comparing the double with == is sound here.
             return d.signature == std::array<uint8_t, 4>{1, 2, 3, 0xFF} &&
                    d.program_seconds == 2.5;
         }},
        {"1 cdrw refuse_bank=0xFF error=0x31 flash=\"/tmp/a b.bin\"",
         [](const MachineConfig &m) {
             const auto &d = m.positions[1].cdrw;
             // 0xFF is accepted although the numbered banks end at 5. The value of error= lands in
             // refuse_error, and the key is allowed only beside refuse_bank= or refuse_command=.
             // The path is quoted because it has a blank; a file of the wrong size at that path
             // would make this case throw.
             return d.refuse_bank == 0xFF && d.refuse_error == 0x31 &&
                    d.flash_path == "/tmp/a b.bin";
         }},
        {"1 cdrw bsy_stuck=packet wrong_reason=data reason=2 on_command=0x5A",
         [](const MachineConfig &m) {
             const auto &d = m.positions[1].cdrw;
             return d.bsy_stuck == emupc::Phase::Packet && d.wrong_reason == emupc::Phase::Data &&
                    d.reason == 2 && d.on_command == 0x5A;
         }},
        {"1 cdrw packet_phase=interrupt_first odd_words=floor data_out_block=4097",
         [](const MachineConfig &m) {
             const auto &d = m.positions[1].cdrw;
             return d.packet_phase == emupc::PacketPhase::InterruptFirst &&
                    d.odd_words == emupc::OddWords::Floor && d.data_out_block == 4097;
         }},
        {"0 disk reset_us=20\npic master_mask=0xFB slave_mask=0",
         [](const MachineConfig &m) {
             // The pic line sets fields of the machine itself, not of a position. The last line
             // needs no newline at its end.
             return m.positions[0].disk.reset_us == 20 && m.master_mask == 0xFB &&
                    m.slave_mask == 0;
         }},
    };
    for (const GoodCase &c : cases) {
        SCOPED_TRACE(c.text);
        MachineConfig config;
        // The ASSERT ends the whole test at the first text that throws, since the predicate would
        // otherwise judge a config that was never filled. A false predicate below only marks its
        // row as failed, and the later rows still run.
        ASSERT_NO_THROW(config = emupc::parse_machine(c.text, "m.txt"));
        EXPECT_TRUE(c.holds(config));
    }
}

TEST(MachineFile, DefaultMachine) {
    const MachineConfig m = emupc::default_machine();
    EXPECT_EQ(m.positions[0].kind, emupc::DeviceKind::Disk);
    EXPECT_EQ(m.positions[1].kind, emupc::DeviceKind::Cdrw);
    EXPECT_EQ(m.positions[1].cdrw.vendor, "ATAPI   ");
    EXPECT_EQ(m.positions[1].cdrw.product, "CD-R/RW         ");
    EXPECT_EQ(m.positions[1].cdrw.revision, "AB2C");
    // The parentheses are needed: the preprocessor does not see angle brackets or braces as
    // grouping, so the commas in the array type and its list would split the macro's arguments.
    EXPECT_EQ(m.positions[1].cdrw.signature, (std::array<uint8_t, 4>{CDRW_UPGRADE_SIGNATURE}));
    EXPECT_EQ(m.positions[2].kind, emupc::DeviceKind::Empty);
    EXPECT_EQ(m.positions[3].kind, emupc::DeviceKind::Empty);
}

TEST(MachineFile, BadLines) {
    const std::vector<std::pair<std::string, const char *>> cases = {
        {"4 cdrw", "m.txt:1: '4' is no position (0 to 3), nor 'pic' or 'bus'"},
        {"# ok\nx disk", "m.txt:2: 'x' is no position (0 to 3), nor 'pic' or 'bus'"},
        {"01 disk", "m.txt:1: '01' is no position (0 to 3), nor 'pic' or 'bus'"},
        {"1", "m.txt:1: position 1 has no kind (empty, disk or cdrw)"},
        {"1 floppy", "m.txt:1: unknown kind 'floppy' (empty, disk or cdrw)"},
        {"1 cdrw\n\n1 disk", "m.txt:3: position 1 is described twice"},
        {"1 cdrw colour=red", "m.txt:1: unknown key 'colour' for cdrw"},
        {"0 disk vendor=X", "m.txt:1: unknown key 'vendor' for disk"},
        {"2 empty reset_us=1", "m.txt:1: unknown key 'reset_us' for empty"},
        {"1 cdrw vendor", "m.txt:1: 'vendor' is not key=value"},
        {"1 cdrw =x", "m.txt:1: '=x' is not key=value"},
        {"1 cdrw vendor=\"ACME", "m.txt:1: unterminated quote"},
        {"1 cdrw vendor=TOOLONGNAME", "m.txt:1: vendor: 'TOOLONGNAME' is longer than 8 characters"},
        {"1 cdrw revision=ABCDE", "m.txt:1: revision: 'ABCDE' is longer than 4 characters"},
        {"1 cdrw inquiry_length=97", "m.txt:1: inquiry_length: 97 is outside 0 to 96"},
        {"1 cdrw inquiry_length=3x", "m.txt:1: inquiry_length: '3x' is not a number"},
        {"1 cdrw byte36=256", "m.txt:1: byte36: 256 is outside 0 to 255"},
        {"1 cdrw inquiry=058",
         "m.txt:1: inquiry: '058' is not bytes in hexadecimal, two digits each"},
        {"1 cdrw mode_sense=0x12", "m.txt:1: mode_sense: '0x12' is not bytes in hexadecimal, two "
                                   "digits each"},
        {"1 cdrw inquiry=", "m.txt:1: inquiry: '' is not bytes in hexadecimal, two digits each"},
        {"1 cdrw inquiry=" + std::string(194, 'a'), "m.txt:1: inquiry: 97 bytes, more than 96"},
        {"1 cdrw inquiry=05 revision=AB1C", "m.txt:1: inquiry= stands for vendor=, product=, "
                                            "revision=, inquiry_length=, byte36= and byte37=: give "
                                            "one or the others"},
        {"1 cdrw signature=0x46,0x57",
         "m.txt:1: signature: '0x46,0x57' needs 4 bytes, as 0x46,0x57,0x55,0x50"},
        {"1 cdrw signature=1,2,3,4,5", "m.txt:1: signature: '1,2,3,4,5' has more than 4 bytes"},
        {"1 cdrw refuse_bank=6", "m.txt:1: refuse_bank: 6 is no bank (0 to 5 or 0xFF)"},
        {"1 cdrw error=0x24", "m.txt:1: error= needs refuse_bank= or refuse_command="},
        {"1 cdrw program_seconds=-1", "m.txt:1: program_seconds: '-1' is not a number of 0 to 600"},
        {"1 cdrw bsy_stuck=later",
         "m.txt:1: bsy_stuck: 'later' is no phase (start, reset, packet, data or complete)"},
        {"1 cdrw packet_phase=dma",
         "m.txt:1: packet_phase: 'dma' is none of drq, interrupt, interrupt_first"},
        {"1 cdrw odd_words=round", "m.txt:1: odd_words: 'round' is neither ceil nor floor"},
        {"1 cdrw data_out_block=0", "m.txt:1: data_out_block: 0 is outside 1 to 65535"},
        {"1 cdrw flash=", "m.txt:1: flash: the path is empty"},
        // Read as C strings, the words would end at the NUL: 6 and a path
        // other than the one written.
        {std::string("1 cdrw spurious_us=6\0\0\0"
                     "0 data_out_block=127",
                     43),
         "m.txt:1: a NUL byte in the line"},
        {std::string("# ok\n1 cdrw flash=\"/tmp/a\0/b\"", 29), "m.txt:2: a NUL byte in the line"},
        // A number may come after blanks that strtoll skips; the message
        // shows them as it shows every other character it cannot print.
        {"1 cdrw refuse_bank=\v6", "m.txt:1: refuse_bank: ?6 is no bank (0 to 5 or 0xFF)"},
        {"1 cdrw busy_status=\f0x10", "m.txt:1: busy_status: ?0x10 has bit 7 (BSY) clear"},
        {"pic spurious=\v8", "m.txt:1: spurious: ?8 is neither 7 nor 15"},
        {"pic master_mask=0x100", "m.txt:1: master_mask: 0x100 is outside 0 to 255"},
        {"pic cascade=2", "m.txt:1: unknown key 'cascade' for pic (master_mask, slave_mask, "
                          "inta_delay_ops, spurious, spurious_at_us)"},
    };
    for (const auto &[text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            emupc::parse_machine(text, "m.txt");
            // Reached only when the parser returns without throwing. It records the failure and
            // lets the loop go on to the next row.
            ADD_FAILURE() << "accepted";
        } catch (const emupc::MachineFileError &error) {
            // Both sides are C strings, so STREQ is needed to compare the characters; EXPECT_EQ
            // would compare the two pointers.
            EXPECT_STREQ(error.what(), message);
        }
    }
}

TEST(MachineFile, FlashFileOfAnotherSizeIsAnError) {
    const std::string path = ::testing::TempDir() + "emupc_short_flash.bin";
    // The stream is a temporary that closes at the end of this statement, so all 5 bytes are in
    // the file before the parser looks at its size.
    std::ofstream(path) << "short";
    try {
        emupc::parse_machine("\n1 cdrw flash=" + path, "m.txt");
        ADD_FAILURE() << "accepted";
    } catch (const emupc::MachineFileError &error) {
        EXPECT_EQ(error.what(), "m.txt:2: flash: " + path + " holds 5 bytes, not 262144");
    }
    // Runs whether the text was accepted or refused, because neither ADD_FAILURE nor the catch
    // leaves the test.
    std::remove(path.c_str());
}

// What a message quotes of a line is at most 60 printable characters: a
// binary or endless line does not come back raw.
TEST(MachineFile, MessagesQuoteAtMostSixtyPrintableCharacters) {
    const std::string sixty(60, 'x');
    // The rows sit on both sides of the limit: 60 characters come back whole, while 61 are cut to
    // 57 plus "...", which is 60 again. Each unprintable byte becomes one '?', so an escape
    // sequence loses only its first byte and "[2J" stays readable. The 5 MiB vendor shows that the
    // length of the input does not reach the message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {sixty + " disk", "m.txt:1: '" + sixty + "' is no position (0 to 3), nor 'pic' or 'bus'"},
        {sixty + "y disk",
         "m.txt:1: '" + std::string(57, 'x') + "...' is no position (0 to 3), nor 'pic' or 'bus'"},
        {std::string("\x01\x7f\xff\x02 disk", 8),
         "m.txt:1: '" + std::string(4, '?') + "' is no position (0 to 3), nor 'pic' or 'bus'"},
        {"1 cdrw vendor=" + std::string(5 << 20, 'A'),
         "m.txt:1: vendor: '" + std::string(57, 'A') + "...' is longer than 8 characters"},
        {"pic master_mask=" + std::string(100, '0') + "1000",
         "m.txt:1: master_mask: " + std::string(57, '0') + "... is outside 0 to 255"},
        {"1 cdrw \x1b[2Jcolour=red", "m.txt:1: unknown key '?[2Jcolour' for cdrw"},
    };
    for (const auto &[text, message] : cases) {
        // Traces the message and not the text as the other tables do, since one text is 5 MiB long
        // and others hold control bytes.
        SCOPED_TRACE(message);
        try {
            emupc::parse_machine(text, "m.txt");
            ADD_FAILURE() << "accepted";
        } catch (const emupc::MachineFileError &error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Only a regular file or a device is read, and only so much of it: a
// directory, a FIFO (which would block the start) and /dev/zero (which
// never ends) are refused; a flash that is no regular file as well.
TEST(MachineFile, FileThatIsNoDescriptionIsRefused) {
    // The process number keeps test processes that run at the same time out of each other's
    // folder. mkfifo below fails if its name already exists, so two runs must not share one.
    const std::string folder = ::testing::TempDir() + "emupc_odd_" + std::to_string(::getpid());
    std::filesystem::create_directory(folder);
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string good = folder + "/machine.txt";
    std::ofstream(good) << "1 cdrw\n";

    const std::vector<std::pair<std::string, std::string>> cases = {
        {folder, folder + ":0: a directory, not a regular file or a device"},
        {fifo, fifo + ":0: a FIFO, not a regular file or a device"},
        {"/dev/zero", "/dev/zero:0: more than 1048576 bytes, too large for a machine description"},
    };
    for (const auto &[path, message] : cases) {
        SCOPED_TRACE(path);
        try {
            emupc::load_machine_file(path);
            ADD_FAILURE() << "accepted";
        } catch (const emupc::MachineFileError &error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // The counterpart to the refusals: a regular file in the same folder loads, so the folder is
    // not what they object to.
    EXPECT_EQ(emupc::load_machine_file(good).positions[1].kind, emupc::DeviceKind::Cdrw);

    // A flash is held to a stricter rule than the description: devices are refused too, so
    // /dev/zero fails here by its kind and not by its size. The first element is spelled as
    // std::string because a braced list in a range-for needs all its elements to have one type.
    for (const std::string &flash : {std::string("/dev/zero"), fifo, folder}) {
        SCOPED_TRACE(flash);
        try {
            emupc::parse_machine("1 cdrw flash=" + flash, "m.txt");
            ADD_FAILURE() << "accepted";
        } catch (const emupc::MachineFileError &error) {
            EXPECT_EQ(error.what(), "m.txt:1: flash: " + flash + " is not a regular file");
        }
    }
    // Must come after both loops, which still use the FIFO and the folder; it removes the folder
    // with everything in it.
    std::filesystem::remove_all(folder);
}

TEST(MachineFile, MissingFileIsAnError) {
    // Only the type of the exception is checked here, not its text.
    EXPECT_THROW(emupc::load_machine_file("/nonexistent/machine.txt"), emupc::MachineFileError);
}

} // namespace
} // namespace emupc_test
