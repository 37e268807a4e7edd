// SPDX-License-Identifier: MIT
// The printer list block: creation, size, copy, release and growth, and the
// refusals of the calls that take it.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "discovery/printer_list.h"
#include "korvane.h"
#include "tests/support/fault_platform.h"

namespace {

using korvane::fault::Call;

std::array<std::uint8_t, PRINTER_INFO_SIZE> InfoWithIdentity(int n) {
    std::array<std::uint8_t, PRINTER_INFO_SIZE> info{};
    info.fill(0x11);
    info[PRINTER_IDENTITY_OFFSET] = static_cast<std::uint8_t>(n);
    info[PRINTER_IDENTITY_OFFSET + PRINTER_IDENTITY_SIZE - 1] = static_cast<std::uint8_t>(n >> 8);
    return info;
}

class PrinterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        korvane::fault::Reset();
        held_ = korvane::fault::HeldNow();
    }
    void TearDown() override {
        korvane::fault::Reset();
        EXPECT_EQ(korvane::fault::HeldNow(), held_) << "something was left held";
    }
    korvane::fault::Held held_;
};

TEST_F(PrinterListTest, OpensWithTenEmptySlots) {
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    ASSERT_NE(list, nullptr);
    std::int32_t size = 0;
    ASSERT_EQ(U_GetPrinterListSize(&list, &size), RC_OK);
    EXPECT_EQ(size, 1048);
    std::vector<std::uint8_t> copy(1048, 0xEE);
    ASSERT_EQ(U_GetPrinterListData(&list, copy.data(), 1048), RC_OK);
    std::vector<std::uint8_t> expected(1048, 0);
    const std::int32_t words[2] = {10, 0};  // capacity and count, native order
    std::memcpy(expected.data(), words, sizeof words);
    EXPECT_EQ(copy, expected);
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(U_FreePrinterList(&list), RC_BAD_PARAMETER);
}

TEST_F(PrinterListTest, RefusesNullPointers) {
    PrinterList* none = nullptr;
    std::int32_t size = 77;
    std::uint8_t byte = 0;
    EXPECT_EQ(U_OpenPrinterList(nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_FreePrinterList(nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_GetPrinterListSize(nullptr, &size), RC_BAD_PARAMETER);
    EXPECT_EQ(U_GetPrinterListSize(&none, &size), RC_BAD_PARAMETER);
    EXPECT_EQ(U_GetPrinterListData(nullptr, &byte, 1), RC_BAD_PARAMETER);
    EXPECT_EQ(U_GetPrinterListData(&none, &byte, 1), RC_BAD_PARAMETER);
    EXPECT_EQ(size, 77);

    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    EXPECT_EQ(U_GetPrinterListSize(&list, nullptr), RC_BAD_PARAMETER);
    EXPECT_EQ(U_GetPrinterListData(&list, nullptr, 8), RC_BAD_PARAMETER);
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

TEST_F(PrinterListTest, CopyLargerThanTheBlockIsRefusedAndCopiesNothing) {
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    std::vector<std::uint8_t> copy(2000, 0xEE);
    EXPECT_EQ(U_GetPrinterListData(&list, copy.data(), 1049), RC_BAD_PARAMETER);
    EXPECT_EQ(U_GetPrinterListData(&list, copy.data(), 0xFFFFFFFFu), RC_BAD_PARAMETER);
    EXPECT_EQ(copy, std::vector<std::uint8_t>(2000, 0xEE));
    // A part of the block is fine: the capacity word alone.
    ASSERT_EQ(U_GetPrinterListData(&list, copy.data(), 4), RC_OK);
    std::int32_t capacity = 0;
    std::memcpy(&capacity, copy.data(), 4);
    EXPECT_EQ(capacity, 10);
    EXPECT_EQ(copy[4], 0xEE);
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

TEST_F(PrinterListTest, OpenThatCannotAllocateStoresNothing) {
    PrinterList* list = reinterpret_cast<PrinterList*>(0x1234);
    korvane::fault::FailNth(Call::kAllocate, 1);
    EXPECT_EQ(U_OpenPrinterList(&list), RC_NO_MEMORY);
    EXPECT_EQ(list, reinterpret_cast<PrinterList*>(0x1234));
}

TEST_F(PrinterListTest, EleventhPrinterGrowsTheBlockByTenSlots) {
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    for (int n = 0; n < 11; ++n) {
        const auto info = InfoWithIdentity(n);
        ASSERT_FALSE(korvane::ListsPrinter(*list, info.data()));
        ASSERT_EQ(korvane::AppendPrinter(&list, info.data()), RC_OK);
        ASSERT_TRUE(korvane::ListsPrinter(*list, info.data()));
    }
    std::int32_t size = 0;
    ASSERT_EQ(U_GetPrinterListSize(&list, &size), RC_OK);
    EXPECT_EQ(size, 2088);
    EXPECT_EQ(list->capacity, 20);
    EXPECT_EQ(list->count, 11);
    EXPECT_TRUE(korvane::PrinterListIntact(list));
    for (int n = 0; n < 11; ++n) {
        const auto info = InfoWithIdentity(n);
        EXPECT_EQ(std::memcmp(list->entries[n].bytes, info.data(), PRINTER_INFO_SIZE), 0) << n;
    }
    const std::array<std::uint8_t, PRINTER_INFO_SIZE> zero{};
    for (int n = 11; n < 20; ++n) EXPECT_EQ(std::memcmp(list->entries[n].bytes, zero.data(), PRINTER_INFO_SIZE), 0);
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

TEST_F(PrinterListTest, IdentityIsBytes14To27Only) {
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    auto info = InfoWithIdentity(1);
    ASSERT_EQ(korvane::AppendPrinter(&list, info.data()), RC_OK);
    info[0] = 0x99;  // outside the identity: the same printer
    info[103] = 0x99;
    EXPECT_TRUE(korvane::ListsPrinter(*list, info.data()));
    info[PRINTER_IDENTITY_OFFSET + PRINTER_IDENTITY_SIZE - 1] ^= 1;  // the identity's last byte
    EXPECT_FALSE(korvane::ListsPrinter(*list, info.data()));
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

TEST_F(PrinterListTest, BlockThatCannotGrowIsReleasedAndThePointerCleared) {
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    for (int n = 0; n < 10; ++n) ASSERT_EQ(korvane::AppendPrinter(&list, InfoWithIdentity(n).data()), RC_OK);
    korvane::fault::FailNth(Call::kReallocate, 1);
    EXPECT_EQ(korvane::AppendPrinter(&list, InfoWithIdentity(10).data()), RC_NO_MEMORY);
    EXPECT_EQ(list, nullptr);
    // TearDown finds no block held.
}

TEST_F(PrinterListTest, OverwrittenHeaderWordsMakeTheListUnusable) {
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    const struct {
        std::int32_t capacity, count;
    } cases[] = {{10, 11}, {10, -1}, {-10, 0}, {20, 0}, {11, 0}, {0x7FFFFFFF, 0}};
    std::int32_t error = 55;
    for (const auto& c : cases) {
        list->capacity = c.capacity;
        list->count = c.count;
        EXPECT_FALSE(korvane::PrinterListIntact(list)) << c.capacity << " " << c.count;
        EXPECT_EQ(P_RefreshPrinterList(0, &list, &error, 0), RC_BAD_PARAMETER);
    }
    EXPECT_EQ(error, 55);
    EXPECT_EQ(korvane::fault::Count(Call::kStartup), 0) << "refused before any socket work";
    list->capacity = 10;
    list->count = 10;
    EXPECT_TRUE(korvane::PrinterListIntact(list));
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

TEST_F(PrinterListTest, RefreshRefusesNullPointersInOrder) {
    PrinterList* none = nullptr;
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    std::int32_t error = 55;
    EXPECT_EQ(P_RefreshPrinterList(0, nullptr, &error, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_RefreshPrinterList(1, &none, &error, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_RefreshPrinterList(0, &list, nullptr, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(error, 55);
    EXPECT_EQ(korvane::fault::Count(Call::kStartup), 0);
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

// Failures before the local port is bound: they need no test network.
TEST_F(PrinterListTest, RefreshFailuresBeforeTheBindLeaveTheListAndNothingHeld) {
    const struct {
        Call call;
        int ipv6;
        int error;
    } cases[] = {
        {Call::kStartup, 0, 10091},
        {Call::kOpenSocket, 1, 10024},
        {Call::kSetBroadcast, 0, 10042},
        {Call::kSetMulticastHops, 1, 10042},
    };
    PrinterList* list = nullptr;
    ASSERT_EQ(U_OpenPrinterList(&list), RC_OK);
    ASSERT_EQ(korvane::AppendPrinter(&list, InfoWithIdentity(1).data()), RC_OK);
    PrinterList* const before = list;
    for (const auto& c : cases) {
        korvane::fault::Reset();
        korvane::fault::FailNth(c.call, 1, c.error);
        std::int32_t error = 0;
        EXPECT_EQ(P_RefreshPrinterList(c.ipv6, &list, &error, 0), RC_SOCKET_ERROR) << korvane::fault::Name(c.call);
        EXPECT_EQ(error, c.error) << korvane::fault::Name(c.call);
        EXPECT_EQ(korvane::fault::Count(Call::kBind), 0);
        EXPECT_EQ(list, before);
        EXPECT_EQ(list->count, 1);
        EXPECT_EQ(korvane::fault::HeldNow().startups, held_.startups);
        EXPECT_EQ(korvane::fault::HeldNow().sockets, held_.sockets);
    }
    ASSERT_EQ(U_FreePrinterList(&list), RC_OK);
}

}  // namespace
