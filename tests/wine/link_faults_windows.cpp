// SPDX-License-Identifier: MIT
// Link faults in Windows test programs: the nftables rules and the VDE wire
// live on the test network's switch, which korvane-sim-host set up; the
// host applies them there for the program, on its network connection. This
// side holds the host's number for them.
#include "tests/support/link_faults.h"

#include "tests/wine/network_client.h"

namespace korvane::testnet {

namespace {

using sim::wire::NetOp;

// The answer to `request`, or an empty one with the reason in `error`.
sim::Bytes Ask(const sim::wire::Writer& request, std::string* error) {
    std::string why;
    sim::Bytes reply = remote::Call(request, &why);
    if (reply.empty() || reply[0] == 0) {
        if (!reply.empty()) {
            sim::wire::Reader r(reply);
            r.U8();
            why = r.Text();
        }
        if (error != nullptr) *error = why;
        return {};
    }
    return reply;
}

}  // namespace

bool LinkFaultsAvailable(std::string* why) {
    static std::string reason;
    static const bool available = !Ask(remote::Request(NetOp::kFaultsAvailable), &reason).empty();
    if (!available && why != nullptr) *why = reason;
    return available;
}

// switchPid_ holds the host's number for these faults: the processes
// themselves are the host's.
LinkFaults::LinkFaults(const TestNetwork& net, int host) : net_(&net), host_(host) {
    const sim::Bytes reply = Ask(
        remote::Request(NetOp::kFaultsOpen).Text(net.switchNamespace()).U32(static_cast<std::uint32_t>(host)), nullptr);
    sim::wire::Reader r(reply);
    if (!reply.empty()) {
        r.U8();
        switchPid_ = static_cast<pid_t>(r.U32());
    }
}

LinkFaults::~LinkFaults() {
    if (switchPid_ > 0) Ask(remote::Request(NetOp::kFaultsClose).U32(static_cast<std::uint32_t>(switchPid_)), nullptr);
}

bool LinkFaults::Apply(const FaultPlan& plan, std::string* error) {
    auto request = remote::Request(NetOp::kFaultsApply).U32(static_cast<std::uint32_t>(switchPid_));
    sim::wire::Put(request, plan);
    return !Ask(request, error).empty();
}

bool LinkFaults::SetDelay(int ms, int jitterMs, std::string* error, long bytesPerSecond) {
    return !Ask(remote::Request(NetOp::kFaultsSetDelay)
                    .U32(static_cast<std::uint32_t>(switchPid_))
                    .U32(static_cast<std::uint32_t>(ms))
                    .U32(static_cast<std::uint32_t>(jitterMs))
                    .U64(static_cast<std::uint64_t>(bytesPerSecond)),
                error)
                .empty();
}

bool LinkFaults::Counts(FaultCounts* counts, std::string* error) const {
    const sim::Bytes reply = Ask(remote::Request(NetOp::kFaultsCounts).U32(static_cast<std::uint32_t>(switchPid_)),
                                 error);
    if (reply.empty()) return false;
    sim::wire::Reader r(reply);
    r.U8();
    counts->droppedToHost = r.U64();
    counts->droppedFromHost = r.U64();
    counts->duplicated = r.U64();
    counts->partitionDrops = r.U64();
    counts->droppedFromListed = r.U64();
    return r.ok();
}

bool LinkFaults::DroppedFrom(const std::string& address, std::uint64_t* packets, std::string* error) const {
    const sim::Bytes reply = Ask(
        remote::Request(NetOp::kFaultsDroppedFrom).U32(static_cast<std::uint32_t>(switchPid_)).Text(address), error);
    if (reply.empty()) return false;
    sim::wire::Reader r(reply);
    r.U8();
    *packets = r.U64();
    return r.ok();
}

bool LinkFaults::Clear(std::string* error) {
    return !Ask(remote::Request(NetOp::kFaultsClear).U32(static_cast<std::uint32_t>(switchPid_)), error).empty();
}

// The wire's processes run on the build host, out of this program's reach.
std::vector<pid_t> LinkFaults::WireProcesses() const { return {}; }

std::vector<int> LinkFaults::PatternPlaces(int percent, unsigned seed) {
    std::vector<int> places;
    const sim::Bytes reply = Ask(
        remote::Request(NetOp::kPatternPlaces).U32(static_cast<std::uint32_t>(percent)).U32(seed), nullptr);
    sim::wire::Reader r(reply);
    if (reply.empty()) return places;
    r.U8();
    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) places.push_back(static_cast<int>(r.U32()));
    return places;
}

void SweepStaleWireDirectories() {}  // the host's own, swept there

std::string MacAddressOf(const TestHost& host) {
    auto request = remote::Request(NetOp::kMacAddressOf);
    sim::wire::Put(request, host);
    const sim::Bytes reply = Ask(request, nullptr);
    sim::wire::Reader r(reply);
    if (reply.empty()) return {};
    r.U8();
    return r.Text();
}

bool PinNeighbours(const TestHost& at, const std::vector<std::string>& addresses, const std::string& mac,
                   std::string* error) {
    auto request = remote::Request(NetOp::kPinNeighbours);
    sim::wire::Put(request, at);
    request.U32(static_cast<std::uint32_t>(addresses.size()));
    for (const std::string& a : addresses) request.Text(a);
    request.Text(mac);
    return !Ask(request, error).empty();
}

}  // namespace korvane::testnet
