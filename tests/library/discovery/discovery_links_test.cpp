// SPDX-License-Identifier: MIT
// Discovery with places on a host with two links and a router to a third
// (testnet::LinkedNetwork): each form finds the printers that its requests
// reach, each once, with the address it answered from and the interface it
// answered on; a session opens from each place on its own link, the same
// link-local address on both links included; the range search reaches
// exactly the routed printers in its range, which the router's counters
// show; and a list of routed IPv6 addresses reaches the printers behind the
// router too.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvane.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_network.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;
using testnet::LinkedNetwork;

constexpr int kRouted = LinkedNetwork::kRoutedLink;

// Where one printer stands and what it answers with.
struct Placed {
    std::string serial;
    int link;
    std::string v4, v6;    // v6 without a scope
    std::string v6Routed;  // behind the router, its host's routed IPv6 address, if it has one
    std::unique_ptr<sim::Simulator> sim;
};

// An address as a place holds it: 16 bytes, IPv4 in the first 4.
std::array<std::uint8_t, 16> Bytes16(const std::string& text, int family) {
    std::array<std::uint8_t, 16> out{};
    EXPECT_EQ(inet_pton(family == FAMILY_IPV4 ? AF_INET : AF_INET6, text.c_str(), out.data()), 1) << text;
    return out;
}

std::string SerialOf(const PrinterInfo& info) {
    const std::uint8_t* id = info.bytes + PRINTER_IDENTITY_OFFSET;
    std::size_t n = 0;
    while (n < PRINTER_IDENTITY_SIZE && id[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(id), n);
}

class DiscoveryLinksTest : public PrinterTest<Scripted> {
protected:
    void SetUp() override {
        PrinterTest<Scripted>::SetUp();
        KORVANE_REQUIRE_TEST_NETWORK();
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        files.rlim_cur = files.rlim_max;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        std::string error;
        net_ = LinkedNetwork::Create({2, 2, 2}, &error);
        ASSERT_NE(net_, nullptr) << error;
        // Two printers on each printer host of links 0 and 1: its own
        // addresses and one more; the second host's extra printer on each
        // of these links is at fe80::2, the same address on both.
        for (int link = 0; link < 2; ++link) {
            for (int i = 0; i < 2; ++i) {
                const testnet::TestHost& h = net_->host(link, i);
                ASSERT_NO_FATAL_FAILURE(Place(link, i, h.ipv4Text, h.ipv6Text, false));
                const std::string third = std::to_string(link + 1);
                ASSERT_NO_FATAL_FAILURE(Place(link, i, "198.18." + third + "." + std::to_string(i + 20),
                                              i == 1 ? "fe80::2" : "fe80::" + third + ":" + std::to_string(i + 20),
                                              true));
            }
        }
        // Behind the router: .1, .2, .11, .12 inside 198.19.3.0/27, and
        // .201, .202 outside it.
        for (int i = 0; i < 2; ++i) {
            const testnet::TestHost& h = net_->host(kRouted, i);
            ASSERT_NO_FATAL_FAILURE(Place(kRouted, i, h.ipv4Text, h.ipv6Text, false, h.ipv6RoutedText));
            ASSERT_NO_FATAL_FAILURE(
                Place(kRouted, i, "198.19.3." + std::to_string(i + 11), "fe80::3:" + std::to_string(i + 11), true));
            ASSERT_NO_FATAL_FAILURE(
                Place(kRouted, i, "198.19.3." + std::to_string(i + 201), "fe80::3:" + std::to_string(i + 201), true));
        }
        ASSERT_EQ(PD_OpenPrinterList(&list_, &places_), RC_OK);
    }
    void TearDown() override {
        printers_.clear();
        if (list_ != nullptr) {
            EXPECT_EQ(PD_FreePrinterList(&list_, &places_), RC_OK);
        }
        net_.reset();
        PrinterTest<Scripted>::TearDown();
    }

    void Place(int link, int host, const std::string& v4, const std::string& v6, bool extra,
               const std::string& v6Routed = "") {
        const testnet::TestHost& h = net_->host(link, host);
        if (extra) {
            for (const auto& add :
                 {std::vector<std::string>{"-n", h.ns, "addr", "add", v4 + "/24", "broadcast", "+", "dev", h.ifname},
                  std::vector<std::string>{"-n", h.ns, "addr", "add", v6 + "/64", "dev", h.ifname, "nodad"}}) {
                const testnet::CommandResult added = testnet::RunIp(add);
                ASSERT_TRUE(added.ok) << added.error;
            }
        }
        Placed p;
        p.serial = "LINK" + std::to_string(link) + std::to_string(host) + (extra ? "X" : "B") +
                   v4.substr(v4.rfind('.'));
        p.link = link;
        p.v4 = v4;
        p.v6 = v6;
        p.v6Routed = v6Routed;
        sim::SimulatorOptions options;
        options.netns = h.ns;
        options.addresses = {v4, v6 + "%" + std::to_string(h.ifindex)};
        if (!v6Routed.empty()) options.addresses.push_back(v6Routed);
        options.printer.identity.serial = p.serial;
        options.printer.discovery = true;
        options.printer.channels = {true, true, false, false};
        p.sim = std::make_unique<sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(p.sim->Start(&error)) << p.serial << ": " << error;
        printers_.push_back(std::move(p));
    }

    // The serials of the printers on these links; with `inRange` set, of
    // those in 198.19.3.0/27 alone.
    std::set<std::string> On(std::set<int> links, const std::string& inRange = "") const {
        std::set<std::string> serials;
        for (const Placed& p : printers_) {
            if (links.count(p.link) == 0) continue;
            if (!inRange.empty() && std::stoi(p.v4.substr(p.v4.rfind('.') + 1)) > 30) continue;
            serials.insert(p.serial);
        }
        return serials;
    }
    const Placed& BySerial(const std::string& serial) const {
        for (const Placed& p : printers_) {
            if (p.serial == serial) return p;
        }
        throw std::out_of_range(serial);
    }

    // Runs `search` inside the library's host on a fresh list and checks
    // each found printer's place: its address of `family` and the
    // library's interface on its link (link 0's for the routed printers).
    std::set<std::string> Search(int32_t family, const std::function<int32_t(int32_t*)>& search) {
        EXPECT_EQ(PD_FreePrinterList(&list_, &places_), RC_OK);
        EXPECT_EQ(PD_OpenPrinterList(&list_, &places_), RC_OK);
        int32_t error = -77;
        const int32_t found = testnet::RunInNamespace(net_->libraryNamespace(), [&] { return search(&error); });
        EXPECT_GE(found, 0) << "error word " << error;
        std::set<std::string> serials;
        if (list_ == nullptr || places_ == nullptr) {
            ADD_FAILURE() << "no list after the search";
            return serials;
        }
        EXPECT_EQ(list_->count, found);
        EXPECT_EQ(places_->count, list_->count);
        for (int32_t i = 0; i < list_->count; ++i) {
            const std::string serial = SerialOf(list_->entries[i]);
            EXPECT_TRUE(serials.insert(serial).second) << serial << " listed twice";
            const Placed& p = BySerial(serial);
            const PrinterPlace& place = places_->entries[i];
            const testnet::TestHost& side = net_->libraryOn(p.link == kRouted ? 0 : p.link);
            SCOPED_TRACE(serial);
            EXPECT_EQ(place.family, family);
            const auto want = Bytes16(family == FAMILY_IPV4 ? p.v4 : p.link == kRouted ? p.v6Routed : p.v6, family);
            EXPECT_EQ(std::memcmp(place.address, want.data(), 16), 0);
            EXPECT_EQ(place.interfaceIndex, side.ifindex);
            EXPECT_STREQ(place.interfaceName, side.ifname.c_str());
        }
        return serials;
    }

    // Opens a main-channel session from `place` inside the library's host
    // and closes it: the result and the acceptance's PrinterInfo.
    std::pair<int32_t, PrinterInfo> OpenFrom(const PrinterPlace& place) {
        return testnet::RunInNamespace(net_->libraryNamespace(), [&] {
            PrinterSession* session = nullptr;
            PrinterInfo got{};
            int32_t error = 0;
            const int32_t opened = PD_ConnectPlace(&session, SESSION_STREAM_MAIN, &error, &place, &got, 5000);
            if (session != nullptr) {
                EXPECT_EQ(P_Close(session, &error), RC_OK);
            }
            return std::make_pair(opened, got);
        });
    }

    std::uint32_t IndexOf(const std::string& name) {
        return testnet::RunInNamespace(net_->libraryNamespace(), [&] {
            uint32_t index = 0;
            int32_t error = 0;
            EXPECT_EQ(PD_InterfaceIndex(name.c_str(), &index, &error), RC_OK);
            return index;
        });
    }

    std::unique_ptr<LinkedNetwork> net_;
    std::vector<Placed> printers_;
    PrinterList* list_ = nullptr;
    PrinterPlaces* places_ = nullptr;
};

TEST_F(DiscoveryLinksTest, EachFormFindsThePrintersItsRequestsReachEachOnceWithItsPlace) {
    const uint32_t link1[] = {IndexOf("veth1")};
    EXPECT_EQ(link1[0], net_->libraryOn(1).ifindex);
    const struct {
        const char* name;
        int32_t family, flags;
        const uint32_t* interfaces;
        int32_t count;
        std::set<int> links;
    } cases[] = {
        {"IPv6 on every link", FAMILY_IPV6, PD_SEARCH_IPV6, nullptr, 0, {0, 1}},
        {"IPv6 on link 1", FAMILY_IPV6, PD_SEARCH_IPV6, link1, 1, {1}},
        {"IPv4: the limited broadcast leaves by link 0", FAMILY_IPV4, 0, nullptr, 0, {0}},
        {"IPv4 with directed broadcasts", FAMILY_IPV4, PD_SEARCH_DIRECTED_BROADCAST, nullptr, 0, {0, 1}},
        {"IPv4 on link 1", FAMILY_IPV4, 0, link1, 1, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::set<std::string> found = Search(c.family, [&](int32_t* error) {
            return PD_RefreshPrinterList(&list_, &places_, error, c.flags, c.interfaces, c.count, 1500);
        });
        EXPECT_EQ(found, On(c.links)) << "no routed printer answers a broadcast or a link-local multicast";
    }
}

// A session from each place of a search of both links: the main channel,
// whose acceptance carries the printer's own PrinterInfo; over IPv6 every
// address is link-local, and fe80::2 stands on both links.
TEST_F(DiscoveryLinksTest, ASessionOpensFromEachPlaceOnItsLink) {
    for (const int32_t flags : {PD_SEARCH_IPV6, PD_SEARCH_DIRECTED_BROADCAST}) {
        SCOPED_TRACE(flags == PD_SEARCH_IPV6 ? "IPv6" : "IPv4");
        const std::set<std::string> found = Search(
            flags == PD_SEARCH_IPV6 ? FAMILY_IPV6 : FAMILY_IPV4,
            [&](int32_t* e) { return PD_RefreshPrinterList(&list_, &places_, e, flags, nullptr, 0, 1500); });
        ASSERT_EQ(found, On({0, 1}));
        for (int32_t i = 0; i < list_->count; ++i) {
            const PrinterPlace place = places_->entries[i];
            const std::string serial = SerialOf(list_->entries[i]);
            SCOPED_TRACE(serial);
            const auto [rc, info] = OpenFrom(place);
            EXPECT_EQ(rc, RC_OK);
            EXPECT_EQ(SerialOf(info), serial) << "the session reached another printer";
        }
    }
}

// The router counts what it forwards from the library's link to the
// discovery port, inside and outside the searched prefix.
struct RouterCounts {
    std::uint64_t inside = 0, outside = 0;
};

bool CountOnRouter(const std::string& ns, const std::string& prefix, std::string* error) {
    const std::string rules =
        "table inet kvtcount {\n chain forward {\n  type filter hook forward priority 0;\n"
        "  iifname \"veth0\" udp dport 50701 ip daddr " +
        prefix +
        " counter\n"
        "  iifname \"veth0\" udp dport 50701 ip daddr != " +
        prefix + " counter\n }\n}\n";
    char path[] = "/tmp/kvt-count-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    const bool written = write(fd, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
    close(fd);
    const testnet::CommandResult loaded = testnet::RunIp(
        {"netns", "exec", ns, testnet::ProgramPath("nft"), "-f", path});
    unlink(path);
    if (!written || !loaded.ok) *error = loaded.error;
    return written && loaded.ok;
}

RouterCounts ReadRouterCounts(const std::string& ns) {
    const testnet::CommandResult listed = testnet::RunIp(
        {"netns", "exec", ns, testnet::ProgramPath("nft"), "list", "chain", "inet", "kvtcount", "forward"});
    EXPECT_TRUE(listed.ok) << listed.error;
    RouterCounts counts;
    std::size_t at = 0;
    for (std::uint64_t* into : {&counts.inside, &counts.outside}) {
        at = listed.output.find("counter packets ", at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "no counter in " << listed.output;
            break;
        }
        at += std::strlen("counter packets ");
        *into = std::stoull(listed.output.substr(at));
    }
    return counts;
}

TEST_F(DiscoveryLinksTest, TheRangeSearchFindsExactlyTheRoutedPrintersInItsRange) {
    if (testnet::ProgramPath("nft").empty()) GTEST_SKIP() << "nft (nftables) is not installed";
    std::string error;
    ASSERT_TRUE(CountOnRouter(net_->routerOn(0).ns, "198.19.3.0/27", &error)) << error;
    const std::uint8_t prefix[4] = {198, 19, 3, 0};
    constexpr int32_t kRate = 250;
    const Clock::time_point start = Clock::now();
    const std::set<std::string> found = Search(
        FAMILY_IPV4, [&](int32_t* e) { return PD_SearchPrefix(&list_, &places_, e, prefix, 27, kRate, 1500); });
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(found, On({kRouted}, "inside the range"));
    const RouterCounts counts = ReadRouterCounts(net_->routerOn(0).ns);
    EXPECT_EQ(counts.inside, 30u) << "one request to each address of the /27 but the first and last";
    EXPECT_EQ(counts.outside, 0u) << "a request left the range";
    // 30 requests at 250 a second take 116 ms at least, then 1500 ms of listening.
    EXPECT_GE(elapsedMs, 29 * 1000 / kRate + 1500);

    // A list of addresses behind the router, over IPv4, finds those alone.
    const std::uint8_t two[] = {198, 19, 3, 12, 198, 19, 3, 201};
    const std::set<std::string> listed = Search(
        FAMILY_IPV4, [&](int32_t* e) { return PD_SearchAddresses(&list_, &places_, e, FAMILY_IPV4, two, 2, 0, 1500); });
    EXPECT_EQ(listed.size(), 2u);
    for (const std::string& serial : listed) {
        const std::string& v4 = BySerial(serial).v4;
        EXPECT_TRUE(v4 == "198.19.3.12" || v4 == "198.19.3.201") << v4;
    }
    // A routed printer's session, from its place.
    const PrinterPlace place = places_->entries[0];
    EXPECT_EQ(OpenFrom(place).first, RC_OK);
}

// Over IPv6 a list of routed addresses crosses the router as IPv4's does:
// each printer answers from its routed address, and a session opens from
// that place. Link-local addresses never cross, so the multicast search
// finds none of them.
TEST_F(DiscoveryLinksTest, AnIpv6AddressListFindsThePrintersBehindTheRouter) {
    std::vector<std::uint8_t> routed;
    std::set<std::string> wanted;
    for (int i = 0; i < net_->hostCount(kRouted); ++i) {
        const auto bytes = Bytes16(net_->host(kRouted, i).ipv6RoutedText, FAMILY_IPV6);
        routed.insert(routed.end(), bytes.begin(), bytes.end());
    }
    for (const Placed& p : printers_) {
        if (!p.v6Routed.empty()) wanted.insert(p.serial);
    }
    ASSERT_EQ(wanted.size(), 2u);
    const std::set<std::string> found = Search(FAMILY_IPV6, [&](int32_t* e) {
        return PD_SearchAddresses(&list_, &places_, e, FAMILY_IPV6, routed.data(),
                                  static_cast<int32_t>(routed.size() / 16), 0, 1500);
    });
    EXPECT_EQ(found, wanted);
    for (int32_t i = 0; list_ != nullptr && i < list_->count; ++i) {
        const PrinterPlace place = places_->entries[i];
        SCOPED_TRACE(SerialOf(list_->entries[i]));
        const auto [rc, info] = OpenFrom(place);
        EXPECT_EQ(rc, RC_OK);
        EXPECT_EQ(SerialOf(info), SerialOf(list_->entries[i])) << "the session reached another printer";
    }
}

}  // namespace
}  // namespace korvane::testing
