// SPDX-License-Identifier: MIT
// The request-list and setting-value-list utilities: their exact bytes, their
// bounds, and that a refused item leaves the list as it was.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "korvane.h"
#include "settings/list_flush.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the whole 512-byte buffer, not just the part the length field covers, so a
// before-and-after comparison also catches stray writes to the header or past the last item.
template <typename List>
Bytes Snapshot(const List& list) {
    return Bytes(list.bytes, list.bytes + REQUEST_LIST_SIZE);
}

// Reads bytes 4 to 7 as one big-endian word. It counts the 32-bit words from byte 8 on: the two
// that complete the header, then the items. An empty list therefore holds 2, and a list ends at
// byte 8 + 4 * length.
template <typename List>
std::uint32_t LengthField(const List& list) {
    // The cast comes before the shift because a byte promotes to int, where a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(list.bytes[4]) << 24 | std::uint32_t{list.bytes[5]} << 16 |
           std::uint32_t{list.bytes[6]} << 8 | list.bytes[7];
}

// Overwrites the length alone and leaves the items as they are, so a test can build headers that
// do not match what follows them.
template <typename List>
void SetLengthField(List& list, std::uint32_t value) {
    list.bytes[4] = static_cast<std::uint8_t>(value >> 24);
    list.bytes[5] = static_cast<std::uint8_t>(value >> 16);
    list.bytes[6] = static_cast<std::uint8_t>(value >> 8);
    list.bytes[7] = static_cast<std::uint8_t>(value);
}

// ---- InfoRequestList ------------------------------------------------------

TEST(InfoRequestList, FirstItemRewritesTheWholeBuffer) {
    InfoRequestList list;
    std::memset(list.bytes, 0xAA, sizeof list.bytes);
    ASSERT_EQ(U_Set1stPrinterInfo(7, &list), RC_OK);
    // Length 3 is the two header words plus one item. The item is a single word at byte 16 with
    // the identifier in its first byte, and no 0xAA may survive anywhere.
    Bytes expected(REQUEST_LIST_SIZE, 0);
    expected[7] = 3;
    expected[16] = 7;
    EXPECT_EQ(Snapshot(list), expected);
}

TEST(InfoRequestList, HoldsExactly124ItemsIn512Bytes) {
    InfoRequestList list;
    ASSERT_EQ(U_Set1stPrinterInfo(0, &list), RC_OK);
    // Starts at 1 because item 0 is already in place. The identifiers all differ, so none is
    // turned away as a duplicate.
    for (int id = 1; id < 124; ++id) ASSERT_EQ(U_SetNextPrinterInfo(id, &list), RC_OK) << id;
    // 2 header words + 124 items = 126, and 8 + 4 * 126 = 512 bytes, the whole buffer.
    EXPECT_EQ(LengthField(list), 126u);
    EXPECT_EQ(korvane::ListWireSize(list.bytes), 512);
    for (int i = 0; i < 124; ++i) {
        EXPECT_EQ(list.bytes[16 + 4 * i], i);
        EXPECT_EQ(list.bytes[17 + 4 * i] | list.bytes[18 + 4 * i] | list.bytes[19 + 4 * i], 0);
    }
    const Bytes full = Snapshot(list);
    // 200 is not among the identifiers 0 to 123, so only the lack of room can explain the refusal.
    EXPECT_EQ(U_SetNextPrinterInfo(200, &list), RC_LIST_FULL);
    EXPECT_EQ(Snapshot(list), full);
}

TEST(InfoRequestList, DuplicateIsRefusedAndLeavesTheListAlone) {
    InfoRequestList list;
    ASSERT_EQ(U_Set1stPrinterInfo(0x21, &list), RC_OK);
    ASSERT_EQ(U_SetNextPrinterInfo(0x30, &list), RC_OK);
    const Bytes before = Snapshot(list);
    // Repeats the first item, then the last one, so a search that misses either end of the list
    // fails here.
    EXPECT_EQ(U_SetNextPrinterInfo(0x21, &list), RC_ITEM_EXISTS);
    EXPECT_EQ(U_SetNextPrinterInfo(0x30, &list), RC_ITEM_EXISTS);
    EXPECT_EQ(Snapshot(list), before);
}

TEST(InfoRequestList, IdentifierIsStoredByItsLowByteButComparedWhole) {
    InfoRequestList list;
    ASSERT_EQ(U_Set1stPrinterInfo(0, &list), RC_OK);
    // 256 and -256 are stored as 0, yet neither is a duplicate of item 0.
    EXPECT_EQ(U_SetNextPrinterInfo(256, &list), RC_OK);
    EXPECT_EQ(U_SetNextPrinterInfo(-256, &list), RC_OK);
    EXPECT_EQ(list.bytes[20], 0);
    EXPECT_EQ(list.bytes[24], 0);
    // Three items of one word each: 2 + 3 = 5.
    EXPECT_EQ(LengthField(list), 5u);
    ASSERT_EQ(U_Set1stPrinterInfo(0x1FF, &list), RC_OK);
    EXPECT_EQ(list.bytes[16], 0xFF);
}

TEST(InfoRequestList, LengthFieldsOutsideTheListCountAsFull) {
    // 0 and 1 are shorter than the header, 126 is a full list and 127 lies beyond it. 0x01000003
    // would pass for a one-item list if only its low byte were read, and 0xFFFFFFFF wraps to 0
    // when one is added.
    for (const std::uint32_t length : {0u, 1u, 126u, 127u, 0x100u, 0x01000003u, 0xFFFFFFFFu}) {
        InfoRequestList list;
        std::memset(list.bytes, 0x5A, sizeof list.bytes);
        SetLengthField(list, length);
        const Bytes before = Snapshot(list);
        EXPECT_EQ(U_SetNextPrinterInfo(1, &list), RC_LIST_FULL) << length;
        EXPECT_EQ(Snapshot(list), before) << length;
    }
}

// ---- SettingValueList ------------------------------------------------------

TEST(SettingValueList, ItemsCarryTheirValueInWholeWords) {
    const std::uint8_t seven[] = {0x07};
    const std::uint8_t abcd[] = {0xAB, 0xCD};
    SettingValueList list;
    std::memset(list.bytes, 0xEE, sizeof list.bytes);  // what an older list left

    ASSERT_EQ(U_InitializeSettingValue(&list), RC_OK);
    EXPECT_EQ(LengthField(list), 2u);
    EXPECT_EQ(korvane::ListWireSize(list.bytes), 16);
    EXPECT_EQ(list.bytes[16], 0xEE) << "only the header is cleared";

    ASSERT_EQ(U_SetNextSettingValue(5, 1, seven, &list), RC_OK);
    ASSERT_EQ(U_SetNextSettingValue(0x21, 2, abcd, &list), RC_OK);
    ASSERT_EQ(U_SetNextSettingValue(9, 0, seven, &list), RC_OK);
    // An item is its identifier, the count of bytes after this second byte, the value length, then
    // the value, zero-padded to a whole word. For two value bytes, 3 + 2 = 5 rounds up to 8, so
    // the second byte is 6. Padding must be written, or the old 0xEE would show through.
    const Bytes items = {0x05, 0x02, 0x01, 0x07,                          //
                         0x21, 0x06, 0x02, 0xAB, 0xCD, 0x00, 0x00, 0x00,  //
                         0x09, 0x02, 0x00, 0x00};
    EXPECT_EQ(Bytes(list.bytes + 16, list.bytes + 32), items);
    EXPECT_EQ(LengthField(list), 6u);
    EXPECT_EQ(Bytes(list.bytes, list.bytes + 7), Bytes(7, 0));

    // Starting over drops the three earlier items: only the header and a two-word item count, 2 +
    // 2 = 4.
    ASSERT_EQ(U_Set1stSettingValue(0x21, 2, abcd, &list), RC_OK);
    EXPECT_EQ(LengthField(list), 4u);
    EXPECT_EQ(Bytes(list.bytes + 16, list.bytes + 24), Bytes(items.begin() + 4, items.begin() + 12));
}

TEST(SettingValueList, LongestValueTakes64WordsWithItemLength254) {
    std::array<std::uint8_t, SETTING_VALUE_MAX> value;
    // The values run from 1 to 253, all different and none zero, so a shifted, truncated or padded
    // copy cannot compare equal.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i + 1);
    SettingValueList list;
    ASSERT_EQ(U_Set1stSettingValue(3, SETTING_VALUE_MAX, value.data(), &list), RC_OK);
    // 3 + 253 = 256 bytes make 64 words, and with the two header words 66.
    EXPECT_EQ(LengthField(list), 66u);
    EXPECT_EQ(list.bytes[17], 254);
    EXPECT_EQ(list.bytes[18], 253);
    EXPECT_EQ(Bytes(list.bytes + 19, list.bytes + 19 + 253), Bytes(value.begin(), value.end()));
    // The item ends at byte 16 + 256, where the next one goes.
    ASSERT_EQ(U_SetNextSettingValue(4, 0, value.data(), &list), RC_OK);
    EXPECT_EQ(list.bytes[272], 4);
}

// A setting-value list stops at length 124, two words short of what an InfoRequestList may reach:
// 8 + 4 * 124 = 504 bytes.
TEST(SettingValueList, EndsAt504Bytes) {
    std::array<std::uint8_t, SETTING_VALUE_MAX> value{};
    SettingValueList list;
    ASSERT_EQ(U_Set1stSettingValue(1, 253, value.data(), &list), RC_OK);   // 64 words: 66
    ASSERT_EQ(U_SetNextSettingValue(2, 222, value.data(), &list), RC_OK);  // 57 words: 123
    EXPECT_EQ(LengthField(list), 123u);
    ASSERT_EQ(U_SetNextSettingValue(3, 1, value.data(), &list), RC_OK);  // 1 word: 124
    EXPECT_EQ(LengthField(list), 124u);
    EXPECT_EQ(korvane::ListWireSize(list.bytes), 504);
    const Bytes full = Snapshot(list);
    // An item without a value still takes one word, so even the smallest item would make 125.
    EXPECT_EQ(U_SetNextSettingValue(4, 0, value.data(), &list), RC_LIST_FULL);
    EXPECT_EQ(Snapshot(list), full);

    // One item can also take the list straight to 124.
    ASSERT_EQ(U_Set1stSettingValue(1, 253, value.data(), &list), RC_OK);
    // 3 + 230 = 233 bytes round up to 59 words, and 66 + 59 = 125 is one too many. The refusal
    // must store nothing, since the next call uses identifier 2 again.
    EXPECT_EQ(U_SetNextSettingValue(2, 230, value.data(), &list), RC_LIST_FULL);  // 59 words: 125
    ASSERT_EQ(U_SetNextSettingValue(2, 229, value.data(), &list), RC_OK);         // 58 words: 124
    EXPECT_EQ(LengthField(list), 124u);
}

TEST(SettingValueList, DuplicateIsRefusedAndLeavesTheListAlone) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5, 6};
    SettingValueList list;
    // This item spans 9 bytes, so 3 words. The search for later identifiers has to step by each
    // item's own size to find 0x11 behind it.
    ASSERT_EQ(U_Set1stSettingValue(0x10, 6, data, &list), RC_OK);
    ASSERT_EQ(U_SetNextSettingValue(0x11, 1, data, &list), RC_OK);
    ASSERT_EQ(U_SetNextSettingValue(256, 1, data, &list), RC_OK) << "256 is not a duplicate of anything";
    ASSERT_EQ(U_SetNextSettingValue(0, 1, data, &list), RC_ITEM_EXISTS) << "256 was stored as 0";
    const Bytes before = Snapshot(list);
    // The lengths differ from those stored, which shows that the identifier alone makes a
    // duplicate.
    EXPECT_EQ(U_SetNextSettingValue(0x10, 2, data, &list), RC_ITEM_EXISTS);
    EXPECT_EQ(U_SetNextSettingValue(0x11, 0, data, &list), RC_ITEM_EXISTS);
    EXPECT_EQ(Snapshot(list), before);
}

// Too long a value gets one of two codes: 254 to 493 is a bad parameter, while from 494 on the
// list counts as full, even when it is empty. INT32_MAX also checks the size arithmetic, as adding
// the 3 leading bytes would overflow an int32_t.
TEST(SettingValueList, ValueLengthsThatNoItemCarriesAreRefused) {
    const struct {
        std::int32_t length;
        std::int32_t result;
    } cases[] = {
        {-1, RC_BAD_PARAMETER},  {INT32_MIN, RC_BAD_PARAMETER}, {254, RC_BAD_PARAMETER},
        {493, RC_BAD_PARAMETER}, {494, RC_LIST_FULL},           {INT32_MAX, RC_LIST_FULL},
    };
    // One byte is enough because each length here must be refused before the value is read.
    const std::uint8_t data[1] = {0};
    for (const auto& c : cases) {
        SettingValueList list;
        std::memset(list.bytes, 0x33, sizeof list.bytes);
        const Bytes before = Snapshot(list);
        EXPECT_EQ(U_Set1stSettingValue(1, c.length, data, &list), c.result) << c.length;
        EXPECT_EQ(Snapshot(list), before) << c.length;
        // The first call ran on a buffer of 0x33 bytes. The second needs a valid empty header, so
        // that the value length and not the length field decides the result.
        ASSERT_EQ(U_InitializeSettingValue(&list), RC_OK);
        const Bytes empty = Snapshot(list);
        EXPECT_EQ(U_SetNextSettingValue(1, c.length, data, &list), c.result) << c.length;
        EXPECT_EQ(Snapshot(list), empty) << c.length;
    }
}

TEST(SettingValueList, LengthFieldBelowTwoCountsAsFull) {
    const std::uint8_t data[1] = {9};
    // 125 is the first length past the limit of 124. 0x80000002 is negative when taken as signed
    // and looks like an empty list by its low byte.
    for (const std::uint32_t length : {0u, 1u, 125u, 0xFFFFFFFFu, 0x80000002u}) {
        SettingValueList list;
        std::memset(list.bytes, 0, sizeof list.bytes);
        SetLengthField(list, length);
        const Bytes before = Snapshot(list);
        EXPECT_EQ(U_SetNextSettingValue(1, 1, data, &list), RC_LIST_FULL) << length;
        EXPECT_EQ(Snapshot(list), before) << length;
    }
}

// ---- Every utility ---------------------------------------------------------

TEST(ListUtilities, NullPointersAreRefusedBeforeAnythingIsWritten) {
    const std::uint8_t data[1] = {1};
    SettingValueList list;
    std::memset(list.bytes, 0x77, sizeof list.bytes);
    const Bytes before = Snapshot(list);
    EXPECT_EQ(U_Set1stPrinterInfo(1, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_SetNextPrinterInfo(1, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_InitializeSettingValue(nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_Set1stSettingValue(1, 0, nullptr, &list), RC_BAD_PARAMETER) << "data is required for 0 bytes too";
    EXPECT_EQ(U_SetNextSettingValue(1, 0, nullptr, &list), RC_BAD_PARAMETER);
    EXPECT_EQ(U_Set1stSettingValue(1, 1, data, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_SetNextSettingValue(1, 1, data, nullptr), RC_BAD_PARAMETER);
    // A null data pointer is reported before a bad length.
    EXPECT_EQ(U_Set1stSettingValue(1, 600, nullptr, &list), RC_BAD_PARAMETER);
    EXPECT_EQ(Snapshot(list), before);
}

// Garbage buffers: each list lives in a heap block of exactly 512 bytes, so
// the sanitized build reports any access outside it; in every build the
// wire size that a flush would send stays within the buffer.
TEST(ListUtilities, StayInsideTheBufferWhateverItHolds) {
    // The fixed seed repeats the same buffers on every run, so a failing round can be reproduced.
    std::mt19937 random(20241222);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::uint8_t data[SETTING_VALUE_MAX] = {};
    for (int round = 0; round < 4000; ++round) {
        auto info = std::make_unique<InfoRequestList>();
        auto values = std::make_unique<SettingValueList>();
        for (int i = 0; i < REQUEST_LIST_SIZE; ++i) {
            info->bytes[i] = static_cast<std::uint8_t>(byte(random));
            values->bytes[i] = static_cast<std::uint8_t>(byte(random));
        }
        // Mostly plausible length fields, so that the item walks run.
        const std::uint32_t length = round % 4 == 0 ? static_cast<std::uint32_t>(random())
                                                    : static_cast<std::uint32_t>(byte(random) % 130);
        SetLengthField(*info, length);
        SetLengthField(*values, length);
        const int id = byte(random);
        // Yields 0 to 253, always a length an item can carry, which is why RC_BAD_PARAMETER is not
        // among the accepted results below.
        const int n = byte(random) % (SETTING_VALUE_MAX + 1);

        const std::int32_t appended = U_SetNextPrinterInfo(id, info.get());
        EXPECT_TRUE(appended == RC_OK || appended == RC_ITEM_EXISTS || appended == RC_LIST_FULL);
        if (appended == RC_OK) {
            // An InfoRequestList item is one word, whereas a setting value adds a number of words
            // that depends on n, so only its upper bound is checked below.
            EXPECT_EQ(LengthField(*info), length + 1);
        }
        const std::int32_t added = U_SetNextSettingValue(id, n, data, values.get());
        EXPECT_TRUE(added == RC_OK || added == RC_ITEM_EXISTS || added == RC_LIST_FULL);
        if (added == RC_OK) {
            EXPECT_LE(LengthField(*values), 124u);
        }
        // Checked after refusals too, when the length field may still hold any random 32-bit
        // value, so the size must be bounded without relying on a valid header.
        EXPECT_LE(korvane::ListWireSize(info->bytes), REQUEST_LIST_SIZE);
        EXPECT_LE(korvane::ListWireSize(values->bytes), REQUEST_LIST_SIZE);
    }
}

}  // namespace
