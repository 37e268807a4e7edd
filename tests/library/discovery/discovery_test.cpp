// SPDX-License-Identifier: MIT
// Discovery in a test network: printers in their own network namespaces
// answer the library's broadcast or multicast; a stranger host sends what no
// printer would.
#include <netinet/in.h>

#include <atomic>
#include <thread>

#include "tests/support/printer_network.h"
#include "tests/support/message_builders.h"

namespace korvane::testing {
namespace {

using fault::Call;
using sim::DiscoveryMode;
using Bytes = std::vector<std::uint8_t>;

class DiscoveryTest : public PrinterNetworkTest {};

// The library's millisecond tick and the test's clock are read at slightly
// different moments and rounded differently.
constexpr long kTickSlackMs = 5;

// Runs `send` on a thread of its own `afterMs` after the start, while the
// test runs a refresh; joined on destruction.
class Later {
public:
    template <class F>
    Later(long afterMs, F send)
        : thread_([afterMs, send] {
              std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
              send();
          }) {}
    ~Later() { thread_.join(); }

private:
    std::thread thread_;
};

// A host that is no printer sees the request as it leaves the library: to
// the limited broadcast address, or to the group with hop limit 1.
TEST_F(DiscoveryTest, TheRequestGoesToTheWholeLinkAndNoFurther) {
    ASSERT_NO_FATAL_FAILURE(Build(0));
    const Bytes request = {0xF2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0x88, 0x88, 0x88, 0x88};
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        HostSocket listener(stranger().ns, family);
        ASSERT_TRUE(listener.ok());
        ASSERT_TRUE(listener.Bind(DISCOVERY_PORT, true));
        if (family == AF_INET6) {
            ASSERT_TRUE(listener.JoinGroup(DISCOVERY_GROUP, stranger().ifindex));
        }
        EXPECT_EQ(Refresh(family == AF_INET6, 0).result, 0);

        const testnet::HostDatagram got = listener.ReceiveNow();
        ASSERT_EQ(got.size, 16);
        EXPECT_EQ(got.bytes, request);
        if (family == AF_INET) {
            ASSERT_TRUE(got.destination.has_value()) << "no destination came with the request";
            EXPECT_EQ(*got.destination, (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
        } else {
            ASSERT_TRUE(got.hopLimit.has_value()) << "no hop limit came with the request";
            EXPECT_EQ(*got.hopLimit, 1);
        }
    }
}

TEST_F(DiscoveryTest, FindsADozenPrintersOverIPv4AndIPv6) {
    ASSERT_NO_FATAL_FAILURE(Build(12));
    const Refreshed v4 = Refresh(0, 1500);
    EXPECT_EQ(v4.result, 12);
    EXPECT_EQ(v4.error, -77);
    ASSERT_NE(list_, nullptr);
    // The eleventh printer grew the block by ten slots.
    int32_t size = 0;
    ASSERT_EQ(U_GetPrinterListSize(&list_, &size), RC_OK);
    EXPECT_EQ(size, 2088);
    EXPECT_EQ(list_->capacity, 20);
    EXPECT_EQ(list_->count, 12);
    const std::vector<std::string> serials = ListedSerials();
    EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()), SerialsOf(1, 12));
    for (const auto& printer : printers_) {
        bool listed = false;
        for (int32_t i = 0; i < list_->count; ++i)
            listed |= std::equal(printer->Info().begin(), printer->Info().end(), list_->entries[i].bytes);
        EXPECT_TRUE(listed) << printer->Options().printer.identity.serial << ": its PrinterInfo, unchanged";
    }
    const PrinterInfo empty{};
    for (int32_t i = 12; i < 20; ++i) EXPECT_EQ(std::memcmp(&list_->entries[i], &empty, sizeof empty), 0);

    // The same printers over IPv6 are listed already.
    const Refreshed again = Refresh(1, 1500);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(list_->count, 12);
    EXPECT_EQ(ListedSerials(), serials) << "entries are never reordered";

    // A fresh list finds all of them over IPv6.
    ASSERT_EQ(U_FreePrinterList(&list_), RC_OK);
    ASSERT_EQ(U_OpenPrinterList(&list_), RC_OK);
    const Refreshed v6 = Refresh(1, 1500);
    EXPECT_EQ(v6.result, 12);
    const std::vector<std::string> found = ListedSerials();
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), SerialsOf(1, 12));

    // What reached each printer: the 16-byte request from port 50701, by
    // broadcast and then to the group.
    for (const auto& printer : printers_) {
        int requests = 0;
        for (const sim::Traffic& t : printer->Journal()) {
            if (!t.discovery) continue;
            ++requests;
            EXPECT_EQ(t.bytes, (Bytes{0xF2, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0x88, 0x88, 0x88, 0x88}));
            EXPECT_EQ(t.peerPort, DISCOVERY_PORT);
        }
        EXPECT_EQ(requests, 3);
    }
}

TEST_F(DiscoveryTest, APrinterThatAnswersTwiceOrIsListedAlreadyAddsNothing) {
    ASSERT_NO_FATAL_FAILURE(Build(2, {DiscoveryMode::kTwice, {}, {}}));
    EXPECT_EQ(Refresh(0, 0).result, 2);
    EXPECT_EQ(list_->count, 2);
    const Refreshed again = Refresh(0, 0);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(list_->count, 2);
    EXPECT_EQ(list_->capacity, 10);
}

// Datagrams that are no discovery answer, an empty one among them, neither
// count nor end the search: the printer's malformed answer is passed over
// too. (How far each moves the deadline is measured on a scripted clock in
// discovery_clock_test.cpp.)
TEST_F(DiscoveryTest, MalformedAnswersAndForeignRequestsAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(Build(1, {DiscoveryMode::kMalformed, {}, Datagram(120, 0xF3, 5, 27)}));
    HostSocket sender(stranger().ns, AF_INET);
    ASSERT_TRUE(sender.ok());
    const auto to = library().ipv4;
    Refreshed r;
    {
        Later junk(1000, [&] {
            EXPECT_TRUE(sender.SendTo(to, Datagram(16, 0xF3, 5, 28)));   // an answer's header alone
            EXPECT_TRUE(sender.SendTo(to, Datagram(119, 0xF3, 5, 28)));  // one byte short
            EXPECT_TRUE(sender.SendTo(to, Datagram(120, 0xF3, 4, 28)));  // another code
            EXPECT_TRUE(sender.SendTo(to, Datagram(120, 0xF1, 5, 28)));  // another class
            EXPECT_TRUE(sender.SendTo(to, Datagram(16, 0xF2, 2, 2)));    // another host's discovery request
            EXPECT_TRUE(sender.SendTo(to, Bytes{}));                     // an empty datagram
        });
        r = Refresh(0, 1500);
    }
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(list_->count, 0);
    EXPECT_GE(r.elapsedMs, 1500 - kTickSlackMs);
    EXPECT_EQ(r.error, -77);
}

// A datagram larger than the 512-byte buffer, from another host, 300 ms into
// the search: it is passed over like any datagram that is no answer, and
// the search listens on to its deadline and takes the printer's answer
// that comes at 1400 ms.
TEST_F(DiscoveryTest, AnOversizedDatagramIsPassedOverAndTheSearchGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Build(1, {DiscoveryMode::kLate, std::chrono::milliseconds(1400), {}}));
    HostSocket sender(stranger().ns, AF_INET);
    ASSERT_TRUE(sender.ok());
    Refreshed r;
    {
        Later big(300, [&] { EXPECT_TRUE(sender.SendTo(library().ipv4, Bytes(600, 0xF3))); });
        r = Refresh(0, 1500);
    }
    EXPECT_EQ(r.result, 1) << "the printer that answered after the oversized datagram";
    EXPECT_EQ(r.error, -77) << "no receive failed";
    EXPECT_EQ(list_->count, 1);
    EXPECT_GE(r.elapsedMs, 2850) << "the answer moved the deadline";
}

// The one printer of this network has been told not to answer.
TEST_F(DiscoveryTest, WithoutAnswersTheSearchLastsItsTimeAndAtLeast1500ms) {
    ASSERT_NO_FATAL_FAILURE(Build(1, {DiscoveryMode::kSilent, {}, {}}));
    const struct {
        int32_t ipv6, searchMs;
        long least;
    } cases[] = {{0, 0, 1500}, {1, -1, 1500}, {0, 1000, 1500}, {1, 3000, 3000}};
    for (const auto& c : cases) {
        const Refreshed r = Refresh(c.ipv6, c.searchMs);
        EXPECT_EQ(r.result, 0) << c.searchMs;
        EXPECT_GE(r.elapsedMs, c.least - kTickSlackMs) << c.searchMs;
    }
    EXPECT_EQ(list_->count, 0);
    EXPECT_EQ(list_->capacity, 10);
    int requests = 0;
    for (const sim::Traffic& t : printers_.front()->Journal()) requests += t.discovery ? 1 : 0;
    EXPECT_EQ(requests, 4) << "the printer heard every request";
}

TEST_F(DiscoveryTest, TheFirstAnswerExtendsTheDeadlineBy1500ms) {
    ASSERT_NO_FATAL_FAILURE(Build(1, {DiscoveryMode::kLate, std::chrono::milliseconds(1400), {}}));
    for (const int32_t ipv6 : {0, 1}) {
        ASSERT_EQ(U_FreePrinterList(&list_), RC_OK);
        ASSERT_EQ(U_OpenPrinterList(&list_), RC_OK);
        const Refreshed r = Refresh(ipv6, 1500);
        EXPECT_EQ(r.result, 1) << ipv6;
        EXPECT_GE(r.elapsedMs, 2850) << ipv6;
    }
}

// A receive that times out before the deadline ends the search, but once
// the deadline has passed only 50 quiet milliseconds do: datagrams that come
// closer together than that would keep a search without an overall bound
// going for as long as they come. This flood sends one every 0.2 ms for up
// to 10 s, and the search still ends, with the printer found. How long it
// goes on past its deadline depends here on how the machine schedules the
// sender (a pause of 50 ms ends it early); the exact bound is measured on a
// scripted clock in discovery_clock_test.cpp.
TEST_F(DiscoveryTest, AFloodOfDatagramsCannotKeepTheSearchGoing) {
    ASSERT_NO_FATAL_FAILURE(Build(1));
    HostSocket sender(stranger().ns, AF_INET);
    ASSERT_TRUE(sender.ok());
    std::atomic<bool> stop{false};
    Refreshed r;
    {
        Later flood(0, [&] {
            const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
            for (int i = 0; i < 100000 && !stop && Clock::now() < until; ++i) {
                sender.SendTo(library().ipv4, Datagram(16, 0xF2, 2, 2));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        r = Refresh(0, 1500);
        stop = true;
    }
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.error, -77);
    EXPECT_GE(r.elapsedMs, 1500 - kTickSlackMs) << "not before the deadline";
}

TEST_F(DiscoveryTest, ABusyPortIsRetriedEvery500msAndGivenUpAfter11Attempts) {
    ASSERT_NO_FATAL_FAILURE(Build(1));
    // Another socket of the library's host holds the port for 1200 ms.
    {
        HostSocket holder(library().ns, AF_INET);
        ASSERT_TRUE(holder.Bind(DISCOVERY_PORT));
        const Refreshed gaveUp = Refresh(0, 0);
        EXPECT_EQ(gaveUp.result, RC_SOCKET_ERROR);
        EXPECT_EQ(gaveUp.error, platform::wsa::kAddressInUse);
        EXPECT_EQ(fault::Count(Call::kBind), 11);
        EXPECT_GE(gaveUp.elapsedMs, 5000 - kTickSlackMs);
        EXPECT_EQ(fault::Count(Call::kSendTo), 0) << "nothing was sent";
    }
    auto holder = std::make_unique<HostSocket>(library().ns, AF_INET);
    ASSERT_TRUE(holder->Bind(DISCOVERY_PORT));
    Refreshed r;
    {
        Later release(1200, [&] { holder.reset(); });
        r = Refresh(0, 0);
    }
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.error, platform::wsa::kAddressInUse) << "the error of the last failed attempt";
    EXPECT_GE(r.elapsedMs, 1500 + 1500 - kTickSlackMs);
}

TEST_F(DiscoveryTest, FailuresAfterTheBindReleaseEverything) {
    ASSERT_NO_FATAL_FAILURE(Build(1));
    const struct {
        Call call;
        int32_t result;
    } cases[] = {{Call::kAllocate, RC_NO_MEMORY}, {Call::kSendTo, RC_SOCKET_ERROR}};
    const fault::Held before = fault::HeldNow();
    for (const auto& c : cases) {
        fault::Reset();
        fault::FailNth(c.call, 1);
        const Refreshed r = Refresh(0, 0);
        EXPECT_EQ(r.result, c.result) << fault::Name(c.call);
        EXPECT_EQ(r.error, c.call == Call::kSendTo ? platform::wsa::kConnectionReset : -77);
        EXPECT_EQ(fault::Count(Call::kReceive), 0) << "no search after " << fault::Name(c.call);
        EXPECT_EQ(list_->count, 0);
        EXPECT_EQ(fault::HeldNow(), before) << fault::Name(c.call);
    }
    // A receive that fails ends the search as a result of what was found
    // until then (here nothing), with the error in the error word.
    fault::Reset();
    fault::FailNth(Call::kReceive, 1, platform::wsa::kNetworkDown);
    const Refreshed r = Refresh(0, 0);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.error, platform::wsa::kNetworkDown);
    EXPECT_EQ(fault::Count(Call::kReceive), 1) << "the search ended with the failed receive";
    EXPECT_EQ(fault::HeldNow(), before);
}

TEST_F(DiscoveryTest, AListThatCannotGrowIsReleased) {
    ASSERT_NO_FATAL_FAILURE(Build(11));
    fault::FailNth(Call::kReallocate, 1);
    const Refreshed r = Refresh(0, 0);
    EXPECT_EQ(r.result, RC_NO_MEMORY);
    EXPECT_EQ(list_, nullptr);
    EXPECT_EQ(fault::HeldNow(), baseline_) << "the block went with the pointer";
}

}  // namespace
}  // namespace korvane::testing
