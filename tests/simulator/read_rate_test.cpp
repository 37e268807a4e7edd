// SPDX-License-Identifier: MIT
// The read-rate fault: a printer that takes its stream connections slowly
// reads no more than its rate, however fast the bytes come.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "simulator/simulator.h"
#include "simulator/unique_fd.h"

namespace korvane::sim {
namespace {

using namespace std::chrono_literals;

TEST(ReadRate, ReceivesComeNoFasterThanTheRate) {
    constexpr std::size_t kRate = 40000;  // bytes a second: receives of 2000 bytes, 50 ms apart
    constexpr std::size_t kBytes = 12000;
    SimulatorOptions options;
    options.printer.faults.readRate = kRate;
    options.printer.faults.answerRequests = false;
    std::string error;
    auto sim = Simulator::StartOnFreeLoopback(std::move(options), &error);
    ASSERT_NE(sim, nullptr) << error;

    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(PortOfChannel(0));
    ASSERT_EQ(inet_pton(AF_INET, sim->Address().c_str(), &to.sin_addr), 1);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    // Bytes that frame no message: the printer only reads them.
    const std::vector<std::uint8_t> bytes(kBytes, 0);
    ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(kBytes));

    std::size_t total = 0;
    std::vector<Traffic> receives;
    for (int wait = 0; wait < 100 && total < kBytes; ++wait) {
        sim->WaitForMessages(receives.size() + 1, 100ms);
        receives = sim->Journal();
        total = 0;
        for (const Traffic& t : receives) total += t.bytes.size();
    }
    ASSERT_EQ(total, kBytes);
    // Each receive takes at most a twentieth of a second's worth, and the
    // next comes no sooner than the rate allows after it.
    for (std::size_t i = 0; i < receives.size(); ++i) {
        EXPECT_LE(receives[i].bytes.size(), kRate / 20) << "receive " << i;
        if (i + 1 < receives.size()) {
            const auto earliest = std::chrono::duration<double>(static_cast<double>(receives[i].bytes.size()) / kRate);
            EXPECT_GE(receives[i + 1].time - receives[i].time, earliest) << "receive " << i + 1;
        }
    }
    EXPECT_GE(receives.size(), kBytes / (kRate / 20));
}

}  // namespace
}  // namespace korvane::sim
