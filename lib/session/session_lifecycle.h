// SPDX-License-Identifier: MIT
// Opening and closing sessions; the P_Connect and P_Close exports check
// their arguments and call these.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

// Opens a session of `kind` (already checked to be 0 to 3) with the printer
// at `address`. Returns RC_OK with *handle set, 1 when the printer refused
// (info filled, *handle null), or a failure code with *handle null. Nothing
// is left held on any path but RC_OK.
std::int32_t OpenSession(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                         const std::uint8_t* address, PrinterInfo* info);

// Writes the peer of `s` (peerV6 when useIPv6 is set, else peerV4): family,
// `port` and the address's 16 or 4 bytes.
void FillPeer(PrinterSession& s, const std::uint8_t* address, std::uint16_t port);

// Binds the datagram socket of `s` to the wildcard address and local port
// 50701 (localV4 or localV6, which this fills), retrying every 500 ms while
// another socket holds the port: 11 attempts at most, then RC_SOCKET_ERROR.
// The error word keeps the last failed attempt's error, also on success.
// Used by datagram sessions and by discovery's transient record.
std::int32_t BindDatagramPort(PrinterSession& s, std::int32_t* error);

// Closes the socket, releases the record and the start-up reference. The
// record is gone whatever the result.
std::int32_t CloseSession(PrinterSession* session, std::int32_t* error);

}  // namespace korvane
