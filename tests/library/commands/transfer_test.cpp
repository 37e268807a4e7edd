// SPDX-License-Identifier: MIT
// Image planes and look-up tables: the transfer's layout and padding, the
// two exports' orders of checks, and a plane sent whole from the caller's
// memory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>

#include "commands/data_transfer.h"
#include "tests/support/command_session.h"

namespace korvane::testing {
namespace {

std::uint32_t Be32(const Bytes& m, std::size_t at) {
    return (std::uint32_t{m[at]} << 24) | (std::uint32_t{m[at + 1]} << 16) | (std::uint32_t{m[at + 2]} << 8) |
           m[at + 3];
}

using Transfer = CommandSession;

TEST_F(Transfer, LaysOutTheFixedPartTheDataAndThePadding) {
    const std::uint8_t data[] = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
    const struct {
        const char* what;
        std::uint8_t code;
        std::int32_t length;
        std::int32_t plane;
        std::int32_t flag;  // -1: a look-up table
        std::size_t size;
        std::uint8_t flagByte;
    } cases[] = {
        {"one byte", 2, 1, 1, 0, 32, 0},         {"four bytes, no padding", 2, 4, 2, 0, 32, 0},
        {"five bytes", 2, 5, 4, 1, 36, 0x20},    {"plane 32", 2, 2, 32, 0, 32, 0},
        {"plane 64", 2, 3, 64, 1, 32, 0x20},     {"an empty table", 3, 0, 8, -1, 28, 0},
        {"a table of five", 3, 5, 1, -1, 36, 0},
    };
    std::int32_t sequence = 0x11223344;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int32_t rc = c.flag < 0 ? P_LUTOut(session_, &error_, &sequence, data, c.length, c.plane)
                                           : P_ImageOut(session_, &error_, &sequence, data, c.length, c.plane, c.flag);
        ASSERT_EQ(rc, RC_OK);
        const Bytes m = NextReceived();
        ASSERT_EQ(m.size(), c.size);
        const Bytes header = {0xF0, 0, c.code, 0, 0,    0,    0,    static_cast<std::uint8_t>(c.size / 4 - 2),
                              0,    0, 0,      0, 0x11, 0x22, 0x33, 0x44};
        EXPECT_EQ(Bytes(m.begin(), m.begin() + 16), header);
        EXPECT_EQ(m[16], c.plane);
        EXPECT_EQ(m[17], c.flagByte);
        EXPECT_EQ(m[18] | m[19], 0);
        EXPECT_EQ(Be32(m, 20), c.size - 24);
        EXPECT_EQ(Be32(m, 24), static_cast<std::uint32_t>(c.length));
        EXPECT_EQ(Bytes(m.begin() + 28, m.begin() + 28 + c.length), Bytes(data, data + c.length));
        EXPECT_EQ(std::accumulate(m.begin() + 28 + c.length, m.end(), 0), 0);  // zero padding
    }
    const Bytes oneByte = {0xF0, 0, 2, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44,
                           1,    0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 1, 0xD1, 0,    0,    0};
    ASSERT_EQ(P_ImageOut(session_, &error_, &sequence, data, 1, 1, 0), RC_OK);
    EXPECT_EQ(NextReceived(), oneByte);
}

TEST_F(Transfer, ALargePlaneGoesInOneGatherSendAndArrivesWhole) {
    Bytes plane(1 << 20);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    std::int32_t sequence = 3;
    ASSERT_EQ(P_ImageOut(session_, &error_, &sequence, plane.data(), static_cast<std::int32_t>(plane.size()), 8, 0),
              RC_OK);
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(fault::Count(fault::Call::kSendPieces), 1);
    const Bytes m = NextReceived();
    ASSERT_EQ(m.size(), plane.size() + 28);
    EXPECT_TRUE(std::equal(plane.begin(), plane.end(), m.begin() + 28));
}

TEST_F(Transfer, ChecksComeInEachExportsOrder) {
    const std::uint8_t data[4] = {};
    using Send = std::function<std::int32_t(PrinterSession*)>;
    auto image = [&](const std::uint8_t* d, std::int32_t length, std::int32_t plane, std::int32_t flag) -> Send {
        return [=, this](PrinterSession* s) {
            std::int32_t sequence = 1;
            return P_ImageOut(s, &error_, &sequence, d, length, plane, flag);
        };
    };
    auto table = [&](const std::uint8_t* d, std::int32_t length, std::int32_t plane) -> Send {
        return [=, this](PrinterSession* s) {
            std::int32_t sequence = 1;
            return P_LUTOut(s, &error_, &sequence, d, length, plane);
        };
    };
    PrinterSession datagram = DetachedSession(SESSION_DATAGRAM);
    const std::int32_t kLongest = INT32_MAX - 31;  // size 0x7FFFFFFC
    const struct {
        const char* what;
        PrinterSession* session;
        Send call;
        std::int32_t expected;
    } cases[] = {
        {"image of length 0", session_, image(data, 0, 1, 0), RC_BAD_PARAMETER},
        {"image of negative length", session_, image(data, -4, 1, 0), RC_BAD_PARAMETER},
        {"image too long for one message", session_, image(data, kLongest + 1, 1, 0), RC_BAD_PARAMETER},
        {"image of null data", session_, image(nullptr, 4, 1, 0), RC_BAD_PARAMETER},
        {"image flag 2", session_, image(data, 4, 1, 2), RC_BAD_PARAMETER},
        {"image plane 16", session_, image(data, 4, 16, 0), RC_BAD_PARAMETER},
        {"image plane 3", session_, image(data, 4, 3, 0), RC_BAD_PARAMETER},
        {"image plane 16 before the kind", &datagram, image(data, 4, 16, 0), RC_BAD_PARAMETER},
        {"image on kind 1", &datagram, image(data, 4, 1, 0), RC_NOT_SUPPORTED},
        {"table plane 32", session_, table(data, 4, 32), RC_BAD_PARAMETER},
        {"table plane 3", session_, table(data, 4, 3), RC_BAD_PARAMETER},
        {"table of negative length", session_, table(data, -1, 1), RC_BAD_PARAMETER},
        {"table too long for one message", session_, table(data, INT32_MAX, 1), RC_BAD_PARAMETER},
        {"table of null data", session_, table(nullptr, 4, 1), RC_BAD_PARAMETER},
        {"table plane 16 after the kind", &datagram, table(data, 4, 16), RC_NOT_SUPPORTED},
        {"table null data after the kind", &datagram, table(nullptr, 4, 1), RC_NOT_SUPPORTED},
        {"image null session", nullptr, image(data, 4, 1, 0), RC_BAD_PARAMETER},
        {"table null session", nullptr, table(data, 4, 1), RC_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        error_ = 0x5A5A5A5A;
        EXPECT_EQ(c.call(c.session), c.expected);
        EXPECT_EQ(error_, 0x5A5A5A5A);
    }
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(Unseen(), 0u);

    EXPECT_TRUE(IsTransferLength(kLongest));
    EXPECT_EQ(TransferSize(kLongest), 0x7FFFFFFC);
    EXPECT_FALSE(IsTransferLength(kLongest + 1));
}

TEST_F(Transfer, AFailedSendReportsItsErrorAndHoldsNothing) {
    const std::uint8_t data[8] = {};
    std::int32_t sequence = 1;
    const fault::Held before = fault::HeldNow();
    fault::FailNth(fault::Call::kSendPieces, 1, platform::wsa::kConnectionAborted);
    EXPECT_EQ(P_LUTOut(session_, &error_, &sequence, data, 8, 2), RC_SOCKET_ERROR);
    EXPECT_EQ(error_, platform::wsa::kConnectionAborted);
    EXPECT_EQ(fault::HeldNow(), before);
    EXPECT_EQ(Unseen(), 0u);
}

// The bytes that the printer received on the main channel so far, once it
// has at least `least` (waiting at most 5 s).
std::size_t ReceivedBytes(sim::Simulator& printer, std::size_t least) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::size_t total = 0;
        const std::vector<sim::Traffic> journal = printer.Journal();
        for (const sim::Traffic& t : journal) {
            if (t.what == sim::Traffic::What::kReceived && t.channel == 0) total += t.bytes.size();
        }
        if (total >= least || std::chrono::steady_clock::now() > deadline) return total;
        printer.WaitForMessages(journal.size() + 1, std::chrono::milliseconds(50));
    }
}

// A real printer on the other end of a plane whose send stopped after 1000
// of its bytes: the session sends nothing more (the printer would read it
// as the rest of the plane), fails every later send with 10053 at once, and
// still receives what the printer sends. A send that failed before any byte
// went out changes nothing.
TEST_F(Transfer, APlaneCutPartWayStopsEverySendAfterItButNotTheReceives) {
    const std::vector<std::uint8_t> plane(4096, 0x5A);
    std::int32_t sequence = 21;
    fault::FailNth(fault::Call::kSendPieces, 1, platform::wsa::kConnectionReset);
    EXPECT_EQ(P_ImageOut(session_, &error_, &sequence, plane.data(), 4096, PLANE_1, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(error_, platform::wsa::kConnectionReset);
    ASSERT_EQ(P_TestUnitReady(session_, &error_, &sequence), RC_OK) << "nothing went out: still in step";
    EXPECT_EQ(NextReceived().size(), 20u);

    fault::FailNthAfter(fault::Call::kSendPieces, 1, 1000, platform::wsa::kTimedOut);
    ++sequence;
    EXPECT_EQ(P_ImageOut(session_, &error_, &sequence, plane.data(), 4096, PLANE_1, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(error_, platform::wsa::kTimedOut);
    const int sends = fault::Count(fault::Call::kSend) + fault::Count(fault::Call::kSendPieces);
    const std::int32_t refused[] = {
        P_TestUnitReady(session_, &error_, &sequence),
        P_KeepAlive(session_, &error_),
        P_LUTOut(session_, &error_, &sequence, plane.data(), 8, PLANE_1),
        P_ImageOut(session_, &error_, &sequence, plane.data(), 4096, PLANE_1, 0),
    };
    for (const std::int32_t rc : refused) EXPECT_EQ(rc, RC_SOCKET_ERROR);
    EXPECT_EQ(error_, platform::wsa::kConnectionAborted);
    EXPECT_EQ(fault::Count(fault::Call::kSend) + fault::Count(fault::Call::kSendPieces), sends)
        << "the platform was asked to send";
    EXPECT_EQ(ReceivedBytes(*sim_, 1020), 1020u) << "the command, then the plane's first 1000 bytes alone";

    // The printer answers the command sent in step; the answer arrives.
    sim::Bytes answer(16, 0);
    answer[0] = 0xF1;
    answer[2] = 5;
    answer[7] = 2;
    answer[15] = 21;
    ASSERT_TRUE(sim_->SendToClient(0, answer));
    std::int32_t status = -1, answered = 0, kind = -1, length = -1;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(session_, &status, &answered, &kind, data, &length, 5000), 0);
    EXPECT_EQ(answered, 21);
}

TEST(ExtendedTransfer, DoesNothing) { EXPECT_EQ(Px_ImageOut(nullptr, nullptr, nullptr, nullptr, -1, 0, 7, 0), RC_OK); }

}  // namespace
}  // namespace korvane::testing
