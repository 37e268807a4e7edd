// SPDX-License-Identifier: MIT
// A link-local printer reached through korvane.hpp with the interface that
// its address names ("fe80::2%3"), which session::connect hands to the
// library's PL_ConnectWithin.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "korvane.hpp"
#include "tests/support/printer_network.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

class LinkLocal : public PrinterNetworkTest {};

TEST_F(LinkLocal, TheAddressesInterfaceReachesThePrinter) {
    ASSERT_NO_FATAL_FAILURE(Build(1));
    const std::string text = net_->host(1).ipv6Text + "%" + std::to_string(library().ifindex);
    const korvane::address printer = korvane::address::parse(text);
    ASSERT_EQ(printer.interface_index(), library().ifindex);
    const std::string serial = testnet::RunInNamespace(library().ns, [&] {
        korvane::session s = korvane::session::connect(printer);
        s.wait(s.send(korvane::test_unit_ready{}), 5s).expect_clean();
        return s.info().identity_text();
    });
    EXPECT_EQ(serial, SerialOf(1));
    // An interface that is not there: the connect fails, and says why.
    const std::error_code ec = testnet::RunInNamespace(library().ns, [&] {
        std::error_code failed;
        korvane::session::connect(korvane::address::v6(net_->host(1).ipv6LinkLocal, 999), korvane::channel::main, 2s,
                                  failed);
        return failed;
    });
    EXPECT_TRUE(korvane::socket_error_of(ec)) << ec.message();
}

}  // namespace
}  // namespace korvane::testing
