// SPDX-License-Identifier: MIT
// Test hosts for what crosses a network: each host is a Linux network
// namespace with one interface, and all hosts share one Ethernet segment
// whose bridge lives in a namespace of its own. Nothing is ever created in,
// or changed about, the namespace that the tests run in.
//
// Topology of a network of n hosts (i = 0 .. n-1):
//
//   kvt-<pid>-<k>-h<i>:  lo up, veth0 = 198.18.0.(i+1)/15, fe80::(i+1)/64,
//                        default route dev veth0, DAD off, no generated
//                        link-local address
//   kvt-<pid>-<k>-sw:    br0 (multicast snooping off, IPv6 off) with the
//                        switch-side ends swp<i> of every host's veth0
#pragma once

#include <array>
#include <cstdint>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::testnet {

// True when this process may build test networks: effective uid 0, the `ip`
// and `sysctl` programs present, and a probe namespace with a bridge and a
// veth pair could be created and removed. Otherwise false with the reason in
// `why`. Answered once per process.
bool NamespacesAvailable(std::string* why);

// Skips the current test (from a TEST body or SetUp) when test networks
// cannot be built, with the reason in the skip message.
#define KORVANE_REQUIRE_TEST_NETWORK()                                           \
    do {                                                                         \
        std::string korvaneTestNetworkWhy_;                                      \
        if (!::korvane::testnet::NamespacesAvailable(&korvaneTestNetworkWhy_)) { \
            GTEST_SKIP() << korvaneTestNetworkWhy_;                              \
        }                                                                        \
    } while (0)

struct TestHost {
    std::string ns;             // namespace name, for NamespaceScope and `ip -n`
    std::string ifname;         // the host's interface inside its namespace
    std::uint32_t ifindex = 0;  // its index there, the scope id of ipv6LinkLocal
    std::array<std::uint8_t, 4> ipv4{};
    std::array<std::uint8_t, 16> ipv6LinkLocal{};
    std::string ipv4Text;  // "198.18.0.1"
    std::string ipv6Text;  // "fe80::1", without a scope
    // A routed IPv6 address ("2001:db8:3::1"), where the network gives one.
    std::string ipv6RoutedText;
};

// One namespace that a network owns, with the slot of the last-resort
// cleanup that guards it.
struct OwnedNamespace {
    std::string name;
    int cleanupSlot = -1;
};

// Owns the namespaces of one test network; destroying it removes them, and
// with them every interface and the bridge.
class TestNetwork {
public:
    static constexpr int kMaxHosts = 16;

    // Builds hostCount (1 .. kMaxHosts) hosts and waits until their links
    // are up and their addresses usable. Null with a message on failure,
    // after removing whatever was already made.
    static std::unique_ptr<TestNetwork> Create(int hostCount, std::string* error);

    ~TestNetwork();
    TestNetwork(TestNetwork&& other) noexcept;
    TestNetwork& operator=(TestNetwork&& other) noexcept;
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    int hostCount() const { return static_cast<int>(hosts_.size()); }
    // 0-based; throws std::out_of_range past the end.
    const TestHost& host(int i) const { return hosts_.at(static_cast<std::size_t>(i)); }
    const std::string& switchNamespace() const { return switch_; }
    // Every namespace this network owns, hosts and switch.
    std::vector<std::string> namespaces() const;

private:
    TestNetwork() = default;
    bool Build(int hostCount, std::string* error);
    bool AddHost(int index, const std::string& prefix, std::string* error);
    void RemoveAll() noexcept;

    std::vector<TestHost> hosts_;
    std::string switch_;
    std::vector<OwnedNamespace> owned_;
};

// A host on two links and a router to a third, for what a search of one
// link cannot find. Each link is a switch namespace with a bridge, as in a
// TestNetwork; every interface has DAD off and only its fixed addresses.
//
//   link 0, 1   198.18.<k+1>.0/24. The library's host has veth<k> there,
//               198.18.<k+1>.1 and fe80::1 (the same on both links), and a
//               default route by veth0; printer host i has veth0 =
//               198.18.<k+1>.<i+2>, fe80::<k+1>:<i+2>.
//   router      veth0 on link 0: 198.18.1.254, fe80::fe, 2001:db8:1::fe;
//               veth1 on link 2: 198.19.3.254, 2001:db8:3::fe; forwards
//               IPv4 and IPv6 between them.
//   link 2      198.19.3.0/24 and 2001:db8:3::/64 behind the router:
//               printer host i has veth0 = 198.19.3.<i+1>, fe80::3:<i+1> and
//               2001:db8:3::<i+1>, default routes via the router; the
//               library's host, 2001:db8:1::1 on veth0, routes 198.19.3.0/24
//               via 198.18.1.254 and 2001:db8:3::/64 via 2001:db8:1::fe.
//
// Broadcasts and link-local multicasts stay on their link: only unicast to
// link 2 crosses the router. Linux hosts only: Windows programs reach test
// networks through korvane-sim-host, which builds single links.
class LinkedNetwork {
public:
    static constexpr int kLinks = 3;
    static constexpr int kRoutedLink = 2;
    static constexpr int kMaxHostsPerLink = 16;

    // hosts[k] printer hosts on link k (0 .. kMaxHostsPerLink each). Null
    // with a message on failure, after removing whatever was made.
    static std::unique_ptr<LinkedNetwork> Create(const std::array<int, kLinks>& hosts, std::string* error);

    const std::string& libraryNamespace() const { return library_[0].ns; }
    // The library's host as seen on link 0 or 1: its interface there.
    const TestHost& libraryOn(int link) const { return library_.at(static_cast<std::size_t>(link)); }
    // The router's interface on link 0 or on the routed link.
    const TestHost& routerOn(int link) const { return router_.at(link == 0 ? 0u : 1u); }
    int hostCount(int link) const { return static_cast<int>(hosts_.at(static_cast<std::size_t>(link)).size()); }
    const TestHost& host(int link, int i) const {
        return hosts_.at(static_cast<std::size_t>(link)).at(static_cast<std::size_t>(i));
    }
    ~LinkedNetwork();
    LinkedNetwork(const LinkedNetwork&) = delete;
    LinkedNetwork& operator=(const LinkedNetwork&) = delete;

private:
    LinkedNetwork() = default;
    bool Build(const std::array<int, kLinks>& hosts, std::string* error);

    std::array<TestHost, 2> library_;
    std::array<TestHost, 2> router_;
    std::array<std::vector<TestHost>, kLinks> hosts_;
    std::vector<OwnedNamespace> owned_;
};

// Removes the namespaces named kvt-<pid>-... whose process no longer runs,
// left behind by a run that was killed. Touches no other namespace. Create
// calls it once per process before building the first network.
void SweepStaleNamespaces();

// The names of all named network namespaces (/var/run/netns).
std::vector<std::string> NamespaceNames();

struct CommandResult {
    bool ok = false;     // started, finished within its time limit, exit 0
    std::string output;  // what it wrote to stdout
    std::string error;   // when !ok: the command line, how it ended, its stderr
};

// Runs `ip` with these arguments (no shell), bounded to 10 s.
CommandResult RunIp(const std::vector<std::string>& args);

// Runs any program the same way: no shell, stdin from /dev/null, bounded
// to 10 s. `program` is a name looked up in PATH, /usr/sbin and /sbin, or
// a path.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args);

// Where a program of that name is (PATH, /usr/sbin, /sbin, /usr/bin,
// /bin), empty when there is none.
std::string ProgramPath(const char* name);

// Moves the CALLING THREAD into the named namespace for the life of the
// object and then back to the namespace it was in. setns changes only the
// calling thread: the process's other threads stay where they are, while
// threads started inside the scope begin in the entered namespace. Sockets
// keep the namespace they were created in after the thread leaves it.
class NamespaceScope {
public:
    explicit NamespaceScope(const std::string& ns);
    ~NamespaceScope();
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

    bool entered() const { return entered_; }
    const std::string& error() const { return error_; }

private:
    int originalFd_ = -1;
    bool entered_ = false;
    std::string error_;
};

// Runs f on a fresh thread inside the named namespace and returns its result,
// so that the caller's thread never changes namespace. Exceptions from f are
// rethrown here; failing to enter throws std::runtime_error.
template <class F>
auto RunInNamespace(const std::string& ns, F f) -> std::invoke_result_t<F&> {
    using Result = std::invoke_result_t<F&>;
    std::packaged_task<Result()> task([&ns, &f]() -> Result {
        NamespaceScope scope(ns);
        if (!scope.entered()) {
            throw std::runtime_error(scope.error());
        }
        return f();
    });
    std::future<Result> result = task.get_future();
    std::thread(std::move(task)).join();
    return result.get();
}

}  // namespace korvane::testnet
