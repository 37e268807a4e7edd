// SPDX-License-Identifier: MIT
// Opening and closing sessions; the P_Connect and P_Close exports check
// their arguments and call these, and the connect in steps
// (connect_steps.h) is made of the same pieces.
#pragma once

#include <cstdint>

#include "platform/owned.h"
#include "session/printer_session.h"

namespace korvane {

// Opens a session of `kind` (already checked to be 0 to 3) with the printer
// at `address`. Returns RC_OK with *handle set, 1 when the printer refused
// (info filled, *handle null), or a failure code with *handle null. Nothing
// is left held on any path but RC_OK.
std::int32_t OpenSession(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                         const std::uint8_t* address, PrinterInfo* info);

// What a session holds while it is being opened, declared in the order of
// release: a failing exit closes the socket first, then gives back the
// start-up reference and frees the record.
struct SessionInMaking {
    OwnedBlock<PrinterSession> record;
    StartupReference startup;
    OwnedSocket sock;
    // Hands everything over to the record, which P_Close releases.
    PrinterSession* Keep() {
        sock.Keep();
        startup.Keep();
        return record.Keep();
    }
};

// The part of opening that every connect shares: the record, the start-up
// reference, the host's rules for IPv6, the socket with its options, the
// peer and the scope of a link-local IPv6 peer (`interfaceIndex` when it is
// not 0, else the host's lookup). RC_OK, or the failure code with the error
// word written as P_Connect writes it; `making` releases what was taken.
std::int32_t PrepareSession(SessionInMaking* making, std::int32_t kind, std::int32_t* error, std::int32_t family,
                            const std::uint8_t* address, std::uint32_t interfaceIndex);

// Takes the printer's acceptance from a stream session, waiting up to `wait`
// ms (0: only what has come): 0 accepted, 1 refused (info filled either
// way), RC_TIMEOUT while it has not come whole (what came stays held), or
// the failure code.
std::int32_t AwaitAcceptance(const PrinterSession& s, std::int32_t* error, PrinterInfo* info, std::int32_t wait);

// Writes the peer of `s` (peerV6 when useIPv6 is set, else peerV4): family,
// `port` and the address's 16 or 4 bytes.
void FillPeer(PrinterSession& s, const std::uint8_t* address, std::uint16_t port);

// How a datagram socket waits for local port 50701 while another socket
// holds it: 10 retries at most, 500 ms apart.
inline constexpr int kBindRetries = 10;
inline constexpr std::uint32_t kBindPauseMs = 500;

// One attempt to bind the datagram socket of `s` to the wildcard address
// and local port 50701 (localV4 or localV6, which this fills): RC_OK, or
// RC_SOCKET_ERROR with the error in *error.
std::int32_t TryBindDatagramPort(PrinterSession& s, std::int32_t* error);

// Binds as TryBindDatagramPort does, retrying every kBindPauseMs while
// another socket holds the port: kBindRetries + 1 attempts at most, then
// RC_SOCKET_ERROR. The error word keeps the last failed attempt's error,
// also on success. Used by datagram sessions and by discovery's transient
// record.
std::int32_t BindDatagramPort(PrinterSession& s, std::int32_t* error);

// Closes the socket, releases the record and the start-up reference. The
// record is gone whatever the result.
std::int32_t CloseSession(PrinterSession* session, std::int32_t* error);

}  // namespace korvane
