// The option reading the host programs share: help and version words, long
// options, "--", and words that look like options but are none.
#include "options.h"

#include <gtest/gtest.h>

namespace {

using cdrw_options::CommandLine;
using cdrw_options::read_command_line;
using cdrw_options::UsageError;

const std::vector<cdrw_options::KnownOption> KNOWN = {
    {"-o", true}, {"--kernel", true}, {"--pad", false}};

struct ReadCase {
    const char *name;
    std::vector<std::string> words;
    bool help;
    bool version;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.name;
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ReadsTheWordsAsUsersMeanThem) {
    const ReadCase &c = GetParam();
    const CommandLine line = read_command_line(c.words, KNOWN);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.options, c.options);
    EXPECT_EQ(line.operands, c.operands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTest,
    ::testing::Values(
        ReadCase{
            "HelpAsEverySystemTypesIt", {"-h", "--help", "/?", "/h", "-?"}, true, false, {}, {}},
        ReadCase{"Version", {"--version"}, false, true, {}, {}},
        ReadCase{"ValueBehindOrAfterEquals",
                 {"-o", "a.iso", "--kernel=k.elf", "FW.BIN", "--pad"},
                 false,
                 false,
                 {{"-o", "a.iso"}, {"--kernel", "k.elf"}, {"--pad", ""}},
                 {"FW.BIN"}},
        ReadCase{
            "ValueThatLooksLikeAnOption", {"-o", "--pad"}, false, false, {{"-o", "--pad"}}, {}},
        ReadCase{"DashAloneIsAnOperand", {"-"}, false, false, {}, {"-"}},
        ReadCase{"DoubleDashEndsTheOptions",
                 {"--pad", "--", "--help", "-o", "--"},
                 false,
                 false,
                 {{"--pad", ""}},
                 {"--help", "-o", "--"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    std::vector<std::string> words;
    std::string message;
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NamesTheWord) {
    try {
        read_command_line(GetParam().words, KNOWN);
        ADD_FAILURE() << "no UsageError";
    } catch (const UsageError &error) {
        EXPECT_EQ(error.what(), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(RefusalCase{"UnknownLong", {"--verbose"}, "unrecognized option '--verbose'"},
                      RefusalCase{
                          "UnknownLongWithValue", {"--as=exe"}, "unrecognized option '--as'"},
                      RefusalCase{"UnknownShort", {"FW.BIN", "-x"}, "unrecognized option '-x'"},
                      RefusalCase{"ValueMissing", {"-o"}, "option '-o' requires a value"},
                      RefusalCase{"ValueOnAFlag", {"--pad=yes"}, "option '--pad' takes no value"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
