// SPDX-License-Identifier: MIT
#include "discovery/search_socket.h"

#include "protocol/channels.h"
#include "protocol/message_header.h"
#include "session/session_io.h"
#include "session/session_lifecycle.h"

namespace korvane {

namespace {
// The request follows the receive buffer in the search's one block.
constexpr std::size_t kRequestOffset = kReceiveCapacity;
}  // namespace

std::int32_t SearchSocket::Open(bool ipv6, Reach reach, bool withArrival, std::int32_t* error) {
    if (const int rc = startup_.Take(); rc != 0) {
        *error = rc;
        return RC_SOCKET_ERROR;
    }
    sock_ = OwnedSocket(platform::OpenSocket(ipv6, platform::SocketType::kDatagram));
    if (!sock_.valid()) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    const platform::Socket s = sock_.get();
    int option = 0;
    // A link-wide request must not leave the link.
    if (reach == Reach::kLink) option = ipv6 ? platform::SetMulticastHops(s, 1) : platform::SetBroadcast(s, true);
    if (option != platform::kSocketError && withArrival) option = platform::SetPacketInfo(s, ipv6);
    if (option == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    record_.useIPv6 = ipv6 ? 1 : 0;
    record_.kind = SESSION_DATAGRAM;
    record_.socketType = kSocketDatagram;
    record_.sock = s;
    if (BindDatagramPort(record_, error) != RC_OK) return RC_SOCKET_ERROR;

    block_ = OwnedBlock<std::uint8_t>(kRequestOffset + kHeaderSize);
    if (!block_) return RC_NO_MEMORY;
    WriteHeader(block_.get() + kRequestOffset, MSG_CONTROL, control::kIdentify, kHeaderSize, 0, DISCOVERY_SEQUENCE);
    return RC_OK;
}

std::int32_t SearchSocket::SendRequest(const std::uint8_t* address, std::int32_t* error) {
    FillPeer(record_, address, kDatagramPort);
    return SessionSend(record_, error, block_.get() + kRequestOffset, kHeaderSize);
}

}  // namespace korvane
