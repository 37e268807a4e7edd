// SPDX-License-Identifier: MIT
// The figures of discovery with places: 200 printers on the two links of
// the library's host (100 on each) and 50 behind its router in a /24. Each
// form runs three times; the test checks what each finds and prints how
// long each refresh took and how many requests left the library's host
// (counted by nftables on its output path).
#include <sys/resource.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvane.h"
#include "simulator/simulator.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_network.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using testnet::LinkedNetwork;

// Host and printer counts are bounded by the addresses SetUp builds from them. On links 0 and 1
// the last octet is 10 + n, so more than 245 printers per link would run into .255; behind the
// router it is 100 + n, which leaves room for 155.
constexpr int kHostsPerLink = 5;
constexpr int kPrintersPerHost = 20;  // on links 0 and 1
constexpr int kRoutedPerHost = 10;    // behind the router
// Odd, so that the middle element of the sorted times is the true median.
constexpr int kRuns = 3;

// Runs nft inside `ns` by way of `ip netns exec`, so the table and its counter belong to that
// namespace and not to the machine's own ruleset. SetUp skips the test when nft has no path, so
// the path is not empty here.
testnet::CommandResult Nft(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> line = {"netns", "exec", ns, testnet::ProgramPath("nft")};
    line.insert(line.end(), args.begin(), args.end());
    return testnet::RunIp(line);
}

// SetUp starts the whole fleet and loads the counting rule before the first search; Measure then
// runs each search from the library's namespace and compares the serials it lists with those
// recorded in serials_.
class DiscoveryPlacesScaleTest : public PrinterTest<Scripted> {
protected:
    void SetUp() override {
        PrinterTest<Scripted>::SetUp();
        KORVANE_REQUIRE_TEST_NETWORK();
        if (testnet::ProgramPath("nft").empty()) GTEST_SKIP() << "nft (nftables) is not installed";
        // All simulators live in this one process, so their descriptors add up. Raising the soft
        // limit to the hard one needs no privilege.
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        files.rlim_cur = files.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        std::string error;
        net_ = LinkedNetwork::Create({kHostsPerLink, kHostsPerLink, kHostsPerLink}, &error);
        ASSERT_NE(net_, nullptr) << error;
        for (int link = 0; link < LinkedNetwork::kLinks; ++link) {
            const bool routed = link == LinkedNetwork::kRoutedLink;
            for (int h = 0; h < kHostsPerLink; ++h) {
                const testnet::TestHost& host = net_->host(link, h);
                for (int k = 0; k < (routed ? kRoutedPerHost : kPrintersPerHost); ++k) {
                    // Link k's printers at 198.18.<k+1>.10 up, the routed
                    // ones at 198.19.3.100 up; 16-bit IPv6 tails of their own.
                    const int n = h * (routed ? kRoutedPerHost : kPrintersPerHost) + k;
                    const std::string v4 = routed ? "198.19.3." + std::to_string(100 + n)
                                                  : "198.18." + std::to_string(link + 1) + "." + std::to_string(10 + n);
                    const std::string v6 = "fe80::" + std::to_string(link + 1) + ":1" + std::to_string(100 + n);
                    // With "nodad" the IPv6 address skips duplicate address detection and is
                    // usable at once; otherwise it could still be tentative when the simulator
                    // starts on it.
                    for (const auto& add : {std::vector<std::string>{"-n", host.ns, "addr", "add", v4 + "/24",
                                                                     "broadcast", "+", "dev", host.ifname},
                                            std::vector<std::string>{"-n", host.ns, "addr", "add", v6 + "/64", "dev",
                                                                     host.ifname, "nodad"}}) {
                        const testnet::CommandResult added = testnet::RunIp(add);
                        ASSERT_TRUE(added.ok) << added.error;
                    }
                    sim::SimulatorOptions options;
                    options.netns = host.ns;
                    // A link-local address is ambiguous without its interface, hence the index
                    // after the percent sign.
                    options.addresses = {v4, v6 + "%" + std::to_string(host.ifindex)};
                    // The link number keeps serials distinct across links. They must fit the 14
                    // characters Measure reads back, as "SCALE0-99" does.
                    options.printer.identity.serial = "SCALE" + std::to_string(link) + "-" + std::to_string(n);
                    options.printer.discovery = true;
                    options.printer.channels = {false, true, false, false};
                    options.journal = false;
                    // Stored before Start, so that TearDown also releases a simulator that failed
                    // to start.
                    printers_.push_back(std::make_unique<sim::Simulator>(options));
                    ASSERT_TRUE(printers_.back()->Start(&error)) << error;
                    serials_[link].insert(options.printer.identity.serial);
                }
            }
        }
        // nft reads a ruleset from a file.
        const std::string rules =
            "table inet kvtreq {\n chain out {\n  type filter hook output priority 0;\n  udp dport 50701 counter\n "
            "}\n}\n";
        char path[] = "/tmp/kvt-req-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, rules.data(), rules.size()), static_cast<ssize_t>(rules.size()));
        close(fd);
        // The rule has no verdict, so it counts datagrams and lets them pass; an inet table sees
        // IPv4 and IPv6 alike. nft has read the file when it returns, and the unlink comes before
        // the check so that a failure leaves no file behind.
        const testnet::CommandResult counting = Nft(net_->libraryNamespace(), {"-f", path});
        unlink(path);
        ASSERT_TRUE(counting.ok) << counting.error;
    }
    // Printers go before the network whose namespaces they run in. This also runs after a skipped
    // or failed SetUp, when net_ may be null and printers_ empty or incomplete.
    void TearDown() override {
        printers_.clear();
        net_.reset();
        PrinterTest<Scripted>::TearDown();
    }

    // The total since SetUp, so callers take a difference. In "counter packets 254 bytes ..." the
    // number starts 16 characters after the match, and stoull stops at the space. Without a match
    // the result is 0.
    std::uint64_t RequestsSent() {
        const testnet::CommandResult listed = Nft(net_->libraryNamespace(), {"list", "chain", "inet", "kvtreq", "out"});
        EXPECT_TRUE(listed.ok) << listed.error;
        const std::size_t at = listed.output.find("counter packets ");
        return at == std::string::npos ? 0 : std::stoull(listed.output.substr(at + 16));
    }

    // Runs `search` kRuns times on fresh lists; checks what it finds and
    // prints the figures.
    void Measure(const char* name, const std::set<int>& links, bool withPlaces,
                 const std::function<int32_t(PrinterList**, PrinterPlaces**, int32_t*)>& search) {
        SCOPED_TRACE(name);
        std::set<std::string> want;
        for (const int link : links) want.insert(serials_[link].begin(), serials_[link].end());
        std::vector<long> times;
        std::uint64_t requests = 0;
        int32_t found = 0;
        for (int run = 0; run < kRuns; ++run) {
            PrinterList* list = nullptr;
            PrinterPlaces* places = nullptr;
            // A fresh list for each run: printers already listed are not counted again, so a
            // reused list would make the later runs find 0.
            ASSERT_EQ(PD_OpenPrinterList(&list, &places), RC_OK);
            // Read before the clock starts, and again after it stops, so that running nft does not
            // count towards the refresh time.
            const std::uint64_t before = RequestsSent();
            int32_t error = 0;
            const Clock::time_point start = Clock::now();
            // The search gets the addresses of both pointers because it may move the blocks as
            // they grow, or release them and leave null.
            found = testnet::RunInNamespace(net_->libraryNamespace(), [&] { return search(&list, &places, &error); });
            times.push_back(
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
            requests = RequestsSent() - before;
            ASSERT_NE(list, nullptr);
            std::set<std::string> got;
            for (int32_t i = 0; i < list->count; ++i) {
                const std::uint8_t* id = list->entries[i].bytes + PRINTER_IDENTITY_OFFSET;
                // strnlen stops at 14 because an identity that fills its field need not end in a
                // zero byte.
                got.emplace(reinterpret_cast<const char*>(id), strnlen(reinterpret_cast<const char*>(id), 14));
            }
            // Equal sizes and the subset check below together prove the sets equal: 99 of 100
            // fails here, while 100 with one stranger among them fails only below.
            EXPECT_EQ(got.size(), want.size()) << "missing: " << [&] {
                std::string missing;
                for (const std::string& w : want) {
                    if (got.count(w) == 0) missing += w + " ";
                }
                return missing;
            }();
            EXPECT_TRUE(std::includes(want.begin(), want.end(), got.begin(), got.end())) << "a printer too many";
            // The plain refresh adds entries to the list alone, so its places would not match.
            if (withPlaces) {
                EXPECT_EQ(places->count, list->count);
            }
            PD_FreePrinterList(&list, &places);
        }
        // Sorting gives minimum, median and maximum at once. The found and requests figures
        // printed beside them are those of the last run.
        std::sort(times.begin(), times.end());
        std::printf("figure: %-50s found %3d of %3zu, refresh %5ld ms (median of %d, %ld-%ld), requests sent %llu\n",
                    name, found, want.size(), times[times.size() / 2], kRuns, times.front(), times.back(),
                    static_cast<unsigned long long>(requests));
    }

    std::unique_ptr<LinkedNetwork> net_;
    std::vector<std::unique_ptr<sim::Simulator>> printers_;
    std::set<std::string> serials_[LinkedNetwork::kLinks];
};

TEST_F(DiscoveryPlacesScaleTest, TwoHundredOnTwoLinksAndFiftyBehindTheRouter) {
    // Only links 0 and 1 are expected: the request goes to a link-local group, so an answer from
    // behind the router would fail as a printer too many.
    Measure("IPv6, both links (PD_RefreshPrinterList)", {0, 1}, true,
            [](PrinterList** l, PrinterPlaces** p, int32_t* e) {
                return PD_RefreshPrinterList(l, p, e, PD_SEARCH_IPV6, nullptr, 0, 1500);
            });
    Measure("IPv4, directed broadcasts (PD_RefreshPrinterList)", {0, 1}, true,
            [](PrinterList** l, PrinterPlaces** p, int32_t* e) {
                return PD_RefreshPrinterList(l, p, e, PD_SEARCH_DIRECTED_BROADCAST, nullptr, 0, 1500);
            });
    // Limited to link 0, because this form sends a single request and does not repeat it on each
    // interface.
    Measure("IPv4, limited broadcast (P_RefreshPrinterList)", {0}, false,
            [](PrinterList** l, PrinterPlaces**, int32_t* e) { return P_RefreshPrinterList(0, l, e, 1500); });
    const std::uint8_t routed[4] = {198, 19, 3, 0};
    // Rate 0 selects the default. A /24 has 254 addresses to ask, so at 250/s the last request
    // leaves at least 253 * 1000 / 250 = 1012 ms after the first, and the 1500 ms of listening
    // follow it.
    Measure(
        "IPv4, 198.19.3.0/24 at 250/s (PD_SearchPrefix)", {LinkedNetwork::kRoutedLink}, true,
        [&](PrinterList** l, PrinterPlaces** p, int32_t* e) { return PD_SearchPrefix(l, p, e, routed, 24, 0, 1500); });
    // The same 254 addresses at the highest rate accepted: the sending takes at least 253 * 1000 /
    // 2000 = 126 ms, so the listening time dominates.
    Measure("IPv4, 198.19.3.0/24 at 2000/s (PD_SearchPrefix)", {LinkedNetwork::kRoutedLink}, true,
            [&](PrinterList** l, PrinterPlaces** p, int32_t* e) {
                return PD_SearchPrefix(l, p, e, routed, 24, PD_RANGE_MAX_RATE, 1500);
            });
}

}  // namespace
}  // namespace korvane::testing
