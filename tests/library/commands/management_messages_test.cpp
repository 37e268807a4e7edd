// SPDX-License-Identifier: MIT
// The job and management messages: their exact bytes on the wire and their
// refusals.
#include <cstring>
#include <functional>
#include <string>

#include "tests/support/printer_stream.h"

namespace korvane::testing {
namespace {

using fault::Call;

class ManagementTest : public PrinterStreamTest {
protected:
    // A record that is never connected: enough for the kind checks, which
    // come before anything is built or sent.
    static PrinterSession SessionOfKind(int32_t kind) {
        PrinterSession s{};
        s.kind = kind;
        s.sock = platform::kInvalidSocket;
        return s;
    }
};

// ---- Print-job announcement -------------------------------------------------

TEST_F(ManagementTest, PrintJobCarriesTheLocalTimeAndBothTexts) {
    fault::SetLocalTime({2024, 3, 3, 14, 5, 9});
    int32_t error = -77;
    ASSERT_EQ(P_SendPrintJob(session_, &error, u"Badge", u"Visitor \u00e9\u20ac"), RC_OK);
    sim::Bytes expected(124, 0);
    const sim::Bytes header = {0xF2, 0, 3, 0, 0, 0, 0, 0x1D, 0, 0, 0, 2, 0x99, 0x99, 0x99, 0x99};
    std::copy(header.begin(), header.end(), expected.begin());
    const sim::Bytes stamp = {124, 2, 3, 14, 5, 9};
    std::copy(stamp.begin(), stamp.end(), expected.begin() + 20);
    const std::string first = "Badge";
    for (std::size_t i = 0; i < first.size(); ++i) expected[28 + 2 * i] = static_cast<std::uint8_t>(first[i]);
    const std::u16string second = u"Visitor \u00e9\u20ac";
    for (std::size_t i = 0; i < second.size(); ++i) {
        expected[60 + 2 * i] = static_cast<std::uint8_t>(second[i] & 0xFF);  // little-endian
        expected[61 + 2 * i] = static_cast<std::uint8_t>(second[i] >> 8);
    }
    EXPECT_EQ(Received(124), expected);
    EXPECT_EQ(error, -77);
}

TEST_F(ManagementTest, PrintJobTextsAreCutAtTheirFields) {
    const std::u16string sixteen(16, u'A'), forty(40, u'B'), seventeen(17, u'C');
    const struct {
        std::u16string first, second;
        std::size_t firstUnits, secondUnits;
    } cases[] = {
        {u"", u"", 0, 0},
        {sixteen, forty, 16, 32},
        {seventeen, std::u16string(32, u'D'), 16, 32},
        {u"x", std::u16string(31, u'E'), 1, 31},
    };
    fault::SetLocalTime({2030, 12, 31, 23, 59, 60});
    std::size_t sent = 0;
    for (const auto& c : cases) {
        int32_t error = 0;
        ASSERT_EQ(P_SendPrintJob(session_, &error, c.first.c_str(), c.second.c_str()), RC_OK);
        const sim::Bytes wire = Received(sent + 124);
        ASSERT_EQ(wire.size(), sent + 124);
        const std::uint8_t* msg = wire.data() + sent;
        EXPECT_EQ(sim::Bytes(msg + 20, msg + 26), (sim::Bytes{130, 11, 31, 23, 59, 60}));
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint8_t want = i < c.firstUnits ? static_cast<std::uint8_t>(c.first[i]) : 0;
            EXPECT_EQ(msg[28 + 2 * i], want) << "first text, unit " << i;
            EXPECT_EQ(msg[29 + 2 * i], 0);
        }
        for (std::size_t i = 0; i < 32; ++i) {
            const std::uint8_t want = i < c.secondUnits ? static_cast<std::uint8_t>(c.second[i]) : 0;
            EXPECT_EQ(msg[60 + 2 * i], want) << "second text, unit " << i;
            EXPECT_EQ(msg[61 + 2 * i], 0);
        }
        sent += 124;
    }
}

TEST_F(ManagementTest, PrintJobYearKeepsItsLowEightBits) {
    const struct {
        int year;
        std::uint8_t byte;
    } cases[] = {{1900, 0}, {1999, 99}, {2024, 124}, {2155, 255}, {2156, 0}, {2200, 44}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        fault::SetLocalTime({c.year, 1, 1, 0, 0, 0});
        int32_t error = 0;
        ASSERT_EQ(P_SendPrintJob(session_, &error, u"", u""), RC_OK);
        const sim::Bytes wire = Received(sent + 124);
        ASSERT_EQ(wire.size(), sent + 124);
        EXPECT_EQ(wire[sent + 20], c.byte) << c.year;
        EXPECT_EQ(wire[sent + 21], 0) << "January is month 0";
        sent += 124;
    }
}

TEST_F(ManagementTest, PrintJobRefusals) {
    int32_t error = -77;
    EXPECT_EQ(P_SendPrintJob(nullptr, &error, u"", u""), RC_BAD_PARAMETER);
    EXPECT_EQ(P_SendPrintJob(session_, nullptr, u"", u""), RC_BAD_PARAMETER);
    EXPECT_EQ(P_SendPrintJob(session_, &error, nullptr, u""), RC_BAD_PARAMETER);
    EXPECT_EQ(P_SendPrintJob(session_, &error, u"", nullptr), RC_BAD_PARAMETER);
    for (const int32_t kind : {SESSION_DATAGRAM, SESSION_STREAM_SECURE, SESSION_STREAM_AUX, 4}) {
        PrinterSession other = SessionOfKind(kind);
        EXPECT_EQ(P_SendPrintJob(&other, &error, u"", u""), RC_NOT_SUPPORTED) << kind;
    }
    EXPECT_EQ(fault::Count(Call::kAllocate), 0) << "refused before anything is allocated";

    fault::FailNth(Call::kAllocate, 1);
    EXPECT_EQ(P_SendPrintJob(session_, &error, u"a", u"b"), RC_NO_MEMORY);
    fault::FailNth(Call::kCurrentLocalTime, 1);
    EXPECT_EQ(P_SendPrintJob(session_, &error, u"a", u"b"), RC_NOT_SUPPORTED) << "no local time, no stamp";
    EXPECT_EQ(error, -77);
    fault::FailNth(Call::kSend, 1, platform::wsa::kConnectionAborted);
    EXPECT_EQ(P_SendPrintJob(session_, &error, u"a", u"b"), RC_SOCKET_ERROR);
    EXPECT_EQ(error, platform::wsa::kConnectionAborted);
    EXPECT_EQ(fault::Count(Call::kSend), 1) << "only the last call reached the socket";
    // TearDown checks that every message buffer was released.
}

// ---- Queue-status and identification queries -------------------------------

TEST_F(ManagementTest, QueriesAreBareHeadersWithTheCallersSequence) {
    const int32_t sequence = static_cast<int32_t>(0xCAFE0102);
    int32_t error = -77;
    ASSERT_EQ(P_QueryQueueStatus(session_, &error, &sequence), RC_OK);
    ASSERT_EQ(P_WhoAreYou(session_, &error, &sequence), RC_OK);
    const sim::Bytes expected = {0xF2, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0xCA, 0xFE, 0x01, 0x02,
                                 0xF2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0xCA, 0xFE, 0x01, 0x02};
    EXPECT_EQ(Received(32), expected);
    EXPECT_EQ(error, -77);
}

using SequencedCall = std::function<int32_t(PrinterSession*, int32_t*, const int32_t*)>;

struct NamedCall {
    const char* name;
    SequencedCall call;
};

const NamedCall kSequencedCalls[] = {
    {"P_QueryQueueStatus", P_QueryQueueStatus},
    {"P_WhoAreYou", P_WhoAreYou},
    {"P_PasswordSet", [](auto s, auto e, auto q) { return P_PasswordSet(s, e, q, 1, nullptr, nullptr); }},
};

TEST_F(ManagementTest, SequencedCallsRefuseInOrder) {
    const int32_t sequence = 1;
    for (const NamedCall& c : kSequencedCalls) {
        SCOPED_TRACE(c.name);
        fault::Reset();
        int32_t error = -77;
        EXPECT_EQ(c.call(nullptr, &error, &sequence), RC_BAD_PARAMETER);
        EXPECT_EQ(c.call(session_, nullptr, &sequence), RC_BAD_PARAMETER);
        EXPECT_EQ(c.call(session_, &error, nullptr), RC_BAD_PARAMETER);
        for (const int32_t kind : {SESSION_STREAM_SECURE, SESSION_STREAM_AUX, -1}) {
            PrinterSession other = SessionOfKind(kind);
            EXPECT_EQ(c.call(&other, &error, &sequence), RC_NOT_SUPPORTED) << kind;
        }
        EXPECT_EQ(fault::Count(Call::kAllocate), 0);
        fault::FailNth(Call::kAllocate, 1);
        EXPECT_EQ(c.call(session_, &error, &sequence), RC_NO_MEMORY);
        EXPECT_EQ(error, -77);
        fault::FailNth(Call::kSend, 1);
        EXPECT_EQ(c.call(session_, &error, &sequence), RC_SOCKET_ERROR);
        EXPECT_EQ(error, platform::wsa::kConnectionReset);
    }
    EXPECT_TRUE(Received(1, std::chrono::milliseconds(200)).empty()) << "nothing reached the printer";
}

// ---- Password operations ----------------------------------------------------

TEST_F(ManagementTest, PasswordTypesWithoutTheirValueOrUnknownAreNotSupported) {
    const std::uint8_t value[16] = {};
    const struct {
        int32_t type;
        const std::uint8_t* shortArg;
        const std::uint8_t* longArg;
    } cases[] = {
        {0, nullptr, value}, {3, nullptr, value}, {7, value, nullptr}, {2, value, value},   {5, value, value},
        {6, value, value},   {8, value, value},   {-1, value, value},  {256, value, value},  // stored by its low byte
                                                                                             // it would be type 0
    };
    const int32_t sequence = 1;
    for (const auto& c : cases) {
        int32_t error = -77;
        EXPECT_EQ(P_PasswordSet(session_, &error, &sequence, c.type, c.shortArg, c.longArg), RC_NOT_SUPPORTED)
            << c.type;
        EXPECT_EQ(error, -77);
    }
    EXPECT_EQ(fault::Count(Call::kAllocate), 0);
    EXPECT_TRUE(Received(1, std::chrono::milliseconds(200)).empty());
}

}  // namespace
}  // namespace korvane::testing
