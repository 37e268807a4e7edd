// SPDX-License-Identifier: MIT
// The guide's asio program (docs/guide.md, "Many printers from one
// thread") in a test network: run in the library's host, it drives a card
// through each of three printers on hosts of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/printer_network.h"

namespace korvane::testing {
namespace {

class AsioExample : public PrinterNetworkTest {};

TEST_F(AsioExample, DrivesThreePrintersOnTheirOwnHostsFromOneThread) {
    ASSERT_NO_FATAL_FAILURE(Build(3));
    std::vector<std::string> args = {"netns", "exec", library().ns, KORVANE_ASIO_EXAMPLE};
    for (int i = 1; i <= 3; ++i) args.push_back(net_->host(i).ipv4Text);
    const testnet::CommandResult run = testnet::RunIp(args);
    ASSERT_TRUE(run.ok) << run.error;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NE(run.output.find(net_->host(i).ipv4Text + ": printer " + SerialOf(i)), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(net_->host(i).ipv4Text + ": card done"), std::string::npos) << run.output;
    }
    EXPECT_NE(run.output.find("3 of 3 cards done"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace korvane::testing
