// SPDX-License-Identifier: MIT
// Discovery of 50 printers over links that lose, duplicate and delay
// datagrams, over IPv4 broadcast and IPv6 multicast, by the plain refresh,
// the refresh of every link and the search of the printers' addresses: the
// list holds exactly the printers whose answers reached the library in
// time, each once and with the place it answered from, and the search ends
// within its bound.
#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "tests/support/faulty_network.h"
#include "tests/support/link_faults.h"
#include "tests/support/printer_network.h"

namespace korvane::testing {
namespace {

constexpr int kHosts = 5;
constexpr int kPrintersPerHost = 10;
constexpr int kPrinters = kHosts * kPrintersPerHost;
constexpr int32_t kSearchMs = 1500;
// The search's own bound: its time, the 1500 ms that the first answer may
// add, and the 50 ms quiet that ends it.
constexpr long kBoundMs = kSearchMs + 1500 + 50;
constexpr long kSlackMs = 1000;

// The three ways of searching; the range search goes to the fleet's IPv4
// addresses, at the default rate.
enum class Form { kRefresh, kEveryLink, kAddresses };
const char* NameOf(Form form) {
    switch (form) {
        case Form::kRefresh: return "P_RefreshPrinterList";
        case Form::kEveryLink: return "PD_RefreshPrinterList";
        case Form::kAddresses: return "PD_SearchAddresses";
    }
    return "";
}

int PrinterNumber(int host, int k) { return (host - 1) * kPrintersPerHost + k; }
std::string V4Of(int host, int k) { return "198.19." + std::to_string(host) + "." + std::to_string(k); }
std::string V6Of(int host, int k) { return "fe80::" + std::to_string(host) + ":" + std::to_string(k); }

class DiscoveryFaultsTest : public PrinterNetworkTest {
protected:
    void SetUp() override {
        KORVANE_REQUIRE_LINK_FAULTS();
        PrinterNetworkTest::SetUp();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            for (auto& link : links_) {
                std::string error;
                EXPECT_TRUE(link->Clear(&error)) << error;
            }
            links_.clear();
        }
        PrinterNetworkTest::TearDown();
    }

    void StartFleet() {
#if !defined(_WIN32)  // Windows programs leave the printers to korvane-sim-host
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        files.rlim_cur = files.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
#endif
        ASSERT_NO_FATAL_FAILURE(BuildNetwork(kHosts + 2));
        const std::string libraryMac = testnet::MacAddressOf(library());
        ASSERT_FALSE(libraryMac.empty());
        for (int h = 0; h <= kHosts; ++h) links_.push_back(std::make_unique<testnet::LinkFaults>(*net_, h));
        for (int h = 1; h <= kHosts; ++h) {
            const testnet::TestHost& host = net_->host(h);
            std::vector<std::string> own;
            for (int k = 1; k <= kPrintersPerHost; ++k) {
                for (const auto& add :
                     {std::vector<std::string>{"-n", host.ns, "addr", "add", V4Of(h, k) + "/15", "dev", host.ifname},
                      std::vector<std::string>{"-n", host.ns, "addr", "add", V6Of(h, k) + "/64", "dev", host.ifname,
                                               "nodad"}}) {
                    const testnet::CommandResult added = testnet::RunIp(add);
                    ASSERT_TRUE(added.ok) << added.error;
                }
                own.push_back(V4Of(h, k));
                own.push_back(V6Of(h, k));
                ASSERT_TRUE(StartPrinter(host.ns, {V4Of(h, k), V6Of(h, k) + "%" + std::to_string(host.ifindex)},
                                         SerialOf(PrinterNumber(h, k)), {}, {false, true, false, false}));
            }
            // Answers on a slow link should not wait for address resolution.
            std::string error;
            ASSERT_TRUE(testnet::PinNeighbours(host, {library().ipv4Text, library().ipv6Text}, libraryMac, &error))
                << error;
            ASSERT_TRUE(testnet::PinNeighbours(library(), own, testnet::MacAddressOf(host), &error)) << error;
        }
    }

    void Apply(int host, const testnet::FaultPlan& plan) {
        std::string error;
        ASSERT_TRUE(links_[static_cast<std::size_t>(host)]->Apply(plan, &error)) << error;
    }
    void Delay(int host, int ms, int jitterMs) {
        std::string error;
        ASSERT_TRUE(links_[static_cast<std::size_t>(host)]->SetDelay(ms, jitterMs, &error)) << error;
    }
    void ClearAll() {
        for (auto& link : links_) {
            std::string error;
            ASSERT_TRUE(link->Clear(&error)) << error;
        }
    }

    // One search into a fresh list; checks that it has no duplicate and no
    // stranger, that each place is where its printer stands, and that it
    // ends within the bound, and returns the serials found.
    std::set<std::string> Search(int32_t ipv6, Form form, CaseTally* tally) {
        if (list_ != nullptr) {
            EXPECT_EQ(U_FreePrinterList(&list_), RC_OK);
        }
        PrinterPlaces* places = nullptr;
        EXPECT_EQ(PD_OpenPrinterList(&list_, &places), RC_OK);
        Refreshed r;
        if (form == Form::kRefresh) {
            r = Refresh(ipv6, kSearchMs);
        } else {
            std::vector<std::uint8_t> addresses;
            for (int n = 1; n <= kPrinters; ++n) {
                addresses.insert(addresses.end(), {198, 19, static_cast<std::uint8_t>((n - 1) / kPrintersPerHost + 1),
                                                   static_cast<std::uint8_t>((n - 1) % kPrintersPerHost + 1)});
            }
            r = testnet::RunInNamespace(library().ns, [&] {
                Refreshed got;
                got.error = -77;
                const Clock::time_point start = Clock::now();
                got.result = form == Form::kEveryLink
                                 ? PD_RefreshPrinterList(&list_, &places, &got.error, ipv6 ? PD_SEARCH_IPV6 : 0,
                                                         nullptr, 0, kSearchMs)
                                 : PD_SearchAddresses(&list_, &places, &got.error, FAMILY_IPV4, addresses.data(),
                                                      kPrinters, 0, kSearchMs);
                got.elapsedMs = static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
                return got;
            });
        }
        tally->Add(r.result, r.elapsedMs);
        EXPECT_GE(r.elapsedMs, kSearchMs - 50);
        EXPECT_LE(r.elapsedMs, kBoundMs + kSlackMs);
        const std::vector<std::string> serials = ListedSerials();
        const std::set<std::string> found(serials.begin(), serials.end());
        EXPECT_EQ(found.size(), serials.size()) << "a printer listed twice";
        EXPECT_EQ(r.result, static_cast<int32_t>(serials.size()));
        const std::set<std::string> fleet = SerialsOf(1, kPrinters);
        for (const std::string& serial : found) EXPECT_TRUE(fleet.count(serial)) << "a stranger: " << serial;
        if (form != Form::kRefresh && places != nullptr) {
            EXPECT_EQ(places->count, list_->count);
            for (int32_t i = 0; i < places->count; ++i) {
                const std::string& serial = serials[static_cast<std::size_t>(i)];
                const int n = std::stoi(serial.substr(4));
                const int h = (n - 1) / kPrintersPerHost + 1, k = (n - 1) % kPrintersPerHost + 1;
                std::array<std::uint8_t, 16> want{};
                EXPECT_EQ(inet_pton(ipv6 ? AF_INET6 : AF_INET, (ipv6 ? V6Of(h, k) : V4Of(h, k)).c_str(), want.data()),
                          1);
                EXPECT_EQ(std::memcmp(places->entries[i].address, want.data(), 16), 0) << serial;
                EXPECT_EQ(places->entries[i].interfaceIndex, library().ifindex) << serial;
            }
        }
        // List and places go together, whichever form filled the list.
        if (list_ != nullptr && places != nullptr) {
            EXPECT_EQ(PD_FreePrinterList(&list_, &places), RC_OK);
        }
        return found;
    }

    std::vector<std::unique_ptr<testnet::LinkFaults>> links_;
};

TEST_F(DiscoveryFaultsTest, TheListHoldsExactlyThePrintersWhoseAnswersArrived) {
    ASSERT_NO_FATAL_FAILURE(StartFleet());
    const std::pair<int32_t, Form> searches[] = {
        {0, Form::kRefresh}, {1, Form::kRefresh}, {0, Form::kEveryLink}, {1, Form::kEveryLink}, {0, Form::kAddresses}};
    for (const auto& [ipv6, form] : searches) {
        const std::string family = std::string(ipv6 ? "IPv6" : "IPv4") + ", " + NameOf(form);
        SCOPED_TRACE(family);

        // Answers lost from a chosen tenth and a chosen third of the
        // printers: exactly the others are listed.
        for (const int percent : {10, 30}) {
            CaseTally tally("discovery of 50, " + family, std::to_string(percent) + " % of the printers' answers lost",
                            kBoundMs);
            std::mt19937 seeded(1900u + static_cast<unsigned>(percent));
            std::vector<int> numbers(kPrinters);
            for (int i = 0; i < kPrinters; ++i) numbers[static_cast<std::size_t>(i)] = i + 1;
            std::shuffle(numbers.begin(), numbers.end(), seeded);
            numbers.resize(static_cast<std::size_t>(kPrinters * percent / 100));
            testnet::FaultPlan plan;
            std::set<std::string> expected = SerialsOf(1, kPrinters);
            for (const int n : numbers) {
                const int h = (n - 1) / kPrintersPerHost + 1, k = (n - 1) % kPrintersPerHost + 1;
                plan.dropFrom.push_back(ipv6 ? V6Of(h, k) : V4Of(h, k));
                expected.erase(SerialOf(n));
            }
            ASSERT_NO_FATAL_FAILURE(Apply(0, plan));
            EXPECT_EQ(Search(ipv6, form, &tally), expected);
            testnet::FaultCounts counts;
            std::string error;
            ASSERT_TRUE(links_[0]->Counts(&counts, &error)) << error;
            EXPECT_EQ(counts.droppedFromListed, numbers.size()) << "one answer dropped per chosen printer";
            tally.Print();
        }

        // 30 % of the datagrams reaching the library lost by the link's
        // pattern: 15 of the 50 answers, whichever come at those places.
        {
            CaseTally tally("discovery of 50, " + family, "30 % of datagrams to the library lost", kBoundMs);
            testnet::FaultPlan plan;
            plan.lossToHostPercent = 30;
            ASSERT_NO_FATAL_FAILURE(Apply(0, plan));
            const std::set<std::string> found = Search(ipv6, form, &tally);
            testnet::FaultCounts counts;
            std::string error;
            ASSERT_TRUE(links_[0]->Counts(&counts, &error)) << error;
            EXPECT_EQ(counts.droppedToHost, 15u);
            EXPECT_EQ(found.size(), static_cast<std::size_t>(kPrinters - 15));
            tally.Print();
        }
        ASSERT_NO_FATAL_FAILURE(ClearAll());

        // Every request and every answer twice: each printer once.
        {
            CaseTally tally("discovery of 50, " + family, "every datagram duplicated", kBoundMs);
            testnet::FaultPlan plan;
            plan.duplicatePercent = 100;
            plan.duplicatePeer = 0;
            for (int h = 1; h <= kHosts; ++h) ASSERT_NO_FATAL_FAILURE(Apply(h, plan));
            EXPECT_EQ(Search(ipv6, form, &tally), SerialsOf(1, kPrinters));
            testnet::FaultCounts counts;
            std::string error;
            ASSERT_TRUE(links_[1]->Counts(&counts, &error)) << error;
            EXPECT_GE(counts.duplicated, static_cast<std::uint64_t>(kPrintersPerHost)) << "nothing was duplicated";
            tally.Print();
        }
        ASSERT_NO_FATAL_FAILURE(ClearAll());

        // Delays and jitter on both sides of the deadline: hosts 1 to 3
        // answer within 1.2 s, before the deadline at 1.5 s; hosts 4 and 5
        // answer 2.4 s and more after the request, when the search has
        // ended. The list holds exactly the first three hosts' printers.
        {
            CaseTally tally("discovery of 50, " + family,
                            "per host 0, 50+/-20, 400+/-200, 1300+/-100, 2000+/-500 ms each way", kBoundMs);
            ASSERT_NO_FATAL_FAILURE(Delay(2, 50, 20));
            ASSERT_NO_FATAL_FAILURE(Delay(3, 400, 200));
            ASSERT_NO_FATAL_FAILURE(Delay(4, 1300, 100));
            ASSERT_NO_FATAL_FAILURE(Delay(5, 2000, 500));
            const std::set<std::string> found = Search(ipv6, form, &tally);
            EXPECT_EQ(found, SerialsOf(1, 3 * kPrintersPerHost));
            EXPECT_LT(tally.worstMs, 2400) << "the search listened past the deadline into the late answers";
            tally.Print();
            // Let the late answers land before the wires go.
            std::this_thread::sleep_for(std::chrono::milliseconds(3600));
        }
        ASSERT_NO_FATAL_FAILURE(ClearAll());
    }
}

}  // namespace
}  // namespace korvane::testing
