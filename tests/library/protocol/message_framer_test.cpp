// SPDX-License-Identifier: MIT
// The one framer: a stream of messages fed in chunks of every size gives
// back exactly its messages, in order, with each oversized one refused once
// and its bytes passed over, whatever the split points.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/message_framer.h"

namespace korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small guard, so that an oversized message stays small too.
using SmallFramer = MessageFramer<64>;

// A message of `size` bytes (8 or more, a multiple of 4) whose bytes after
// the length word count up from `fill`.
Bytes Message(std::uint32_t size, std::uint8_t fill) {
    Bytes m(size, 0);
    m[0] = 0xF1;
    const std::uint32_t words = (size - 8) / 4;
    m[4] = static_cast<std::uint8_t>(words >> 24);
    m[5] = static_cast<std::uint8_t>(words >> 16);
    m[6] = static_cast<std::uint8_t>(words >> 8);
    m[7] = static_cast<std::uint8_t>(words);
    for (std::size_t i = 8; i < size; ++i) m[i] = static_cast<std::uint8_t>(fill + i);
    return m;
}

// What a caller keeps: whole messages, and a marker (an empty message) for
// each refusal.
std::vector<Bytes> Cut(const Bytes& stream, std::size_t chunk) {
    SmallFramer framer{};
    std::vector<Bytes> out;
    Bytes current;
    std::uint64_t counted = 0;  // bytes of the message under way, kept or not
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t fed = std::min(chunk, stream.size() - at);
        std::size_t used = 0;
        while (used < fed) {
            const FramedRun run = framer.Next(stream.data() + at + used, fed - used);
            EXPECT_GT(run.size, 0u);
            EXPECT_EQ(run.messageOffset, counted);
            counted += run.size;
            if (run.oversized) {
                if (run.sizeLearned) out.push_back({});
                current.clear();
            } else {
                current.insert(current.end(), stream.begin() + static_cast<std::ptrdiff_t>(at + used),
                               stream.begin() + static_cast<std::ptrdiff_t>(at + used + run.size));
            }
            if (run.completes) {
                if (!run.oversized) out.push_back(current);
                current.clear();
                EXPECT_EQ(run.messageSize, counted);
                counted = 0;
                EXPECT_EQ(framer.Taken(), 0u);
            }
            used += run.size;
        }
        at += fed;
    }
    EXPECT_TRUE(current.empty()) << "a message left incomplete";
    return out;
}

TEST(MessageFramer, EveryChunkSizeGivesTheSameMessages) {
    // A keep-alive, a header alone, a message of exactly the guard, one a
    // word over it, one far over it, and a message after them.
    const std::vector<Bytes> messages = {Message(8, 0),  Message(16, 1),  Message(64, 2),
                                         Message(68, 3), Message(400, 4), Message(20, 5)};
    Bytes stream;
    for (const Bytes& m : messages) stream.insert(stream.end(), m.begin(), m.end());
    const std::vector<Bytes> expected = {messages[0], messages[1], messages[2], {}, {}, messages[5]};
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        EXPECT_EQ(Cut(stream, chunk), expected) << "chunks of " << chunk;
    }
}

TEST(MessageFramer, TheLengthWordIsReadAcrossChunksAndAtItsFullRange) {
    // A length word of all ones announces 8 + 4 * 0xFFFFFFFF bytes: no
    // overflow, and refused by any guard the tree uses.
    MessageFramer<KORVANE_LARGEST_PRINTER_MESSAGE> framer{};
    const std::uint8_t head[8] = {0xF0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    FramedRun run = framer.Next(head, 5);
    EXPECT_EQ(run.size, 5u);
    EXPECT_EQ(run.messageSize, 0u);
    EXPECT_FALSE(run.sizeLearned);
    run = framer.Next(head + 5, 3);
    EXPECT_TRUE(run.sizeLearned);
    EXPECT_TRUE(run.oversized);
    EXPECT_EQ(run.messageSize, 8 + 4 * std::uint64_t{0xFFFFFFFF});
    EXPECT_EQ(AnnouncedSize(head), run.messageSize);
    EXPECT_EQ(framer.Taken(), 8u);
}

}  // namespace
}  // namespace korvane
