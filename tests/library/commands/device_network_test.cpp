// SPDX-License-Identifier: MIT
// Device commands and replies between two test hosts: a card job over IPv4
// and over link-local IPv6, and replies on the datagram channel.
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "session/session_io.h"
#include "simulator/simulated_printer.h"
#include "tests/support/network_placement.h"

namespace korvane::testing {
namespace {

using std::chrono::milliseconds;

class DeviceNetworkTest : public PrinterTest<OnTestNetwork> {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }
    void SetUp() override {
        PrinterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mechanism_ = &sim_->printer().mechanism();
        // The mechanism alone: the other channels are the test's to answer.
        sim_->SetResponder([](const sim::Traffic& m) -> std::optional<std::vector<sim::Bytes>> {
            if (m.channel == 0) return std::nullopt;
            return std::vector<sim::Bytes>{};
        });
    }
    sim::Mechanism* mechanism_ = nullptr;
};

struct Collected {
    std::int32_t result = 0, status = 0, sequence = 0, kind = -1, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY] = {};
};

Collected Collect(PrinterSession* session) {
    Collected c;
    c.result = P_CheckReply(session, &c.status, &c.sequence, &c.kind, c.data, &c.length, 5000);
    return c;
}

TEST_F(DeviceNetworkTest, ACardJobCrossesTheLinkOnBothFamilies) {
    for (const std::int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(family == FAMILY_IPV4 ? "IPv4" : "IPv6");
        if (family == FAMILY_IPV6 && !StreamsReachLinkLocal("the IPv6 leg of the card job")) continue;
        OnLibraryHost([&] {
            PrinterSession* session = nullptr;
            PrinterInfo info;
            std::int32_t error = 0;
            const std::uint8_t* address = family == FAMILY_IPV4 ? printer().ipv4.data()
                                                                : printer().ipv6LinkLocal.data();
            ASSERT_EQ(P_Connect(&session, SESSION_STREAM_MAIN, &error, family, address, &info, 0), RC_OK);

            std::int32_t sequence = 100 * (family + 1);
            ASSERT_EQ(P_LoadCard(session, &error, &sequence, 1, 0, 0, 0), RC_OK);
            EXPECT_EQ(Collect(session).sequence, sequence);

            std::vector<std::uint8_t> plane(1 << 20);
            for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i ^ (i >> 9));
            ++sequence;
            ASSERT_EQ(P_ImageOut(session, &error, &sequence, plane.data(), static_cast<std::int32_t>(plane.size()),
                                 PLANE_4, 1),
                      RC_OK);
            Collected c = Collect(session);
            EXPECT_EQ(c.result, 0);
            EXPECT_EQ(c.sequence, sequence);

            const char track2[] = "4000123412341234=2612";
            ++sequence;
            ASSERT_EQ(P_WriteMG(session, &error, &sequence, 0, 0, nullptr, MG_TRACK2_CODE36, 21,
                                reinterpret_cast<const std::uint8_t*>(track2), 0, 0, nullptr),
                      RC_OK);
            EXPECT_EQ(Collect(session).result, 0);
            ++sequence;
            ASSERT_EQ(P_ReadMG(session, &error, &sequence, 0, MG_TRACK2_CODE36, 0), RC_OK);
            c = Collect(session);
            EXPECT_EQ(c.result, 0);
            EXPECT_EQ(c.sequence, sequence);
            ASSERT_EQ(c.kind, REPLY_KIND_MAGNETIC_READ);
            ASSERT_GE(c.length, 5 + 21);
            EXPECT_EQ(c.data[2], 1);
            EXPECT_EQ(c.data[3], MG_TRACK2_CODE36);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data) + 5, c.data[4]), track2);

            EXPECT_EQ(P_Close(session, &error), RC_OK);
            const sim::MechanismState s = mechanism_->State();
            ASSERT_EQ(s.imagePlanes.count(PLANE_4), 1u);
            EXPECT_EQ(s.imagePlanes.at(PLANE_4).data, plane);
            EXPECT_EQ(s.imagePlanes.at(PLANE_4).flagByte, 0x20);
        });
    }
}

TEST_F(DeviceNetworkTest, TheDatagramChannelTakesRepliesButNoDeviceCommands) {
    OnLibraryHost([&] {
        PrinterSession* session = nullptr;
        PrinterInfo info;
        std::int32_t error = 0;
        ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, FAMILY_IPV4, printer().ipv4.data(), &info, 0), RC_OK);

        // Device commands travel only on the main channel: refused unsent.
        std::int32_t sequence = 1;
        const std::uint8_t data[4] = {};
        EXPECT_EQ(P_TestUnitReady(session, &error, &sequence), RC_NOT_SUPPORTED);
        EXPECT_EQ(P_ImageOut(session, &error, &sequence, data, 4, 1, 0), RC_NOT_SUPPORTED);
        EXPECT_EQ(P_KeepAlive(session, &error), RC_NOT_SUPPORTED);
        EXPECT_FALSE(sim_->WaitForMessages(1, milliseconds(100)));

        // A request from the session's port tells the simulator where its
        // answer goes.
        const std::uint8_t hello[16] = {0xF2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7};
        ASSERT_EQ(korvane::SessionSend(*session, &error, hello, sizeof hello), RC_OK);
        ASSERT_TRUE(sim_->WaitForMessages(1, milliseconds(2000)));

        sim::Bytes answer(120, 0);
        answer[0] = 0xF3;
        answer[2] = 5;
        answer[7] = 28;
        answer[11] = 0x44;  // any status word: control replies are clean
        answer[15] = 7;
        std::memcpy(answer.data() + 16, sim_->Info().data(), 104);
        ASSERT_TRUE(sim_->SendToClient(1, answer));
        const Collected c = Collect(session);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.status, 0x44);
        EXPECT_EQ(c.sequence, 7);
        EXPECT_EQ(c.kind, REPLY_KIND_PRINTER_INFO);
        ASSERT_EQ(c.length, 104);
        EXPECT_EQ(std::memcmp(c.data, sim_->Info().data(), 104), 0);
        EXPECT_EQ(P_Close(session, &error), RC_OK);
    });
}

}  // namespace
}  // namespace korvane::testing
