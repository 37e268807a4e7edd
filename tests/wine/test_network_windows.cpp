// SPDX-License-Identifier: MIT
// The test-network harness in Windows test programs. A program under Wine
// stays in the network namespace it was started in, and its sockets are
// made by a wine server that runs there too. tests/wine/run-wine-tests.sh
// starts network test programs, their wine server and a korvane-sim-host
// in one namespace, the library's host; the host builds each test network
// around that namespace, runs the other hosts' printers and sockets, and
// answers here over the network connection of sim_wire.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>

#include "tests/support/test_network.h"
#include "tests/wine/network_client.h"

namespace korvane::testnet {

namespace remote {
namespace {

using sim::wire::NetOp;

std::mutex connectionMutex;
SOCKET connection = INVALID_SOCKET;

bool Connect(std::string* error) {
    if (connection != INVALID_SOCKET) return true;
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(0x0202, &data) == 0;  // kept for the life of the program
    }();
    const char* host = std::getenv("KORVANE_SIM_HOST");
    if (!started || host == nullptr || *host == '\0') {
        *error =
            "KORVANE_SIM_HOST is not set: Windows test programs reach their test networks through "
            "korvane-sim-host (tests/wine/run-wine-tests.sh starts it)";
        return false;
    }
    const SOCKET s = sim::detail::Dial(host, error);
    if (s == INVALID_SOCKET) return false;
    sim::wire::Writer hello;
    hello.U8(static_cast<std::uint8_t>(sim::wire::Op::kHello)).U8(static_cast<std::uint8_t>(sim::wire::Role::kNetwork));
    hello.U32(0).U64(static_cast<std::uint64_t>(sim::wire::SteadyNanoseconds()));
    sim::Bytes reply;
    if (!sim::wire::SendFrame(s, hello.bytes()) || !sim::wire::ReceiveFrame(s, &reply)) {
        *error = "the simulator host at " + std::string(host) + " closed the network connection";
        closesocket(s);
        return false;
    }
    sim::wire::Reader r(reply);
    if (r.U32() == 0) {
        *error = "the simulator host at " + std::string(host) + " builds no test networks (no --library-netns)";
        closesocket(s);
        return false;
    }
    connection = s;
    return true;
}

}  // namespace

std::string HereNamespace() {
    const char* here = std::getenv("KORVANE_WINE_NETNS");
    return here == nullptr ? std::string() : std::string(here);
}

sim::Bytes Call(const sim::wire::Writer& request, std::string* error) {
    std::lock_guard lock(connectionMutex);
    sim::Bytes reply;
    if (!Connect(error)) return reply;
    if (!sim::wire::SendFrame(connection, request.bytes()) || !sim::wire::ReceiveFrame(connection, &reply)) {
        *error = "the simulator host closed the network connection";
        reply.clear();
    }
    return reply;
}

}  // namespace remote

namespace {

using sim::wire::NetOp;

// The message of an answer that failed.
std::string FailureOf(const sim::Bytes& reply, const std::string& error) {
    if (reply.empty()) return error;
    sim::wire::Reader r(reply);
    r.U8();
    return r.Text();
}

}  // namespace

bool NamespacesAvailable(std::string* why) {
    static std::string reason = [] {
        if (remote::HereNamespace().empty()) {
            return std::string(
                "this Windows test program was not started inside the library's host namespace: "
                "run it through tests/wine/run-wine-tests.sh, which builds test networks around "
                "that namespace for it");
        }
        std::string error;
        const sim::Bytes reply = remote::Call(remote::Request(NetOp::kRunIp).U32(1).Text("-V"), &error);
        return reply.empty() || reply[0] == 0 ? FailureOf(reply, error) : std::string();
    }();
    if (why != nullptr) *why = reason;
    return reason.empty();
}

std::unique_ptr<TestNetwork> TestNetwork::Create(int hostCount, std::string* error) {
    std::string why;
    if (hostCount < 1 || hostCount > kMaxHosts) {
        why = "a test network has 1 to " + std::to_string(kMaxHosts) + " hosts, not " + std::to_string(hostCount);
    } else {
        const sim::Bytes reply = remote::Call(
            remote::Request(NetOp::kCreate).U32(static_cast<std::uint32_t>(hostCount)), &why);
        sim::wire::Reader r(reply);
        if (!reply.empty() && r.U8() != 0) {
            std::unique_ptr<TestNetwork> net(new TestNetwork());
            const std::uint32_t id = r.U32();
            net->switch_ = r.Text();
            for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) net->hosts_.push_back(sim::wire::GetHost(r));
            // The host's number for the network, by which it is removed.
            net->owned_.push_back({net->switch_, static_cast<int>(id)});
            if (r.ok() && net->hostCount() == hostCount) return net;
            why = "the simulator host sent a bad description of the network";
        } else if (why.empty()) {
            why = FailureOf(reply, why);
        }
    }
    if (error != nullptr) *error = why;
    return nullptr;
}

void TestNetwork::RemoveAll() noexcept {
    for (const OwnedNamespace& owned : owned_) {
        std::string ignored;
        remote::Call(remote::Request(NetOp::kDestroy).U32(static_cast<std::uint32_t>(owned.cleanupSlot)), &ignored);
    }
    owned_.clear();
    hosts_.clear();
}

TestNetwork::~TestNetwork() { RemoveAll(); }

TestNetwork::TestNetwork(TestNetwork&& other) noexcept
    : hosts_(std::move(other.hosts_)), switch_(std::move(other.switch_)), owned_(std::move(other.owned_)) {
    other.owned_.clear();
}

TestNetwork& TestNetwork::operator=(TestNetwork&& other) noexcept {
    if (this != &other) {
        RemoveAll();
        hosts_ = std::move(other.hosts_);
        switch_ = std::move(other.switch_);
        owned_ = std::move(other.owned_);
        other.owned_.clear();
    }
    return *this;
}

std::vector<std::string> TestNetwork::namespaces() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i < hosts_.size(); ++i) names.push_back(hosts_[i].ns);
    names.push_back(switch_);
    return names;
}

void SweepStaleNamespaces() {}  // the simulator host sweeps before it builds

std::vector<std::string> NamespaceNames() {
    std::vector<std::string> names;
    const CommandResult listed = RunIp({"netns", "list"});
    for (std::size_t at = 0; listed.ok && at < listed.output.size();) {
        const std::size_t end = listed.output.find('\n', at);
        const std::string line = listed.output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty()) names.push_back(line.substr(0, line.find(' ')));
        at = end == std::string::npos ? listed.output.size() : end + 1;
    }
    return names;
}

CommandResult RunIp(const std::vector<std::string>& args) {
    auto request = remote::Request(NetOp::kRunIp).U32(static_cast<std::uint32_t>(args.size()));
    for (const std::string& a : args) request.Text(a);
    std::string error;
    const sim::Bytes reply = remote::Call(request, &error);
    sim::wire::Reader r(reply);
    CommandResult result;
    result.ok = !reply.empty() && r.U8() != 0;
    (result.ok ? result.output : result.error) = reply.empty() ? error : r.Text();
    return result;
}

// The programs that tests run through `ip netns exec` are the build host's.
std::string ProgramPath(const char* name) {
    std::string error;
    const sim::Bytes reply = remote::Call(remote::Request(NetOp::kProgramPath).Text(name), &error);
    sim::wire::Reader r(reply);
    return !reply.empty() && r.U8() != 0 ? r.Text() : std::string();
}

// The program is in one namespace for its whole life: that one is
// "entered", every other one refused.
NamespaceScope::NamespaceScope(const std::string& ns) {
    const std::string here = remote::HereNamespace();
    entered_ = !here.empty() && ns == here;
    if (!entered_) {
        error_ = "a Windows program under Wine stays in the namespace it was started in (" +
                 (here.empty() ? std::string("none named") : here) + ") and cannot enter " + ns;
    }
}
NamespaceScope::~NamespaceScope() = default;

}  // namespace korvane::testnet
