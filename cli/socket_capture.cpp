// SPDX-License-Identifier: MIT
#include "cli/socket_capture.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "tools/capture/capture_file.h"

namespace {

using korvane::capture::Endpoint;

// Records the program's IP traffic by defining the C library's socket calls itself and forwarding
// each to the real one. StartSocketCapture publishes a Recorder through an atomic pointer; while
// that is null, the wrappers only forward. A successful connect gives a stream socket its number,
// Moved writes the bytes that each send or receive really transferred, and close ends the stream
// and forgets the descriptor. StopSocketCapture takes the Recorder back, ends the streams still
// open and deletes it. The Recorder's mutex guards the descriptor map, the numbering and the
// writes to the file.
struct Tracked {
    int type = 0;  // SOCK_STREAM or SOCK_DGRAM
    std::uint64_t stream = 0;
};

struct Recorder {
    korvane::capture::CaptureFile file;
    std::mutex mutex;
    std::map<int, Tracked> sockets;  // by descriptor
    // Begins at 1, because 0 in Tracked::stream means that no connect was recorded for the socket.
    std::uint64_t nextStream = 1;
};

std::atomic<Recorder*> recorder{nullptr};

template <typename F>
F Next(const char* name) {
    // RTLD_NEXT searches the objects after this one. An ordinary lookup could find the wrapper of
    // the same name, which would then call itself without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using ConnectFn = int (*)(int, const sockaddr*, socklen_t);
using CloseFn = int (*)(int);
ConnectFn RealConnect() {
    // Looked up on first use and then kept; C++ makes the initialisation of a local static safe
    // between threads.
    static const ConnectFn f = Next<ConnectFn>("connect");
    return f;
}
CloseFn RealClose() {
    static const CloseFn f = Next<CloseFn>("close");
    return f;
}

// Leaves *out untouched on failure. The port is turned into host order, and an IPv4 address fills
// only the first four address bytes.
bool ToEndpoint(const sockaddr_storage& s, Endpoint* out) {
    Endpoint e;
    if (s.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(s);
        std::memcpy(e.address.data(), &a.sin_addr, 4);
        e.port = ntohs(a.sin_port);
    } else if (s.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
        e.v6 = true;
        std::memcpy(e.address.data(), &a.sin6_addr, 16);
        e.port = ntohs(a.sin6_port);
    } else {
        return false;
    }
    *out = e;
    return true;
}

bool Local(int fd, Endpoint* out) {
    sockaddr_storage s{};
    socklen_t n = sizeof s;
    return getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n) == 0 && ToEndpoint(s, out);
}
bool Peer(int fd, Endpoint* out) {
    sockaddr_storage s{};
    socklen_t n = sizeof s;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&s), &n) == 0 && ToEndpoint(s, out);
}

bool IsWildcard(const Endpoint& e) {
    const std::size_t n = e.v6 ? 16 : 4;
    for (std::size_t i = 0; i < n; ++i)
        if (e.address[i] != 0) return false;
    return true;
}

// A datagram socket bound to the wildcard address: the address the kernel
// would send from towards `remote`, asked of a scratch socket that connects
// (which sends nothing) and is closed again.
void FillSourceAddress(Endpoint* own, const Endpoint& remote) {
    // A socket bound to a definite address already tells its source, so the scratch socket is made
    // only for a wildcard.
    if (!IsWildcard(*own)) return;
    const int family = remote.v6 ? AF_INET6 : AF_INET;
    const int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    const int on = 1;
    // Without this option, connecting to a broadcast address is refused and the source would stay
    // a wildcard.
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_storage to{};
    socklen_t size = 0;
    if (remote.v6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(to);
        a.sin6_family = AF_INET6;
        // Connecting a datagram socket only makes the kernel choose a route, so the port merely
        // completes the address; 9 fills in when the remote has none.
        a.sin6_port = htons(remote.port == 0 ? 9 : remote.port);
        std::memcpy(&a.sin6_addr, remote.address.data(), 16);
        size = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(to);
        a.sin_family = AF_INET;
        a.sin_port = htons(remote.port == 0 ? 9 : remote.port);
        std::memcpy(&a.sin_addr, remote.address.data(), 4);
        size = sizeof a;
    }
    Endpoint chosen;
    // The real connect and close are called directly because Moved holds the Recorder's mutex
    // here. The wrappers would lock that mutex a second time, and they would record the scratch
    // socket as well.
    if (RealConnect()(s, reinterpret_cast<const sockaddr*>(&to), size) == 0 && Local(s, &chosen)) {
        // The port is not copied: the scratch socket has one of its own, while the port in own is
        // the one that the traffic really uses.
        own->address = chosen.address;
        own->v6 = chosen.v6;
    }
    RealClose()(s);
}

// The descriptor's record, made on first sight; null for what is no IP
// socket of a type that the library uses. The caller holds the mutex.
Tracked* Find(Recorder& r, int fd) {
    auto it = r.sockets.find(fd);
    if (it != r.sockets.end()) return &it->second;
    int type = 0;
    socklen_t n = sizeof type;
    Endpoint own;
    // SO_TYPE fails on descriptors that are no sockets, and Local fails for address families other
    // than IPv4 and IPv6. Such descriptors are not stored, so they are examined again at the next
    // call.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &n) != 0 || (type != SOCK_STREAM && type != SOCK_DGRAM) ||
        !Local(fd, &own))
        return nullptr;
    Tracked t;
    t.type = type;
    // Pointers into a std::map survive later insertions, so the record stays valid until close
    // erases it.
    return &r.sockets.emplace(fd, t).first->second;
}

std::vector<std::uint8_t> Gather(const msghdr* msg, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < static_cast<std::size_t>(msg->msg_iovlen) && bytes.size() < count; ++i) {
        // The buffers may hold more room than was used, so the copy stops at the count moved:
        // buffers of 4 and 8 bytes with a count of 6 give 4 bytes and then 2.
        const std::size_t take = std::min(count - bytes.size(), msg->msg_iov[i].iov_len);
        const auto* base = static_cast<const std::uint8_t*>(msg->msg_iov[i].iov_base);
        bytes.insert(bytes.end(), base, base + take);
    }
    return bytes;
}

// One send or receive of `bytes` on `fd`; `remote` is the datagram's
// destination or sender when the call names one.
void Moved(int fd, bool sent, std::span<const std::uint8_t> bytes, const sockaddr* remote) {
    Recorder* r = recorder.load();
    if (!r || bytes.empty()) return;
    std::lock_guard lock(r->mutex);
    Tracked* t = Find(*r, fd);
    if (!t) return;
    const auto now = std::chrono::system_clock::now();
    if (t->type == SOCK_STREAM) {
        if (t->stream == 0) return;  // a stream whose connect was not seen
        r->file.StreamData(t->stream, sent, bytes, now);
        return;
    }
    Endpoint own, other;
    sockaddr_storage s{};
    // The address length is not passed in, so the family decides how much to read; copying a whole
    // sockaddr_storage could run past the caller's smaller structure.
    if (remote) std::memcpy(&s, remote, remote->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    // Without a named remote, a connected datagram socket still has a peer to ask for. If either
    // end stays unknown, the datagram is left out.
    if (!Local(fd, &own) || !(remote ? ToEndpoint(s, &other) : Peer(fd, &other))) return;
    FillSourceAddress(&own, other);
    // Datagram takes the source first and then the destination, so the two ends change places for
    // a receive.
    if (sent) r->file.Datagram(own, other, bytes, now);
    else r->file.Datagram(other, own, bytes, now);
}

}  // namespace

namespace korvane::cli {

bool StartSocketCapture(const std::string& path, std::string* error) {
    auto r = std::make_unique<Recorder>();
    // The file is opened before the Recorder is published, so no wrapper ever meets one whose file
    // failed to open.
    if (!r->file.Open(path, error)) return false;
    recorder.store(r.release());
    return true;
}

void StopSocketCapture() {
    // The exchange both turns recording off for later calls and takes over ownership; a second
    // stop finds null and does nothing.
    Recorder* r = recorder.exchange(nullptr);
    if (!r) return;
    {
        // The inner block releases the lock before the delete, since a mutex must not be destroyed
        // while it is held.
        std::lock_guard lock(r->mutex);
        for (const auto& [fd, t] : r->sockets)
            if (t.stream) r->file.StreamClosed(t.stream, true, false, std::chrono::system_clock::now());
    }
    delete r;
}

}  // namespace korvane::cli

// The socket calls, recorded and forwarded to the C library's own. These
// are the calls with which platform/posix/sockets.cpp connects, moves data
// and ends a socket: a call that the platform layer starts to use for that
// goes unrecorded until it is defined here too (sockets.cpp says so).
extern "C" {

int connect(int fd, const sockaddr* address, socklen_t size) {
    const int rc = RealConnect()(fd, address, size);
    Recorder* r = recorder.load();
    // Only a connect that returns 0 opens a stream. After any other result the socket keeps stream
    // 0, and Moved passes over its data.
    if (rc != 0 || !r) return rc;
    std::lock_guard lock(r->mutex);
    Tracked* t = Find(*r, fd);
    Endpoint own, peer;
    // Asked after the real connect, because only then has the kernel settled the local address and
    // port.
    if (t && t->type == SOCK_STREAM && Local(fd, &own) && Peer(fd, &peer)) {
        t->stream = r->nextStream++;
        r->file.StreamOpened(t->stream, own, peer, std::chrono::system_clock::now());
    }
    return rc;
}

int close(int fd) {
    if (Recorder* r = recorder.load()) {
        // The record goes before the real close. Once that has run, another thread may be given
        // the same descriptor number and would inherit the old stream. The lock is released again
        // before the close itself.
        std::lock_guard lock(r->mutex);
        auto it = r->sockets.find(fd);
        if (it != r->sockets.end()) {
            if (it->second.stream)
                r->file.StreamClosed(it->second.stream, true, false, std::chrono::system_clock::now());
            r->sockets.erase(it);
        }
    }
    return RealClose()(fd);
}

ssize_t send(int fd, const void* data, size_t count, int flags) {
    using Fn = ssize_t (*)(int, const void*, size_t, int);
    static const Fn real = Next<Fn>("send");
    const ssize_t n = real(fd, data, count, flags);
    // Records n bytes and not count, since a send may take only part of the data. The wrapper
    // returns the real result unchanged.
    if (n > 0) Moved(fd, true, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)}, nullptr);
    return n;
}

ssize_t sendto(int fd, const void* data, size_t count, int flags, const sockaddr* to, socklen_t size) {
    using Fn = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
    static const Fn real = Next<Fn>("sendto");
    const ssize_t n = real(fd, data, count, flags, to, size);
    if (n > 0) Moved(fd, true, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)}, to);
    return n;
}

ssize_t sendmsg(int fd, const msghdr* msg, int flags) {
    using Fn = ssize_t (*)(int, const msghdr*, int);
    static const Fn real = Next<Fn>("sendmsg");
    const ssize_t n = real(fd, msg, flags);
    if (n > 0) {
        const std::vector<std::uint8_t> bytes = Gather(msg, static_cast<std::size_t>(n));
        Moved(fd, true, bytes, static_cast<const sockaddr*>(msg->msg_name));
    }
    return n;
}

ssize_t recv(int fd, void* data, size_t count, int flags) {
    using Fn = ssize_t (*)(int, void*, size_t, int);
    static const Fn real = Next<Fn>("recv");
    const ssize_t n = real(fd, data, count, flags);
    // Peeked bytes stay in the queue and come again with the next read, so recording them here
    // would enter them twice.
    if (n > 0 && !(flags & MSG_PEEK))
        Moved(fd, false, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)}, nullptr);
    return n;
}

ssize_t recvfrom(int fd, void* data, size_t count, int flags, sockaddr* from, socklen_t* size) {
    using Fn = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
    static const Fn real = Next<Fn>("recvfrom");
    const ssize_t n = real(fd, data, count, flags, from, size);
    if (n > 0 && !(flags & MSG_PEEK))
        Moved(fd, false, {static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(n)}, from);
    return n;
}

ssize_t recvmsg(int fd, msghdr* msg, int flags) {
    using Fn = ssize_t (*)(int, msghdr*, int);
    static const Fn real = Next<Fn>("recvmsg");
    const ssize_t n = real(fd, msg, flags);
    if (n > 0 && !(flags & MSG_PEEK)) {
        const std::vector<std::uint8_t> bytes = Gather(msg, static_cast<std::size_t>(n));
        // The kernel sets msg_namelen on return. Zero means that no sender was filled in, and
        // Moved then asks the socket for its peer.
        Moved(fd, false, bytes, msg->msg_namelen > 0 ? static_cast<const sockaddr*>(msg->msg_name) : nullptr);
    }
    return n;
}

}  // extern "C"
