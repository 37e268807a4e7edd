// SPDX-License-Identifier: MIT
#include <cstring>

#include "platform/owned.h"
#include "protocol/message_header.h"
#include "session/session_io.h"
#include "session/session_lifecycle.h"

namespace korvane {

namespace {

constexpr int kAcceptanceSize = KORVANE_PRINTER_INFO_ANSWER_SIZE;
constexpr std::int32_t kAcceptanceWaitMs = 30000;

bool IsLinkLocal(const std::uint8_t* a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

// What the host's version asks of an IPv6 session.
struct HostRules {
    bool refuseIPv6 = false;        // Windows 2000 has no IPv6
    bool streamNeedsScope = false;  // link-local stream peers get a zone index
    bool datagramNeedsScope = false;
};

std::int32_t ReadHostRules(HostRules* rules) {
    std::uint32_t major = 0, minor = 0;
    switch (platform::HostVersion(&major, &minor)) {
        case platform::VersionResult::kFailed: return RC_NOT_SUPPORTED;
        case platform::VersionResult::kNone:
            // Not Windows: every link-local peer needs its zone, on any channel.
            rules->streamNeedsScope = rules->datagramNeedsScope = true;
            return RC_OK;
        case platform::VersionResult::kKnown:
            if (major == 5) {
                rules->refuseIPv6 = minor == 0;
                rules->streamNeedsScope = minor == 1;
                rules->datagramNeedsScope = minor >= 1;
            }
            return RC_OK;
    }
    return RC_NOT_SUPPORTED;
}

// Fills the scope of a link-local IPv6 peer: the caller's interface when it
// names one, else the host's lookup where the host needs one.
std::int32_t FindScope(PrinterSession& s, const HostRules& rules, std::uint32_t interfaceIndex) {
    if (!IsLinkLocal(s.peerV6.addr)) return RC_OK;
    if (interfaceIndex != 0) {
        s.peerV6.scopeId = interfaceIndex;
        return RC_OK;
    }
    const bool needed = IsDatagram(s) ? rules.datagramNeedsScope : rules.streamNeedsScope;
    if (!needed) return RC_OK;
    std::uint32_t zone = 0;
    switch (platform::LinkLocalZoneIndex(&zone)) {
        case platform::ZoneResult::kFound: s.peerV6.scopeId = zone; return RC_OK;
        case platform::ZoneResult::kUnavailable: return RC_OK;  // no adapter query on this host: the scope stays 0
        case platform::ZoneResult::kQueryFailed: break;
    }
    return RC_BAD_PARAMETER;
}

}  // namespace

void FillPeer(PrinterSession& s, const std::uint8_t* address, std::uint16_t port) {
    if (s.useIPv6 != 0) {
        s.peerV6.family = platform::kFamilyV6;
        platform::SetPort(s.peerV6.port, port);
        std::memcpy(s.peerV6.addr, address, 16);
    } else {
        s.peerV4.family = platform::kFamilyV4;
        platform::SetPort(s.peerV4.port, port);
        std::memcpy(s.peerV4.addr, address, 4);
    }
}

namespace {

std::int32_t ConnectStream(PrinterSession& s, std::int32_t* error) {
    const int rc = s.useIPv6 != 0 ? platform::Connect(s.sock, s.peerV6) : platform::Connect(s.sock, s.peerV4);
    if (rc == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    return RC_OK;
}

}  // namespace

std::int32_t AwaitAcceptance(const PrinterSession& s, std::int32_t* error, PrinterInfo* info, std::int32_t wait) {
    OwnedBlock<std::uint8_t> buffer(kReceiveCapacity);
    if (!buffer) return RC_NO_MEMORY;
    const std::int32_t n = ReceiveMessage(s, error, buffer.get(), kReceiveCapacity, wait);
    if (n < 0) return n;
    const std::uint8_t* msg = buffer.get();
    const std::uint16_t code = n == kAcceptanceSize ? HeaderCode(msg) : 0;
    if (n != kAcceptanceSize || HeaderClass(msg) != MSG_CONTROL_REPLY ||
        (code != control_reply::kAccepted && code != control_reply::kRefused)) {
        return RC_BAD_REPLY;
    }
    std::memcpy(info->bytes, msg + kHeaderSize, PRINTER_INFO_SIZE);
    return code == control_reply::kAccepted ? RC_OK : 1;
}

std::int32_t TryBindDatagramPort(PrinterSession& s, std::int32_t* error) {
    int rc;
    if (s.useIPv6 != 0) {
        s.localV6.family = platform::kFamilyV6;
        platform::SetPort(s.localV6.port, kDatagramPort);
        rc = platform::Bind(s.sock, s.localV6);
    } else {
        s.localV4.family = platform::kFamilyV4;
        platform::SetPort(s.localV4.port, kDatagramPort);
        rc = platform::Bind(s.sock, s.localV4);
    }
    if (rc != platform::kSocketError) return RC_OK;
    *error = platform::LastError();
    return RC_SOCKET_ERROR;
}

std::int32_t BindDatagramPort(PrinterSession& s, std::int32_t* error) {
    for (int retries = 0;; ++retries) {
        if (TryBindDatagramPort(s, error) == RC_OK) return RC_OK;
        if (retries == kBindRetries) return RC_SOCKET_ERROR;
        platform::SleepMs(kBindPauseMs);
    }
}

std::int32_t PrepareSession(SessionInMaking* making, std::int32_t kind, std::int32_t* error, std::int32_t family,
                            const std::uint8_t* address, std::uint32_t interfaceIndex) {
    making->record = OwnedBlock<PrinterSession>(sizeof(PrinterSession));
    if (!making->record) return RC_NO_MEMORY;
    PrinterSession& s = *making->record.get();
    s.kind = kind;
    s.socketType = kind == SESSION_DATAGRAM ? kSocketDatagram : kSocketStream;
    s.useIPv6 = family;

    if (const int rc = making->startup.Take(); rc != 0) {
        *error = rc;
        return RC_SOCKET_ERROR;
    }
    HostRules rules;
    if (ReadHostRules(&rules) != RC_OK) return RC_NOT_SUPPORTED;
    if (rules.refuseIPv6 && s.useIPv6 != 0) return RC_NOT_SUPPORTED;

    making->sock = OwnedSocket(platform::OpenSocket(
        s.useIPv6 != 0, IsDatagram(s) ? platform::SocketType::kDatagram : platform::SocketType::kStream));
    if (!making->sock.valid()) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    s.sock = making->sock.get();
    // A stream sends each message as soon as it is handed over: a command
    // that follows a keep-alive or an image plane would otherwise wait for
    // the printer's delayed acknowledgement.
    if (!IsDatagram(s) && platform::SetNoDelay(s.sock) == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    FillPeer(s, address, kChannelPorts[kind]);
    if (s.useIPv6 != 0 && FindScope(s, rules, interfaceIndex) != RC_OK) return RC_BAD_PARAMETER;
    return RC_OK;
}

std::int32_t OpenSession(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                         const std::uint8_t* address, PrinterInfo* info) {
    *handle = nullptr;
    SessionInMaking making;
    if (const std::int32_t rc = PrepareSession(&making, kind, error, family, address, 0); rc != RC_OK) return rc;
    PrinterSession& s = *making.record.get();
    std::int32_t result;
    if (IsDatagram(s)) {
        result = BindDatagramPort(s, error);
    } else {
        result = ConnectStream(s, error);
        if (result == RC_OK) result = AwaitAcceptance(s, error, info, kAcceptanceWaitMs);
    }
    if (result != RC_OK) return result;
    *handle = making.Keep();
    return RC_OK;
}

}  // namespace korvane
