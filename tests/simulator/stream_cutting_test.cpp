// SPDX-License-Identifier: MIT
// The simulator's stream handling: messages cut out by their length fields,
// and password values masked, wherever the stream splits what it carries.
#include <gtest/gtest.h>

#include <vector>

#include "simulator/message_assembler.h"
#include "simulator/secret_mask.h"

namespace korvane::sim {
namespace {

Bytes Message(std::uint8_t cls, std::uint8_t code, std::size_t size, std::uint8_t fill) {
    Bytes m(size, fill);
    m[0] = cls;
    m[1] = 0;
    m[2] = code;
    m[3] = 0;
    const std::uint32_t length = static_cast<std::uint32_t>((size - 8) / 4);
    m[4] = static_cast<std::uint8_t>(length >> 24);
    m[5] = static_cast<std::uint8_t>(length >> 16);
    m[6] = static_cast<std::uint8_t>(length >> 8);
    m[7] = static_cast<std::uint8_t>(length);
    return m;
}

// A keep-alive, a password message and a status request, back to back.
const std::vector<Bytes> kMessages = {Message(0xF2, 1, 8, 0), Message(0xF0, 9, 48, 0x5A), Message(0xF0, 6, 20, 0x11)};

Bytes Joined() {
    Bytes all;
    for (const Bytes& m : kMessages) all.insert(all.end(), m.begin(), m.end());
    return all;
}

TEST(StreamCutting, EverySplitYieldsTheSameMessagesAndTheSameMask) {
    const Bytes stream = Joined();
    Bytes masked = stream;
    for (std::size_t i = 8 + 20; i < 8 + 28; ++i) masked[i] = kMaskByte;
    for (std::size_t i = 8 + 30; i < 8 + 46; ++i) masked[i] = kMaskByte;
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (const std::size_t second : {first, (first + stream.size()) / 2, stream.size()}) {
            MessageAssembler framer;
            std::vector<Bytes> got;
            Bytes journaled;
            const std::size_t cuts[] = {0, first, second, stream.size()};
            for (std::size_t piece = 0; piece < 3; ++piece) {
                Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(cuts[piece]),
                            stream.begin() + static_cast<std::ptrdiff_t>(cuts[piece + 1]));
                framer.Feed(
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
    MessageAssembler framer;
    Bytes huge = Message(0xF0, 2, 16, 0);
    huge[4] = 0x01;  // claims about 64 MiB
    const std::size_t claimed = 8 + 4 * std::size_t{0x01000002};
    std::vector<Bytes> got;
    framer.Feed(huge, [&](const Bytes& m) { got.push_back(m); });
    // The rest of the claimed message arrives, then a message of its own.
    const Bytes filler(1 << 20, 0xEE);
    std::size_t left = claimed - huge.size();
    while (left > 0) {
        const std::size_t n = std::min(left, filler.size());
        framer.Feed(std::span<const std::uint8_t>(filler.data(), n), [&](const Bytes& m) { got.push_back(m); });
        left -= n;
    }
    EXPECT_TRUE(got.empty());
    framer.Feed(kMessages[2], [&](const Bytes& m) { got.push_back(m); });
    EXPECT_EQ(got, std::vector<Bytes>{kMessages[2]});
}

}  // namespace
}  // namespace korvane::sim
