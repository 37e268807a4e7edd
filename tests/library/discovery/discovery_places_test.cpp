// SPDX-License-Identifier: MIT
// Discovery with places on a scripted link, whose interfaces and clock the
// test sets: where each request goes, the pace of a range search, the
// place kept for each printer and how it stays in step with the list, the
// argument checks, and what a list that cannot grow leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "korvane.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

constexpr int32_t kUnset = -77;

platform::InterfaceAddress Row(std::uint32_t index, const char* name, std::uint16_t family,
                               std::vector<std::uint8_t> addr, std::vector<std::uint8_t> broadcast = {}, bool up = true,
                               bool loopback = false) {
    platform::InterfaceAddress r{};
    r.index = index;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.family = family;
    std::memcpy(r.addr, addr.data(), addr.size());
    if (!broadcast.empty()) std::memcpy(r.broadcast, broadcast.data(), broadcast.size());
    r.up = up;
    r.loopback = loopback;
    return r;
}

std::vector<std::uint8_t> LinkLocal(std::uint8_t last) {
    std::vector<std::uint8_t> a(16, 0);
    a[0] = 0xFE;
    a[1] = 0x80;
    a[15] = last;
    return a;
}

// The host of these tests: loopback, two links with IPv4 and IPv6 (link 2
// with two IPv4 addresses in one subnet and one in another), and a link
// that is down.
std::vector<platform::InterfaceAddress> TwoLinkHost() {
    using platform::kFamilyV4;
    using platform::kFamilyV6;
    return {Row(1, "lo", kFamilyV4, {127, 0, 0, 1}, {}, true, true),
            Row(1, "lo", kFamilyV6, std::vector<std::uint8_t>(15, 0), {}, true, true),
            Row(2, "eth0", kFamilyV4, {10, 0, 1, 5}, {10, 0, 1, 255}),
            Row(2, "eth0", kFamilyV6, LinkLocal(1)),
            Row(3, "eth1", kFamilyV4, {10, 0, 2, 5}, {10, 0, 2, 255}),
            Row(3, "eth1", kFamilyV4, {10, 0, 2, 6}, {10, 0, 2, 255}),
            Row(3, "eth1", kFamilyV4, {172, 16, 0, 1}, {172, 16, 0, 255}),
            Row(3, "eth1", kFamilyV6, LinkLocal(1)),
            Row(4, "eth2", kFamilyV4, {10, 0, 3, 5}, {10, 0, 3, 255}, false),
            Row(4, "eth2", kFamilyV6, LinkLocal(1), {}, false)};
}

platform::SenderAddress From(std::vector<std::uint8_t> addr, std::uint32_t interfaceIndex) {
    platform::SenderAddress from{};
    from.family = addr.size() == 16 ? platform::kFamilyV6 : platform::kFamilyV4;
    std::memcpy(from.addr, addr.data(), addr.size());
    from.interfaceIndex = interfaceIndex;
    return from;
}

// Printer n's discovery answer from `from`, `delayMs` after the message
// before it.
ScriptedMessage AnswerOf(int n, std::uint32_t delayMs, platform::SenderAddress from) {
    Bytes m(120, 0);
    m[0] = 0xF3;
    m[2] = 5;
    m[7] = 28;
    m[16 + PRINTER_IDENTITY_OFFSET] = static_cast<std::uint8_t>(n);
    m[16 + PRINTER_IDENTITY_OFFSET + 1] = static_cast<std::uint8_t>(n >> 8);
    return {m, delayMs, from};
}

std::vector<std::uint8_t> AddressOf(const fault::SentDatagram& d) {
    return std::vector<std::uint8_t>(d.addr, d.addr + (d.family == platform::kFamilyV6 ? 16 : 4));
}

const std::vector<std::uint8_t> kGroup = {0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x88, 0x00, 0, 1};

class DiscoveryPlacesTest : public PrinterTest<Scripted> {
protected:
    void SetUp() override {
        PrinterTest<Scripted>::SetUp();
        ASSERT_EQ(PD_OpenPrinterList(&list_, &places_), RC_OK);
    }
    void TearDown() override {
        if (list_ != nullptr) {
            EXPECT_EQ(PD_FreePrinterList(&list_, &places_), RC_OK);
        }
        PrinterTest<Scripted>::TearDown();
    }
    PrinterList* list_ = nullptr;
    PrinterPlaces* places_ = nullptr;
};

// Where the requests of each form of the refresh go, on a host with two
// links up, one down and loopback.
TEST_F(DiscoveryPlacesTest, EachFormSendsOnTheInterfacesItNames) {
    fault::SetInterfaces(TwoLinkHost());
    const std::vector<std::uint8_t> limited = {255, 255, 255, 255};
    const uint32_t eth1[] = {3};
    const uint32_t down[] = {4};
    const struct {
        const char* name;
        int32_t flags;
        const uint32_t* interfaces;
        int32_t count;
        int32_t result;
        // Destination and multicast interface of each request, in order.
        std::vector<std::pair<std::vector<std::uint8_t>, std::uint32_t>> sent;
    } cases[] = {
        {"IPv4: the limited broadcast alone", 0, nullptr, 0, 0, {{limited, 0}}},
        {"IPv4 with directed broadcasts: each subnet's once",
         PD_SEARCH_DIRECTED_BROADCAST,
         nullptr,
         0,
         0,
         {{limited, 0}, {{10, 0, 1, 255}, 0}, {{10, 0, 2, 255}, 0}, {{172, 16, 0, 255}, 0}}},
        {"IPv4 on eth1: its subnet broadcasts alone", 0, eth1, 1, 0, {{{10, 0, 2, 255}, 0}, {{172, 16, 0, 255}, 0}}},
        {"IPv6: the group on each interface that is up", PD_SEARCH_IPV6, nullptr, 0, 0, {{kGroup, 2}, {kGroup, 3}}},
        {"IPv6 on eth1", PD_SEARCH_IPV6, eth1, 1, 0, {{kGroup, 3}}},
        {"IPv6 on a link that is down: nothing to search on", PD_SEARCH_IPV6, down, 1, RC_NOT_SUPPORTED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(std::vector<ScriptedMessage>{});
        int32_t error = kUnset;
        EXPECT_EQ(PD_RefreshPrinterList(&list_, &places_, &error, c.flags, c.interfaces, c.count, 0), c.result);
        EXPECT_EQ(error, kUnset);
        const std::vector<fault::SentDatagram> sent = fault::SentDatagrams();
        ASSERT_EQ(sent.size(), c.sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(AddressOf(sent[i]), c.sent[i].first) << "request " << i;
            if (c.flags & PD_SEARCH_IPV6) {
                EXPECT_EQ(sent[i].multicastInterface, c.sent[i].second) << "request " << i;
            }
        }
        // 10 ms apart, and without an answer the search ends at its
        // deadline, 1500 ms after the last request.
        for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i].atMs - sent[i - 1].atMs, 10u);
        if (c.result == 0) {
            EXPECT_EQ(peer.ElapsedMs(), 1500u + 10u * static_cast<std::uint32_t>(sent.size() - 1));
        }
    }
    // A host that lists no interface gets the one request of P_RefreshPrinterList.
    fault::SetInterfaces({});
    ScriptedPeer peer(std::vector<ScriptedMessage>{});
    int32_t error = kUnset;
    EXPECT_EQ(PD_RefreshPrinterList(&list_, &places_, &error, PD_SEARCH_IPV6, nullptr, 0, 0), 0);
    ASSERT_EQ(fault::SentDatagrams().size(), 1u);
    EXPECT_EQ(AddressOf(fault::SentDatagrams()[0]), kGroup);
    EXPECT_EQ(fault::Count(Call::kSetMulticastInterface), 3) << "the three searches above that name interfaces";
}

// Each printer once, with the place of its first answer: the same
// link-local address on two links, told apart by the interface; entry i
// and place i belong together as the list grows past its ten slots.
TEST_F(DiscoveryPlacesTest, EachPrinterKeepsThePlaceOfItsFirstAnswer) {
    fault::SetInterfaces(TwoLinkHost());
    std::vector<ScriptedMessage> link = {AnswerOf(1, 10, From(LinkLocal(2), 2)), AnswerOf(2, 5, From(LinkLocal(2), 3)),
                                         AnswerOf(1, 5, From(LinkLocal(9), 3)),   // printer 1 again, elsewhere
                                         AnswerOf(3, 5, From(LinkLocal(3), 0))};  // the host did not tell
    for (int n = 4; n <= 12; ++n) link.push_back(AnswerOf(n, 1, From(LinkLocal(static_cast<std::uint8_t>(n)), 3)));
    ScriptedPeer peer(link);
    int32_t error = kUnset;
    ASSERT_EQ(PD_RefreshPrinterList(&list_, &places_, &error, PD_SEARCH_IPV6, nullptr, 0, 0), 12);
    ASSERT_NE(list_, nullptr);
    ASSERT_NE(places_, nullptr);
    EXPECT_EQ(list_->count, 12);
    EXPECT_EQ(places_->count, 12);
    EXPECT_EQ(places_->capacity, 20);
    const struct {
        int printer;
        std::uint8_t last;
        std::uint32_t interfaceIndex;
        const char* name;
        std::uint32_t atMs;
    } expected[] = {{1, 2, 2, "eth0", 10}, {2, 2, 3, "eth1", 15}, {3, 3, 0, "", 25}, {4, 4, 3, "eth1", 26}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.printer);
        int32_t i = 0;
        while (i < list_->count && list_->entries[i].bytes[PRINTER_IDENTITY_OFFSET] != e.printer) ++i;
        ASSERT_LT(i, list_->count);
        const PrinterPlace& p = places_->entries[i];
        EXPECT_EQ(p.family, FAMILY_IPV6);
        EXPECT_EQ(std::vector<std::uint8_t>(p.address, p.address + 16), LinkLocal(e.last));
        EXPECT_EQ(p.interfaceIndex, e.interfaceIndex);
        EXPECT_STREQ(p.interfaceName, e.name);
        EXPECT_EQ(p.arrivalTick, static_cast<std::uint32_t>(ScriptedPeer::kClockStartUs / 1000u + e.atMs));
        EXPECT_EQ(p.reserved, 0u);
    }
    // The slots past the count stay empty.
    const PrinterPlace empty{};
    for (int32_t i = 12; i < 20; ++i) EXPECT_EQ(std::memcmp(&places_->entries[i], &empty, sizeof empty), 0);

    // A later refresh adds the newcomer alone, its place beside it.
    ScriptedPeer again({AnswerOf(2, 5, From({10, 0, 2, 9}, 3)), AnswerOf(40, 5, From({10, 0, 2, 40}, 3))});
    ASSERT_EQ(PD_RefreshPrinterList(&list_, &places_, &error, 0, nullptr, 0, 0), 1);
    ASSERT_EQ(places_->count, 13);
    EXPECT_EQ(list_->entries[12].bytes[PRINTER_IDENTITY_OFFSET], 40);
    EXPECT_EQ(places_->entries[12].family, FAMILY_IPV4);
    EXPECT_EQ(std::vector<std::uint8_t>(places_->entries[12].address, places_->entries[12].address + 16),
              (std::vector<std::uint8_t>{10, 0, 2, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A range search sends to each address in turn, never ahead of its pace:
// request k no earlier than k * 1000 / rate ms after the first, and the
// search listens max(searchMs, 1500) ms after the last.
TEST_F(DiscoveryPlacesTest, TheRangeSearchKeepsItsPace) {
    fault::SetInterfaces(TwoLinkHost());
    const struct {
        int32_t rate;
        std::uint32_t lastMs;  // when the 30th request goes out
    } cases[] = {{0, 116}, {100, 290}, {1000, 29}, {2000, 14}};
    const std::uint8_t prefix[4] = {192, 0, 2, 64};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        // Two answers while the requests go out, one after the last.
        ScriptedPeer peer({AnswerOf(1, 6, From({192, 0, 2, 66}, 2)), AnswerOf(2, 3, From({192, 0, 2, 67}, 2)),
                           AnswerOf(3, c.lastMs + 700, From({192, 0, 2, 90}, 2))});
        PrinterList* list = nullptr;
        PrinterPlaces* places = nullptr;
        ASSERT_EQ(PD_OpenPrinterList(&list, &places), RC_OK);
        int32_t error = kUnset;
        // A /27 without its network and broadcast addresses: 30 requests.
        EXPECT_EQ(PD_SearchPrefix(&list, &places, &error, prefix, 27, c.rate, 0), 3);
        const std::vector<fault::SentDatagram> sent = fault::SentDatagrams();
        ASSERT_EQ(sent.size(), 30u);
        const int32_t rate = c.rate == 0 ? PD_RANGE_DEFAULT_RATE : c.rate;
        for (std::uint32_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(AddressOf(sent[k]), (std::vector<std::uint8_t>{192, 0, 2, static_cast<std::uint8_t>(65 + k)}));
            EXPECT_GE(sent[k].atMs - sent[0].atMs, k * 1000u / static_cast<std::uint32_t>(rate)) << "request " << k;
        }
        EXPECT_EQ(sent.back().atMs - sent[0].atMs, c.lastMs);
        EXPECT_EQ(peer.ElapsedMs(), sent.back().atMs + 1500) << "the deadline counts from the last request";
        ASSERT_NE(places, nullptr);
        EXPECT_STREQ(places->entries[0].interfaceName, "eth0");
        EXPECT_EQ(PD_FreePrinterList(&list, &places), RC_OK);
    }
}

// A request that cannot be sent is passed over; a search none of whose
// requests went out fails. The search listens as long either way.
TEST_F(DiscoveryPlacesTest, ARequestThatCannotBeSentIsPassedOver) {
    fault::SetInterfaces(TwoLinkHost());
    const std::uint8_t addresses[] = {192, 0, 2, 1, 192, 0, 2, 2, 192, 0, 2, 3};
    {
        ScriptedPeer peer({AnswerOf(3, 40, From({192, 0, 2, 3}, 2))});
        fault::FailNth(Call::kSendTo, 2, 10065);  // WSAEHOSTUNREACH
        int32_t error = kUnset;
        EXPECT_EQ(PD_SearchAddresses(&list_, &places_, &error, FAMILY_IPV4, addresses, 3, 0, 0), 1);
        EXPECT_EQ(error, 10065);
        EXPECT_EQ(fault::SentDatagrams().size(), 2u);
    }
    {
        ScriptedPeer peer(std::vector<ScriptedMessage>{});
        fault::FailAlways(Call::kSendTo, 10065);
        int32_t error = kUnset;
        EXPECT_EQ(PD_SearchAddresses(&list_, &places_, &error, FAMILY_IPV4, addresses, 3, 0, 0), RC_SOCKET_ERROR);
        EXPECT_EQ(error, 10065);
        EXPECT_EQ(PD_RefreshPrinterList(&list_, &places_, &error, PD_SEARCH_DIRECTED_BROADCAST, nullptr, 0, 0),
                  RC_SOCKET_ERROR);
    }
    EXPECT_EQ(list_->count, 1);
    EXPECT_EQ(places_->count, 1);
}

// A list that cannot grow is released with its places, whichever of the
// two fails; both pointers are null then.
TEST_F(DiscoveryPlacesTest, AListThatCannotGrowGoesWithItsPlaces) {
    fault::SetInterfaces(TwoLinkHost());
    for (const int failing : {1, 2}) {  // the places' growth, then the list's
        SCOPED_TRACE(failing);
        std::vector<ScriptedMessage> link;
        for (int n = 1; n <= 11; ++n) link.push_back(AnswerOf(n, 1, From({10, 0, 1, 9}, 2)));
        ScriptedPeer peer(link);
        PrinterList* list = nullptr;
        PrinterPlaces* places = nullptr;
        ASSERT_EQ(PD_OpenPrinterList(&list, &places), RC_OK);
        fault::FailNth(Call::kReallocate, failing);
        int32_t error = kUnset;
        EXPECT_EQ(PD_RefreshPrinterList(&list, &places, &error, 0, nullptr, 0, 0), RC_NO_MEMORY);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(places, nullptr);
        EXPECT_EQ(error, kUnset);
    }
}

TEST_F(DiscoveryPlacesTest, ChecksComeBeforeAnythingIsSent) {
    fault::SetInterfaces(TwoLinkHost());
    ScriptedPeer peer(std::vector<ScriptedMessage>{});
    int32_t error = kUnset;
    const uint32_t one[] = {2};
    const std::uint8_t prefix[4] = {10, 0, 0, 0};
    const std::uint8_t address[4] = {10, 0, 0, 1};
    PrinterList* noList = nullptr;
    PrinterPlaces* noPlaces = nullptr;
    uint32_t index = 0;
    const struct {
        const char* name;
        std::function<int32_t()> call;
    } refused[] = {
        {"open: null places", [&] { return PD_OpenPrinterList(&list_, nullptr); }},
        {"free: null list", [&] { return PD_FreePrinterList(&noList, &places_); }},
        {"refresh: null list pointer",
         [&] { return PD_RefreshPrinterList(nullptr, &places_, &error, 0, nullptr, 0, 0); }},
        {"refresh: null places", [&] { return PD_RefreshPrinterList(&list_, &noPlaces, &error, 0, nullptr, 0, 0); }},
        {"refresh: null error word",
         [&] { return PD_RefreshPrinterList(&list_, &places_, nullptr, 0, nullptr, 0, 0); }},
        {"refresh: a count without interfaces",
         [&] { return PD_RefreshPrinterList(&list_, &places_, &error, 0, nullptr, 1, 0); }},
        {"refresh: an unknown flag", [&] { return PD_RefreshPrinterList(&list_, &places_, &error, 4, nullptr, 0, 0); }},
        {"refresh: a negative count", [&] { return PD_RefreshPrinterList(&list_, &places_, &error, 0, one, -1, 0); }},
        {"refresh: too many interfaces",
         [&] { return PD_RefreshPrinterList(&list_, &places_, &error, 0, one, PD_MAX_INTERFACES + 1, 0); }},
        {"prefix: null prefix", [&] { return PD_SearchPrefix(&list_, &places_, &error, nullptr, 24, 0, 0); }},
        {"prefix: length 33", [&] { return PD_SearchPrefix(&list_, &places_, &error, prefix, 33, 0, 0); }},
        {"prefix: length -1", [&] { return PD_SearchPrefix(&list_, &places_, &error, prefix, -1, 0, 0); }},
        {"prefix: a /19, 8190 addresses", [&] { return PD_SearchPrefix(&list_, &places_, &error, prefix, 19, 0, 0); }},
        {"prefix: a /0", [&] { return PD_SearchPrefix(&list_, &places_, &error, prefix, 0, 0, 0); }},
        {"prefix: a rate above the limit",
         [&] { return PD_SearchPrefix(&list_, &places_, &error, prefix, 24, PD_RANGE_MAX_RATE + 1, 0); }},
        {"prefix: a negative rate", [&] { return PD_SearchPrefix(&list_, &places_, &error, prefix, 24, -1, 0); }},
        {"addresses: none", [&] { return PD_SearchAddresses(&list_, &places_, &error, 0, address, 0, 0, 0); }},
        {"addresses: above the limit",
         [&] { return PD_SearchAddresses(&list_, &places_, &error, 0, address, PD_RANGE_MAX_ADDRESSES + 1, 0, 0); }},
        {"addresses: null addresses",
         [&] { return PD_SearchAddresses(&list_, &places_, &error, 0, nullptr, 1, 0, 0); }},
        {"interface index: null name", [&] { return PD_InterfaceIndex(nullptr, &index, &error); }},
        {"interface index: an unknown name", [&] { return PD_InterfaceIndex("eth9", &index, &error); }},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), RC_BAD_PARAMETER);
    }
    EXPECT_TRUE(fault::SentDatagrams().empty());
    EXPECT_EQ(error, kUnset);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(PD_InterfaceIndex("eth1", &index, &error), RC_OK);
    EXPECT_EQ(index, 3u);

    // Places out of step with their list: a plain refresh added an entry
    // that has no place.
    list_->entries[0].bytes[PRINTER_IDENTITY_OFFSET] = 1;
    list_->count = 1;
    EXPECT_EQ(PD_RefreshPrinterList(&list_, &places_, &error, 0, nullptr, 0, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(PD_SearchPrefix(&list_, &places_, &error, prefix, 24, 0, 0), RC_BAD_PARAMETER);
    EXPECT_TRUE(fault::SentDatagrams().empty());
    list_->count = 0;
    // A /20 holds 4094 addresses: within the limit.
    fault::FailAlways(Call::kSendTo, 10065);
    EXPECT_EQ(PD_SearchPrefix(&list_, &places_, &error, prefix, 20, PD_RANGE_MAX_RATE, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(fault::Count(Call::kSendTo), 4094);
}

}  // namespace
}  // namespace korvane::testing
