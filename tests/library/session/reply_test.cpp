// SPDX-License-Identifier: MIT
// P_CheckReply: what each kind of message gives and which outputs each path
// writes, with the printer sending exactly the bytes of each case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "commands/magnetic_read_result.h"
#include "session/reply_reception.h"
#include "tests/support/command_session.h"
#include "tests/support/message_builders.h"

namespace korvane::testing {
namespace {

constexpr std::int32_t kUnwritten = 0x5A5A5A5A;
constexpr std::uint8_t kUnwrittenByte = 0xEE;

// What one P_CheckReply left in its outputs; nullopt: not written.
struct Outputs {
    std::int32_t result = 0;
    std::optional<std::int32_t> error, sequence, kind, length;
    Bytes data;  // the buffer up to the first unwritten byte
};

Outputs Check(PrinterSession* session, std::int32_t wait) {
    std::int32_t error = kUnwritten, sequence = kUnwritten, kind = kUnwritten, length = kUnwritten;
    std::uint8_t data[REPLY_DATA_CAPACITY + 16];
    std::memset(data, kUnwrittenByte, sizeof data);
    Outputs out;
    out.result = P_CheckReply(session, &error, &sequence, &kind, data, &length, wait);
    auto written = [](std::int32_t v) { return v == kUnwritten ? std::nullopt : std::optional(v); };
    out.error = written(error);
    out.sequence = written(sequence);
    out.kind = written(kind);
    out.length = written(length);
    std::size_t n = 0;
    while (n < sizeof data && data[n] != kUnwrittenByte) ++n;
    out.data.assign(data, data + n);
    EXPECT_EQ(data[REPLY_DATA_CAPACITY], kUnwrittenByte) << "written past the data buffer";
    return out;
}

struct ReplyCase {
    const char* what;
    Bytes message;
    std::int32_t result;
    std::optional<std::int32_t> error, sequence, kind, length;
    Bytes data;
};

using CheckReply = CommandSession;

TEST_F(CheckReply, EachPathWritesWhatItShould) {
    Bytes info(104);
    for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes unitReady = {1, 0, 0, 0};
    const ReplyCase cases[] = {
        {"bare error reply", Message(0xF1, 2, 0x0002D300, 41), RC_ERROR_REPLY, 0x0002D300, 41, 0, 0, {}},
        {"bare answer, status 0", Message(0xF1, 5, 0, 42), 0, 0, 42, 0, 0, {}},
        {"bare answer, status 1", Message(0xF1, 5, 1, 43), 1, 1, 43, 0, 0, {}},
        {"error reply with a body", Message(0xF1, 2, 7, 44, {0, 0, 0, 0}), RC_BAD_REPLY, 7, 44, {}, {}, {}},
        {"unit-ready data", Message(0xF1, 3, 0, 45, unitReady), 0, 0, 45, REPLY_KIND_UNIT_READY, 4, unitReady},
        {"unit-ready data, status set", Message(0xF1, 3, 9, 46, unitReady), 1, 9, 46, REPLY_KIND_UNIT_READY, 4,
         unitReady},
        {"code 3 data for operation 6", Message(0xF1, 3, 0, 47, {6, 0, 0, 0}), RC_BAD_REPLY, 0, 47, {}, {}, {}},
        {"settings", Message(0xF1, 4, 0, 48, {1, 2, 3, 4}), 0, 0, 48, REPLY_KIND_SETTINGS, 4, {1, 2, 3, 4}},
        {"properties", Message(0xF1, 5, 0, 49, {5, 6, 7, 8}), 0, 0, 49, REPLY_KIND_PROPERTIES, 4, {5, 6, 7, 8}},
        {"status", Message(0xF1, 6, 0, 50, {9, 9, 9, 9}), 0, 0, 50, REPLY_KIND_STATUS, 4, {9, 9, 9, 9}},
        {"log data", Message(0xF1, 7, 0, 51, {1, 1, 1, 1}), 0, 0, 51, REPLY_KIND_LOG_DATA, 4, {1, 1, 1, 1}},
        {"secured", Message(0xF1, 8, 0, 52, {2, 2, 2, 2}), 0, 0, 52, REPLY_KIND_SECURED, 4, {2, 2, 2, 2}},
        {"printer information, any status", Message(0xF3, 5, 0xFFFF, 53, info), 0, 0xFFFF, 53, REPLY_KIND_PRINTER_INFO,
         104, info},
        {"control answer", Message(0xF3, 6, 3, 54, {4, 3, 2, 1}), 0, 3, 54, REPLY_KIND_CONTROL_ANSWER, 4, {4, 3, 2, 1}},
        {"control code 4 with a body", Message(0xF3, 4, 0, 55, {0, 0, 0, 0}), RC_BAD_REPLY, 0, 55, {}, {}, {}},
        {"control code 4 bare", Message(0xF3, 4, 0, 56), 0, 0, 56, 0, 0, {}},
        {"fewer than 16 bytes", Bytes{0xF1, 0, 5, 0, 0, 0, 0, 1, 0, 0, 0, 0}, RC_BAD_REPLY, {}, {}, {}, {}, {}},
        {"a command, not a reply", Message(0xF0, 1, 0, 57), RC_BAD_REPLY, {}, {}, {}, {}, {}},
        // Magnetic read data: rearranged and decoded, or refused with the raw
        // payload. A whole number of words, as every message is: the stream
        // takes each by its length word.
        {"magnetic read",
         Message(0xF1, 3, 0, 60, {8, 0, 5, 0, 1, 0x24, 2, 1, 2, 0, 0, 0}),
         0,
         0,
         60,
         REPLY_KIND_MAGNETIC_READ,
         10,
         {8, 5, 1, 0x24, 2, 0x31, 0x32, 0, 0, 0}},
        {"magnetic read, no entries",
         Message(0xF1, 3, 1, 61, {8, 0, 5, 0, 0, 0x41, 0x42, 0x43}),
         1,
         1,
         61,
         REPLY_KIND_MAGNETIC_READ,
         6,
         {8, 5, 0, 0x41, 0x42, 0x43}},
        {"magnetic read, byte 3 not 0",
         Message(0xF1, 3, 0, 62, {8, 0, 5, 1, 1, 0x24, 2, 1, 2, 0, 0, 0}),
         RC_BAD_REPLY,
         0,
         62,
         REPLY_KIND_MAGNETIC_READ,
         12,
         {8, 0, 5, 1, 1, 0x24, 2, 1, 2, 0, 0, 0}},
        {"magnetic read, 4-byte payload",
         Message(0xF1, 3, 0, 63, {8, 0, 5, 0}),
         RC_BAD_REPLY,
         0,
         63,
         REPLY_KIND_MAGNETIC_READ,
         4,
         {8, 0, 5, 0}},
        {"magnetic read, entry past the end",
         Message(0xF1, 3, 0, 64, {8, 0, 5, 0, 1, 0x24, 9, 1, 2, 0, 0, 0}),
         RC_BAD_REPLY,
         0,
         64,
         REPLY_KIND_MAGNETIC_READ,
         12,
         {8, 0, 5, 0, 1, 0x24, 9, 1, 2, 0, 0, 0}},
        {"magnetic read, more entries than bytes",
         Message(0xF1, 3, 0, 65, {8, 0, 5, 0, 3, 0x24, 2, 1, 2, 0x24, 0, 0}),
         RC_BAD_REPLY,
         0,
         65,
         REPLY_KIND_MAGNETIC_READ,
         12,
         {8, 0, 5, 0, 3, 0x24, 2, 1, 2, 0x24, 0, 0}},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(sim_->SendToClient(0, c.message));
        const Outputs out = Check(session_, 5000);
        EXPECT_EQ(out.result, c.result);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.sequence, c.sequence);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.length, c.length);
        EXPECT_EQ(out.data, c.data);
    }
}

TEST_F(CheckReply, AFullReplyDeliversItsWholeBody) {
    Bytes body(496);
    body[0] = 1;  // unit-ready data
    for (std::size_t i = 1; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i % 0xE0);
    ASSERT_TRUE(sim_->SendToClient(0, Message(0xF1, 3, 0, 1, body)));
    const Outputs out = Check(session_, 5000);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.length, 496);
    EXPECT_EQ(Bytes(out.data.begin(), out.data.begin() + 496), body);
}

TEST_F(CheckReply, ReceiveOutcomesPassThroughAndWriteOnlyTheSocketError) {
    const fault::Held before = fault::HeldNow();
    fault::Reset();
    Outputs out = Check(session_, 0);
    EXPECT_EQ(out.result, RC_TIMEOUT);
    // A poll: its one wait is of no time at all.
    ASSERT_EQ(fault::Waits().size(), 1u);
    EXPECT_EQ(fault::Waits()[0], 0);
    EXPECT_FALSE(out.error || out.sequence || out.kind || out.length);

    fault::FailNth(fault::Call::kReceive, 1, platform::wsa::kConnectionReset);
    ASSERT_TRUE(sim_->SendToClient(0, Message(0xF1, 5, 0, 1)));
    out = Check(session_, 5000);
    EXPECT_EQ(out.result, RC_SOCKET_ERROR);
    EXPECT_EQ(out.error, platform::wsa::kConnectionReset);
    EXPECT_FALSE(out.sequence || out.kind || out.length);
    EXPECT_TRUE(out.data.empty());

    // The reply that the failed receive left is still there.
    EXPECT_EQ(Check(session_, 5000).sequence, 1);

    fault::FailNth(fault::Call::kAllocate, 1);
    out = Check(session_, 0);
    EXPECT_EQ(out.result, RC_NO_MEMORY);
    EXPECT_FALSE(out.error || out.sequence || out.kind || out.length);

    ASSERT_TRUE(sim_->DisconnectClient(0));
    out = Check(session_, 5000);
    EXPECT_EQ(out.result, RC_PEER_CLOSED);
    EXPECT_FALSE(out.error || out.sequence || out.kind || out.length);
    EXPECT_EQ(fault::HeldNow(), before);
}

TEST_F(CheckReply, TakesRepliesOnEveryChannelAndChecksTheKindBetweenItsPointers) {
    PrinterSession* aux = Open(SESSION_STREAM_AUX);
    ASSERT_NE(aux, nullptr);
    ASSERT_TRUE(sim_->SendToClient(3, Message(0xF1, 5, 0, 77)));
    EXPECT_EQ(Check(aux, 5000).sequence, 77);
    fault::Reset();

    std::int32_t word = 0, sequence = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    PrinterSession strange = DetachedSession(4);
    EXPECT_EQ(P_CheckReply(nullptr, &word, &sequence, &kind, data, &length, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_CheckReply(session_, nullptr, &sequence, &kind, data, &length, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_CheckReply(&strange, &word, nullptr, &kind, data, &length, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_CheckReply(&strange, &word, &sequence, nullptr, nullptr, nullptr, 0), RC_NOT_SUPPORTED);
    EXPECT_EQ(P_CheckReply(session_, &word, &sequence, nullptr, data, &length, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_CheckReply(session_, &word, &sequence, &kind, nullptr, &length, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_CheckReply(session_, &word, &sequence, &kind, data, nullptr, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
}

// Every truncation of a magnetic read reply, each in a buffer of exactly its
// size, so that a read past the received bytes is caught by the sanitizers;
// classified, then taken by the read-result step, as P_CheckReply does.
TEST(ClassifyReply, NeverReadsPastTheMessage) {
    const Bytes whole = Message(0xF1, 3, 0, 1,
                                {8, 0, 5, 0, 3, 0x16, 3, 0x21, 0x22, 0x23, 0x24, 2, 1, 2, 0x37, 1, 0x41});
    for (std::size_t n = 1; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[n]);
        std::memcpy(message.get(), whole.data(), n);
        std::int32_t error = 0, sequence = 0, kind = 0, length = -1;
        const std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[n > 16 ? n - 16 : 1]);
        const std::int32_t taken = ClassifyReply(message.get(), static_cast<std::int32_t>(n),
                                                 {&error, &sequence, &kind, data.get(), &length});
        const std::int32_t rc = FinishMagneticRead(taken, kind, message.get() + 16, data.get(), &length);
        if (n == whole.size()) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(length, static_cast<std::int32_t>(n - 16 - 2));
            const Bytes decoded = {8, 5, 3, 0x16, 3, 'A', 'B', 'C', 0x24, 2, '1', '2', 0x37, 1, 'A'};
            EXPECT_EQ(Bytes(data.get(), data.get() + length), decoded);
        } else if (n > 16) {
            EXPECT_EQ(rc, RC_BAD_REPLY);
            EXPECT_EQ(length, static_cast<std::int32_t>(n - 16));
        } else {
            EXPECT_EQ(rc, n == 16 ? 0 : RC_BAD_REPLY);
        }
    }
}

}  // namespace
}  // namespace korvane::testing
