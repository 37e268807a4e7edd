// SPDX-License-Identifier: MIT
// 200 printers of one korvane-sim process, driven from one thread with the
// event-loop calls: every connect in steps, a command to each without
// waiting, and every answer taken as its socket shows it, in bounded time.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "korvane.h"
#include "simulator/address_range.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/loop_connect.h"
#include "tests/support/loopback_placement.h"
#include "tests/support/simulator_process.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kPrinters = 200;
constexpr auto kConnectLimit = std::chrono::seconds(30);
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// An identity that fills its field has no terminating zero, so the length is bounded by the field
// size.
std::string Serial(const PrinterInfo& info) {
    const char* at = reinterpret_cast<const char*>(info.bytes) + PRINTER_IDENTITY_OFFSET;
    return std::string(at, strnlen(at, PRINTER_IDENTITY_SIZE));
}

long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(PrinterLoopScale, OneThreadDrivesTwoHundredPrintersOfOneSimulator) {
    // Every printer takes a socket of its own in this process. The further 256 leave room for the
    // descriptors that are open besides.
    if (!RaiseDescriptorLimit(kPrinters + 256)) GTEST_SKIP() << "cannot raise the descriptor limit";
    SimulatorProcess process;
    std::string first, error;
    ASSERT_TRUE(process.StartPrinterRange(KORVANE_SIM_PATH, kPrinters, {"--quiet", "--no-journal"}, &first, &error))
        << error;
    std::vector<std::string> addresses;
    ASSERT_TRUE(sim::ConsecutiveAddresses(first, kPrinters, &addresses, &error)) << error;
    std::vector<LoopConnect> printers(kPrinters);
    for (std::size_t i = 0; i < kPrinters; ++i) printers[i].address = Ipv4Bytes(addresses[i]);

    const Clock::time_point start = Clock::now();
    // The limit is one deadline for the whole group, not a time allowed for each printer.
    ConnectInOneLoop(printers, start + kConnectLimit);
    const long connectedMs = MsSince(start);
    for (std::size_t i = 0; i < kPrinters; ++i) {
        ASSERT_EQ(printers[i].result, RC_OK) << addresses[i] << " error " << printers[i].error;
        // Each address is its own printer.
        std::string serial = std::to_string(i + 1);
        // Pads the number to seven digits: printer 0 expects SIM0000001 and printer 199 expects
        // SIM0000200.
        serial = "SIM" + std::string(7 - serial.size(), '0') + serial;
        EXPECT_EQ(Serial(printers[i].info), serial) << addresses[i];
    }

    // A command to each, none waiting for its socket.
    std::vector<bool> answered(kPrinters, false);
    for (std::size_t i = 0; i < kPrinters; ++i) {
        int32_t error32 = 0;
        // Each printer gets its own sequence number, so an answer read from the wrong session
        // would show.
        const int32_t sequence = static_cast<int32_t>(i + 1);
        ASSERT_EQ(PL_SetNonBlocking(printers[i].session, &error32, 1), RC_OK);
        ASSERT_EQ(P_TestUnitReady(printers[i].session, &error32, &sequence), RC_OK) << error32;
    }
    std::vector<pollfd> fds(kPrinters);
    std::size_t answers = 0;
    int turns = 0;
    const Clock::time_point sent = Clock::now();
    // The loop ends when all have answered, and otherwise at the turn or time limit. Running out
    // is reported by the count check after it, not here.
    for (; answers < kPrinters && turns < 100000 && Clock::now() - sent < kAnswerLimit; ++turns) {
        for (std::size_t i = 0; i < kPrinters; ++i) {
            KorvaneSocket socket = 0;
            int64_t unsent = 0;
            PL_Socket(printers[i].session, &socket);
            PL_Unsent(printers[i].session, &unsent);
            // poll skips a negative descriptor, which takes answered printers out of the wait.
            // POLLOUT is asked for only while bytes are unsent, since a writable socket would
            // otherwise wake every turn.
            fds[i] = {answered[i] ? -1 : static_cast<int>(socket), static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)),
                      0};
        }
        // The 200 ms bound brings the loop back to its time limit even when no socket stirs.
        ASSERT_GE(::poll(fds.data(), fds.size(), 200), 0);
        for (std::size_t i = 0; i < kPrinters; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            int32_t error32 = 0, wants = 0;
            if (fds[i].revents & POLLOUT) {
                // Any result from RC_OK upwards passes. What is still unsent is asked again on the
                // next turn.
                ASSERT_GE(PL_Flush(printers[i].session, &error32, &wants), RC_OK) << error32;
            }
            int32_t status = 0, sequence = 0, kind = 0, length = 0;
            std::uint8_t data[REPLY_DATA_CAPACITY];
            const int32_t rc = P_CheckReply(printers[i].session, &status, &sequence, &kind, data, &length, 0);
            // With a wait of 0 this means that no whole reply is there yet, for instance when only
            // POLLOUT was set. The printer stays in the set for the next turn.
            if (rc == RC_TIMEOUT) continue;
            ASSERT_EQ(rc, RC_OK) << addresses[i] << " status " << status;
            EXPECT_EQ(sequence, static_cast<int32_t>(i + 1)) << addresses[i];
            answered[i] = true;
            ++answers;
        }
    }
    std::cout << kPrinters << " printers of one simulator: connected after " << connectedMs << " ms, " << answers
              << " answers " << MsSince(sent) << " ms later, " << turns << " loop turns\n";
    EXPECT_EQ(answers, kPrinters);
    CloseAll(printers);

    // The simulator is stopped before its output is read, so that the summaries counted below are
    // in it.
    ASSERT_TRUE(process.Stop());
    // Each printer's own summary: it answered its one command.
    const std::string output = process.Output();
    std::size_t summaries = 0;
    // Each search starts one past the last hit, so every summary counts once. A printer that
    // answered no command, or more than one, would leave the count short of 200.
    for (std::size_t at = output.find("1 device command(s) answered"); at != std::string::npos;
         at = output.find("1 device command(s) answered", at + 1))
        ++summaries;
    EXPECT_EQ(summaries, kPrinters) << output;
}

}  // namespace
}  // namespace korvane::testing
