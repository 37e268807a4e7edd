// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "protocol/result_codes.h"

namespace korvane {
namespace {

// Checks how a result code and its detail fold into one 32-bit extended result, and how the macros
// take it apart again. Device and socket errors subtract the detail's low 24 bits from a base of
// their own, while the other known codes give fixed values and ignore the detail. Expected values
// are unsigned so that the rows can be written in hex.
struct Mapping {
    std::int32_t code;
    std::uint32_t detail;
    std::uint32_t expected;
};

TEST(ToExtendedResult, MapsEveryTableRowAndOnlyThose) {
    const Mapping cases[] = {
        {RC_ERROR_REPLY, 0x0002D300u, 0xFEFD2D00u},  // -16962304
        {RC_ERROR_REPLY, 0x12345678u, 0xFECBA988u},  // only the low 24 bits count
        {RC_ERROR_REPLY, 0, 0xFF000000u},
        {RC_ERROR_REPLY, 0x00FFFFFFu, 0xFE000001u},
        {RC_SOCKET_ERROR, 10061, 0xFCFFD8B3u},  // -50341709
        {RC_SOCKET_ERROR, 0, 0xFD000000u},
        {RC_SOCKET_ERROR, 0xFFFFFFFFu, 0xFC000001u},
        {RC_PEER_CLOSED, 77, 0xFBFFFFFDu},
        {RC_NOT_SUPPORTED, 0, 0xFBFFFFFCu},
        {RC_NOT_SUPPORTED, 1234, 0xFBFFFFFCu},
        {RC_BAD_PARAMETER, 99, 0xFBFFFFFCu},
        {RC_TIMEOUT, 0, 0xFBFFFFFBu},
        {RC_BAD_REPLY, 0, 0xFBFFFFFAu},
        {RC_NO_MEMORY, 5, 0xF6FFFFFDu},
        // The codes beside RC_NO_MEMORY that no call produces map like any
        // other unknown code.
        {static_cast<std::int32_t>(0xF6FFFFFEu), 0, 0xFFFFFFFFu},
        {static_cast<std::int32_t>(0xF6FFFFFCu), 0, 0xFFFFFFFFu},
        {0, 0, 0xFFFFFFFFu},
        {1, 0, 0xFFFFFFFFu},
        {-7, 0, 0xFFFFFFFFu},
    };
    for (const Mapping& c : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(ToExtendedResult(c.code, c.detail)), c.expected)
            << "code " << c.code << " detail " << c.detail;
    }
    // 0xFF000000 - 0x0002D300 = 0xFEFD2D00, which is -16962304 as the signed value callers
    // receive.
    EXPECT_EQ(ToExtendedResult(RC_ERROR_REPLY, 0x0002D300u), -16962304);
    EXPECT_EQ(ToExtendedResult(RC_SOCKET_ERROR, 10061), -50341709);
}

TEST(ExtendedResultMacros, SplitKindAndDetail) {
    // The detail survives the round trip because it fits in 24 bits; higher bits would be lost in
    // the mapping.
    const std::int32_t device = ToExtendedResult(RC_ERROR_REPLY, 0x0002D300u);
    EXPECT_TRUE(XRC_IS_DEVICE_ERROR(device));
    EXPECT_FALSE(XRC_IS_SOCKET_ERROR(device));
    EXPECT_EQ(XRC_DETAIL(device), 0x0002D300u);

    const std::int32_t socket = ToExtendedResult(RC_SOCKET_ERROR, 10061);
    EXPECT_TRUE(XRC_IS_SOCKET_ERROR(socket));
    EXPECT_FALSE(XRC_IS_DEVICE_ERROR(socket));
    EXPECT_EQ(XRC_DETAIL(socket), 10061u);

    EXPECT_TRUE(XRC_IS_DEVICE_ERROR(XRC_DEVICE_ERROR));
    EXPECT_FALSE(XRC_IS_DEVICE_ERROR(XRC_BAD_REPLY));
    // The mapped peer-closed result, 0xFBFFFFFD, lies just below the lowest socket result,
    // 0xFC000001, so a range check that reaches too low would claim it.
    EXPECT_FALSE(XRC_IS_SOCKET_ERROR(XRC_PEER_CLOSED));
}

}  // namespace
}  // namespace korvane
