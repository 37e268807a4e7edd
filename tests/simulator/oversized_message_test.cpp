// SPDX-License-Identifier: MIT
// Messages against the simulator's size guard, from the library over a real
// stream connection: one too large for it gets the error answer and a
// traffic line that says why, and the traffic log shows every message, a
// large plane too, as one line decoded from its own header.
#include <mutex>
#include <string>
#include <vector>

#include "commands/data_transfer.h"
#include "simulator/message_assembler.h"
#include "simulator/status_words.h"
#include "simulator/traffic_line.h"
#include "tests/support/printer_stream.h"

namespace korvane::testing {
namespace {

// A plane whose every word looks like the start of a message, so that a log
// that took plane bytes for a header would show it.
std::vector<std::uint8_t> HeaderLikePlane(std::size_t length) {
    std::vector<std::uint8_t> plane(length);
    const std::uint8_t word[4] = {MSG_COMMAND, 0, command::kImage, 0};
    for (std::size_t i = 0; i < length; ++i) plane[i] = word[i % 4];
    return plane;
}

class OversizedMessageTest : public PrinterStreamTest {
protected:
    void SetUp() override {
        PrinterStreamTest::SetUp();
        if (HasFatalFailure()) return;
        sim_->SetObserver([this](const sim::Traffic& t) {
            if (t.what != sim::Traffic::What::kMessage) return;
            std::lock_guard lock(mutex_);
            messages_.push_back(t);
            lines_.push_back(sim::DescribeTraffic(t, "SIM", t.time));
        });
    }
    void TearDown() override {
        if (sim_) sim_->SetObserver({});
        PrinterStreamTest::TearDown();
    }

    // Sends a plane and takes the one answer to it.
    int32_t SendPlane(const std::vector<std::uint8_t>& plane, int32_t* status, int32_t* answered) {
        int32_t error = 0;
        const int32_t sequence = ++sequence_;
        EXPECT_EQ(P_ImageOut(session_, &error, &sequence, plane.data(), static_cast<int32_t>(plane.size()), PLANE_1, 0),
                  RC_OK);
        int32_t kind = -1, length = 0;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        const int32_t result = P_CheckReply(session_, status, answered, &kind, data, &length, 20000);
        EXPECT_EQ(*answered, sequence);
        return result;
    }

    std::mutex mutex_;
    std::vector<sim::Traffic> messages_;
    std::vector<std::string> lines_;
    int32_t sequence_ = 0x700;
};

TEST_F(OversizedMessageTest, APlaneOverTheGuardGetsTheErrorAnswerAndALineThatSaysWhy) {
    // 16,777,189 data bytes make a message of 16,777,220 bytes, 4 over the
    // guard of 16 MiB.
    const std::size_t length = sim::kLargestMessage - 27;
    ASSERT_GT(static_cast<std::size_t>(TransferSize(static_cast<std::int64_t>(length))), sim::kLargestMessage);
    int32_t status = 0, answered = 0;
    EXPECT_EQ(SendPlane(HeaderLikePlane(length), &status, &answered), RC_ERROR_REPLY);
    EXPECT_EQ(static_cast<std::uint32_t>(status), sim::kStatusInvalidField);

    // The connection goes on: the next message is framed and answered.
    int32_t error = 0;
    const int32_t sequence = ++sequence_;
    ASSERT_EQ(P_TestUnitReady(session_, &error, &sequence), RC_OK);
    int32_t seen = 0, kind = -1, bodyLength = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    EXPECT_EQ(P_CheckReply(session_, &error, &seen, &kind, data, &bodyLength, 5000), 0);
    EXPECT_EQ(seen, sequence);
    EXPECT_EQ(kind, REPLY_KIND_UNIT_READY);

    std::lock_guard lock(mutex_);
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_TRUE(messages_[0].passedOver);
    EXPECT_FALSE(messages_[1].passedOver);
    const std::string& line = lines_[0];
    EXPECT_NE(line.find("received 16777220 bytes: F0 code 2 length 4194303"), std::string::npos) << line;
    EXPECT_NE(line.find("passed over"), std::string::npos) << line;
    EXPECT_NE(line.find("status 0x00052400"), std::string::npos) << line;
}

TEST_F(OversizedMessageTest, EveryMessageIsOneLineFromItsOwnHeader) {
    // A plane of many receives between two small messages, and one at the
    // guard's limit exactly, which is still taken.
    const std::size_t atLimit = sim::kLargestMessage - 28;
    const std::vector<std::size_t> lengths = {200000, atLimit};
    for (const std::size_t length : lengths) {
        int32_t status = 0, answered = 0;
        EXPECT_EQ(SendPlane(HeaderLikePlane(length), &status, &answered), 0) << length;
    }
    std::lock_guard lock(mutex_);
    ASSERT_EQ(lines_.size(), lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const auto size = static_cast<std::uint32_t>(TransferSize(static_cast<std::int64_t>(lengths[i])));
        const std::string header = "received " + std::to_string(size) + " bytes: F0 code 2 length " +
                                   std::to_string((size - 8) / 4);
        EXPECT_NE(lines_[i].find(header), std::string::npos) << lines_[i];
        EXPECT_FALSE(messages_[i].passedOver);
    }
    // The plane came in receives of 64 KiB at most; the log has one line
    // for it all the same, and the receives show no header.
    std::size_t receives = 0;
    for (const sim::Traffic& t : sim_->Journal()) {
        if (t.what != sim::Traffic::What::kReceived || t.channel != 0) continue;
        ++receives;
        const std::string line = sim::DescribeTraffic(t, "SIM", t.time);
        EXPECT_EQ(line.find("code"), std::string::npos) << line;
    }
    EXPECT_GT(receives, lengths.size());
}

}  // namespace
}  // namespace korvane::testing
