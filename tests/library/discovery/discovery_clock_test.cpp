// SPDX-License-Identifier: MIT
// The timing of a search, on the clock of a scripted link: when it ends
// with no answer, how the first answer moves the deadline, what a datagram
// on the deadline adds, what datagrams that are no answer (an empty one
// among them) do, how far a flood can keep it going, and what bind retries
// cost. Each figure is exact to the millisecond, since the search's waits
// and pauses move the script's clock instead of passing; a datagram dropped
// within a wait can add the one millisecond to which a resumed wait is
// rounded up, never take one away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/message_builders.h"

namespace korvane::testing {
namespace {

using fault::Call;
using fault::ScriptedMessage;
using Bytes = std::vector<std::uint8_t>;

constexpr int32_t kUnset = -77;
const platform::SenderAddress kFromLink = SenderV4(127, 0, 0, 3);

// Printer n's discovery answer, `delayMs` after the message before it.
ScriptedMessage AnswerOf(int n, std::uint32_t delayMs) {
    Bytes m = Datagram(120, 0xF3, 5, 28);
    m[16 + PRINTER_IDENTITY_OFFSET] = static_cast<std::uint8_t>(n);
    return {m, delayMs, kFromLink};
}
ScriptedMessage Other(Bytes bytes, std::uint32_t delayMs) { return {std::move(bytes), delayMs, kFromLink}; }

struct Outcome {
    int32_t result;
    int32_t error = kUnset;
    std::uint32_t elapsedMs = 0;
    int32_t listed = 0;
    std::size_t requests = 0;
};

Outcome Search(ScriptedPeer& peer, int32_t ipv6, int32_t searchMs) {
    PrinterList* list = nullptr;
    EXPECT_EQ(U_OpenPrinterList(&list), RC_OK);
    Outcome o{};
    o.result = P_RefreshPrinterList(ipv6, &list, &o.error, searchMs);
    o.elapsedMs = peer.ElapsedMs();
    o.listed = list != nullptr ? list->count : -1;
    o.requests = peer.Sent().size();
    if (list != nullptr) U_FreePrinterList(&list);
    return o;
}

class DiscoveryClockTest : public PrinterTest<Scripted> {};

TEST_F(DiscoveryClockTest, TheSearchEndsWhereItsDeadlineSays) {
    const struct {
        const char* name;
        std::vector<ScriptedMessage> link;
        int32_t ipv6, searchMs;
        int32_t result;
        std::uint32_t elapsedMs;
    } cases[] = {
        {"no answer, search time 0", {}, 0, 0, 0, 1500},
        {"no answer, search time -1 (IPv6)", {}, 1, -1, 0, 1500},
        {"no answer, search time 1000", {}, 0, 1000, 0, 1500},
        {"no answer, search time 3000 (IPv6)", {}, 1, 3000, 0, 3000},
        {"the first answer at 1400 ms moves the deadline to 2900", {AnswerOf(1, 1400)}, 0, 1500, 1, 2900},
        {"an answer at 100 ms gives 1500 ms after it", {AnswerOf(1, 100)}, 0, 1500, 1, 1600},
        {"an answer in a long search does not shorten it", {AnswerOf(1, 100)}, 0, 3000, 1, 3000},
        {"only the first answer moves the deadline", {AnswerOf(1, 100), AnswerOf(2, 1000)}, 0, 1500, 2, 1600},
        {"a datagram on the deadline: 50 quiet ms more", {AnswerOf(1, 100), AnswerOf(2, 1500)}, 0, 1500, 2, 1650},
        {"a second answer of one printer adds nothing", {AnswerOf(1, 1000), AnswerOf(1, 10)}, 0, 1500, 1, 2500},
        {"datagrams that are no answer neither count nor move it",
         {Other(Datagram(16, 0xF3, 5, 28), 1000), Other(Datagram(119, 0xF3, 5, 28), 0),
          Other(Datagram(120, 0xF3, 4, 28), 0), Other(Datagram(120, 0xF1, 5, 28), 0),
          Other(Datagram(120, 0xF3, 5, 27), 0), Other(Datagram(16, 0xF2, 2, 2), 0)},
         0,
         1500,
         0,
         1500},
        {"an empty datagram at 300 ms, the printer at 800 ms", {Other({}, 300), AnswerOf(1, 500)}, 0, 1500, 1, 2300},
        {"an empty datagram alone", {Other({}, 300)}, 1, 1500, 0, 1500},
        {"an oversized datagram at 300 ms, the printer at 800 ms",
         {Other(Bytes(600, 0xF3), 300), AnswerOf(1, 500)},
         0,
         1500,
         1,
         2300},
        {"an oversized datagram on the deadline: 50 quiet ms more", {Other(Bytes(513, 0xF3), 1500)}, 1, 1500, 0, 1550},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.link);
        const Outcome o = Search(peer, c.ipv6, c.searchMs);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.listed, c.result);
        EXPECT_GE(o.elapsedMs, c.elapsedMs);
        EXPECT_LE(o.elapsedMs, c.elapsedMs + 1);
        EXPECT_EQ(o.error, kUnset) << "no receive failed";
        EXPECT_EQ(o.requests, 1u);
    }
}

// Datagrams every 10 ms without end keep the search going past its
// deadline only until DISCOVERY_OVERRUN_MS have gone by; an empty one every
// 10 ms is dropped inside each wait and cannot keep it going at all.
TEST_F(DiscoveryClockTest, AFloodStopsAtTheOverrun) {
    const struct {
        const char* name;
        Bytes datagram;
        std::uint32_t elapsedMs;
    } cases[] = {
        {"discovery requests of another host", Datagram(16, 0xF2, 2, 2), 1500 + DISCOVERY_OVERRUN_MS},
        {"datagrams larger than the buffer", Bytes(600, 0xF3), 1500 + DISCOVERY_OVERRUN_MS},
        {"empty datagrams", Bytes{}, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int sent = 0;
        ScriptedPeer peer([&](ScriptedMessage* m) {
            *m = Other(c.datagram, 10);
            return ++sent < 100000;
        });
        const Outcome o = Search(peer, 0, 1500);
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(o.error, kUnset);
        EXPECT_GE(o.elapsedMs, c.elapsedMs);
        EXPECT_LE(o.elapsedMs, c.elapsedMs + 1);
    }
}

TEST_F(DiscoveryClockTest, ABusyPortCostsHalfASecondPerRetry) {
    {
        ScriptedPeer peer(std::vector<ScriptedMessage>{});
        fault::FailAlways(Call::kBind, platform::wsa::kAddressInUse);
        const Outcome o = Search(peer, 0, 0);
        EXPECT_EQ(o.result, RC_SOCKET_ERROR);
        EXPECT_EQ(o.error, platform::wsa::kAddressInUse);
        EXPECT_EQ(fault::Count(Call::kBind), 11);
        EXPECT_EQ(o.elapsedMs, 10u * 500u);
        EXPECT_EQ(o.requests, 0u) << "nothing was sent";
    }
    fault::Reset();
    {
        ScriptedPeer peer({AnswerOf(1, 200)});
        fault::FailNth(Call::kBind, 1, platform::wsa::kAddressInUse);
        const Outcome o = Search(peer, 0, 0);
        EXPECT_EQ(o.result, 1);
        EXPECT_EQ(o.error, platform::wsa::kAddressInUse) << "the error of the failed attempt";
        EXPECT_EQ(o.elapsedMs, 500u + 200u + 1500u);
    }
}

}  // namespace
}  // namespace korvane::testing
