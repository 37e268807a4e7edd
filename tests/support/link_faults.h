// SPDX-License-Identifier: MIT
// Faults on one test host's link to the segment of a TestNetwork: loss,
// duplication and a partition by nftables rules on the host's switch port,
// delay and jitter by a VDE wire spliced into that port. Everything lives
// in the network's own switch namespace; destroying the object (or Clear)
// takes it all away again, the wire's processes included.
//
// With a delay the port's path becomes
//
//   host veth0 -- swp<i> -- brd<i> -- tpa<i> == vde_switch (hub)
//                 == wirefilter (both directions delayed) == tpb<i> -- br0
//
// and without one swp<i> sits on br0 as the network made it.
//
// Loss and duplication follow a fixed pattern over the IP packets (UDP and
// TCP) that cross the port in one direction, not a random draw: of every
// 100 such packets the ones at evenly spread places are dropped (or
// duplicated), the places shifted by a seed. The same traffic in the same
// order meets the same fate. ARP and neighbour discovery are never dropped
// except by a partition, which drops every frame in both directions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_network.h"

namespace korvane::testnet {

// True when nft, vde_switch and wirefilter are installed (and the test
// network itself can be built); otherwise false with the reason in `why`.
bool LinkFaultsAvailable(std::string* why);

#define KORVANE_REQUIRE_LINK_FAULTS()                                           \
    do {                                                                        \
        std::string korvaneLinkFaultsWhy_;                                      \
        if (!::korvane::testnet::LinkFaultsAvailable(&korvaneLinkFaultsWhy_)) { \
            GTEST_SKIP() << korvaneLinkFaultsWhy_;                              \
        }                                                                       \
    } while (0)

// What happens to packets on the link, per direction.
struct FaultPlan {
    int lossToHostPercent = 0;    // 0 .. 100, packets arriving at the host
    int lossFromHostPercent = 0;  // packets the host sends
    int duplicatePercent = 0;     // 0 .. 100, both directions, towards `duplicatePeer`
    int duplicatePeer = 0;        // the host whose traffic with this one is duplicated
    unsigned seed = 0;            // shifts the places of the pattern
    bool partitioned = false;
    // Extra sources whose packets never reach the host (numeric IPv4 or
    // IPv6 addresses): a loss chosen by the test.
    std::vector<std::string> dropFrom;
};

struct FaultCounts {
    std::uint64_t droppedToHost = 0;
    std::uint64_t droppedFromHost = 0;
    std::uint64_t duplicated = 0;
    std::uint64_t partitionDrops = 0;
    std::uint64_t droppedFromListed = 0;
};

class LinkFaults {
public:
    // Faults on host `host` of `net`; nothing is applied yet. The network
    // must outlive this object.
    LinkFaults(const TestNetwork& net, int host);
    ~LinkFaults();
    LinkFaults(const LinkFaults&) = delete;
    LinkFaults& operator=(const LinkFaults&) = delete;

    // Replaces the rules of this link with the plan's in one nft
    // transaction; the pattern starts afresh.
    bool Apply(const FaultPlan& plan, std::string* error);
    // Delay each way: `ms` plus or minus `jitterMs` (uniform), and when
    // `bytesPerSecond` is not 0 that bandwidth each way. All 0 takes the
    // wire out again. A new value restarts the wire.
    bool SetDelay(int ms, int jitterMs, std::string* error, long bytesPerSecond = 0);
    // Reads the rules' counters.
    bool Counts(FaultCounts* counts, std::string* error) const;
    // Per source address listed in dropFrom: packets dropped so far.
    bool DroppedFrom(const std::string& address, std::uint64_t* packets, std::string* error) const;
    // Removes rules and wire; true when everything went.
    bool Clear(std::string* error);

    // The wire's processes (vde_switch, wirefilter), while there is one.
    std::vector<pid_t> WireProcesses() const;

    // The places (0 .. 99) that a percentage and a seed select.
    static std::vector<int> PatternPlaces(int percent, unsigned seed);

private:
    bool StopWire(std::string* error);
    std::string Table() const;

    const TestNetwork* net_;
    int host_;
    std::string port_;  // swp<i>
    bool haveTable_ = false;
    FaultPlan plan_;
    // The wire, when there is one.
    bool spliced_ = false;
    pid_t switchPid_ = -1;
    pid_t wirePid_ = -1;
    int switchStdin_ = -1;  // write ends of their stdin pipes, held open
    int wireStdin_ = -1;
    std::string wireDir_;
};

// Removes the wire directories /tmp/kvt-wire-<pid>-* of processes that no
// longer run. The wire's processes end by themselves when the process that
// started them dies: their input, a pipe from it, ends.
void SweepStaleWireDirectories();

// The host's MAC address on its interface, "aa:bb:..", empty on failure.
std::string MacAddressOf(const TestHost& host);

// Permanent neighbour entries: `at` reaches each address in `addresses`
// (IPv4 or IPv6, numeric) at `mac`, without asking the link. Many hosts on
// a slow link would otherwise wait for ARP and neighbour discovery first.
bool PinNeighbours(const TestHost& at, const std::vector<std::string>& addresses, const std::string& mac,
                   std::string* error);

}  // namespace korvane::testnet
