// SPDX-License-Identifier: MIT
// Sockets on POSIX hosts, with Winsock's semantics where the library relies
// on them: error numbers, a too-large datagram reported as an error, IPv6
// sockets that carry IPv6 only, and no SIGPIPE on a closed stream.
//
// The command-line program's --capture (cli/socket_capture.cpp) records the
// library's traffic by defining, ahead of the C library, the calls made
// here to connect, move data and end a socket (connect, send, sendto,
// sendmsg, recv, recvfrom, recvmsg, close). Another such call used here
// must be defined there too, or its bytes are missing from the capture.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/error_map.h"
#include "platform/posix/namespace.h"
#include "platform/native_address.h"
#include "platform/send_pieces.h"

namespace korvane::KORVANE_PLATFORM_NS {

namespace {

int Fd(Socket s) { return static_cast<int>(s); }

using native::ToNative;

int Result(int rc) { return rc < 0 ? kSocketError : 0; }

// Microseconds, so that a wait rounded to whole milliseconds never ends
// early.
std::int64_t MonotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int Startup(std::uint16_t version) {
    // Sockets need no start-up here; the version check keeps Winsock's
    // answer: Winsock 2 serves every version from 1.0 on, and refuses only
    // a major version of 0.
    return (version & 0xFF) == 0 ? wsa::kVersionNotSupported : 0;
}

void Cleanup() {}

namespace {

// A receive that is to wait long first blocks in the receive call itself
// for one slice of kReceiveSliceUs, so that an answer that comes soon costs
// one system call instead of poll and then a receive. The kernel keeps a
// socket's receive time-out in ticks and may end it a tick or a timer-wheel
// step late (under 10 ms for any tick rate at this length), so the slice is
// taken only when the wait is longer than kReceiveSliceUs +
// kSliceLatenessUs; the rest of a wait is kept by poll, whose end is exact.
constexpr std::int64_t kReceiveSliceUs = 100000;
constexpr std::int64_t kSliceLatenessUs = 25000;

// A stream send blocks in the send call itself for at most this slice at a
// time, so that a peer that stops reading is noticed: the call then returns
// what it took, or EAGAIN when it took nothing, and the stall bound is kept
// above it (send_pieces.h). The fast path stays one blocking send.
constexpr std::int64_t kSendSliceUs = 500000;
constexpr int kSendSliceMs = static_cast<int>(kSendSliceUs / 1000);

void CloseKeepingErrno(int fd) {
    const int saved = errno;
    close(fd);
    errno = saved;
}

}  // namespace

Socket OpenSocket(bool ipv6, SocketType type) {
    const int stream = type == SocketType::kStream;
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC,
                          stream ? IPPROTO_TCP : IPPROTO_UDP);
    if (fd < 0) return kInvalidSocket;
    if (ipv6) {
        // As on Windows, an IPv6 socket does not also take IPv4 traffic, so
        // IPv4 and IPv6 datagram sockets can hold port 50701 side by side.
        const int one = 1;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) < 0) {
            CloseKeepingErrno(fd);
            return kInvalidSocket;
        }
    }
    // The receive slice is set once, here, and never changed: the socket
    // stays blocking and there is no mode to restore after a receive.
    const timeval slice{0, static_cast<suseconds_t>(kReceiveSliceUs)};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) < 0) {
        CloseKeepingErrno(fd);
        return kInvalidSocket;
    }
    // The send slice likewise, on streams (a datagram send does not wait
    // for a peer). It also ends a blocking connect after one slice with
    // EINPROGRESS, which ConnectNative waits out.
    const timeval sendSlice{0, static_cast<suseconds_t>(kSendSliceUs)};
    if (stream && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendSlice, sizeof sendSlice) < 0) {
        CloseKeepingErrno(fd);
        return kInvalidSocket;
    }
    return static_cast<Socket>(fd);
}

int Bind(Socket s, const SockAddrV4& local) {
    const sockaddr_in n = ToNative(local);
    return Result(bind(Fd(s), reinterpret_cast<const sockaddr*>(&n), sizeof n));
}

int Bind(Socket s, const SockAddrV6& local) {
    const sockaddr_in6 n = ToNative(local);
    return Result(bind(Fd(s), reinterpret_cast<const sockaddr*>(&n), sizeof n));
}

namespace {
// A blocking connect that a handled signal interrupts, or that outlasts the
// socket's send slice (EINPROGRESS), goes on in the background; calling
// connect again would fail with EALREADY. Winsock's connect knows neither,
// so wait for the attempt to end, as long as the system lets it run, and
// report how it ended.
int ConnectNative(Socket s, const sockaddr* to, socklen_t len) {
    if (connect(Fd(s), to, len) == 0) return 0;
    if (errno != EINTR && errno != EINPROGRESS) return kSocketError;
    pollfd p{Fd(s), POLLOUT, 0};
    int rc;
    do {
        rc = poll(&p, 1, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return kSocketError;
    int outcome = 0;
    socklen_t size = sizeof outcome;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &outcome, &size) < 0) return kSocketError;
    if (outcome != 0) {
        errno = outcome;
        return kSocketError;
    }
    return 0;
}
}  // namespace

int Connect(Socket s, const SockAddrV4& peer) {
    const sockaddr_in n = ToNative(peer);
    return ConnectNative(s, reinterpret_cast<const sockaddr*>(&n), sizeof n);
}

int Connect(Socket s, const SockAddrV6& peer) {
    const sockaddr_in6 n = ToNative(peer);
    return ConnectNative(s, reinterpret_cast<const sockaddr*>(&n), sizeof n);
}

namespace {

int SetNonBlocking(int fd, bool on) {
    int value = on ? 1 : 0;
    return ioctl(fd, FIONBIO, &value);
}

// A connect that does not wait: the socket is non-blocking for the connect
// call alone, and the attempt goes on in the background once it is back in
// blocking mode.
int StartConnectNative(Socket s, const sockaddr* to, socklen_t len) {
    if (SetNonBlocking(Fd(s), true) < 0) return kSocketError;
    int rc = connect(Fd(s), to, len);
    const int why = errno;
    // A signal leaves the attempt going on, as EINPROGRESS does.
    if (rc < 0) rc = why == EINPROGRESS || why == EINTR ? kConnectPending : kSocketError;
    if (SetNonBlocking(Fd(s), false) < 0 && rc != kSocketError) return kSocketError;
    errno = why;
    return rc;
}

}  // namespace

int StartConnect(Socket s, const SockAddrV4& peer) {
    const sockaddr_in n = ToNative(peer);
    return StartConnectNative(s, reinterpret_cast<const sockaddr*>(&n), sizeof n);
}

int StartConnect(Socket s, const SockAddrV6& peer) {
    const sockaddr_in6 n = ToNative(peer);
    return StartConnectNative(s, reinterpret_cast<const sockaddr*>(&n), sizeof n);
}

int ConnectOutcome(Socket s) {
    int outcome = 0;
    socklen_t size = sizeof outcome;
    if (getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &outcome, &size) < 0) return kSocketError;
    if (outcome != 0) {
        errno = outcome;
        return kSocketError;
    }
    return 0;
}

int WaitSocket(Socket s, int events, std::int32_t waitMs) {
    const short asked = static_cast<short>(((events & kReadable) ? POLLIN : 0) | ((events & kWritable) ? POLLOUT : 0));
    pollfd p{Fd(s), asked, 0};
    const std::int64_t deadline = MonotonicUs() + (waitMs > 0 ? std::int64_t{waitMs} * 1000 : 0);
    for (;;) {
        const std::int64_t left = deadline - MonotonicUs();
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>((left + 999) / 1000) : 0);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return kSocketError;
        }
        if (rc == 0) return 0;
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return kSocketError;
        }
        // An error or a hang-up is for the next call to report.
        if (p.revents & (POLLERR | POLLHUP)) return events & (kReadable | kWritable);
        return ((p.revents & POLLIN) ? kReadable : 0) | ((p.revents & POLLOUT) ? kWritable : 0);
    }
}

namespace {

// One stream send of the pieces at `offer` (send_pieces.h): a blocking send
// that waits for room at most one slice, or, for less time than a slice
// left, a poll for room and a send that does not wait. One piece takes the
// plain send, cheaper than sendmsg.
int StreamSendOnce(int fd, const SendPiece* offer, int n, std::uint32_t waitMs) {
    int flags = MSG_NOSIGNAL;
    if (waitMs < static_cast<std::uint32_t>(kSendSliceMs)) {
        pollfd p{fd, POLLOUT, 0};
        const int rc = poll(&p, 1, static_cast<int>(waitMs));
        if (rc < 0) return errno == EINTR ? 0 : kSocketError;
        if (rc == 0) return 0;
        flags |= MSG_DONTWAIT;
    }
    ssize_t sent;
    if (n == 1) {
        sent = send(fd, offer[0].data, offer[0].size, flags);
    } else {
        iovec io[kMaxSendPieces];
        for (int i = 0; i < n; ++i) io[i] = {const_cast<std::uint8_t*>(offer[i].data), offer[i].size};
        msghdr msg{};
        msg.msg_iov = io;
        msg.msg_iovlen = static_cast<std::size_t>(n);
        sent = sendmsg(fd, &msg, flags);
    }
    if (sent >= 0) return static_cast<int>(sent);
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kSocketError;
}

int StreamSend(Socket s, const SendPiece* pieces, int count, std::uint32_t stallMs) {
    const int rc = SendAllPieces(
        pieces, count, stallMs,
        [s](const SendPiece* offer, int n, std::uint32_t waitMs) { return StreamSendOnce(Fd(s), offer, n, waitMs); },
        [] { return static_cast<std::uint32_t>(MonotonicUs() / 1000); });
    if (rc == kSendStalled) {
        errno = ETIMEDOUT;
        return kSocketError;
    }
    return rc;
}

}  // namespace

int Send(Socket s, const std::uint8_t* data, int count, std::uint32_t stallMs) {
    // Takes the whole message, as Winsock's blocking send does, unless the
    // peer stops reading; a signal that cuts it short changes nothing.
    const SendPiece whole{data, static_cast<std::size_t>(count > 0 ? count : 0)};
    return StreamSend(s, &whole, 1, stallMs);
}

namespace {
int SendToNative(Socket s, const std::uint8_t* data, int count, const sockaddr* to, socklen_t len) {
    for (;;) {
        const ssize_t n = sendto(Fd(s), data, static_cast<size_t>(count), MSG_NOSIGNAL, to, len);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return kSocketError;
    }
}
}  // namespace

int SendTo(Socket s, const std::uint8_t* data, int count, const SockAddrV4& peer) {
    const sockaddr_in n = ToNative(peer);
    return SendToNative(s, data, count, reinterpret_cast<const sockaddr*>(&n), sizeof n);
}

int SendTo(Socket s, const std::uint8_t* data, int count, const SockAddrV6& peer) {
    const sockaddr_in6 n = ToNative(peer);
    return SendToNative(s, data, count, reinterpret_cast<const sockaddr*>(&n), sizeof n);
}

int SendAvailable(Socket s, const SendPiece* pieces, int count) {
    if (count < 0 || count > kMaxSendPieces) {
        errno = EINVAL;
        return kSocketError;
    }
    iovec io[kMaxSendPieces];
    for (int i = 0; i < count; ++i) io[i] = {const_cast<std::uint8_t*>(pieces[i].data), pieces[i].size};
    msghdr msg{};
    msg.msg_iov = io;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    for (;;) {
        const ssize_t sent = count == 1 ? send(Fd(s), io[0].iov_base, io[0].iov_len, MSG_NOSIGNAL | MSG_DONTWAIT)
                                        : sendmsg(Fd(s), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return static_cast<int>(sent);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kSocketError;
    }
}

int SendPieces(Socket s, const SendPiece* pieces, int count, std::uint32_t stallMs) {
    if (count < 0 || count > kMaxSendPieces) {
        errno = EINVAL;
        return kSocketError;
    }
    return StreamSend(s, pieces, count, stallMs);
}

namespace {

// Waits until `deadline` (MonotonicUs) for `fd` to become readable: 1, 0
// once the deadline has passed, or kSocketError. A signal does not shorten
// the wait.
int PollReadable(int fd, std::int64_t deadline) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const std::int64_t left = deadline - MonotonicUs();
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>((left + 999) / 1000) : 0);
        if (rc > 0 && (p.revents & POLLNVAL)) {
            // Winsock fails a handle that is no socket; poll only reports it.
            errno = EBADF;
            return kSocketError;
        }
        if (rc >= 0) return rc > 0 ? 1 : 0;
        if (errno != EINTR) return kSocketError;
    }
}

// One receive call with `flags`. A stream has no sender to report and no
// message to cut, so it takes the plain receive, cheaper than recvmsg. A
// datagram that did not fit fails with EMSGSIZE, as Winsock fails it; a cut
// one is never handed on.
ssize_t ReceiveOnce(int fd, bool stream, std::uint8_t* buffer, int capacity, SenderAddress* from, int flags) {
    if (stream) return recv(fd, buffer, static_cast<size_t>(capacity), flags);
    sockaddr_storage sender{};
    iovec io{buffer, static_cast<size_t>(capacity)};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    const ssize_t n = recvmsg(fd, &msg, flags);
    if (n < 0) return n;
    if (msg.msg_flags & MSG_TRUNC) {
        errno = EMSGSIZE;
        return -1;
    }
    if (from != nullptr) native::FromNative(sender, from);
    return n;
}

}  // namespace

// `s` must come from OpenSocket, which gives it the receive slice. At most
// three system calls take an answer: a long wait first blocks in the
// receive for one slice, so that an answer within it costs that receive
// alone; the rest of the wait, and the whole of a short one, is one poll to
// the deadline and then a receive that does not wait. Nothing wakes up
// periodically meanwhile.
int Receive(Socket s, SocketType type, std::uint8_t* buffer, int capacity, SenderAddress* from, std::int32_t waitMs) {
    const bool stream = type == SocketType::kStream;
    const std::int64_t wait = waitMs > 0 ? std::int64_t{waitMs} * 1000 : 0;
    const std::int64_t deadline = MonotonicUs() + wait;
    if (wait > kReceiveSliceUs + kSliceLatenessUs) {
        const ssize_t n = ReceiveOnce(Fd(s), stream, buffer, capacity, from, 0);
        if (n >= 0) return static_cast<int>(n);
        // A slice spent, or a signal: the poll waits out what remains.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return kSocketError;
    }
    for (;;) {
        if (wait > 0) {
            const int ready = PollReadable(Fd(s), deadline);
            if (ready == kSocketError) return kSocketError;
            if (ready == 0) return kNothingArrived;
        }
        const ssize_t n = ReceiveOnce(Fd(s), stream, buffer, capacity, from, MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        const int why = errno;
        if (why != EINTR && why != EAGAIN && why != EWOULDBLOCK) return kSocketError;
        // A look without waiting that found nothing ends a wait of 0; after
        // a poll, readiness that went away (a datagram dropped for a bad
        // checksum) or a signal waits on for what remains.
        if (wait == 0 && why != EINTR) return kNothingArrived;
    }
}

int SetBroadcast(Socket s, bool on) {
    const int value = on ? 1 : 0;
    return Result(setsockopt(Fd(s), SOL_SOCKET, SO_BROADCAST, &value, sizeof value));
}

int SetMulticastHops(Socket s, int hops) {
    return Result(setsockopt(Fd(s), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops));
}

int SetNoDelay(Socket s) {
    const int on = 1;
    return Result(setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
}

int CloseSocket(Socket s) { return Result(close(Fd(s))); }

int LastError() { return posix::WsaErrorFromErrno(errno); }

}  // namespace korvane::KORVANE_PLATFORM_NS
