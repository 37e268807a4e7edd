// SPDX-License-Identifier: MIT
// The mechanism and print commands: their bytes on the wire, their checks
// in each one's order, and what a refused or failing call leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/command_session.h"

namespace korvane::testing {
namespace {

using Call = std::function<std::int32_t(PrinterSession*, std::int32_t*, std::int32_t*)>;

// A fixed-form unit command as it must appear on the wire.
Bytes UnitBytes(std::uint8_t size, std::uint8_t option, std::uint32_t sequence, std::uint8_t operation,
                std::initializer_list<std::uint8_t> parameters) {
    Bytes m(size, 0);
    m[0] = 0xF0;
    m[2] = 1;
    m[7] = static_cast<std::uint8_t>(size / 4 - 2);
    m[11] = option;
    m[12] = static_cast<std::uint8_t>(sequence >> 24);
    m[13] = static_cast<std::uint8_t>(sequence >> 16);
    m[14] = static_cast<std::uint8_t>(sequence >> 8);
    m[15] = static_cast<std::uint8_t>(sequence);
    m[16] = operation;
    m[17] = static_cast<std::uint8_t>(size - 18);
    std::size_t at = 18;
    for (std::uint8_t p : parameters) m[at++] = p;
    return m;
}

struct SentCase {
    const char* what;
    std::int32_t sequence;
    Call call;
    Bytes expected;
};

using UnitCommandWire = CommandSession;

TEST_F(UnitCommandWire, EachCommandSendsItsExactBytes) {
    const SentCase cases[] = {
        {"test unit ready, sequence 258", 258, P_TestUnitReady, {0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0,
                                                                 0,    0, 0, 0, 1, 2, 1, 2, 0, 0}},
        {"sequence -1", -1, P_TestUnitReady, UnitBytes(20, 0, 0xFFFFFFFFu, 1, {})},
        {"read position", 7, P_ReadPosition, UnitBytes(20, 0, 7, 2, {})},
        {"rezero keeps the low five bits", 1, [](auto s, auto e, auto q) { return P_RezeroUnit(s, e, q, 0xFF); },
         UnitBytes(20, 0, 1, 3, {0x1F, 0})},
        {"rezero drops bit 5", 2, [](auto s, auto e, auto q) { return P_RezeroUnit(s, e, q, 0x20); },
         UnitBytes(20, 0, 2, 3, {0, 0})},
        {"load card, every flag and the option", 3,
         [](auto s, auto e, auto q) { return P_LoadCard(s, e, q, 5, 1, 1, 1); }, UnitBytes(20, 2, 3, 4, {0x90, 5})},
        {"load card, flags and option not 1 are off", 4,
         [](auto s, auto e, auto q) { return P_LoadCard(s, e, q, 0, 2, -1, 2); }, UnitBytes(20, 0, 4, 4, {0, 0})},
        {"move card, bit-4 flag 2 is off", 5, [](auto s, auto e, auto q) { return P_MoveCard(s, e, q, 2, 2, 1, 0); },
         UnitBytes(20, 0, 5, 5, {0x80, 2})},
        {"move card, bit-4 flag alone", 6, [](auto s, auto e, auto q) { return P_MoveCard(s, e, q, 4, 1, 0, 1); },
         UnitBytes(20, 2, 6, 5, {0x10, 4})},
        {"IC station, both switches", 7, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 1, 1); },
         UnitBytes(20, 0, 7, 10, {0x50, 0})},
        {"IC station, first switch", 8, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 1, 0); },
         UnitBytes(20, 0, 8, 10, {0x10, 0})},
        {"IC station, second switch", 9, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 0, 1); },
         UnitBytes(20, 0, 9, 10, {0x40, 0})},
        {"film, every plane, bit 5 and the option", 10,
         [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x0F, 1, 1); },
         UnitBytes(20, 2, 10, 6, {0x20, 0x6F})},
        {"film, planes 1 2 4 in mode 1", 11, [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x11, 0, 0); },
         UnitBytes(20, 0, 11, 6, {0x01, 0x07})},
        {"film, plane 8 in mode 2", 12, [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x22, 0, 0); },
         UnitBytes(20, 0, 12, 6, {0x02, 0x08})},
        {"film, mode field 3 gives nothing", 13,
         [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x34, 0, 0); }, UnitBytes(20, 0, 13, 6, {0, 0x40})},
        {"film, bits above 5 are ignored", 14,
         [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x101, 0, 0); },
         UnitBytes(20, 0, 14, 6, {0, 0x07})},
        {"film, option 2 is off", 15, [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x08, 0, 2); },
         UnitBytes(20, 0, 15, 6, {0, 0x20})},
        {"security print",
         0x01020304,
         [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, 2, 0, 0); },
         {0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 2, 3, 4, 0x0B, 0x02, 0x00, 0x08}},
        {"security print, bit 5 and the option", 16,
         [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, 2, 1, 1); }, UnitBytes(20, 2, 16, 11, {0x20, 8})},
        {"onto the card, every flag", 17,
         [](auto s, auto e, auto q) { return P_PrintOnCard(s, e, q, 5, 1, 0x1FF, 1, 1); },
         UnitBytes(24, 2, 17, 7, {0x30, 5, 0xFF, 0, 0, 0})},
        {"onto the card, flags 2 are off", 18,
         [](auto s, auto e, auto q) { return P_PrintOnCard(s, e, q, 0, 2, 0x42, 2, 0); },
         UnitBytes(24, 0, 18, 7, {0, 0, 0x42, 0, 0, 0})},
    };
    for (const SentCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::int32_t sequence = c.sequence;
        error_ = 0x5A5A5A5A;
        EXPECT_EQ(c.call(session_, &error_, &sequence), RC_OK);
        EXPECT_EQ(sequence, c.sequence);  // only read
        EXPECT_EQ(error_, 0x5A5A5A5A);    // written only by a failed send
        EXPECT_EQ(NextReceived(), c.expected);
    }
}

struct RefusedCase {
    const char* what;
    std::int32_t kind;  // the session's SessionKind
    Call call;
    std::int32_t expected;
};

using UnitCommandChecks = CommandSession;

TEST_F(UnitCommandChecks, RefusalsComeInEachCommandsOrderAndSendNothing) {
    const RefusedCase cases[] = {
        {"load card at position 6", 0, [](auto s, auto e, auto q) { return P_LoadCard(s, e, q, 6, 0, 0, 0); },
         RC_BAD_PARAMETER},
        {"move card at position -1", 0, [](auto s, auto e, auto q) { return P_MoveCard(s, e, q, -1, 0, 0, 0); },
         RC_BAD_PARAMETER},
        {"IC switch 2", 0, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 2, 0); }, RC_BAD_PARAMETER},
        {"IC switch -1", 0, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 0, -1); }, RC_BAD_PARAMETER},
        {"film without a plane bit", 0, [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x30, 0, 0); },
         RC_BAD_PARAMETER},
        {"film with bit-5 flag 2", 0, [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0x01, 2, 0); },
         RC_BAD_PARAMETER},
        {"security print of selection 8", 0, [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, 8, 0, 0); },
         RC_BAD_PARAMETER},
        {"security print with bit-5 flag -1", 0,
         [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, 2, -1, 0); }, RC_BAD_PARAMETER},
        {"onto the card at position 1", 0, [](auto s, auto e, auto q) { return P_PrintOnCard(s, e, q, 1, 0, 0, 0, 0); },
         RC_BAD_PARAMETER},
        // The kind comes before the values, except for the IC station.
        {"test unit ready on the datagram channel", 1, P_TestUnitReady, RC_NOT_SUPPORTED},
        {"read position on the secure channel", 2, P_ReadPosition, RC_NOT_SUPPORTED},
        {"rezero on the receiving channel", 3, [](auto s, auto e, auto q) { return P_RezeroUnit(s, e, q, 1); },
         RC_NOT_SUPPORTED},
        {"load card at position 6 on kind 1", 1, [](auto s, auto e, auto q) { return P_LoadCard(s, e, q, 6, 0, 0, 0); },
         RC_NOT_SUPPORTED},
        {"move card on kind 3", 3, [](auto s, auto e, auto q) { return P_MoveCard(s, e, q, 9, 0, 0, 0); },
         RC_NOT_SUPPORTED},
        {"IC switch 2 on kind 1", 1, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 2, 0); },
         RC_BAD_PARAMETER},
        {"IC station on kind 1", 1, [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 1, 0); },
         RC_NOT_SUPPORTED},
        {"film without a plane on kind 2", 2, [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 0, 0, 0); },
         RC_NOT_SUPPORTED},
        {"security print of selection 8 on kind 1", 1,
         [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, 8, 0, 0); }, RC_NOT_SUPPORTED},
        {"onto the card at position 1 on kind 2", 2,
         [](auto s, auto e, auto q) { return P_PrintOnCard(s, e, q, 1, 0, 0, 0, 0); }, RC_NOT_SUPPORTED},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.what);
        PrinterSession detached = DetachedSession(c.kind);
        PrinterSession* s = c.kind == SESSION_STREAM_MAIN ? session_ : &detached;
        std::int32_t sequence = 99;
        error_ = 0x5A5A5A5A;
        EXPECT_EQ(c.call(s, &error_, &sequence), c.expected);
        EXPECT_EQ(error_, 0x5A5A5A5A);
        EXPECT_EQ(sequence, 99);
    }
    EXPECT_EQ(fault::Count(fault::Call::kSend), 0);
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(Unseen(), 0u);
}

TEST_F(UnitCommandChecks, NullPointersAreRefusedBeforeTheKind) {
    const Call calls[] = {
        P_TestUnitReady,
        P_ReadPosition,
        [](auto s, auto e, auto q) { return P_RezeroUnit(s, e, q, 0); },
        [](auto s, auto e, auto q) { return P_LoadCard(s, e, q, 0, 0, 0, 0); },
        [](auto s, auto e, auto q) { return P_MoveCard(s, e, q, 0, 0, 0, 0); },
        [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 0, 0); },
        [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, 1, 0, 0); },
        [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, 2, 0, 0); },
        [](auto s, auto e, auto q) { return P_PrintOnCard(s, e, q, 0, 0, 0, 0, 0); },
    };
    PrinterSession datagram = DetachedSession(SESSION_DATAGRAM);
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        std::int32_t sequence = 1;
        EXPECT_EQ(calls[i](nullptr, &error_, &sequence), RC_BAD_PARAMETER);
        EXPECT_EQ(calls[i](&datagram, nullptr, &sequence), RC_BAD_PARAMETER);
        EXPECT_EQ(calls[i](&datagram, &error_, nullptr), RC_BAD_PARAMETER);
    }
    EXPECT_EQ(fault::Count(fault::Call::kSend), 0);
}

TEST_F(UnitCommandChecks, FailedAllocationAndFailedSendLeaveNothingHeld) {
    const fault::Held before = fault::HeldNow();
    std::int32_t sequence = 5;

    fault::FailNth(fault::Call::kAllocate, 1);
    error_ = 77;
    EXPECT_EQ(P_LoadCard(session_, &error_, &sequence, 2, 0, 0, 0), RC_NO_MEMORY);
    EXPECT_EQ(error_, 77);
    EXPECT_EQ(fault::Count(fault::Call::kSend), 0);

    fault::FailNth(fault::Call::kSend, 1, platform::wsa::kConnectionReset);
    EXPECT_EQ(P_PrintOnCard(session_, &error_, &sequence, 0, 0, 0, 0, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(error_, platform::wsa::kConnectionReset);
    EXPECT_EQ(fault::HeldNow(), before);

    // The session still works afterwards.
    EXPECT_EQ(P_TestUnitReady(session_, &error_, &sequence), RC_OK);
    EXPECT_EQ(NextReceived(), UnitBytes(20, 0, 5, 1, {}));
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 3);  // one buffer per call that got past its checks
}

}  // namespace
}  // namespace korvane::testing
