// SPDX-License-Identifier: MIT
// korvane-sim's --busy N over a real secure stream connection: every
// secured request gets its N busy answers, counted over its resends, however
// many requests come.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "korvane.h"
#include "protocol/message_header.h"
#include "simulator/command_line.h"
#include "simulator/message_assembler.h"
#include "simulator/simulated_printer.h"
#include "simulator/simulator.h"
#include "simulator/status_words.h"

namespace korvane::sim {
namespace {

constexpr int kSecureChannel = 2;

TEST(BusyAnswers, EachSecuredRequestGetsItsBusyAnswers) {
    const char* argv[] = {"korvane-sim", "--address", "127.0.0.1", "--busy", "2"};
    ProgramOptions parsed;
    std::string error;
    ASSERT_TRUE(ParseCommandLine(5, argv, &parsed, &error)) << error;
    SimulatorOptions options;
    options.printer = parsed.printers.at(0).printer;
    auto sim = Simulator::StartOnFreeLoopback(std::move(options), &error);
    ASSERT_NE(sim, nullptr) << error;
    std::array<std::uint8_t, 4> address{};
    ASSERT_EQ(inet_pton(AF_INET, sim->Address().c_str(), address.data()), 1);

    // Function 0x23 is one request: two busy answers, then the real one,
    // for the first call and for the second alike.
    constexpr int kCalls = 2;
    for (int call = 0; call < kCalls; ++call)
        EXPECT_EQ(Px_SecurityLock(FAMILY_IPV4, address.data(), 0x23, nullptr, 0), 0);
    std::size_t requests = 0;
    for (const Traffic& t : sim->Journal())
        if (t.what == Traffic::What::kReceived && t.channel == kSecureChannel && t.bytes.size() >= 16 &&
            t.bytes[0] == MSG_COMMAND)
            ++requests;
    EXPECT_EQ(requests, static_cast<std::size_t>(kCalls * 3));
    EXPECT_EQ(sim->printer().secure().Lock().function, 0x23);
}

TEST(BusyAnswers, TheHelpStatesTheBusyCountAndTheSizeGuard) {
    const std::string usage = Usage();
    EXPECT_NE(usage.find("counted over the\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find(std::to_string(kLargestMessage) + " bytes"), std::string::npos) << usage;
    EXPECT_NE(usage.find("00052400"), std::string::npos) << usage;
}

}  // namespace
}  // namespace korvane::sim
