// SPDX-License-Identifier: MIT
// The test-network requests of Windows test programs, served by
// korvane-sim-host. The host and the program under Wine run in one network
// namespace, the library's host: a program under Wine cannot change its
// namespace, and Wine's sockets are made by its wine server, which runs
// there too. So each test network is built as the native tests build it,
// and then its first host's interface moves into this namespace, with the
// first host's addresses; the program's sockets then live on that link.
#include "tests/wine/sim_host_network.h"

#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "tests/support/host_socket.h"
#include "tests/support/link_faults.h"
#include "tests/support/test_network.h"
#include "tests/wine/network_wire.h"

namespace korvane::sim::wire {
namespace {

using Clock = std::chrono::steady_clock;

// Runs one `ip` command and reduces its result to yes or no. *error is written only on failure, so
// a success leaves its earlier text in place.
bool Ran(const std::vector<std::string>& args, std::string* error) {
    const testnet::CommandResult r = testnet::RunIp(args);
    if (!r.ok) *error = r.error;
    return r.ok;
}

// Moves the interface of `host` into `here` and gives it the host's
// addresses there; `host` then describes it in `here`.
bool MoveInterfaceHere(testnet::TestHost* host, const std::string& here, std::string* error) {
    // A reference into *host, which stays valid because only host->ns and host->ifindex change
    // below.
    const std::string& dev = host->ifname;
    const std::vector<std::vector<std::string>> steps = {
        {"-n", host->ns, "link", "set", "dev", dev, "netns", here},
        {"-n", here, "link", "set", "dev", dev, "addrgenmode", "none"},
        {"netns", "exec", here, "sysctl", "-qw", "net.ipv6.conf." + dev + ".accept_dad=0"},
        {"-n", here, "addr", "add", host->ipv4Text + "/15", "broadcast", "+", "dev", dev},
        {"-n", here, "addr", "add", host->ipv6Text + "/64", "dev", dev, "nodad"},
        {"-n", here, "link", "set", "dev", dev, "up"},
        // The limited broadcast leaves through the segment. Not by a default
        // route without a gateway, as on the other hosts: with one, Wine's
        // GetAdaptersAddresses fails (ERROR_INVALID_DATA) for every family.
        {"-n", here, "route", "add", "255.255.255.255/32", "dev", dev},
    };
    // The first failing step ends the move with its message in *error; host->ns then still has the
    // old name.
    for (const auto& step : steps) {
        if (!Ran(step, error)) return false;
    }
    host->ns = here;
    // Ready once the link is up and the IPv6 address usable; `ip -o link`
    // lines begin with "<ifindex>: ".
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    // The deadline is the limit that counts: 1000 sleeps of 20 ms would take 20 s, so the 10 s run
    // out after at most about 500 tries.
    for (int tries = 0; tries < 1000 && Clock::now() < deadline; ++tries) {
        const testnet::CommandResult link = testnet::RunIp({"-n", here, "-o", "link", "show", "dev", dev});
        const testnet::CommandResult address = testnet::RunIp({"-n", here, "-6", "-o", "addr", "show", "dev", dev});
        // " state UP " is the operational state, not the UP flag in the angle brackets, which is
        // set as soon as the link is enabled. An address still marked tentative cannot be bound
        // yet.
        if (link.ok && address.ok && link.output.find(" state UP ") != std::string::npos &&
            address.output.find("tentative") == std::string::npos) {
            // The index is read anew because it can change with the namespace. from_chars stops at
            // the first character that is not a digit, so "7: eth0@if8: ..." gives 7. A line
            // without a leading number leaves the loop and ends in the error below.
            std::uint32_t index = 0;
            const char* text = link.output.data();
            if (std::from_chars(text, text + link.output.size(), index).ec != std::errc{}) break;
            host->ifindex = index;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = "the moved interface " + dev + " did not come up in " + here;
    return false;
}

// Owns one test network and the interface moved out of it. `dev` stays empty until the move has
// succeeded, so destroying a Network before that deletes no link. The destructor's body runs
// before `net` is destroyed, which gives the order described in it.
struct Network {
    std::unique_ptr<testnet::TestNetwork> net;
    std::string here, dev;
    ~Network() {
        // Its end here goes first, so that the next network's can take its
        // name at once; the namespaces then go with the network.
        if (!dev.empty()) testnet::RunIp({"-n", here, "link", "del", "dev", dev});
    }
};

// The result is never empty: even with an empty message it holds the flag and a 4-byte length,
// five bytes. ServeNetwork relies on this, as it takes an empty answer to mean that no lookup has
// failed.
Bytes Failed(const std::string& message) {
    Writer w;
    return w.U8(0).Text(message).bytes();
}

}  // namespace

// All state is local to the call and used by one thread, so it needs no lock, and a number given
// out on one connection means nothing on another. The caller closes `fd` afterwards.
void ServeNetwork(std::uintptr_t fd, const std::string& here) {
    std::map<std::uint32_t, std::unique_ptr<Network>> networks;
    std::map<std::uint32_t, std::unique_ptr<testnet::HostSocket>> sockets;
    // Keeps the number of the network beside its faults, so that kDestroy can find and drop them
    // before the network they were built on.
    struct OpenFaults {
        std::uint32_t network;
        std::unique_ptr<testnet::LinkFaults> faults;
    };
    std::map<std::uint32_t, OpenFaults> faults;
    // One counter serves all three maps, so a number does not stand for two kinds of thing: after
    // network 1 and socket 2, the next faults get 3, and a bind on 1 answers "no such socket".
    std::uint32_t next = 1;
    Bytes request;
    // Also ends on a frame longer than 64 MiB, which ReceiveFrame refuses just as it reports a
    // closed connection.
    while (ReceiveFrame(fd, &request)) {
        // The Reader refers to `request` without copying it, so the buffer must stay unchanged
        // until the answer is made.
        Reader r(request);
        const auto op = static_cast<NetOp>(r.U8());
        Writer w;
        Bytes answer;
        testnet::HostSocket* socket = nullptr;
        // Relies on the order of NetOp: the operations from kSocketBind to kSocketClose (5 to 9)
        // all begin with a socket number. It is consumed here, so their cases read from the second
        // field on. A new operation placed in this range must follow the same layout.
        if (op >= NetOp::kSocketBind && op <= NetOp::kSocketClose) {
            const auto it = sockets.find(r.U32());
            socket = it == sockets.end() ? nullptr : it->second.get();
            if (socket == nullptr) answer = Failed("no such socket");
        }
        testnet::LinkFaults* link = nullptr;
        std::uint32_t linkId = 0;
        // The same for faults numbers, operations 13 to 18. kFaultsOpen lies outside the range
        // because it has no number yet.
        if (op >= NetOp::kFaultsApply && op <= NetOp::kFaultsClose) {
            linkId = r.U32();
            const auto it = faults.find(linkId);
            link = it == faults.end() ? nullptr : it->second.faults.get();
            if (link == nullptr) answer = Failed("no such link faults");
        }
        std::string error;
        // Skipped when a lookup above failed, so the cases that use `socket` or `link` can rely on
        // them not being null.
        if (answer.empty()) switch (op) {
                case NetOp::kCreate: {
                    const int count = static_cast<int>(r.U32());
                    auto network = std::make_unique<Network>();
                    network->here = here;
                    network->net = testnet::TestNetwork::Create(count, &error);
                    if (network->net == nullptr) {
                        answer = Failed(error);
                        break;
                    }
                    // Copies, because the move rewrites the first entry to describe the interface
                    // in `here`, and that is the form the program must receive.
                    std::vector<testnet::TestHost> hosts;
                    for (int i = 0; i < network->net->hostCount(); ++i) hosts.push_back(network->net->host(i));
                    if (!MoveInterfaceHere(&hosts[0], here, &error)) {
                        answer = Failed(error);
                        break;
                    }
                    // From here on the destructor deletes the moved interface. On the failures
                    // above, `network` still owns everything and is destroyed on leaving the case.
                    network->dev = hosts[0].ifname;
                    const std::uint32_t id = next++;
                    networks[id] = std::move(network);
                    w.U8(1)
                        .U32(id)
                        .Text(networks[id]->net->switchNamespace())
                        .U32(static_cast<std::uint32_t>(hosts.size()));
                    for (const testnet::TestHost& h : hosts) Put(w, h);
                    answer = w.bytes();
                    break;
                }
                case NetOp::kDestroy: {
                    const std::uint32_t id = r.U32();
                    // Faults go before their network. An unknown number erases nothing and still
                    // counts as success. Open sockets are not tied to a network and stay until
                    // they are closed or the connection ends.
                    std::erase_if(faults, [id](const auto& f) { return f.second.network == id; });
                    networks.erase(id);
                    answer = w.U8(1).bytes();
                    break;
                }
                case NetOp::kRunIp: {
                    std::vector<std::string> args;
                    // Checking r.ok() stops the loop at the end of the frame when the count
                    // promises more arguments than it holds.
                    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) args.push_back(r.Text());
                    const testnet::CommandResult result = testnet::RunIp(args);
                    answer = result.ok ? w.U8(1).Text(result.output).bytes() : Failed(result.error);
                    break;
                }
                case NetOp::kSocketOpen: {
                    const std::string ns = r.Text();
                    // Any family other than 6 means IPv4.
                    auto opened = std::make_unique<testnet::HostSocket>(ns, r.U8() == 6 ? AF_INET6 : AF_INET);
                    if (!opened->ok()) {
                        answer = Failed("cannot open a socket in " + ns);
                        break;
                    }
                    const std::uint32_t id = next++;
                    sockets[id] = std::move(opened);
                    answer = w.U8(1).U32(id).bytes();
                    break;
                }
                case NetOp::kSocketBind: {
                    // Read in a statement of its own, since C++ leaves the order in which
                    // arguments are evaluated open and the fields must be taken in wire order.
                    // Other cases do the same.
                    const auto port = static_cast<std::uint16_t>(r.U32());
                    answer = w.U8(socket->Bind(port, r.U8() != 0) ? 1 : 0).bytes();
                    break;
                }
                case NetOp::kSocketJoinGroup: {
                    const std::string group = r.Text();
                    answer = w.U8(socket->JoinGroup(group.c_str(), r.U32()) ? 1 : 0).bytes();
                    break;
                }
                case NetOp::kSocketSendTo: {
                    const Bytes address = r.Data();
                    const auto port = static_cast<std::uint16_t>(r.U32());
                    const Bytes bytes = r.Data();
                    std::array<std::uint8_t, 4> to{};
                    // The size check keeps the copy inside the array; with any other length `to`
                    // remains 0.0.0.0.
                    if (address.size() == to.size()) std::copy(address.begin(), address.end(), to.begin());
                    answer = w.U8(socket->SendTo(to, bytes, port) ? 1 : 0).bytes();
                    break;
                }
                case NetOp::kSocketReceive: {
                    const testnet::HostDatagram got = socket->ReceiveNow();
                    w.U8(1).U64(static_cast<std::uint64_t>(got.size)).Data(got.bytes);
                    // The two optional fields are laid out differently: the destination's bytes
                    // follow only when its flag is 1, while the hop limit's number is always
                    // there, as 0 when absent.
                    w.U8(got.destination ? 1 : 0);
                    if (got.destination) w.Blob(got.destination->data(), got.destination->size());
                    w.U8(got.hopLimit ? 1 : 0).U32(static_cast<std::uint32_t>(got.hopLimit.value_or(0)));
                    answer = w.bytes();
                    break;
                }
                case NetOp::kSocketClose:
                    // The lookup above did not keep the number, so the entry is found by its
                    // pointer. The inner break leaves only this loop, and must, because erasing
                    // invalidates `it`.
                    for (auto it = sockets.begin(); it != sockets.end(); ++it) {
                        if (it->second.get() == socket) {
                            sockets.erase(it);
                            break;
                        }
                    }
                    answer = w.U8(1).bytes();
                    break;
                case NetOp::kProgramPath: answer = w.U8(1).Text(testnet::ProgramPath(r.Text().c_str())).bytes(); break;
                case NetOp::kFaultsAvailable:
                    answer = testnet::LinkFaultsAvailable(&error) ? w.U8(1).bytes() : Failed(error);
                    break;
                case NetOp::kFaultsOpen: {
                    const std::string switchNs = r.Text();
                    const int host = static_cast<int>(r.U32());
                    // The program names the network by its switch namespace here, not by its
                    // number. A host index of 2^31 or more turns negative in the cast, hence the
                    // test for host < 0.
                    const auto it = std::find_if(networks.begin(), networks.end(), [&](const auto& n) {
                        return n.second->net->switchNamespace() == switchNs;
                    });
                    if (it == networks.end() || host < 0 || host >= it->second->net->hostCount()) {
                        answer = Failed("no such network or host for link faults");
                        break;
                    }
                    const std::uint32_t id = next++;
                    faults[id] = {it->first, std::make_unique<testnet::LinkFaults>(*it->second->net, host)};
                    answer = w.U8(1).U32(id).bytes();
                    break;
                }
                case NetOp::kFaultsApply:
                    answer = link->Apply(GetPlan(r), &error) ? w.U8(1).bytes() : Failed(error);
                    break;
                case NetOp::kFaultsSetDelay: {
                    const int ms = static_cast<int>(r.U32());
                    const int jitter = static_cast<int>(r.U32());
                    const long rate = static_cast<long>(r.U64());
                    answer = link->SetDelay(ms, jitter, &error, rate) ? w.U8(1).bytes() : Failed(error);
                    break;
                }
                case NetOp::kFaultsCounts: {
                    testnet::FaultCounts c;
                    if (!link->Counts(&c, &error)) {
                        answer = Failed(error);
                        break;
                    }
                    // The flag and five counts of 8 bytes each, 41 bytes in this fixed order.
                    w.U8(1).U64(c.droppedToHost).U64(c.droppedFromHost).U64(c.duplicated).U64(c.partitionDrops);
                    answer = w.U64(c.droppedFromListed).bytes();
                    break;
                }
                case NetOp::kFaultsDroppedFrom: {
                    std::uint64_t packets = 0;
                    // The condition is evaluated in full before a branch is chosen, so `packets`
                    // is already filled in when it is written.
                    answer = link->DroppedFrom(r.Text(), &packets, &error) ? w.U8(1).U64(packets).bytes()
                                                                           : Failed(error);
                    break;
                }
                case NetOp::kFaultsClear: answer = link->Clear(&error) ? w.U8(1).bytes() : Failed(error); break;
                case NetOp::kFaultsClose:
                    // Destroys the object that `link` points to, so `link` must not be used after
                    // this.
                    faults.erase(linkId);
                    answer = w.U8(1).bytes();
                    break;
                case NetOp::kPatternPlaces: {
                    const int percent = static_cast<int>(r.U32());
                    const std::vector<int> places = testnet::LinkFaults::PatternPlaces(percent, r.U32());
                    w.U8(1).U32(static_cast<std::uint32_t>(places.size()));
                    for (const int place : places) w.U32(static_cast<std::uint32_t>(place));
                    answer = w.bytes();
                    break;
                }
                case NetOp::kMacAddressOf: answer = w.U8(1).Text(testnet::MacAddressOf(GetHost(r))).bytes(); break;
                case NetOp::kPinNeighbours: {
                    const testnet::TestHost at = GetHost(r);
                    std::vector<std::string> addresses;
                    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) addresses.push_back(r.Text());
                    const std::string mac = r.Text();
                    answer = testnet::PinNeighbours(at, addresses, mac, &error) ? w.U8(1).bytes() : Failed(error);
                    break;
                }
                default: answer = Failed("unknown request"); break;
            }
        // Each request gets exactly one frame, failures included, which keeps the program's
        // requests and answers in step.
        if (!SendFrame(fd, answer)) break;
    }
    // The program is gone: its faults, sockets and networks go with it.
    faults.clear();
    sockets.clear();
    // Last, because the faults were built on these networks; each one deletes its interface from
    // `here` as it goes.
    networks.clear();
}

}  // namespace korvane::sim::wire
