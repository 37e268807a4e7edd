// SPDX-License-Identifier: MIT
// HostSocket in Windows test programs: the socket is made and used by
// korvane-sim-host inside the test host's namespace, on the program's
// network connection; this side holds its number.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/support/host_socket.h"
#include "tests/wine/network_client.h"

namespace korvane::testnet {
namespace {

using sim::wire::NetOp;

// Whether the answer to `request` says it succeeded.
bool Succeeded(const sim::wire::Writer& request) {
    std::string ignored;
    // The reason for a failed call is dropped. The caller learns only yes or no, from the first
    // byte of the answer, and an empty answer counts as no.
    const sim::Bytes reply = remote::Call(request, &ignored);
    return !reply.empty() && reply[0] != 0;
}

}  // namespace

HostSocket::HostSocket(const std::string& ns, int family) : family_(family) {
    std::string ignored;
    const sim::Bytes reply = remote::Call(remote::Request(NetOp::kSocketOpen).Text(ns).U8(family == AF_INET6 ? 6 : 4),
                                          &ignored);
    sim::wire::Reader r(reply);
    // A nonzero first byte means the socket was opened, and its number follows. On failure handle_
    // keeps the value it had before the call.
    if (!reply.empty() && r.U8() != 0) handle_ = static_cast<long>(r.U32());
}

HostSocket::~HostSocket() {
    // Zero counts as a valid number, so only a negative handle_ skips the close request.
    if (handle_ >= 0) Succeeded(remote::Request(NetOp::kSocketClose).U32(static_cast<std::uint32_t>(handle_)));
}

bool HostSocket::Bind(std::uint16_t port, bool reuse) {
    return Succeeded(
        remote::Request(NetOp::kSocketBind).U32(static_cast<std::uint32_t>(handle_)).U32(port).U8(reuse ? 1 : 0));
}

bool HostSocket::JoinGroup(const char* group, std::uint32_t ifindex) {
    return Succeeded(
        remote::Request(NetOp::kSocketJoinGroup).U32(static_cast<std::uint32_t>(handle_)).Text(group).U32(ifindex));
}

bool HostSocket::SendTo(const std::array<std::uint8_t, 4>& address, const std::vector<std::uint8_t>& bytes,
                        std::uint16_t port) const {
    return Succeeded(remote::Request(NetOp::kSocketSendTo)
                         .U32(static_cast<std::uint32_t>(handle_))
                         .Blob(address.data(), address.size())
                         .U32(port)
                         .Data(bytes));
}

// Returns the untouched HostDatagram when the call fails or the status byte is zero. Otherwise the
// reads below must keep this order, since each one starts where the last ended.
HostDatagram HostSocket::ReceiveNow() {
    HostDatagram got;
    std::string ignored;
    const sim::Bytes reply = remote::Call(
        remote::Request(NetOp::kSocketReceive).U32(static_cast<std::uint32_t>(handle_)), &ignored);
    sim::wire::Reader r(reply);
    if (reply.empty() || r.U8() == 0) return got;
    // The signed step keeps a negative size intact: 0xFFFFFFFFFFFFFFFF becomes -1, not a huge
    // length.
    got.size = static_cast<long>(static_cast<std::int64_t>(r.U64()));
    got.bytes = r.Data();
    // The address bytes are read only after a nonzero flag. If they are not exactly four,
    // destination is still set, but to 0.0.0.0.
    if (r.U8() != 0) {
        const sim::Bytes to = r.Data();
        std::array<std::uint8_t, 4> destination{};
        if (to.size() == destination.size()) std::copy(to.begin(), to.end(), destination.begin());
        got.destination = destination;
    }
    const bool hasHops = r.U8() != 0;
    // Unlike the destination, the hop count is read whatever its flag says; the flag only decides
    // whether it is kept.
    const std::uint32_t hops = r.U32();
    if (hasHops) got.hopLimit = static_cast<int>(hops);
    return got;
}

}  // namespace korvane::testnet
