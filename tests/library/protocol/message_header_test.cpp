// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>

#include "protocol/message_header.h"

namespace korvane {
namespace {

// Builds message headers in local buffers and compares them byte by byte with literal wire images,
// then reads fields back through the accessors. The literals pin the layout without relying on the
// readers: class, code, length in bytes 4 to 7, status or option word, and sequence, with
// multi-byte fields most significant byte first.
TEST(MessageHeader, WritesEveryFieldBigEndian) {
    std::array<std::uint8_t, 20> msg{};
    msg.fill(0xAA);  // the writer sets every header byte itself
    WriteHeader(msg.data(), MSG_COMMAND, command::kUnit, 20, 0x05, 0x01020304u);
    const std::array<std::uint8_t, 16> expected = {0xF0, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03,
                                                   0x00, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), msg.begin()));
    EXPECT_EQ(msg[16], 0xAA);  // the body is not the header's
}

TEST(MessageHeader, ReplyHeaderCarriesTheStatusWord) {
    std::array<std::uint8_t, 24> msg{};
    msg.fill(0xAA);
    WriteReplyHeader(msg.data(), MSG_COMMAND_REPLY, command_reply::kError, 24, 0x0002D3C1u, 0x80000001u);
    const std::array<std::uint8_t, 16> expected = {0xF1, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x04,
                                                   0x00, 0x02, 0xD3, 0xC1, 0x80, 0x00, 0x00, 0x01};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), msg.begin()));
    // Byte 16 keeps its fill although the size passed is 24: the size is only encoded, as (24 - 8)
    // / 4 = 4.
    EXPECT_EQ(msg[16], 0xAA);
    // The host's option byte is the status word's last byte.
    EXPECT_EQ(HeaderOption(msg.data()), 0xC1);
    // Changing the sequence in place must leave the status word in bytes 8 to 11 as it was.
    SetHeaderSequence(msg.data(), 7);
    EXPECT_EQ(HeaderSequence(msg.data()), 7u);
    EXPECT_EQ(HeaderStatus(msg.data()), 0x0002D3C1u);
}

TEST(MessageHeader, LengthCountsWordsAfterByteSeven) {
    const struct {
        std::uint32_t size;
        std::uint32_t length;
    } cases[] = {{8, 0}, {16, 2}, {20, 3}, {120, 28}, {124, 29}};
    for (const auto& c : cases) {
        std::array<std::uint8_t, 16> msg{};
        // A 16-byte buffer serves even for size 120, because only the header is written. It can't
        // be smaller for size 8, as all 16 header bytes are still set.
        WriteHeader(msg.data(), MSG_CONTROL, control::kKeepAlive, c.size, 0, 0);
        EXPECT_EQ(HeaderLength(msg.data()), c.length) << c.size << " bytes";
    }
}

TEST(MessageHeader, ReadsCodeStatusAndSequence) {
    const std::uint8_t msg[16] = {0xF1, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02,
                                  0x00, 0x02, 0xD3, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(HeaderClass(msg), MSG_COMMAND_REPLY);
    EXPECT_EQ(HeaderCode(msg), command_reply::kError);
    EXPECT_EQ(HeaderStatus(msg), 0x0002D300u);
    // All ones must come back unsigned and whole.
    EXPECT_EQ(HeaderSequence(msg), 0xFFFFFFFFu);
    EXPECT_EQ(PaddedSize(13), 16);
    EXPECT_EQ(PaddedSize(16), 16);
}

}  // namespace
}  // namespace korvane
