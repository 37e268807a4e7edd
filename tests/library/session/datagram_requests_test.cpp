// SPDX-License-Identifier: MIT
// Settings, status and management on the datagram channel, between two
// test hosts over IPv4 and IPv6: what the datagram session accepts, and the
// printer's answers, each one datagram.
#include "protocol/message_header.h"
#include "session/session_io.h"
#include "simulator/secret_mask.h"
#include "tests/support/printer_network.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DatagramRequestsTest : public PrinterNetworkTest {};

Bytes Answer(PrinterSession* session) {
    std::uint8_t buffer[512];
    int32_t error = 0;
    const int32_t n = SessionReceive(*session, &error, buffer, sizeof buffer, 2000);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

TEST_F(DatagramRequestsTest, RequestsAndAnswersTravelAsDatagrams) {
    ASSERT_NO_FATAL_FAILURE(Build(1));
    sim::Simulator& printer = *printers_.front();
    const testnet::TestHost& host = net_->host(1);
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(family == FAMILY_IPV4 ? "IPv4" : "IPv6");
        testnet::RunInNamespace(library().ns, [&] {
            PrinterSession* session = nullptr;
            PrinterInfo info{};
            int32_t error = 0;
            ASSERT_EQ(P_Connect(&session, SESSION_DATAGRAM, &error, family,
                                family == FAMILY_IPV4 ? host.ipv4.data() : host.ipv6LinkLocal.data(), &info, 0),
                      RC_OK);
            const int32_t sequence = 0x51;

            InfoRequestList request;
            ASSERT_EQ(U_Set1stPrinterInfo(0x03, &request), RC_OK);
            ASSERT_EQ(P_FlushStatusReq(session, &error, &sequence, &request, 0), RC_OK);
            const Bytes status = Answer(session);
            ASSERT_EQ(status.size(), 20u);
            EXPECT_EQ(Bytes(status.begin() + 16, status.end()), (Bytes{0x03, 0x02, 0x01, 87}));

            SettingValueList values;
            const std::uint8_t minutes[] = {static_cast<std::uint8_t>(family == FAMILY_IPV4 ? 40 : 60)};
            ASSERT_EQ(U_Set1stSettingValue(0x11, 1, minutes, &values), RC_OK);
            ASSERT_EQ(P_FlushSettingValue(session, &error, &sequence, &values, 1, 0), RC_OK);
            EXPECT_EQ(Answer(session).size(), 16u);
            ASSERT_EQ(U_Set1stPrinterInfo(0x11, &request), RC_OK);
            ASSERT_EQ(P_FlushSettingReq(session, &error, &sequence, &request, 1, 0), RC_OK);
            const Bytes setting = Answer(session);
            ASSERT_EQ(setting.size(), 20u);
            EXPECT_EQ(setting[19], minutes[0]);

            ASSERT_EQ(P_WhoAreYou(session, &error, &sequence), RC_OK);
            const Bytes who = Answer(session);
            ASSERT_EQ(who.size(), 120u);
            EXPECT_TRUE(std::equal(printer.Info().begin(), printer.Info().end(), who.begin() + 16));
            ASSERT_EQ(P_QueryQueueStatus(session, &error, &sequence), RC_OK);
            EXPECT_EQ(Answer(session).size(), 24u);

            const std::uint8_t value[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
            ASSERT_EQ(P_PasswordSet(session, &error, &sequence, 0, value, nullptr), RC_OK);
            EXPECT_EQ(Answer(session).size(), 16u);
            EXPECT_EQ(printer.printer().controller().PasswordOperations().back().shortValue, Bytes(value, value + 8));

            // The print-job announcement travels on the main stream only.
            EXPECT_EQ(P_SendPrintJob(session, &error, u"a", u"b"), RC_NOT_SUPPORTED);
            EXPECT_EQ(P_Close(session, &error), RC_OK);
        });
    }
    // Each request was one datagram from the library's port 50701, and the
    // journal shows no password.
    int passwords = 0;
    for (const sim::Traffic& t : printer.Journal()) {
        if (t.discovery || t.bytes.size() < 16) continue;
        EXPECT_EQ(t.channel, 1);
        EXPECT_EQ(t.peerPort, 50701);
        if (t.bytes[0] != 0xF0 || t.bytes[2] != 9) continue;
        ++passwords;
        ASSERT_EQ(t.bytes.size(), 48u);
        EXPECT_EQ(Bytes(t.bytes.begin() + 20, t.bytes.begin() + 28), Bytes(8, sim::kMaskByte));
    }
    EXPECT_EQ(passwords, 2);
}

}  // namespace
}  // namespace korvane::testing
