// SPDX-License-Identifier: MIT
// The simulator's stream handling: messages cut out by their length fields,
// and password values masked, wherever the stream splits what it carries.
#include <gtest/gtest.h>

#include <vector>

#include "simulator/message_assembler.h"
#include "simulator/secret_mask.h"
#include "tests/support/message_builders.h"

namespace korvane::sim {
namespace {

// A keep-alive, a password message and a status request, back to back.
const std::vector<Bytes> kMessages = {testing::SizedMessage(0xF2, 1, 8), testing::SizedMessage(0xF0, 9, 48, 0x5A),
                                      testing::SizedMessage(0xF0, 6, 20, 0x11)};

Bytes Joined() { return testing::Joined(kMessages); }

TEST(StreamCutting, EverySplitYieldsTheSameMessagesAndTheSameMask) {
    const Bytes stream = Joined();
    Bytes masked = stream;
    for (std::size_t i = 8 + 20; i < 8 + 28; ++i) masked[i] = kMaskByte;
    for (std::size_t i = 8 + 30; i < 8 + 46; ++i) masked[i] = kMaskByte;
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (const std::size_t second : {first, (first + stream.size()) / 2, stream.size()}) {
            MessageAssembler assembler;
            std::vector<Bytes> got;
            Bytes journaled;
            const std::size_t cuts[] = {0, first, second, stream.size()};
            for (std::size_t piece = 0; piece < 3; ++piece) {
                Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(cuts[piece]),
                            stream.begin() + static_cast<std::ptrdiff_t>(cuts[piece + 1]));
                assembler.Feed(
                    chunk, [&](const Bytes& m) { got.push_back(m); },
                    [&](const MessagePiece& p) { MaskSecrets(p, chunk.data()); });
                journaled.insert(journaled.end(), chunk.begin(), chunk.end());
            }
            EXPECT_EQ(got, kMessages) << "cut at " << first << " and " << second;
            EXPECT_EQ(journaled, masked) << "cut at " << first << " and " << second;
        }
    }
}

TEST(StreamCutting, AnOversizedMessageIsPassedOverAndTheStreamGoesOn) {
    MessageAssembler assembler;
    Bytes huge = testing::SizedMessage(0xF0, 2);
    huge[4] = 0x01;  // claims about 64 MiB
    const std::size_t claimed = 8 + 4 * std::size_t{0x01000002};
    std::vector<Bytes> got;
    assembler.Feed(huge, [&](const Bytes& m) { got.push_back(m); });
    // The rest of the claimed message arrives, then a message of its own.
    const Bytes filler(1 << 20, 0xEE);
    std::size_t left = claimed - huge.size();
    while (left > 0) {
        const std::size_t n = std::min(left, filler.size());
        assembler.Feed(std::span<const std::uint8_t>(filler.data(), n), [&](const Bytes& m) { got.push_back(m); });
        left -= n;
    }
    EXPECT_TRUE(got.empty());
    assembler.Feed(kMessages[2], [&](const Bytes& m) { got.push_back(m); });
    EXPECT_EQ(got, std::vector<Bytes>{kMessages[2]});
}

}  // namespace
}  // namespace korvane::sim
