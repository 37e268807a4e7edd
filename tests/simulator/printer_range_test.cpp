// SPDX-License-Identifier: MIT
// korvane-sim's --printers N: the consecutive addresses it counts out, the
// printers the command line expands it into, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator/address_range.h"
#include "simulator/command_line.h"

namespace korvane::sim {
namespace {

TEST(AddressRange, CountsUpWithCarryInEitherFamily) {
    struct Case {
        const char* first;
        std::size_t count;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"127.80.0.1", 1, {"127.80.0.1"}},
        {"127.80.0.254", 4, {"127.80.0.254", "127.80.0.255", "127.80.1.0", "127.80.1.1"}},
        {"127.255.255.255", 2, {"127.255.255.255", "128.0.0.0"}},
        {"255.255.255.254", 2, {"255.255.255.254", "255.255.255.255"}},
        {"fd00::fffe", 3, {"fd00::fffe", "fd00::ffff", "fd00::1:0"}},
        {"fe80::ff%veth0", 2, {"fe80::ff%veth0", "fe80::100%veth0"}},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        std::string error;
        ASSERT_TRUE(ConsecutiveAddresses(c.first, c.count, &got, &error)) << c.first << ": " << error;
        EXPECT_EQ(got, c.want) << c.first;
    }
    std::vector<std::string> many;
    std::string error;
    ASSERT_TRUE(ConsecutiveAddresses("127.80.0.1", 1000, &many, &error)) << error;
    // The thousandth address lies 999 after the first: 1 + 999 = 1000 = 3 * 256 + 232, hence
    // 3.232.
    EXPECT_EQ(many.back(), "127.80.3.232");
}

TEST(AddressRange, RefusesRangesPastTheAddressSpaceAndCountsOutOfBounds) {
    struct Case {
        const char* first;
        std::size_t count;
        const char* why;
    };
    const Case cases[] = {
        {"255.255.255.255", 2, "run past the last IPv4 address"},
        {"255.255.255.0", 257, "run past the last IPv4 address"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fff0", 17, "run past the last IPv6 address"},
        {"127.80.0.1", 0, "must be 1 to"},
        {"127.80.0.1", kMostPrintersInARange + 1, "must be 1 to"},
        {"printer.local", 2, "not a numeric address"},
        {"127.0.0.1%lo", 2, "not a numeric address"},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a refusal leaves the caller's list as it was, with no
        // partial range in it.
        std::vector<std::string> got{"left alone"};
        std::string error;
        EXPECT_FALSE(ConsecutiveAddresses(c.first, c.count, &got, &error)) << c.first << " x" << c.count;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.first << " x" << c.count << ": " << error;
        EXPECT_EQ(got, std::vector<std::string>{"left alone"});
    }
}

bool Parse(std::vector<const char*> words, ProgramOptions* out, std::string* error) {
    // The parser expects the program name as its first word, as main gets it, so the cases can
    // leave it out.
    words.insert(words.begin(), "korvane-sim");
    return ParseCommandLine(static_cast<int>(words.size()), words.data(), out, error);
}

TEST(PrintersOption, ExpandsIntoOnePrinterPerAddressWithItsOwnSerial) {
    ProgramOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--printers", "3", "--address", "127.80.0.255", "--model", "M9", "--silent", "--printer",
                       "--address", "127.0.0.9", "--quiet", "--no-journal"},
                      &options, &error))
        << error;
    ASSERT_EQ(options.printers.size(), 4u);
    const char* addresses[] = {"127.80.0.255", "127.80.1.0", "127.80.1.1", "127.0.0.9"};
    for (std::size_t i = 0; i < 4; ++i) {
        const PrinterOptions& p = options.printers[i];
        EXPECT_EQ(p.addresses, std::vector<std::string>{addresses[i]});
        // After the expansion each entry stands for one printer, so code that uses the list need
        // not expand anything again.
        EXPECT_EQ(p.count, 1u);
        // Numbering runs on across groups: the range takes SIM0000001 to SIM0000003 and the single
        // printer after it gets SIM0000004.
        EXPECT_EQ(p.printer.identity.serial, "SIM000000" + std::to_string(i + 1));
        // The group's options hold for each of its printers, and only for them.
        EXPECT_EQ(p.printer.identity.model == "M9", i < 3) << i;
        EXPECT_EQ(p.printer.faults.acceptance == AcceptanceMode::kSilent, i < 3) << i;
    }
    // These two were given after the second --printer, yet they hold for the whole program.
    EXPECT_TRUE(options.quiet);
    EXPECT_FALSE(options.journal);
}

TEST(PrintersOption, RefusesWhatCannotBeARange) {
    struct Case {
        std::vector<const char*> words;
        const char* why;
    };
    // Messages count printer groups from 1, so the faulty second group is reported as "printer 2".
    // A range takes exactly one address and no --serial, because one serial cannot name several
    // printers.
    const Case cases[] = {
        {{"--printers", "0", "--address", "127.80.0.1"}, "bad value for --printers: 0"},
        {{"--printers", "65537", "--address", "127.80.0.1"}, "bad value for --printers"},
        {{"--printers", "-1", "--address", "127.80.0.1"}, "bad value for --printers"},
        {{"--printers", "2", "--address", "255.255.255.255"}, "printer 1: 2 addresses from 255.255.255.255 run past"},
        {{"--address", "127.0.0.2", "--printer", "--printers", "2", "--address", "127.0.0.3", "--address", "::1"},
         "printer 2: --printers takes one --address"},
        {{"--printers", "2", "--address", "127.80.0.1", "--serial", "X1"}, "--serial names one printer"},
        {{"--printers", "2"}, "printer 1 has no --address"},
        {{"--printers", "2", "--address", "no-address"}, "not a numeric address"},
    };
    for (const Case& c : cases) {
        ProgramOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.words, &options, &error)) << c.why;
        // Only a part of the message is compared, enough to tell which rule refused the words.
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(PrintersOption, OneInARangeIsAPrinterAsWithoutTheOption) {
    ProgramOptions options;
    std::string error;
    // A count of 1 lifts the limits of a real range: two addresses and a --serial are accepted,
    // both of which a count of 2 refuses.
    ASSERT_TRUE(
        Parse({"--printers", "1", "--address", "127.0.0.2", "--address", "::1", "--serial", "ONE"}, &options, &error))
        << error;
    ASSERT_EQ(options.printers.size(), 1u);
    // Both addresses belong to the one printer. They are not counted up or split into two entries.
    EXPECT_EQ(options.printers[0].addresses, (std::vector<std::string>{"127.0.0.2", "::1"}));
    EXPECT_EQ(options.printers[0].printer.identity.serial, "ONE");
}

}  // namespace
}  // namespace korvane::sim
