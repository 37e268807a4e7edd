// SPDX-License-Identifier: MIT
#include "bench/bench_peer.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/byte_order.h"
#include "protocol/message_framer.h"

namespace korvane::bench {

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "benchmark peer: %s\n", what.c_str());
    std::exit(2);
}

// The n-th CPU from the top of those the process may use, or -1.
int CpuFromTop(int n) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed) && n-- == 0) return cpu;
    return -1;
}

void PinCallingThread(int cpu) {
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

}  // namespace

Peer::Peer(bool answering, bool journal) {
    std::string error;
    // A printer that keeps no journal costs little per byte received, so
    // that what is measured is the sender.
    sim::SimulatorOptions options;
    options.journal = journal;
    // Sender and printer on two CPUs of their own, the same for every
    // variant: loopback throughput depends much on where the two run. The
    // simulator's thread takes the affinity of the thread that starts it.
    PinCallingThread(CpuFromTop(1));
    simulator_ = sim::Simulator::StartOnFreeLoopback(options, &error);
    PinCallingThread(CpuFromTop(0));
    if (!simulator_) Fail(error);
    // A sink takes every message and answers none.
    if (!answering) simulator_->SetResponder([](const sim::Traffic&) { return std::vector<sim::Bytes>{}; });
}

Peer::~Peer() {
    std::int32_t error = 0;
    if (session_ != nullptr) P_Close(session_, &error);
    if (plain_ >= 0) ::close(plain_);
    simulator_->Stop();
}

PrinterSession* Peer::Session() {
    if (session_ != nullptr) return session_;
    std::uint8_t address[4];
    inet_pton(AF_INET, simulator_->Address().c_str(), address);
    PrinterInfo info;
    std::int32_t error = 0;
    if (P_Connect(&session_, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address, &info, 0) != RC_OK)
        Fail("P_Connect failed, error " + std::to_string(error));
    return session_;
}

int Peer::PlainSocket() {
    if (plain_ >= 0) return plain_;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(sim::PortOfChannel(0));
    inet_pton(AF_INET, simulator_->Address().c_str(), &to.sin_addr);
    plain_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (plain_ < 0 || ::connect(plain_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        Fail("plain connect failed");
    std::uint8_t acceptance[sim::kAcceptanceSize];
    if (!ReceiveAtLeast(plain_, acceptance, sizeof acceptance, sizeof acceptance)) Fail("no acceptance");
    return plain_;
}

std::vector<sim::Bytes> Peer::ReceivedMessages() const {
    sim::Bytes stream;
    for (const sim::Traffic& t : simulator_->Journal()) {
        if (t.what == sim::Traffic::What::kReceived && t.channel == 0)
            stream.insert(stream.end(), t.bytes.begin(), t.bytes.end());
    }
    std::vector<sim::Bytes> messages;
    CutWholeMessages(stream.data(), stream.size(),
                     [&](const std::uint8_t* m, std::size_t size) { messages.emplace_back(m, m + size); });
    return messages;
}

Peer& SilentPeer() {
    static Peer peer(false);
    return peer;
}

Peer& AnsweringPeer() {
    static Peer peer(true);
    return peer;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveAtLeast(int fd, std::uint8_t* buffer, std::size_t capacity, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, buffer + got, capacity - got, 0);
        // A library session's socket ends a blocking receive after its
        // receive slice; wait on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReceiveMessages(int fd, int count, std::uint32_t* last) {
    // What one receive brought past the messages taken so far stays here.
    std::uint8_t buffer[4096];
    std::size_t held = 0;
    while (count > 0) {
        if (held >= kSizeKnownAt) {
            const std::uint64_t size = AnnouncedSize(buffer);
            if (size > sizeof buffer) return false;
            if (held >= size) {
                if (size >= 16) *last = GetBe32(buffer + 12);
                std::memmove(buffer, buffer + size, held - size);
                held -= size;
                --count;
                continue;
            }
        }
        const ssize_t n = ::recv(fd, buffer + held, sizeof buffer - held, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        held += static_cast<std::size_t>(n);
    }
    return held == 0;
}

}  // namespace korvane::bench
