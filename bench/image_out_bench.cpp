// P_ImageOut of a 1 MiB plane to the simulator over loopback TCP, against
// two plain programs on the same kind of connection: one that hands the
// caller's bytes to the kernel directly in one gather send (the physical
// limit, and what the library does), and one that allocates a buffer of the
// message's size, copies the plane into it and sends it (how transfers were
// sent before, kept as the baseline of the copy's cost).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_peer.h"
#include "protocol/byte_order.h"

namespace korvane::bench {
namespace {

constexpr std::size_t kPlaneBytes = 1 << 20;
constexpr std::size_t kMessageBytes = (kPlaneBytes + 31) & ~std::size_t{3};

const std::vector<std::uint8_t>& Plane() {
    static const std::vector<std::uint8_t> plane = [] {
        std::vector<std::uint8_t> p(kPlaneBytes);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31);
        return p;
    }();
    return plane;
}

// The 28 bytes that open a transfer of the plane.
void WriteTransferHead(std::uint8_t* m, std::uint32_t sequence) {
    std::memset(m, 0, 28);
    m[0] = 0xF0;
    m[2] = 2;
    PutBe32(m + 4, kMessageBytes / 4 - 2);
    PutBe32(m + 12, sequence);
    m[16] = 1;
    PutBe32(m + 20, kMessageBytes - 24);
    PutBe32(m + 24, kPlaneBytes);
}

void BM_ImageOut_Library(benchmark::State& state) {
    Peer& peer = SilentPeer();
    PrinterSession* session = peer.Session();
    const std::vector<std::uint8_t>& plane = Plane();
    std::int32_t error = 0;
    std::int32_t sequence = 0;
    for (auto _ : state) {
        ++sequence;
        if (P_ImageOut(session, &error, &sequence, plane.data(), kPlaneBytes, 1, 0) != RC_OK) {
            state.SkipWithError("P_ImageOut failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

void BM_ImageOut_AllocateCopySend(benchmark::State& state) {
    Peer& peer = SilentPeer();
    const int fd = peer.PlainSocket();
    const std::vector<std::uint8_t>& plane = Plane();
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        auto* m = static_cast<std::uint8_t*>(std::malloc(kMessageBytes));
        if (m == nullptr) {
            state.SkipWithError("no memory");
            break;
        }
        WriteTransferHead(m, ++sequence);
        std::memcpy(m + 28, plane.data(), kPlaneBytes);
        std::memset(m + 28 + kPlaneBytes, 0, kMessageBytes - 28 - kPlaneBytes);
        const bool sent = SendAll(fd, m, kMessageBytes);
        std::free(m);
        if (!sent) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

void BM_ImageOut_DirectSend(benchmark::State& state) {
    Peer& peer = SilentPeer();
    const int fd = peer.PlainSocket();
    const std::vector<std::uint8_t>& plane = Plane();
    std::uint8_t head[28];
    std::uint8_t padding[4] = {};
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        WriteTransferHead(head, ++sequence);
        iovec parts[3] = {{head, sizeof head},
                          {const_cast<std::uint8_t*>(plane.data()), kPlaneBytes},
                          {padding, kMessageBytes - 28 - kPlaneBytes}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 3;
        std::size_t left = kMessageBytes;
        while (left > 0) {
            const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
            if (n <= 0) break;
            left -= static_cast<std::size_t>(n);
            // A blocking stream socket may take less; go on after what it took.
            std::size_t taken = static_cast<std::size_t>(n);
            while (message.msg_iovlen > 0 && taken >= message.msg_iov[0].iov_len) {
                taken -= message.msg_iov[0].iov_len;
                ++message.msg_iov;
                --message.msg_iovlen;
            }
            if (message.msg_iovlen > 0) {
                message.msg_iov[0].iov_base = static_cast<std::uint8_t*>(message.msg_iov[0].iov_base) + taken;
                message.msg_iov[0].iov_len -= taken;
            }
        }
        if (left > 0) {
            state.SkipWithError("sendmsg failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

BENCHMARK(BM_ImageOut_Library)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ImageOut_AllocateCopySend)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ImageOut_DirectSend)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace korvane::bench
