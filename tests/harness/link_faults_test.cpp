// SPDX-License-Identifier: MIT
// The faults of link_faults.h themselves: the loss and duplication pattern
// drops and copies exactly its places, the wire delays both directions,
// and nothing of either stays behind, not even when the test process is
// killed.
#include "tests/support/link_faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Tests link faults between two hosts by sending numbered UDP datagrams and comparing what arrives
// with what the pattern predicts. The fixture gives each of its tests a network, the faults and
// one bound socket per host, and ReceiveAll and ReceiveOne read the numbers back. PatternPlaces is
// checked alone first and then serves to compute the expected losses and copies. The last two
// tests are a pair: the parent runs this same program again as a child that holds a wire, kills it
// and looks for what remains.
extern char** environ;

namespace korvane::testnet {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kPort = 47019;

TEST(FaultPattern, PicksExactlyItsShareOfEveryHundredEvenlySpread) {
    EXPECT_TRUE(LinkFaults::PatternPlaces(0, 0).empty());
    EXPECT_EQ(LinkFaults::PatternPlaces(5, 0), (std::vector<int>{19, 39, 59, 79, 99}));
    // Seed 1 moves each place one later and wraps at 100: 19 becomes 20 and 99 becomes 0.
    EXPECT_EQ(LinkFaults::PatternPlaces(5, 1), (std::vector<int>{0, 20, 40, 60, 80}));
    EXPECT_EQ(LinkFaults::PatternPlaces(50, 0).size(), 50u);
    EXPECT_EQ(LinkFaults::PatternPlaces(100, 7).size(), 100u);
    const std::vector<int> third = LinkFaults::PatternPlaces(30, 0);
    ASSERT_EQ(third.size(), 30u);
    // 100 places shared by 30 hits give gaps of 3 or 4, so a gap of 5 would mean that hits bunch
    // up elsewhere.
    for (std::size_t i = 1; i < third.size(); ++i) EXPECT_LE(third[i] - third[i - 1], 4) << "evenly spread";
}

// A UDP socket of a host, bound to `port` on every address.
int HostUdp(const TestHost& host, std::uint16_t port) {
    // A socket belongs to the namespace it is made in, so the returned descriptor still speaks for
    // that host when the test's own thread uses it.
    return RunInNamespace(host.ns, [port] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 ? fd : -1;
    });
}

bool SendTo(int fd, const TestHost& to, std::uint16_t port, std::uint32_t number) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    // The address bytes are copied without conversion, since the array already holds them in
    // network order; only the port needs htons.
    std::memcpy(&peer.sin_addr, to.ipv4.data(), 4);
    // The number travels in the machine's own byte order, which is enough as both hosts are on one
    // machine.
    return sendto(fd, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer) ==
           static_cast<ssize_t>(sizeof number);
}

// The numbers received until `quietMs` pass without a datagram.
std::vector<std::uint32_t> ReceiveAll(int fd, int quietMs) {
    std::vector<std::uint32_t> numbers;
    // The count bounds the loop in case datagrams never pause. The quiet time starts anew with
    // each datagram, so the whole call may last much longer than quietMs.
    for (int i = 0; i < 10000; ++i) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, quietMs) != 1) break;
        std::uint32_t number = 0;
        // A datagram shorter than a number is taken off the queue but not added. MSG_DONTWAIT
        // keeps recv from blocking if poll reported a datagram that the kernel then discards.
        if (recv(fd, &number, sizeof number, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof number)) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

// One datagram's number within `timeoutMs`, or nothing.
std::optional<std::uint32_t> ReceiveOne(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    std::uint32_t number = 0;
    // A timeout, a failed poll and a datagram that is too short all give nothing, so a caller
    // cannot tell them apart.
    if (poll(&entry, 1, timeoutMs) != 1 ||
        recv(fd, &number, sizeof number, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof number)) {
        return std::nullopt;
    }
    return number;
}

// Holds two hosts with a socket each on kPort: from_ on host 0 and to_ on host 1. Data sent from
// from_ to to_ travels towards the host whose losses the tests count.
class LinkFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        KORVANE_REQUIRE_LINK_FAULTS();
        std::string error;
        net_ = TestNetwork::Create(2, &error);
        ASSERT_NE(net_, nullptr) << error;
        faults_ = std::make_unique<LinkFaults>(*net_, 1);
        from_ = HostUdp(net_->host(0), kPort);
        to_ = HostUdp(net_->host(1), kPort);
        ASSERT_GE(from_, 0);
        ASSERT_GE(to_, 0);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed halfway, so the sockets may still be -1 and the
        // pointers null.
        if (from_ >= 0) close(from_);
        if (to_ >= 0) close(to_);
        // The faults were built on a reference to the network, so they have to go before it.
        faults_.reset();
        net_.reset();
    }

    std::unique_ptr<TestNetwork> net_;
    std::unique_ptr<LinkFaults> faults_;
    int from_ = -1, to_ = -1;
};

// Sends 100 datagrams per case, the length of one pattern, so that a datagram's number is also its
// place. This holds only if Apply starts the pattern from its beginning for each case.
TEST_F(LinkFaultsTest, LossAndDuplicationHitExactlyThePatternsPlaces) {
    struct Case {
        int loss, duplicate;
        unsigned seed;
    };
    for (const Case c : {Case{10, 0, 0}, Case{30, 0, 3}, Case{0, 30, 0}, Case{100, 0, 0}}) {
        SCOPED_TRACE("loss " + std::to_string(c.loss) + ", duplication " + std::to_string(c.duplicate));
        FaultPlan plan;
        plan.lossToHostPercent = c.loss;
        plan.duplicatePercent = c.duplicate;
        plan.seed = c.seed;
        std::string error;
        ASSERT_TRUE(faults_->Apply(plan, &error)) << error;
        for (std::uint32_t i = 0; i < 100; ++i) {
            ASSERT_TRUE(SendTo(from_, net_->host(1), kPort, i));
            // One at a time, so that the order on the link is the order sent.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The 300 ms of quiet let late copies arrive before the case is judged and before the next
        // plan replaces this one.
        const std::vector<std::uint32_t> got = ReceiveAll(to_, 300);
        // Loss works on the datagrams towards the host, duplication on the
        // ones its peer sends (seed + 75 for that direction).
        const std::vector<int> lost = LinkFaults::PatternPlaces(c.loss, c.seed + 50);
        const std::vector<int> doubled = LinkFaults::PatternPlaces(c.duplicate, c.seed + 75);
        // The expected list is built from the pattern: 10 percent loss leaves 90 numbers, 30
        // percent duplication gives 130 and full loss gives none.
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i = 0; i < 100; ++i) {
            // The binary searches rely on PatternPlaces giving its places in ascending order.
            if (std::binary_search(lost.begin(), lost.end(), static_cast<int>(i))) continue;
            expected.push_back(i);
            // The copy goes right after its original, so the expected list stays sorted and can be
            // compared with the sorted arrivals.
            if (std::binary_search(doubled.begin(), doubled.end(), static_cast<int>(i))) expected.push_back(i);
        }
        std::vector<std::uint32_t> sorted = got;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected);
        FaultCounts counts;
        ASSERT_TRUE(faults_->Counts(&counts, &error)) << error;
        // The counters are compared with this case alone, so they must not carry over counts from
        // the plan before.
        EXPECT_EQ(counts.droppedToHost, lost.size());
        EXPECT_EQ(counts.duplicated, doubled.size());
    }
    // A partition drops everything, both ways.
    FaultPlan cut;
    cut.partitioned = true;
    std::string error;
    ASSERT_TRUE(faults_->Apply(cut, &error)) << error;
    ASSERT_TRUE(SendTo(from_, net_->host(1), kPort, 1));
    ASSERT_TRUE(SendTo(to_, net_->host(0), kPort, 2));
    EXPECT_TRUE(ReceiveAll(to_, 300).empty());
    // This datagram has already had the 300 ms of the wait above, so a short wait is enough here.
    EXPECT_TRUE(ReceiveAll(from_, 50).empty());
    FaultCounts counts;
    ASSERT_TRUE(faults_->Counts(&counts, &error)) << error;
    EXPECT_GE(counts.partitionDrops, 2u) << "frames of address resolution may be among them";
}

TEST_F(LinkFaultsTest, TheWireDelaysBothDirectionsAndGoesAwayWithoutATrace) {
    std::string error;
    ASSERT_TRUE(faults_->SetDelay(50, 0, &error)) << error;
    const std::vector<pid_t> wire = faults_->WireProcesses();
    ASSERT_EQ(wire.size(), 2u);
    // Echo through the wire: each way at least the 50 ms.
    long shortest = 1 << 30, longest = 0;
    for (std::uint32_t i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        ASSERT_TRUE(SendTo(from_, net_->host(1), kPort, i));
        // An empty result is not equal to any number, so a timeout fails here as well as a wrong
        // datagram.
        ASSERT_EQ(ReceiveOne(to_, 2000), i);
        ASSERT_TRUE(SendTo(to_, net_->host(0), kPort, i));
        ASSERT_EQ(ReceiveOne(from_, 2000), i);
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        shortest = std::min(shortest, ms);
        longest = std::max(longest, ms);
    }
    // Two delays of 50 ms; the wire counts in whole milliseconds, and a
    // datagram may leave it up to one early.
    EXPECT_GE(shortest, 98);
    std::printf("faults:   round trip through a 50 ms wire each way: %ld to %ld ms\n", shortest, longest);

    ASSERT_TRUE(faults_->Clear(&error)) << error;
    // Signal 0 only asks whether the pid exists. A zombie would still answer, so Clear must have
    // reaped the processes and not just ended them.
    for (const pid_t pid : wire) EXPECT_NE(kill(pid, 0), 0) << "wire process " << pid << " still runs";
    EXPECT_TRUE(faults_->WireProcesses().empty());
    for (const char* device : {"tpa1", "tpb1", "brd1"}) {
        // Asking ip for a device that does not exist fails, so a command that succeeds means the
        // device stayed.
        EXPECT_FALSE(RunIp({"-n", net_->switchNamespace(), "link", "show", "dev", device}).ok) << device;
    }
    const CommandResult port = RunIp({"-n", net_->switchNamespace(), "-o", "link", "show", "dev", "swp1"});
    // The switch port must be back in the bridge itself, or the host would be cut off once the
    // wire is gone.
    EXPECT_NE(port.output.find("master br0"), std::string::npos) << port.output;
    const CommandResult tables = RunIp(
        {"netns", "exec", net_->switchNamespace(), ProgramPath("nft"), "list", "tables"});
    // Empty output alone would also come from a command that failed, so its success is required
    // too.
    EXPECT_TRUE(tables.ok && tables.output.empty()) << tables.output;
    // And the link is as fast as before.
    const auto start = Clock::now();
    ASSERT_TRUE(SendTo(from_, net_->host(1), kPort, 99));
    EXPECT_EQ(ReceiveOne(to_, 2000), 99u);
    // A datagram that still passed the wire would need about 50 ms one way.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 50);
}

// Run alone as the child of the next test: builds a network with a wire,
// reports the wire's processes and the network's namespaces, and waits to
// be killed.
TEST(LinkFaultsChild, HoldsAWireUntilKilled) {
    // The variable carries the path of the report and also marks the process as the child; in an
    // ordinary run it is not set and the test is skipped.
    const char* report = std::getenv("KORVANE_LINK_FAULTS_CHILD");
    if (report == nullptr) GTEST_SKIP() << "runs only as the child of NothingStaysWhenTheTestProcessIsKilled";
    std::string error;
    std::unique_ptr<TestNetwork> net = TestNetwork::Create(2, &error);
    ASSERT_NE(net, nullptr) << error;
    LinkFaults faults(*net, 1);
    ASSERT_TRUE(faults.SetDelay(10, 0, &error)) << error;
    {
        // The stream closes at the end of this block, so the report is on disk before the long
        // sleep begins.
        std::ofstream out(report);
        for (const pid_t pid : faults.WireProcesses()) out << "pid " << pid << "\n";
        for (const std::string& ns : net->namespaces()) out << "ns " << ns << "\n";
        // Written last, so a reader that finds this word has the whole report.
        out << "end\n";
    }
    // Longer than the 15 s the parent waits for the report, yet finite, so a child whose parent is
    // gone ends by itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    ADD_FAILURE() << "not killed";
}

// Tells from /proc whether a process has ended: it has no stat file any more, or its state is
// zombie or dead. The wire's processes are not this process's children, so it cannot wait for
// them, and a zombie must count as ended.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The program name stands in parentheses and may hold ") " itself, so the last one is
    // searched. In "42 (a) b) S 1" the state S follows two characters after it.
    const std::size_t close = line.rfind(") ");
    return close != std::string::npos && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

TEST(LinkFaultsKilled, NothingStaysWhenTheTestProcessIsKilled) {
    KORVANE_REQUIRE_LINK_FAULTS();
    // The pid keeps test processes that run at once apart; a report left by an earlier process
    // with the same pid is removed before it could be read as this child's.
    const std::string report = "/tmp/kvt-link-faults-child-" + std::to_string(getpid());
    std::filesystem::remove(report);
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls.
    std::vector<std::string> environment{"KORVANE_LINK_FAULTS_CHILD=" + report};
    // The child's own variable stands first in the list, so getenv finds it before an inherited
    // one of the same name.
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    // These pointers lead into the strings, so the environment must not change or grow until
    // execve has used them.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string name = "link_faults_child", filter = "--gtest_filter=LinkFaultsChild.HoldsAWireUntilKilled";
    char* argv[] = {name.data(), filter.data(), nullptr};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Runs this same test program again; execve returns only when it fails.
        execve("/proc/self/exe", argv, envp.data());
        // Leaves at once, without running the exit handlers and tests copied from the parent.
        _exit(127);
    }
    std::vector<pid_t> pids;
    std::vector<std::string> namespaces;
    bool complete = false;
    // 300 rounds of 50 ms make the 15 s named in the message below.
    for (int i = 0; i < 300 && !complete; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::ifstream in(report);
        // A round may read a report that is half written, so each one starts from empty lists and
        // only one that reaches "end" counts.
        pids.clear();
        namespaces.clear();
        for (std::string word; in >> word;) {
            if (word == "end") complete = true;
            if (word == "pid") {
                pid_t pid = 0;
                in >> pid;
                pids.push_back(pid);
            } else if (word == "ns") {
                std::string ns;
                in >> ns;
                namespaces.push_back(ns);
            }
        }
    }
    // SIGKILL cannot be caught, so no destructor or exit handler of the child cleans up. It is
    // sent before the assertions, so a child that never finished its set-up is ended too.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove(report);
    ASSERT_TRUE(complete) << "the child did not set up its wire within 15 s";
    ASSERT_EQ(pids.size(), 2u);
    // The wire's input ends with the child: its processes end too.
    const auto until = Clock::now() + std::chrono::seconds(5);
    // Both processes share one deadline, so the whole wait is at most about 5 s.
    for (const pid_t pid : pids) {
        while (!Ended(pid) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Ended(pid)) << "wire process " << pid << " outlived the killed test";
    }
    // The next run's sweep removes the namespaces and the wire's directory.
    SweepStaleNamespaces();
    SweepStaleWireDirectories();
    const std::vector<std::string> left = NamespaceNames();
    for (const std::string& ns : namespaces) {
        EXPECT_EQ(std::count(left.begin(), left.end(), ns), 0) << ns << " stayed";
    }
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        // The dash after the pid keeps 12 from matching a directory of process 123.
        EXPECT_NE(entry.path().filename().string().rfind("kvt-wire-" + std::to_string(child) + "-", 0), 0u)
            << entry.path();
    }
}

}  // namespace
}  // namespace korvane::testnet
