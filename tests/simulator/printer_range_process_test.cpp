// SPDX-License-Identifier: MIT
// One korvane-sim process playing 50 printers (--printers 50) on real
// sockets: each address has all four channels of its own, each acceptance
// carries that printer's own serial and address, and each printer counts
// its own connections.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <algorithm>
#include <string>
#include <vector>

#include "simulator/address_range.h"
#include "simulator/simulator.h"
#include "simulator/socket_address.h"
#include "simulator/unique_fd.h"
#include "tests/support/simulator_process.h"

namespace korvane::sim {
namespace {

constexpr std::size_t kPrinters = 50;

SocketAddress At(const std::string& address, std::uint16_t port) {
    SocketAddress a;
    std::string error;
    EXPECT_TRUE(ParseAddress(address, port, &a, &error)) << error;
    return a;
}

// The acceptance that a new connection to `address:port` receives; empty
// when the connect fails or the 120 bytes do not come within 3 s.
Bytes AcceptanceFrom(const std::string& address, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const timeval wait{3, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const SocketAddress to = At(address, port);
    if (::connect(fd.get(), to.get(), to.size) != 0) return {};
    Bytes bytes(kAcceptanceSize);
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::recv(fd.get(), bytes.data() + have, bytes.size() - have, 0);
        if (n <= 0) return {};
        have += static_cast<std::size_t>(n);
    }
    return bytes;
}

TEST(PrinterRange, EachPrinterOfOneProcessHasItsOwnChannelsAndIdentity) {
    testing::SimulatorProcess process;
    std::string first, error;
    ASSERT_TRUE(process.StartPrinterRange(KORVANE_SIM_PATH, kPrinters, {"--quiet", "--no-journal"}, &first, &error))
        << error;
    std::vector<std::string> addresses;
    ASSERT_TRUE(ConsecutiveAddresses(first, kPrinters, &addresses, &error)) << error;

    constexpr std::size_t kInfoAt = kAcceptanceSize - kPrinterInfoSize;
    for (std::size_t i = 0; i < kPrinters; ++i) {
        SCOPED_TRACE(addresses[i]);
        std::string serial = "SIM00000" + std::string(i + 1 < 10 ? "0" : "") + std::to_string(i + 1);
        serial.resize(kIdentitySize, '\0');
        for (const int channel : {0, 2, 3}) {
            const Bytes acceptance = AcceptanceFrom(addresses[i], PortOfChannel(channel));
            ASSERT_EQ(acceptance.size(), kAcceptanceSize) << "channel " << channel;
            EXPECT_EQ(acceptance[0], 0xF3);
            EXPECT_EQ(std::string(acceptance.begin() + kInfoAt + kIdentityOffset,
                                  acceptance.begin() + kInfoAt + kIdentityOffset + kIdentitySize),
                      serial);
            // The address field: this printer's own, in its IPv4-mapped form.
            const auto own = SixteenBytesOf(At(addresses[i], 0));
            EXPECT_TRUE(std::equal(own.begin(), own.end(), acceptance.begin() + kInfoAt + kAddressOffset));
        }
        // The datagram channel is this printer's too: its port is taken.
        UniqueFd datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const SocketAddress port = At(addresses[i], PortOfChannel(kDatagramChannel));
        EXPECT_NE(::bind(datagram.get(), port.get(), port.size), 0);
        EXPECT_EQ(errno, EADDRINUSE);
    }
    // The address after the range is no printer's.
    std::vector<std::string> beyond;
    ASSERT_TRUE(ConsecutiveAddresses(first, kPrinters + 1, &beyond, &error)) << error;
    EXPECT_TRUE(AcceptanceFrom(beyond.back(), PortOfChannel(0)).empty());

    EXPECT_TRUE(process.Stop());
    const std::string output = process.Output();
    EXPECT_NE(output.find("ready: 50 printer(s) listening"), std::string::npos) << output;
    // Each printer counts only the connections made to it.
    EXPECT_NE(output.find("printer SIM0000001: 3 connection(s) (ch0 1 ch2 1 ch3 1)"), std::string::npos) << output;
    EXPECT_NE(output.find("printer SIM0000050: 3 connection(s) (ch0 1 ch2 1 ch3 1)"), std::string::npos) << output;
    // --quiet: no line per message.
    EXPECT_EQ(output.find(" accepted"), std::string::npos) << output;
}

}  // namespace
}  // namespace korvane::sim
