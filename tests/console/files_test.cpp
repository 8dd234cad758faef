// The host's file operations on a small fixture file.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes a 17-byte file before each case and reads it back through the platform's handle-based
// file calls, which report failure by their return value. One case follows a handle from open to
// close, with short reads, the end of the file and seeks between; the other makes requests that
// must be refused, then uses a handle after closing it.
constexpr int READ_BINARY = platform::OPEN_READ | platform::OPEN_BINARY;

class FilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // CTest runs the cases in parallel: each gets a folder of its own.
        directory_ = ::testing::TempDir() + "cdrw_files_test_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                     std::to_string(::getpid());
        ::mkdir(directory_.c_str(), 0755);
        path_ = directory_ + "/FW.BIN";
        std::FILE *file = std::fopen(path_.c_str(), "wb");
        // A fatal assertion in SetUp keeps the test body from running without its file.
        ASSERT_NE(file, nullptr);
        // Line ends and a DOS end-of-file byte: binary mode keeps them.
        std::fwrite(CONTENT, 1, sizeof CONTENT - 1, file);
        std::fclose(file);
    }
    void TearDown() override {
        // The file goes first, because rmdir removes only an empty folder.
        std::remove(path_.c_str());
        ::rmdir(directory_.c_str());
    }
    static std::string with_backslashes(std::string path) {
        for (char &c : path)
            if (c == '/')
                c = '\\';
        return path;
    }

    // Offsets 0 to 8 hold the text and a space, 9 and 10 the line end, 11 the 0x1A byte. The array
    // has 18 bytes with its terminator, which is not written, so the file has 17.
    static constexpr char CONTENT[] = "1A2FAB2C \r\n\x1A\nrest";
    std::string directory_;
    std::string path_;
};

TEST_F(FilesTest, ReadsTheFileAsItIsThroughADosStylePath) {
    const int handle = platform::open(with_backslashes(path_).c_str(), READ_BINARY);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(platform::filelength(handle), 17u);

    char buffer[32] = {};
    EXPECT_EQ(platform::read(handle, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "1A2F");
    // Four of the 17 bytes are already read, so 13 remain.
    EXPECT_EQ(platform::read(handle, buffer, 32), 13); // fewer bytes than asked
    EXPECT_EQ(std::string(buffer, 13), std::string("AB2C \r\n\x1A\nrest"));
    EXPECT_EQ(platform::read(handle, buffer, 32), 0); // the end

    EXPECT_EQ(platform::lseek(handle, 9, platform::SEEK_FROM_START), 9);
    EXPECT_EQ(platform::read(handle, buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "\r\n");
    // Seeking past the end succeeds; the read that follows finds nothing and answers 0, not -1.
    EXPECT_EQ(platform::lseek(handle, 100, platform::SEEK_FROM_START), 100);
    EXPECT_EQ(platform::read(handle, buffer, 4), 0);
    EXPECT_EQ(platform::close(handle), 0);
}

TEST_F(FilesTest, FailuresAnswerMinusOne) {
    EXPECT_EQ(platform::open((directory_ + "/NONE.BIN").c_str(), READ_BINARY), -1);
    EXPECT_EQ(platform::open(directory_.c_str(), READ_BINARY), -1); // a directory
    EXPECT_EQ(platform::open("", READ_BINARY), -1);
    EXPECT_EQ(platform::open(nullptr, READ_BINARY), -1);
    EXPECT_EQ(platform::open(path_.c_str(), 0x0002), -1); // only reading is offered

    const int handle = platform::open(path_.c_str(), READ_BINARY);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(platform::lseek(handle, -1, platform::SEEK_FROM_START), -1);
    EXPECT_EQ(platform::lseek(handle, 0, 1), -1); // only from the start
    EXPECT_EQ(platform::close(handle), 0);

    char buffer[4];
    EXPECT_EQ(platform::read(handle, buffer, sizeof buffer), -1); // closed
    // The length is unsigned, so a closed handle gives 0 here instead of -1.
    EXPECT_EQ(platform::filelength(handle), 0u);
    EXPECT_EQ(platform::lseek(handle, 0, platform::SEEK_FROM_START), -1);
    EXPECT_EQ(platform::close(handle), -1);
}

} // namespace
