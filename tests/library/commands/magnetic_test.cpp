// SPDX-License-Identifier: MIT
// The magnetic encoder: the write message and its rules, the read command,
// the character sets, and tracks written and read back through the printer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "commands/magnetic_tracks.h"
#include "tests/support/command_session.h"

namespace korvane::testing {
namespace {

const std::uint8_t kAbc[] = {0x41, 0x42, 0x43};
const std::uint8_t k12[] = {0x31, 0x32};

std::int32_t WriteTracks(PrinterSession* s, std::int32_t* error, std::int32_t* sequence, std::int32_t code1,
                         std::int32_t length1, const std::uint8_t* chars1, std::int32_t code2, std::int32_t length2,
                         const std::uint8_t* chars2, std::int32_t code3, std::int32_t length3,
                         const std::uint8_t* chars3) {
    return P_WriteMG(s, error, sequence, code1, length1, chars1, code2, length2, chars2, code3, length3, chars3);
}

using MagneticWrite = CommandSession;

TEST_F(MagneticWrite, SendsTheTracksPresentEncodedAndPadded) {
    std::int32_t sequence = 0x0A0B0C0D;
    EXPECT_EQ(WriteTracks(session_, &error_, &sequence, 22, 3, kAbc, 36, 2, k12, 0, 0, nullptr), RC_OK);
    const Bytes expected = {0xF0, 0,    1, 0, 0,    0, 0,    6,    0,    0,    0, 0, 0x0A, 0x0B, 0x0C, 0x0D,
                            0x09, 0x0E, 0, 2, 0x16, 3, 0x21, 0x22, 0x23, 0x24, 2, 1, 2,    0,    0,    0};
    EXPECT_EQ(NextReceived(), expected);
    EXPECT_EQ(sequence, 0x0A0B0C0D);

    // A slot whose code is 0 is not looked at: null characters and length -1.
    EXPECT_EQ(WriteTracks(session_, &error_, &sequence, 0, -1, nullptr, 0, 5, nullptr, 52, 2, k12), RC_OK);
    const Bytes oneTrack = {0xF0, 0,    1,    0,    0,    0,    0, 4, 0,    0, 0, 0,
                            0x0A, 0x0B, 0x0C, 0x0D, 0x09, 0x06, 0, 1, 0x34, 2, 1, 2};
    EXPECT_EQ(NextReceived(), oneTrack);
}

TEST_F(MagneticWrite, CutsLengthsToTheCodesMaxima) {
    std::uint8_t many[300];
    std::memset(many, '5', sizeof many);
    const struct {
        int slot;
        std::int32_t code;
        std::int32_t length;
        std::uint8_t sent;
    } cases[] = {
        {1, 36, 50, 37}, {0, 24, 100, 79}, {2, 52, 200, 104}, {0, 7, 69, 69}, {0, 22, 77, 76}, {2, 55, 70, 69},
    };
    std::int32_t sequence = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::int32_t codes[3] = {}, lengths[3] = {};
        codes[c.slot] = c.code;
        lengths[c.slot] = c.length;
        ASSERT_EQ(WriteTracks(session_, &error_, &sequence, codes[0], lengths[0], many, codes[1], lengths[1], many,
                              codes[2], lengths[2], many),
                  RC_OK);
        const Bytes m = NextReceived();
        ASSERT_GE(m.size(), 22u);
        EXPECT_EQ(m[20], c.code);
        EXPECT_EQ(m[21], c.sent);
        EXPECT_EQ(m.size(), static_cast<std::size_t>((23 + 2 + c.sent) & ~3));
        EXPECT_EQ(m[17], m.size() - 18);
    }
    // The largest message: every slot at its maximum.
    ASSERT_EQ(WriteTracks(session_, &error_, &sequence, 24, 300, many, 36, 300, many, 52, 300, many), RC_OK);
    const Bytes largest = NextReceived();
    EXPECT_EQ(largest.size(), 248u);
    EXPECT_EQ(largest[17], 230);
}

TEST_F(MagneticWrite, RefusesBadSlotsAndSendsNothing) {
    using Write = std::function<std::int32_t(PrinterSession*)>;
    std::int32_t sequence = 3;
    auto write = [&](std::int32_t c1, std::int32_t l1, const std::uint8_t* p1, std::int32_t c2, std::int32_t l2,
                     const std::uint8_t* p2, std::int32_t c3, std::int32_t l3, const std::uint8_t* p3) -> Write {
        return [=, &sequence, this](PrinterSession* s) {
            return WriteTracks(s, &error_, &sequence, c1, l1, p1, c2, l2, p2, c3, l3, p3);
        };
    };
    PrinterSession secure = DetachedSession(SESSION_STREAM_SECURE);
    const struct {
        const char* what;
        PrinterSession* session;
        Write call;
        std::int32_t expected;
    } cases[] = {
        {"length 0", session_, write(7, 0, kAbc, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER},
        {"length -1", session_, write(7, -1, kAbc, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER},
        {"null characters", session_, write(7, 3, nullptr, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER},
        {"all codes 0", session_, write(0, 3, kAbc, 0, 2, k12, 0, 0, nullptr), RC_BAD_PARAMETER},
        {"a track-3 code in slot 2", session_, write(0, 0, nullptr, 52, 2, k12, 0, 0, nullptr), RC_BAD_PARAMETER},
        {"a track-2 code in slot 1", session_, write(36, 2, k12, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER},
        {"an unknown code", session_, write(0, 0, nullptr, 0, 0, nullptr, 53, 2, k12), RC_BAD_PARAMETER},
        {"a bad third slot after good ones", session_, write(22, 3, kAbc, 36, 2, k12, 54, 0, k12), RC_BAD_PARAMETER},
        {"the kind before the slots", &secure, write(0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr), RC_NOT_SUPPORTED},
        {"null session", nullptr, write(7, 3, kAbc, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        error_ = 0x5A5A5A5A;
        EXPECT_EQ(c.call(c.session), c.expected);
        EXPECT_EQ(error_, 0x5A5A5A5A);
    }
    EXPECT_EQ(WriteTracks(session_, nullptr, &sequence, 7, 3, kAbc, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(WriteTracks(session_, &error_, nullptr, 7, 3, kAbc, 0, 0, nullptr, 0, 0, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(Unseen(), 0u);
}

using MagneticRead = CommandSession;

TEST_F(MagneticRead, SendsTheCodesInBytes19To21) {
    std::int32_t sequence = 9;
    const struct {
        std::int32_t codes[3];
        std::int32_t expected;
    } cases[] = {
        {{0, 0, 55}, RC_OK},
        {{0, 36, 0}, RC_OK},
        {{24, 36, 54}, RC_OK},
        {{0, 0, 0}, RC_BAD_PARAMETER},
        {{36, 0, 0}, RC_BAD_PARAMETER},
        {{7, 0, 56}, RC_BAD_PARAMETER},
        {{0, 22, 0}, RC_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        ASSERT_EQ(P_ReadMG(session_, &error_, &sequence, c.codes[0], c.codes[1], c.codes[2]), c.expected);
        if (c.expected != RC_OK) continue;
        const Bytes expected = {0xF0,
                                0,
                                1,
                                0,
                                0,
                                0,
                                0,
                                4,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                9,
                                8,
                                6,
                                0,
                                static_cast<std::uint8_t>(c.codes[0]),
                                static_cast<std::uint8_t>(c.codes[1]),
                                static_cast<std::uint8_t>(c.codes[2]),
                                0,
                                0};
        EXPECT_EQ(NextReceived(), expected);
    }
    PrinterSession datagram = DetachedSession(SESSION_DATAGRAM);
    EXPECT_EQ(P_ReadMG(&datagram, &error_, &sequence, 0, 0, 0), RC_NOT_SUPPORTED);
    EXPECT_EQ(P_ReadMG(session_, &error_, nullptr, 7, 0, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(Unseen(), 0u);
}

TEST(MagneticCharacterSets, EveryCodeRoundTripsItsRangeAndReducesTheRest) {
    for (const TrackCode& track : kTrackCodes) {
        SCOPED_TRACE(static_cast<int>(track.code));
        const CharacterSet set = CharacterSetOf(track.code);
        EXPECT_EQ(set, track.set);
        const int low = set == CharacterSet::k7Bit ? 0x00 : set == CharacterSet::k6Bit ? 0x20 : 0x30;
        const int high = set == CharacterSet::k7Bit ? 0x7F : set == CharacterSet::k6Bit ? 0x5F : 0x3F;
        const int width = set == CharacterSet::k7Bit ? 0x80 : set == CharacterSet::k6Bit ? 0x40 : 0x10;
        for (int c = 0; c < 256; ++c) {
            const std::uint8_t sent = EncodeCharacter(set, static_cast<std::uint8_t>(c));
            EXPECT_LT(sent, width);
            const std::uint8_t back = DecodeCharacter(set, sent);
            if (c >= low && c <= high) {
                EXPECT_EQ(back, c);
            } else {
                EXPECT_EQ((back - c) % width, 0) << "character " << c;
            }
        }
    }
    EXPECT_EQ(EncodeCharacter(CharacterSet::k4Bit, 0x3F), 0x0F);
    EXPECT_EQ(DecodeCharacter(CharacterSet::k4Bit, 0x0F), 0x3F);
    EXPECT_EQ(EncodeCharacter(CharacterSet::k6Bit, 0x20), 0x00);
    EXPECT_EQ(EncodeCharacter(CharacterSet::k6Bit, 0x61), 0x01);
    EXPECT_EQ(DecodeCharacter(CharacterSet::k6Bit, 0x01), 0x21);
    EXPECT_EQ(CharacterSetOf(0x99), CharacterSet::k7Bit);  // unknown codes read by the 7-bit rule
}

TEST(ExtendedMagneticCalls, DoNothingButClearTheirCounts) {
    std::int32_t counts[3] = {5, 6, 7};
    EXPECT_EQ(
        Px_ReadMG(nullptr, nullptr, nullptr, 0, nullptr, &counts[0], 0, nullptr, &counts[1], 0, nullptr, &counts[2], 0),
        RC_OK);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(counts[2], 0);
    counts[1] = 8;
    EXPECT_EQ(Px_ReadMG(nullptr, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, &counts[1], 0, nullptr, nullptr, 0),
              RC_OK);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(Px_WriteMG(nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0), RC_OK);
}

}  // namespace
}  // namespace korvane::testing
