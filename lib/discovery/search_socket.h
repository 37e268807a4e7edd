// SPDX-License-Identifier: MIT
// What one search holds for its length: its use of the socket service, its
// datagram socket bound to the wildcard address and port 50701, the
// transient record through which it sends and receives, and one block with
// the receive buffer and the discovery request.
#pragma once

#include <cstdint>

#include "platform/owned.h"
#include "session/printer_session.h"

namespace korvane {

// How far the search's requests go: to the whole link (IPv4 broadcast,
// IPv6 multicast with hop limit 1), or by unicast to chosen addresses.
enum class Reach { kLink, kUnicast };

class SearchSocket {
public:
    // Takes a start-up reference, opens and sets up the socket (the option
    // of `reach`, the packet information when `withArrival`), binds it
    // (11 attempts, as every datagram socket of the library) and allocates
    // the block. RC_OK, RC_SOCKET_ERROR with the Winsock error in *error, or
    // RC_NO_MEMORY; what was acquired is released by the destructor.
    std::int32_t Open(bool ipv6, Reach reach, bool withArrival, std::int32_t* error);

    // Sends the discovery request to `address` (4 or 16 bytes, as the
    // socket's family) at port 50701. RC_OK or RC_SOCKET_ERROR.
    std::int32_t SendRequest(const std::uint8_t* address, std::int32_t* error);

    const PrinterSession& record() const { return record_; }
    platform::Socket socket() const { return sock_.get(); }
    std::uint8_t* buffer() const { return block_.get(); }

private:
    // Owners in this order, so that every exit releases the block, then
    // closes the socket, then gives back the start-up reference.
    StartupReference startup_;
    OwnedSocket sock_;
    OwnedBlock<std::uint8_t> block_;
    PrinterSession record_{};
};

}  // namespace korvane
