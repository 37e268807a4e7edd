// SPDX-License-Identifier: MIT
// The test network itself: its hosts really are separate hosts on one
// segment, unicast, broadcast and multicast cross it, and it leaves nothing
// behind in the caller's namespace or in the list of namespaces.
#include "tests/support/test_network.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::testnet {
namespace {

// Checks the test network with real datagram sockets and with the system's list of network
// namespaces. HostSocket makes a socket inside a host's namespace, BoundSocket also binds it, and
// SendTo and ReceiveWithin then work on it from the test's own thread. Receivers are bound before
// anything is sent, because a datagram with no socket waiting for it is lost. The lifetime tests
// compare namespace names, which begin with the owning process's pid, before and after networks
// are moved, destroyed, swept or left behind by an ending process.
constexpr int kQuietMs = 200;    // how long "nothing arrives" is watched
constexpr int kArriveMs = 2000;  // how long a datagram that must arrive may take
constexpr std::uint16_t kPort = 47001;
// Bound on two hosts at once in one test, which works only if each host has its own set of ports.
constexpr std::uint16_t kPrinterDatagramPort = 50701;
// The prefix ff12 marks a multicast group that is not permanently assigned and whose scope is the
// local link.
constexpr const char* kDiscoveryGroup = "ff12::80:8800:1";

// Owns one socket descriptor and closes it at the end of its life; -1 means that it holds none.
// Declaring the move constructor rules out copies, so no two objects close the same descriptor,
// and being noexcept it lets a vector of sockets move its elements when it grows.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // The source is left with -1, so its destructor closes nothing.
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// A datagram socket made inside the host's namespace; it stays there when
// the making thread ends, so the test's thread can use it directly.
Socket HostSocket(const TestHost& host, int family) {
    return Socket(RunInNamespace(host.ns, [family] { return socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0); }));
}

sockaddr_in V4(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // The address bytes are already in network order and are copied as they stand; only the port
    // needs htons.
    std::memcpy(&sa.sin_addr, address.data(), address.size());
    return sa;
}

sockaddr_in6 V6(const std::array<std::uint8_t, 16>& address, std::uint16_t port, std::uint32_t scope) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    std::memcpy(&sa.sin6_addr, address.data(), address.size());
    // The scope is an interface index as the sending host numbers it. Link-local destinations need
    // it; the wildcard and routed addresses are given 0.
    sa.sin6_scope_id = scope;
    return sa;
}

template <class Address>
int Bind(const Socket& socket, const Address& address) {
    // The length comes from the address type, so one template serves both families.
    return bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

// A socket of the host bound to the wildcard address on `port`.
Socket BoundSocket(const TestHost& host, int family, std::uint16_t port) {
    Socket socket = HostSocket(host, family);
    // A failed expectation is recorded but the function goes on, as it has to return a socket; the
    // bind then fails as well.
    EXPECT_GE(socket.fd(), 0) << std::strerror(errno);
    const int bound = family == AF_INET ? Bind(socket, V4({0, 0, 0, 0}, port)) : Bind(socket, V6({}, port, 0));
    EXPECT_EQ(0, bound) << host.ns << ": " << std::strerror(errno);
    return socket;
}

template <class Address>
void SendTo(const Socket& socket, const std::string& payload, const Address& to) {
    const ssize_t sent = sendto(socket.fd(), payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                sizeof to);
    // A fatal assertion needs a function that returns void, and it leaves only this function: the
    // calling test goes on to its receive, which then finds nothing.
    ASSERT_EQ(static_cast<ssize_t>(payload.size()), sent) << std::strerror(errno);
}

struct Datagram {
    std::string payload;
    // sockaddr_storage is large enough for a sender address of either family.
    sockaddr_storage from{};
};

// Waits for one datagram for up to timeoutMs milliseconds. A timeout and a socket error both give
// an empty result, so a caller that expects silence cannot tell them apart.
std::optional<Datagram> ReceiveWithin(const Socket& socket, int timeoutMs) {
    pollfd entry{socket.fd(), POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) != 1) {
        return std::nullopt;
    }
    Datagram datagram;
    char buffer[1500];
    // Holds the buffer's size on the way in and the length of the sender's address on the way out.
    socklen_t fromLength = sizeof datagram.from;
    // MSG_DONTWAIT keeps this from blocking if the datagram that poll announced is gone by the
    // time it is read.
    const ssize_t got = recvfrom(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&datagram.from), &fromLength);
    // Only a negative result is an error: 0 is a valid datagram with an empty payload.
    if (got < 0) {
        return std::nullopt;
    }
    datagram.payload.assign(buffer, static_cast<std::size_t>(got));
    return datagram;
}

std::array<std::uint8_t, 4> SourceV4(const Datagram& datagram) {
    std::array<std::uint8_t, 4> address{};
    // The storage is read as an IPv4 address without looking at its family, so the caller must
    // know that the socket is an IPv4 one.
    const auto& from = reinterpret_cast<const sockaddr_in&>(datagram.from);
    std::memcpy(address.data(), &from.sin_addr, address.size());
    return address;
}

std::array<std::uint8_t, 16> SourceV6(const Datagram& datagram) {
    std::array<std::uint8_t, 16> address{};
    const auto& from = reinterpret_cast<const sockaddr_in6&>(datagram.from);
    std::memcpy(address.data(), &from.sin6_addr, address.size());
    return address;
}

// Expects exactly `payload` from `sender` on every receiver within the time.
void ExpectEachReceivesFrom(const std::vector<Socket>& receivers, const std::string& payload, const TestHost& sender,
                            int family) {
    // The receivers are read one after another. Datagrams wait in their sockets meanwhile, so a
    // late turn loses nothing, though each silent receiver costs up to kArriveMs.
    for (std::size_t i = 0; i < receivers.size(); ++i) {
        const std::optional<Datagram> got = ReceiveWithin(receivers[i], kArriveMs);
        // Leaves the function at the first silent receiver, before got is read, so later receivers
        // are not looked at.
        ASSERT_TRUE(got.has_value()) << "receiver " << i << " got nothing";
        EXPECT_EQ(payload, got->payload) << "receiver " << i;
        if (family == AF_INET) {
            EXPECT_EQ(sender.ipv4, SourceV4(*got)) << "receiver " << i;
        } else {
            EXPECT_EQ(sender.ipv6LinkLocal, SourceV6(*got)) << "receiver " << i;
        }
    }
}

// Keeps the names that begin with prefix. Ending the prefix with the dash after the pid matters:
// \"kvt-12-\" does not match a name of process 123.
std::vector<std::string> OursIn(const std::vector<std::string>& names, const std::string& prefix) {
    std::vector<std::string> ours;
    std::copy_if(names.begin(), names.end(), std::back_inserter(ours),
                 [&](const std::string& name) { return name.rfind(prefix, 0) == 0; });
    return ours;
}

// Reads the list of namespaces afresh on each call, so the answer holds for the moment of the
// call.
bool NamespaceExists(const std::string& name) {
    const std::vector<std::string> names = NamespaceNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Gives each test a new network of three hosts on one segment, numbered 0 to 2. The unique_ptr
// member releases it when the test object is destroyed.
class ThreeHosts : public ::testing::Test {
protected:
    void SetUp() override {
        KORVANE_REQUIRE_TEST_NETWORK();
        std::string error;
        network_ = TestNetwork::Create(3, &error);
        ASSERT_NE(nullptr, network_) << error;
    }
    const TestHost& host(int i) const { return network_->host(i); }

    std::unique_ptr<TestNetwork> network_;
};

TEST_F(ThreeHosts, EachHostCarriesExactlyItsRecordedAddresses) {
    for (int i = 0; i < 3; ++i) {
        const TestHost& h = host(i);
        // The -o option prints one line for each address, which the count of line ends below
        // relies on.
        const CommandResult shown = RunIp({"-n", h.ns, "-o", "addr", "show", "dev", h.ifname});
        ASSERT_TRUE(shown.ok) << shown.error;
        const std::string& out = shown.output;
        // One IPv4 and one IPv6 address: no generated link-local besides the fixed one.
        EXPECT_NE(std::string::npos, out.find("inet " + h.ipv4Text + "/15")) << out;
        EXPECT_NE(std::string::npos, out.find("inet6 " + h.ipv6Text + "/64")) << out;
        EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << out;
        // A tentative address is still being checked for duplicates and cannot be used normally
        // yet, so Create must not return before that is over.
        EXPECT_EQ(std::string::npos, out.find("tentative")) << out;

        in_addr v4{};
        in6_addr v6{};
        ASSERT_EQ(1, inet_pton(AF_INET, h.ipv4Text.c_str(), &v4));
        ASSERT_EQ(1, inet_pton(AF_INET6, h.ipv6Text.c_str(), &v6));
        // The text and the byte form of an address are stored separately, so both are checked to
        // name the same one.
        EXPECT_EQ(0, std::memcmp(&v4, h.ipv4.data(), 4));
        EXPECT_EQ(0, std::memcmp(&v6, h.ipv6LinkLocal.data(), 16));
        EXPECT_EQ(198, h.ipv4[0]);
        // A /15 network leaves the last bit of the second byte free: 18 and 19 both give 18 under
        // the mask 0xfe.
        EXPECT_EQ(18, h.ipv4[1] & 0xfe);  // within 198.18.0.0/15
        // Interface indexes belong to a namespace, so the lookup has to run inside the host's own.
        EXPECT_EQ(h.ifindex, RunInNamespace(h.ns, [&] { return if_nametoindex(h.ifname.c_str()); }));
    }
}

TEST_F(ThreeHosts, Ipv4UnicastReachesOnlyTheAddressedHost) {
    Socket sender = HostSocket(host(0), AF_INET);
    Socket addressed = BoundSocket(host(1), AF_INET, kPort);
    Socket bystander = BoundSocket(host(2), AF_INET, kPort);

    SendTo(sender, "unicast-v4", V4(host(1).ipv4, kPort));

    std::vector<Socket> receivers;
    receivers.push_back(std::move(addressed));
    ExpectEachReceivesFrom(receivers, "unicast-v4", host(0), AF_INET);
    // The watch starts only after the addressed host has its datagram, so a stray copy would have
    // had time to arrive as well.
    EXPECT_FALSE(ReceiveWithin(bystander, kQuietMs).has_value());
}

TEST_F(ThreeHosts, Ipv4LimitedBroadcastReachesEveryOtherHost) {
    Socket sender = HostSocket(host(0), AF_INET);
    const int on = 1;
    // Linux refuses to send to a broadcast address unless the socket has this option.
    ASSERT_EQ(0, setsockopt(sender.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    std::vector<Socket> receivers;
    receivers.push_back(BoundSocket(host(1), AF_INET, kPort));
    receivers.push_back(BoundSocket(host(2), AF_INET, kPort));

    SendTo(sender, "broadcast-v4", V4({255, 255, 255, 255}, kPort));

    ExpectEachReceivesFrom(receivers, "broadcast-v4", host(0), AF_INET);
}

TEST_F(ThreeHosts, Ipv6LinkLocalUnicastWithScopeReachesTheAddressedHost) {
    Socket sender = HostSocket(host(0), AF_INET6);
    std::vector<Socket> receivers;
    receivers.push_back(BoundSocket(host(1), AF_INET6, kPort));
    Socket bystander = BoundSocket(host(2), AF_INET6, kPort);

    // The scope is the sender's own interface index, not the receiver's, as it chooses the link on
    // which the datagram leaves.
    SendTo(sender, "unicast-v6", V6(host(1).ipv6LinkLocal, kPort, host(0).ifindex));

    ExpectEachReceivesFrom(receivers, "unicast-v6", host(0), AF_INET6);
    EXPECT_FALSE(ReceiveWithin(bystander, kQuietMs).has_value());
}

TEST_F(ThreeHosts, Ipv6MulticastWithHopLimitOneReachesTheJoinedHosts) {
    in6_addr group{};
    ASSERT_EQ(1, inet_pton(AF_INET6, kDiscoveryGroup, &group));
    std::vector<Socket> receivers;
    for (int i : {1, 2}) {
        receivers.push_back(BoundSocket(host(i), AF_INET6, kPort));
        ipv6_mreq join{};
        join.ipv6mr_multiaddr = group;
        // The index is the receiving host's own. The join works from the test's thread because a
        // socket stays in the namespace where it was made.
        join.ipv6mr_interface = host(i).ifindex;
        ASSERT_EQ(0, setsockopt(receivers.back().fd(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join))
            << std::strerror(errno);
    }
    // Sent as discovery sends it: hop limit 1, no interface or scope chosen.
    Socket sender = HostSocket(host(0), AF_INET6);
    const int hops = 1;
    // With a limit of 1 no router passes the datagram on, so receiving it shows that the hosts
    // share a link.
    ASSERT_EQ(0, setsockopt(sender.fd(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops));
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(kPort);
    to.sin6_addr = group;

    SendTo(sender, "multicast-v6", to);

    ExpectEachReceivesFrom(receivers, "multicast-v6", host(0), AF_INET6);
}

TEST_F(ThreeHosts, TwoHostsHoldThePrinterDatagramPortAtOnce) {
    Socket first = BoundSocket(host(0), AF_INET, kPrinterDatagramPort);
    Socket second = BoundSocket(host(1), AF_INET, kPrinterDatagramPort);
    // On one host the port is taken, so the two binds above were on two hosts.
    Socket again = HostSocket(host(0), AF_INET);
    const int bound = Bind(again, V4({0, 0, 0, 0}, kPrinterDatagramPort));
    // Saved at once, before the checks below can make calls that change errno.
    const int bindError = errno;
    EXPECT_EQ(-1, bound);
    EXPECT_EQ(EADDRINUSE, bindError);

    // The sending socket is itself bound to the printer port, so the datagram goes from that port
    // on one host to the same port on the other.
    SendTo(first, "port-to-port", V4(host(1).ipv4, kPrinterDatagramPort));
    std::vector<Socket> receivers;
    receivers.push_back(std::move(second));
    ExpectEachReceivesFrom(receivers, "port-to-port", host(0), AF_INET);
}

// A host on two links and a router: unicast reaches the routed link, a
// broadcast stays on the link it was sent on, and the same link-local
// address on both links is told apart by the scope alone.
TEST(LinkedNetworkTest, UnicastCrossesTheRouterAndBroadcastsStayOnTheirLink) {
    KORVANE_REQUIRE_TEST_NETWORK();
    std::string error;
    const auto network = LinkedNetwork::Create({1, 1, 1}, &error);
    ASSERT_NE(nullptr, network) << error;
    const TestHost& on0 = network->libraryOn(0);
    const TestHost& on1 = network->libraryOn(1);
    // The library is one host with two interfaces, so the namespace is the same for both links
    // while the interface indexes differ.
    EXPECT_NE(on0.ifindex, on1.ifindex);
    EXPECT_EQ(on0.ns, on1.ns);

    Socket sender = HostSocket(on0, AF_INET);
    const int on = 1;
    ASSERT_EQ(0, setsockopt(sender.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on));
    Socket link0 = BoundSocket(network->host(0, 0), AF_INET, kPort);
    Socket link1 = BoundSocket(network->host(1, 0), AF_INET, kPort);
    Socket routed = BoundSocket(network->host(LinkedNetwork::kRoutedLink, 0), AF_INET, kPort);

    SendTo(sender, "routed", V4(network->host(LinkedNetwork::kRoutedLink, 0).ipv4, kPort));
    std::optional<Datagram> got = ReceiveWithin(routed, kArriveMs);
    ASSERT_TRUE(got.has_value()) << "the routed host got nothing";
    // The router must pass the datagram on with its source unchanged, so the sender's link 0
    // address is expected.
    EXPECT_EQ(on0.ipv4, SourceV4(*got));

    // The limited broadcast leaves by the default route, link 0 alone; the
    // directed broadcast of link 1 reaches link 1 alone.
    SendTo(sender, "limited", V4({255, 255, 255, 255}, kPort));
    got = ReceiveWithin(link0, kArriveMs);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ("limited", got->payload);
    SendTo(sender, "directed", V4({198, 18, 2, 255}, kPort));
    got = ReceiveWithin(link1, kArriveMs);
    ASSERT_TRUE(got.has_value());
    // This also shows that link 1 did not get the limited broadcast: sent earlier, it would have
    // been first in the queue and failed the comparison.
    EXPECT_EQ("directed", got->payload);
    // Each socket has already taken the datagram meant for it, so anything read here would be a
    // copy that strayed onto the wrong link or was doubled.
    EXPECT_FALSE(ReceiveWithin(link0, kQuietMs).has_value());
    EXPECT_FALSE(ReceiveWithin(link1, kQuietMs).has_value());
    EXPECT_FALSE(ReceiveWithin(routed, kQuietMs).has_value()) << "a broadcast crossed the router";

    // fe80::1 is the library's address on both links: the scope chooses.
    Socket back = HostSocket(network->host(1, 0), AF_INET6);
    Socket library6 = BoundSocket(on0, AF_INET6, kPort);
    // The socket listening at the library is bound to the wildcard address and would take
    // datagrams from either link; the scope here is the link 1 host's own interface index.
    SendTo(back, "to-link-1", V6(on1.ipv6LinkLocal, kPort, network->host(1, 0).ifindex));
    got = ReceiveWithin(library6, kArriveMs);
    ASSERT_TRUE(got.has_value());
    // The source shows which link the datagram came from, as the destination address alone cannot.
    EXPECT_EQ(network->host(1, 0).ipv6LinkLocal, SourceV6(*got));

    // IPv6 unicast to a routed address crosses the router too, from the
    // library's routed address.
    const TestHost& far = network->host(LinkedNetwork::kRoutedLink, 0);
    // The routed addresses are read from their text form, so they are turned into bytes for
    // sending and comparing.
    std::array<std::uint8_t, 16> farAddress{}, libraryAddress{};
    ASSERT_EQ(1, inet_pton(AF_INET6, far.ipv6RoutedText.c_str(), farAddress.data())) << far.ipv6RoutedText;
    ASSERT_EQ(1, inet_pton(AF_INET6, on0.ipv6RoutedText.c_str(), libraryAddress.data())) << on0.ipv6RoutedText;
    Socket sender6 = HostSocket(on0, AF_INET6);
    // Another port: the IPv4 socket above holds this one, and a wildcard
    // IPv6 socket would take IPv4 too.
    Socket routed6 = BoundSocket(far, AF_INET6, kPort + 1);
    // A routed address is not tied to one link, so the scope is 0 and the routing table chooses
    // the way.
    SendTo(sender6, "routed-v6", V6(farAddress, kPort + 1, 0));
    got = ReceiveWithin(routed6, kArriveMs);
    ASSERT_TRUE(got.has_value()) << "the routed host got nothing over IPv6";
    // The sender was never bound, so the kernel picked this source address itself.
    EXPECT_EQ(libraryAddress, SourceV6(*got));
}

TEST(TestNetworkSize, TheLargestNetworkSharesOneSegment) {
    KORVANE_REQUIRE_TEST_NETWORK();
    std::string error;
    std::unique_ptr<TestNetwork> network = TestNetwork::Create(TestNetwork::kMaxHosts, &error);
    ASSERT_NE(nullptr, network) << error;
    // The last host sends and the ones before it receive; the loop's i + 1 < kMaxHosts leaves the
    // sender out.
    const TestHost& sender = network->host(TestNetwork::kMaxHosts - 1);
    std::vector<Socket> receivers;
    for (int i = 0; i + 1 < TestNetwork::kMaxHosts; ++i) {
        receivers.push_back(BoundSocket(network->host(i), AF_INET, kPort));
    }
    Socket socket = HostSocket(sender, AF_INET);
    const int on = 1;
    ASSERT_EQ(0, setsockopt(socket.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on));

    SendTo(socket, "eight", V4({255, 255, 255, 255}, kPort));

    // Each receiver is checked for the same sender address, so a network split into two segments
    // would leave some of them with nothing.
    ExpectEachReceivesFrom(receivers, "eight", sender, AF_INET);
}

TEST(TestNetworkSize, RefusesHostCountsOutsideItsRange) {
    KORVANE_REQUIRE_TEST_NETWORK();
    // Namespace names made by this process carry its pid, so networks of tests that run at the
    // same time in other processes do not disturb the comparison.
    const std::string ours = "kvt-" + std::to_string(getpid()) + "-";
    const std::vector<std::string> before = OursIn(NamespaceNames(), ours);
    // These are a negative count, zero, and the first count above the upper limit.
    for (int count : {-1, 0, TestNetwork::kMaxHosts + 1}) {
        std::string error;
        EXPECT_EQ(nullptr, TestNetwork::Create(count, &error)) << count;
        // The refused count has to appear in the message, for example \"-1\" for the first one.
        EXPECT_NE(std::string::npos, error.find(std::to_string(count))) << error;
    }
    // A refused Create must leave none of its namespaces behind.
    EXPECT_EQ(before, OursIn(NamespaceNames(), ours));
}

// Collects index and name of each interface in the caller's namespace. Comparing pairs also
// catches an interface that was removed and made again under its old name, as it would have a new
// index.
std::set<std::pair<unsigned, std::string>> CallerInterfaces() {
    std::set<std::pair<unsigned, std::string>> interfaces;
    struct if_nameindex* list = if_nameindex();
    // The array has no length; an entry with index 0 marks its end.
    for (struct if_nameindex* entry = list; entry != nullptr && entry->if_index != 0; ++entry) {
        interfaces.emplace(entry->if_index, entry->if_name);
    }
    if_freenameindex(list);
    return interfaces;
}

TEST(TestNetworkLifetime, CreatesNothingInTheCallersNamespaceAndRemovesAllItMade) {
    KORVANE_REQUIRE_TEST_NETWORK();
    const auto interfacesBefore = CallerInterfaces();
    std::string error;
    std::unique_ptr<TestNetwork> network = TestNetwork::Create(2, &error);
    ASSERT_NE(nullptr, network) << error;
    EXPECT_EQ(interfacesBefore, CallerInterfaces());

    // The names are copied out, so they can still be looked up after the network object is gone.
    const std::vector<std::string> made = network->namespaces();
    ASSERT_EQ(3u, made.size());  // two hosts and the switch
    EXPECT_NE(made.end(), std::find(made.begin(), made.end(), network->switchNamespace()));
    for (const std::string& name : made) {
        EXPECT_TRUE(NamespaceExists(name)) << name;
    }

    // A move hands the namespaces over: the emptied object removes nothing.
    TestNetwork moved = std::move(*network);
    // Destroys the emptied object now, so the check below shows whether its destructor touched the
    // namespaces it gave away.
    network.reset();
    for (const std::string& name : made) {
        EXPECT_TRUE(NamespaceExists(name)) << name << " removed by a moved-from network";
    }
    // Refers to moved itself, so the next line assigns the object to itself.
    TestNetwork& same = moved;
    moved = std::move(same);  // a self-move keeps them too
    for (const std::string& name : made) {
        EXPECT_TRUE(NamespaceExists(name)) << name << " removed by a self-move";
    }
    { TestNetwork last = std::move(moved); }
    // The object last took the namespaces over and was destroyed at the end of its block, so all
    // of them must be gone by now.
    for (const std::string& name : made) {
        EXPECT_FALSE(NamespaceExists(name)) << name << " left behind";
    }
    EXPECT_EQ(interfacesBefore, CallerInterfaces());
}

// A child that has ended; reaped, its pid is gone, unreaped it is a zombie
// whose pid still answers kill(pid, 0).
pid_t EndedChild(bool reap) {
    const pid_t child = fork();
    if (child == 0) {
        // _exit ends the child without running exit handlers or writing out buffers copied from
        // the parent.
        _exit(0);
    }
    siginfo_t info{};
    // Waits until the child has ended. WNOWAIT leaves it unreaped, so with reap false its pid
    // stays taken until someone waits for it again.
    waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | (reap ? 0 : WNOWAIT));
    return child;
}

TEST(TestNetworkLifetime, SweepRemovesOnlyNamespacesOfEndedProcesses) {
    KORVANE_REQUIRE_TEST_NETWORK();
    std::string error;
    std::unique_ptr<TestNetwork> live = TestNetwork::Create(1, &error);
    ASSERT_NE(nullptr, live) << error;

    const pid_t zombie = EndedChild(false);
    // One pid no longer exists and the other belongs to a zombie. The sweep must count both
    // processes as ended, although kill with signal 0 still succeeds for the zombie.
    const std::vector<std::string> stale = {
        "kvt-" + std::to_string(EndedChild(true)) + "-0-h0",
        "kvt-" + std::to_string(zombie) + "-0-sw",
    };
    const std::string self = std::to_string(getpid());  // keeps parallel runs apart
    const std::vector<std::string> kept = {
        "kvt-" + std::to_string(getppid()) + "-sweeptest-" + self,  // its process runs
        "kvt-x" + self + "-sweeptest",                              // not a pid
    };
    // A failed assertion returns from the test early, so the removal sits in a destructor that
    // runs on that way out too.
    struct Cleanup {
        std::vector<std::string> names;
        ~Cleanup() {
            for (const std::string& name : names) {
                // The result is ignored, since a name that the sweep already removed, or that was
                // never added, makes the command fail.
                RunIp({"netns", "del", name});
            }
        }
    } cleanup{kept};
    // The stale names are added to the cleanup as well, in case the sweep leaves one of them.
    cleanup.names.insert(cleanup.names.end(), stale.begin(), stale.end());
    for (const std::string& name : cleanup.names) {
        const CommandResult added = RunIp({"netns", "add", name});
        ASSERT_TRUE(added.ok) << added.error;
    }

    SweepStaleNamespaces();
    int status = 0;
    // The zombie is reaped only after the sweep. Done earlier, its pid would be gone and the case
    // would be the same as the first one.
    waitpid(zombie, &status, 0);

    for (const std::string& name : stale) {
        EXPECT_FALSE(NamespaceExists(name)) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(NamespaceExists(name)) << name;
    }
    // The network of this running process must survive, as its names carry a pid that is still
    // alive.
    for (const std::string& name : live->namespaces()) {
        EXPECT_TRUE(NamespaceExists(name)) << name;
    }
}

// The ways in which the child ends: by SIGTERM, by abort, or by a normal exit.
enum class Ending { kTerminated, kAborted, kExited };

// A child builds a network and ends without running its destructor; its
// namespaces must be gone all the same.
TEST(TestNetworkLifetime, AnEndingProcessRemovesItsNamespaces) {
    KORVANE_REQUIRE_TEST_NETWORK();
    for (Ending ending : {Ending::kTerminated, Ending::kAborted, Ending::kExited}) {
        SCOPED_TRACE(static_cast<int>(ending));
        // Two pipes keep parent and child in step: the child reports that its network is made, and
        // the parent, having counted the namespaces, lets the child end.
        int toParent[2];
        int toChild[2];
        ASSERT_EQ(0, pipe(toParent));
        ASSERT_EQ(0, pipe(toChild));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            std::unique_ptr<TestNetwork> network = TestNetwork::Create(2, &error);
            if (network == nullptr) {
                // Status 3 means that the network could not be made and 4 that the exchange with
                // the parent failed; the parent accepts only 0 from a normal exit.
                _exit(3);
            }
            const char made = 'm';
            pollfd go{toChild[0], POLLIN, 0};
            // The child keeps its network until the parent's byte arrives. It also holds a copy of
            // that pipe's write end, so the end of the parent would not wake it; the limit of 30 s
            // does.
            if (write(toParent[1], &made, 1) != 1 || poll(&go, 1, 30000) != 1) {
                _exit(4);
            }
            if (ending == Ending::kTerminated) {
                // If the signal did not end the child, it would reach the exit below with status
                // 0, which the parent rejects for this case.
                kill(getpid(), SIGTERM);
            } else if (ending == Ending::kAborted) {
                std::abort();
            }
            // std::exit does not destroy local objects, so the destructor of network does not run
            // here either.
            std::exit(0);
        }
        // With the parent's copy of the write end closed, a child that ends early wakes the poll
        // below by the hangup instead of leaving it to wait 30 s.
        close(toParent[1]);
        close(toChild[0]);
        const std::string prefix = "kvt-" + std::to_string(child) + "-";
        pollfd made{toParent[0], POLLIN, 0};
        const bool childMadeIt = poll(&made, 1, 30000) == 1;
        EXPECT_TRUE(childMadeIt);
        // Two hosts and the switch make three namespaces, all named after the child's pid.
        EXPECT_EQ(3u, OursIn(NamespaceNames(), prefix).size());
        const char go = 'g';
        EXPECT_EQ(1, write(toChild[1], &go, 1));
        close(toParent[0]);
        close(toChild[1]);

        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // waitpid with WNOHANG returns 0 while the child still runs, so the loop looks every 10 ms
        // until it ends or 30 s have passed.
        while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A child that is still running is killed and reaped, so it does not outlive the test or
        // keep its pid.
        if (done != child) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "child did not end";
        }
        if (ending == Ending::kExited) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            // The process must still die by the signal after its namespaces are removed; a cleanup
            // that turned the signal into a normal exit would fail here.
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        }
        EXPECT_EQ(std::vector<std::string>{}, OursIn(NamespaceNames(), prefix));
        // Removes whatever was left after a failure, so that it does not stay on the machine.
        for (const std::string& name : OursIn(NamespaceNames(), prefix)) {
            RunIp({"netns", "del", name});
        }
    }
}

// The inode number identifies a namespace, so two paths with equal numbers lead to the same one. A
// path that cannot be read gives 0.
ino_t NamespaceInode(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(NamespaceScopeTest, MovesOnlyTheCallingThreadAndBringsItBack) {
    KORVANE_REQUIRE_TEST_NETWORK();
    std::string error;
    std::unique_ptr<TestNetwork> network = TestNetwork::Create(1, &error);
    ASSERT_NE(nullptr, network) << error;
    const std::string& ns = network->host(0).ns;
    // The path goes through thread-self because each thread can be in a different network
    // namespace.
    const ino_t home = NamespaceInode("/proc/thread-self/ns/net");
    const ino_t target = NamespaceInode("/var/run/netns/" + ns);
    ASSERT_NE(0u, home);
    // If both were the same namespace, the comparisons below would hold without any move.
    ASSERT_NE(home, target);

    {
        NamespaceScope scope(ns);
        ASSERT_TRUE(scope.entered()) << scope.error();
        // The thread is inside only while scope lives; the check after the block shows that its
        // destructor brought the thread back.
        EXPECT_EQ(target, NamespaceInode("/proc/thread-self/ns/net"));
    }
    EXPECT_EQ(home, NamespaceInode("/proc/thread-self/ns/net"));

    // RunInNamespace's thread is inside while the caller's (here the
    // process's main thread, /proc/self) stays home.
    const auto [inside, caller] = RunInNamespace(ns, [] {
        return std::make_pair(NamespaceInode("/proc/thread-self/ns/net"), NamespaceInode("/proc/self/ns/net"));
    });
    EXPECT_EQ(target, inside);
    EXPECT_EQ(home, caller);

    // Names that cannot be entered include one that reads as a path out of the namespace
    // directory. The scope does not throw for them but reports through entered() and error().
    for (const std::string& bad : {std::string("kvt-no-such-namespace"), std::string("../net"), std::string()}) {
        NamespaceScope scope(bad);
        EXPECT_FALSE(scope.entered()) << bad;
        EXPECT_FALSE(scope.error().empty()) << bad;
    }
    // The failed attempts must leave the thread where it was.
    EXPECT_EQ(home, NamespaceInode("/proc/thread-self/ns/net"));
    // RunInNamespace returns the callable's result and so has no place for an error; it throws
    // instead.
    EXPECT_THROW(RunInNamespace("kvt-no-such-namespace", [] { return 0; }), std::runtime_error);
}

}  // namespace
}  // namespace korvane::testnet
