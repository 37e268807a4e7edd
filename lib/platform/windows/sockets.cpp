// SPDX-License-Identifier: MIT
// Sockets on Windows: Windows Sockets 2, called as the protocol expects.
// Error numbers are Winsock's own, so nothing is translated here.
#include <cstring>

#include "platform/backend_namespace.h"
#include "platform/windows/win32.h"
#include "platform/native_address.h"
#include "platform/send_pieces.h"

namespace korvane::KORVANE_PLATFORM_NS {

namespace {

static_assert(sizeof(Socket) == sizeof(SOCKET), "a Socket holds a SOCKET");
static_assert(kInvalidSocket == static_cast<Socket>(INVALID_SOCKET), "same invalid value");
static_assert(kSocketError == SOCKET_ERROR, "same failure value");

SOCKET Native(Socket s) { return static_cast<SOCKET>(s); }

using native::ToNative;

int Result(int rc) { return rc == SOCKET_ERROR ? kSocketError : 0; }

template <typename Native>
const sockaddr* AsSockaddr(const Native& n) {
    return reinterpret_cast<const sockaddr*>(&n);
}

int SendToNative(Socket s, const std::uint8_t* data, int count, const sockaddr* to, int length) {
    const int n = sendto(Native(s), reinterpret_cast<const char*>(data), count, 0, to, length);
    return n == SOCKET_ERROR ? kSocketError : n;
}

}  // namespace

int Startup(std::uint16_t version) {
    WSADATA data;
    return WSAStartup(version, &data);
}

void Cleanup() { WSACleanup(); }

Socket OpenSocket(bool ipv6, SocketType type) {
    // IPv6 sockets carry IPv6 only by default on Windows, so IPv4 and IPv6
    // datagram sockets can hold port 50701 side by side.
    const bool stream = type == SocketType::kStream;
    const SOCKET s = socket(ipv6 ? AF_INET6 : AF_INET, stream ? SOCK_STREAM : SOCK_DGRAM,
                            stream ? IPPROTO_TCP : IPPROTO_UDP);
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<Socket>(s);
}

int Bind(Socket s, const SockAddrV4& local) {
    const sockaddr_in n = ToNative(local);
    return Result(bind(Native(s), AsSockaddr(n), sizeof n));
}

int Bind(Socket s, const SockAddrV6& local) {
    const sockaddr_in6 n = ToNative(local);
    return Result(bind(Native(s), AsSockaddr(n), sizeof n));
}

int Connect(Socket s, const SockAddrV4& peer) {
    const sockaddr_in n = ToNative(peer);
    return Result(connect(Native(s), AsSockaddr(n), sizeof n));
}

int Connect(Socket s, const SockAddrV6& peer) {
    const sockaddr_in6 n = ToNative(peer);
    return Result(connect(Native(s), AsSockaddr(n), sizeof n));
}

int SendTo(Socket s, const std::uint8_t* data, int count, const SockAddrV4& peer) {
    const sockaddr_in n = ToNative(peer);
    return SendToNative(s, data, count, AsSockaddr(n), sizeof n);
}

int SendTo(Socket s, const std::uint8_t* data, int count, const SockAddrV6& peer) {
    const sockaddr_in6 n = ToNative(peer);
    return SendToNative(s, data, count, AsSockaddr(n), sizeof n);
}

namespace {

int SetNonBlocking(Socket s, bool on) {
    u_long mode = on ? 1 : 0;
    // FIONBIO is an unsigned value that the call takes as a long.
    return ioctlsocket(Native(s), static_cast<long>(FIONBIO), &mode);
}

// 1 when `s` is readable within `ms`, 0 after the whole wait, or
// kSocketError.
int WaitReadable(Socket s, std::int32_t ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(s), &readable);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    // The first argument is ignored by Winsock; the set holds this socket alone.
    const int rc = select(0, &readable, nullptr, nullptr, &wait);
    if (rc == SOCKET_ERROR) return kSocketError;
    const int ready = rc > 0 && FD_ISSET(Native(s), &readable) ? 1 : 0;
    FD_CLR(Native(s), &readable);
    return ready;
}

// 1 when `s` has room to send within `ms`, 0 after the whole wait, or
// kSocketError.
int WaitWritable(Socket s, std::uint32_t ms) {
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(Native(s), &writable);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int rc = select(0, nullptr, &writable, nullptr, &wait);
    if (rc == SOCKET_ERROR) return kSocketError;
    return rc > 0 && FD_ISSET(Native(s), &writable) ? 1 : 0;
}

// One send of the pieces at `offer` (send_pieces.h) on a socket that is
// non-blocking for the length of the whole message: what fits is taken at
// once; with no room, wait up to `waitMs` for some and report nothing taken.
int StreamSendOnce(Socket s, const SendPiece* offer, int n, std::uint32_t waitMs) {
    WSABUF buffers[kMaxSendPieces];
    for (int i = 0; i < n; ++i) {
        buffers[i].len = static_cast<ULONG>(offer[i].size);
        buffers[i].buf = reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(offer[i].data));
    }
    DWORD sent = 0;
    if (WSASend(Native(s), buffers, static_cast<DWORD>(n), &sent, 0, nullptr, nullptr) != SOCKET_ERROR) {
        return static_cast<int>(sent);
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return kSocketError;
    return WaitWritable(s, waitMs) == kSocketError ? kSocketError : 0;
}

// A blocking Winsock send waits for as long as the peer keeps its window
// shut, and a send time-out leaves the socket in an undefined state, so the
// message goes out on a socket that is non-blocking for this call alone, as
// a receive does; the stall bound is kept between the sends.
int StreamSend(Socket s, const SendPiece* pieces, int count, std::uint32_t stallMs) {
    if (SetNonBlocking(s, true) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        SetNonBlocking(s, false);
        WSASetLastError(error);
        return kSocketError;
    }
    int rc = SendAllPieces(
        pieces, count, stallMs,
        [s](const SendPiece* offer, int n, std::uint32_t waitMs) { return StreamSendOnce(s, offer, n, waitMs); },
        [] { return static_cast<std::uint32_t>(GetTickCount()); });
    int error = rc == kSocketError ? WSAGetLastError() : 0;
    if (rc == kSendStalled) {
        rc = kSocketError;
        error = WSAETIMEDOUT;
    }
    SetNonBlocking(s, false);
    if (rc == kSocketError) WSASetLastError(error);
    return rc;
}

}  // namespace

namespace {

// Winsock reports a connect that is under way as WSAEWOULDBLOCK (older
// stacks as WSAEINPROGRESS). The socket stays non-blocking until
// ConnectOutcome has the outcome: whether the mode may change under a
// pending connect is not documented.
int StartConnectNative(Socket s, const sockaddr* to, int length) {
    if (SetNonBlocking(s, true) == SOCKET_ERROR) return kSocketError;
    if (connect(Native(s), to, length) != SOCKET_ERROR)
        return SetNonBlocking(s, false) == SOCKET_ERROR ? kSocketError : 0;
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINPROGRESS) return kConnectPending;
    SetNonBlocking(s, false);
    WSASetLastError(error);
    return kSocketError;
}

}  // namespace

int StartConnect(Socket s, const SockAddrV4& peer) {
    const sockaddr_in n = ToNative(peer);
    return StartConnectNative(s, AsSockaddr(n), sizeof n);
}

int StartConnect(Socket s, const SockAddrV6& peer) {
    const sockaddr_in6 n = ToNative(peer);
    return StartConnectNative(s, AsSockaddr(n), sizeof n);
}

int ConnectOutcome(Socket s) {
    int outcome = 0;
    int size = sizeof outcome;
    if (getsockopt(Native(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&outcome), &size) == SOCKET_ERROR) {
        return kSocketError;
    }
    // Blocking again, as every other call expects it.
    if (SetNonBlocking(s, false) == SOCKET_ERROR) return kSocketError;
    if (outcome != 0) {
        WSASetLastError(outcome);
        return kSocketError;
    }
    return 0;
}

// select, not WSAPoll: some Windows versions' WSAPoll never reports a
// connect that failed. A failed connect shows in the exception set.
int WaitSocket(Socket s, int events, std::int32_t waitMs) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (events & kReadable) FD_SET(Native(s), &readable);
    if (events & kWritable) FD_SET(Native(s), &writable);
    FD_SET(Native(s), &failed);
    const std::int32_t ms = waitMs > 0 ? waitMs : 0;
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    const int rc = select(0, &readable, &writable, &failed, &wait);
    if (rc == SOCKET_ERROR) return kSocketError;
    if (rc == 0) return 0;
    if (FD_ISSET(Native(s), &failed)) return events & (kReadable | kWritable);
    return (FD_ISSET(Native(s), &readable) ? kReadable : 0) | (FD_ISSET(Native(s), &writable) ? kWritable : 0);
}

int SendAvailable(Socket s, const SendPiece* pieces, int count) {
    if (count < 0 || count > kMaxSendPieces) {
        WSASetLastError(WSAEINVAL);
        return kSocketError;
    }
    if (SetNonBlocking(s, true) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        SetNonBlocking(s, false);
        WSASetLastError(error);
        return kSocketError;
    }
    WSABUF buffers[kMaxSendPieces];
    for (int i = 0; i < count; ++i) {
        buffers[i].len = static_cast<ULONG>(pieces[i].size);
        buffers[i].buf = reinterpret_cast<CHAR*>(const_cast<std::uint8_t*>(pieces[i].data));
    }
    DWORD sent = 0;
    int rc;
    if (WSASend(Native(s), buffers, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) != SOCKET_ERROR) {
        rc = static_cast<int>(sent);
    } else {
        rc = WSAGetLastError() == WSAEWOULDBLOCK ? 0 : kSocketError;
    }
    const int error = rc == kSocketError ? WSAGetLastError() : 0;
    SetNonBlocking(s, false);
    if (rc == kSocketError) WSASetLastError(error);
    return rc;
}

int Receive(Socket s, SocketType /*type*/, std::uint8_t* buffer, int capacity, SenderAddress* from,
            std::int32_t waitMs) {
    const int ready = WaitReadable(s, waitMs > 0 ? waitMs : 0);
    if (ready == kSocketError) return kSocketError;
    if (ready == 0) return kNothingArrived;
    // Winsock has no flag that keeps one receive from waiting (and a socket
    // receive time-out leaves a stream in an undefined state once it
    // expires), so the socket is non-blocking for the length of this
    // receive alone and then back in blocking mode, whatever happened; the
    // receive's error is what the caller learns. recvfrom serves both
    // socket types: a datagram socket reports its sender, a stream socket
    // leaves the address untouched. A datagram that does not fit fails with
    // WSAEMSGSIZE, passed on as it is.
    if (SetNonBlocking(s, true) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        SetNonBlocking(s, false);
        WSASetLastError(error);
        return kSocketError;
    }
    sockaddr_storage sender{};
    int length = sizeof sender;
    const int n = recvfrom(Native(s), reinterpret_cast<char*>(buffer), capacity, 0,
                           reinterpret_cast<sockaddr*>(&sender), &length);
    const int error = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    SetNonBlocking(s, false);
    if (n == SOCKET_ERROR) {
        WSASetLastError(error);
        return kSocketError;
    }
    if (from != nullptr) native::FromNative(sender, from);
    return n;
}

int Send(Socket s, const std::uint8_t* data, int count, std::uint32_t stallMs) {
    const SendPiece whole{data, static_cast<std::size_t>(count > 0 ? count : 0)};
    return StreamSend(s, &whole, 1, stallMs);
}

int SendPieces(Socket s, const SendPiece* pieces, int count, std::uint32_t stallMs) {
    if (count < 0 || count > kMaxSendPieces) {
        WSASetLastError(WSAEINVAL);
        return kSocketError;
    }
    return StreamSend(s, pieces, count, stallMs);
}

int SetBroadcast(Socket s, bool on) {
    const BOOL value = on ? TRUE : FALSE;
    return Result(setsockopt(Native(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value), sizeof value));
}

int SetMulticastHops(Socket s, int hops) {
    const DWORD value = static_cast<DWORD>(hops);
    return Result(
        setsockopt(Native(s), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, reinterpret_cast<const char*>(&value), sizeof value));
}

int SetNoDelay(Socket s) {
    const BOOL on = TRUE;
    return Result(setsockopt(Native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on));
}

int CloseSocket(Socket s) { return Result(closesocket(Native(s))); }

int LastError() { return WSAGetLastError(); }

}  // namespace korvane::KORVANE_PLATFORM_NS
