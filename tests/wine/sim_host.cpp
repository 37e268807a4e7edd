// SPDX-License-Identifier: MIT
// korvane-sim-host --port PORT [--library-netns NS]: runs printer
// simulators natively on behalf of Windows test programs (under Wine), which
// reach it on 127.0.0.1:PORT with the control protocol of sim_wire.h. Each
// simulator lives as long as the connection that created it. With
// --library-netns, the host runs in the named namespace, the one its
// programs run in, and builds test networks around it (sim_host_network.h).
// Prints "ready" once it listens.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/wine/sim_host_network.h"
#include "tests/wine/sim_wire.h"

namespace korvane::sim::wire {
namespace {

using Clock = std::chrono::steady_clock;

// One simulator and the connection on which its hooks reach the program.
struct Slot {
    std::unique_ptr<Simulator> sim;
    std::mutex callbackMutex;
    int callback = -1;
    Clock::duration shift{};  // host time + shift = the program's time
    ~Slot() {
        if (sim) sim->Stop();
        if (callback >= 0) {
            shutdown(callback, SHUT_RDWR);
            close(callback);
        }
    }
};

std::mutex slotsMutex;
std::map<std::uint32_t, std::shared_ptr<Slot>> slots;
std::uint32_t nextId = 1;

std::shared_ptr<Slot> Find(std::uint32_t id) {
    std::lock_guard lock(slotsMutex);
    const auto it = slots.find(id);
    return it == slots.end() ? nullptr : it->second;
}

// Sends one hook event and reads the program's answer; an empty answer when
// the program is gone.
Bytes Exchange(Slot& slot, Op op, const Traffic& event) {
    std::lock_guard lock(slot.callbackMutex);
    Writer w;
    w.U8(static_cast<std::uint8_t>(op));
    Put(w, event, slot.shift);
    Bytes answer;
    if (slot.callback < 0 || !SendFrame(static_cast<std::uintptr_t>(slot.callback), w.bytes()) ||
        !ReceiveFrame(static_cast<std::uintptr_t>(slot.callback), &answer)) {
        return {};
    }
    return answer;
}

std::optional<std::vector<Bytes>> Respond(Slot& slot, const Traffic& received) {
    const Bytes answer = Exchange(slot, Op::kRespond, received);
    Reader r(answer);
    std::vector<Bytes> replies;
    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) replies.push_back(r.Data());
    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) {
        const auto what = static_cast<Deferred>(r.U8());
        const int channel = static_cast<int>(r.U32());
        const std::string address = r.Text();
        const auto port = static_cast<std::uint16_t>(r.U32());
        const Bytes bytes = r.Data();
        const Delivery delivery = GetDelivery(r);
        if (!r.ok()) break;
        // On the I/O thread these only queue their work, as in the program.
        switch (what) {
            case Deferred::kSendToClient: slot.sim->SendToClient(channel, bytes, delivery); break;
            case Deferred::kSendDatagram: slot.sim->SendDatagram(address, port, bytes); break;
            case Deferred::kDisconnectClient: slot.sim->DisconnectClient(channel); break;
        }
    }
    return replies;
}

// Every message goes to the program, whose printer answers it: the host's
// printer only frames the streams.
void HandOver(Slot& slot) {
    slot.sim->SetResponder([&slot](const Traffic& t) { return Respond(slot, t); });
}

void PutStarted(Writer& w, bool ok, const std::string& error, const Simulator* sim) {
    w.U8(ok ? 1 : 0).Text(error);
    if (ok) {
        Put(w, sim->Options());
        w.Blob(sim->Info().data(), sim->Info().size());
    }
}

// Answers one call on the slot's simulator.
Bytes Answer(Slot& slot, const Bytes& request) {
    Reader r(request);
    const auto op = static_cast<Op>(r.U8());
    Writer w;
    Simulator* sim = slot.sim.get();
    if (sim == nullptr && op != Op::kStart && op != Op::kStartOnFreeLoopback) {
        return w.U8(0).bytes();  // nothing was ever started: every query is empty
    }
    switch (op) {
        case Op::kStart: {
            const SimulatorOptions options = GetOptions(r);
            if (!sim) {
                slot.sim = std::make_unique<Simulator>(options);
                HandOver(slot);
            }
            std::string error;
            const bool ok = slot.sim->Start(&error);
            PutStarted(w, ok, error, slot.sim.get());
            break;
        }
        case Op::kStartOnFreeLoopback: {
            std::string error;
            slot.sim = Simulator::StartOnFreeLoopback(GetOptions(r), &error);
            // The program learns the address only from this answer, so no
            // message of its own can arrive before the hand-over is set.
            if (slot.sim) HandOver(slot);
            PutStarted(w, slot.sim != nullptr, error, slot.sim.get());
            break;
        }
        case Op::kStop:
            sim->Stop();
            w.U8(1);
            break;
        case Op::kRunning: w.U8(sim->Running() ? 1 : 0); break;
        case Op::kSetFaults:
            sim->SetFaults(GetFaults(r));
            w.U8(1);
            break;
        case Op::kSetObserver:
            if (r.U8() != 0) {
                sim->SetObserver([&slot](const Traffic& t) { Exchange(slot, Op::kObserve, t); });
            } else {
                sim->SetObserver(nullptr);
            }
            w.U8(1);
            break;
        case Op::kJournal: {
            const std::vector<Traffic> journal = sim->Journal();
            w.U8(1).U32(static_cast<std::uint32_t>(journal.size()));
            for (const Traffic& t : journal) Put(w, t, slot.shift);
            break;
        }
        case Op::kClearJournal:
            sim->ClearJournal();
            w.U8(1);
            break;
        case Op::kWaitForMessages: {
            const std::size_t count = r.U64();
            const std::chrono::milliseconds timeout(static_cast<std::int64_t>(r.U64()));
            w.U8(sim->WaitForMessages(count, timeout) ? 1 : 0);
            break;
        }
        case Op::kAcceptedConnections: w.U8(1).U64(sim->AcceptedConnections(static_cast<int>(r.U32()))); break;
        case Op::kClosedConnections: w.U8(1).U64(sim->ClosedConnections(static_cast<int>(r.U32()))); break;
        case Op::kWaitForClosedConnections: {
            const int channel = static_cast<int>(r.U32());
            const std::size_t count = r.U64();
            const std::chrono::milliseconds timeout(static_cast<std::int64_t>(r.U64()));
            w.U8(sim->WaitForClosedConnections(channel, count, timeout) ? 1 : 0);
            break;
        }
        case Op::kSendToClient: {
            const int channel = static_cast<int>(r.U32());
            const Bytes bytes = r.Data();
            w.U8(sim->SendToClient(channel, bytes, GetDelivery(r)) ? 1 : 0);
            break;
        }
        case Op::kSendDatagram: {
            const std::string address = r.Text();
            const auto port = static_cast<std::uint16_t>(r.U32());
            w.U8(sim->SendDatagram(address, port, r.Data()) ? 1 : 0);
            break;
        }
        case Op::kDisconnectClient: w.U8(sim->DisconnectClient(static_cast<int>(r.U32())) ? 1 : 0); break;
        default: w.U8(0); break;
    }
    return w.bytes();
}

std::string libraryNamespace;  // --library-netns: where networks are built around

void Serve(int fd) {
    Bytes hello;
    if (!ReceiveFrame(static_cast<std::uintptr_t>(fd), &hello)) {
        close(fd);
        return;
    }
    Reader r(hello);
    const bool isHello = static_cast<Op>(r.U8()) == Op::kHello;
    const auto role = static_cast<Role>(r.U8());
    std::uint32_t id = r.U32();
    const std::int64_t programNow = static_cast<std::int64_t>(r.U64());
    const Clock::duration shift = std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(programNow - SteadyNanoseconds()));
    if (isHello && r.ok() && role == Role::kNetwork) {
        Writer reply;
        reply.U32(libraryNamespace.empty() ? 0 : 1);
        if (!libraryNamespace.empty() && SendFrame(static_cast<std::uintptr_t>(fd), reply.bytes())) {
            ServeNetwork(static_cast<std::uintptr_t>(fd), libraryNamespace);
        } else {
            SendFrame(static_cast<std::uintptr_t>(fd), reply.bytes());
        }
        close(fd);
        return;
    }
    std::shared_ptr<Slot> slot;
    bool owner = false;
    if (isHello && r.ok() && id == 0 && role == Role::kCall) {
        slot = std::make_shared<Slot>();
        slot->shift = shift;
        std::lock_guard lock(slotsMutex);
        id = nextId++;
        slots[id] = slot;
        owner = true;
    } else if (isHello && r.ok()) {
        slot = Find(id);
    }
    Writer reply;
    reply.U32(slot ? id : 0);
    if (!slot || !SendFrame(static_cast<std::uintptr_t>(fd), reply.bytes())) {
        close(fd);
        return;
    }
    if (role == Role::kCallback) {
        std::lock_guard lock(slot->callbackMutex);
        slot->callback = fd;  // closed with the slot
        return;
    }
    Bytes request;
    while (ReceiveFrame(static_cast<std::uintptr_t>(fd), &request)) {
        if (!SendFrame(static_cast<std::uintptr_t>(fd), Answer(*slot, request))) break;
    }
    close(fd);
    if (owner) {
        std::lock_guard lock(slotsMutex);
        slots.erase(id);
    }
}

int Run(int port) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 64) != 0) {
        std::perror("korvane-sim-host: listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread(Serve, fd).detach();
    }
}

}  // namespace
}  // namespace korvane::sim::wire

int main(int argc, char** argv) {
    const bool withNetworks = argc == 5 && std::strcmp(argv[3], "--library-netns") == 0;
    if ((argc != 3 && !withNetworks) || std::strcmp(argv[1], "--port") != 0) {
        std::fprintf(stderr, "usage: korvane-sim-host --port PORT [--library-netns NS]\n");
        return 2;
    }
    if (withNetworks) korvane::sim::wire::libraryNamespace = argv[4];
    std::signal(SIGPIPE, SIG_IGN);
    // The printers of a program's scale test are this process's descriptors.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    return korvane::sim::wire::Run(std::atoi(argv[2]));
}
