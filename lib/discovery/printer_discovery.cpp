// SPDX-License-Identifier: MIT
#include "discovery/printer_discovery.h"

#include <algorithm>

#include "discovery/printer_list.h"
#include "platform/owned.h"
#include "platform/wait_time.h"
#include "protocol/message_header.h"
#include "session/build_and_send.h"
#include "session/session_io.h"
#include "session/session_lifecycle.h"

namespace korvane {

namespace {

constexpr std::int32_t kMinSearchMs = DISCOVERY_MIN_SEARCH_MS;
constexpr std::int32_t kExtensionMs = 1500;  // listening after the first answer
constexpr std::int32_t kLingerMs = 50;       // wait per receive past the deadline
constexpr std::int32_t kOverrunMs = DISCOVERY_OVERRUN_MS;

constexpr std::int32_t kAnswerSize = KORVANE_PRINTER_INFO_ANSWER_SIZE;
constexpr std::uint32_t kAnswerLength = (kAnswerSize - kKeepAliveSize) / 4;  // its length word

constexpr std::uint8_t kBroadcastV4[4] = {255, 255, 255, 255};
// ff12::80:8800:1
constexpr std::uint8_t kGroupV6[16] = {0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x88, 0x00, 0, 1};

// The transient record of one search: a datagram "session" whose peer is
// every printer of the link; its receives take datagrams of any sender.
void FillSearchRecord(PrinterSession& r, bool ipv6, platform::Socket sock) {
    r.useIPv6 = ipv6 ? 1 : 0;
    r.kind = SESSION_DATAGRAM;
    r.socketType = kSocketDatagram;
    r.sock = sock;
    FillPeer(r, ipv6 ? kGroupV6 : kBroadcastV4, kDatagramPort);
}

// The header tests of an answer, and its size: a shorter datagram that
// claims to be an answer is no answer.
bool IsDiscoveryAnswer(const std::uint8_t* msg, std::int32_t size) {
    return size >= kAnswerSize && HeaderClass(msg) == MSG_CONTROL_REPLY &&
           HeaderCode(msg) == control_reply::kPrinterInfo && HeaderLength(msg) == kAnswerLength;
}

// Receives answers until the search is over; see the header for its timing.
std::int32_t CollectAnswers(const PrinterSession& record, PrinterList** list, std::int32_t* error, std::uint8_t* buffer,
                            std::int32_t searchMs) {
    const std::int32_t countAtStart = (*list)->count;
    // On the microsecond clock, and every wait rounded up to whole
    // milliseconds, so that the search never ends before its deadline.
    std::uint64_t deadline = platform::DeadlineAfter(platform::MicrosecondCount(), searchMs);
    bool answered = false;
    for (;;) {
        const std::int32_t left = platform::MsUntil(deadline, platform::MicrosecondCount());
        std::int32_t failure = 0;
        const std::int32_t n = SessionReceive(record, &failure, buffer, kReceiveCapacity, left > 0 ? left : kLingerMs,
                                              Senders::kAny);
        const std::uint64_t now = platform::MicrosecondCount();
        // A datagram too large for the buffer is no answer: passed over like
        // the others, and the search listens on.
        const bool tooLarge = n == RC_SOCKET_ERROR && failure == platform::wsa::kMessageSize;
        if (n < 0 && !tooLarge) {
            // Quiet for the whole wait, or the receive failed.
            if (n == RC_SOCKET_ERROR) *error = failure;
            break;
        }

        if (!tooLarge && IsDiscoveryAnswer(buffer, n)) {
            if (!answered) {
                // Once per search, also when this first answer is a duplicate.
                answered = true;
                deadline = std::max(deadline, platform::DeadlineAfter(now, kExtensionMs));
            }
            const std::uint8_t* info = buffer + kHeaderSize;
            if (!ListsPrinter(**list, info) && AppendPrinter(list, info) != RC_OK) return RC_NO_MEMORY;
        }
        if (now >= platform::DeadlineAfter(deadline, kOverrunMs)) break;
    }
    return (*list)->count - countAtStart;
}

}  // namespace

std::int32_t RefreshPrinterList(bool ipv6, PrinterList** list, std::int32_t* error, std::int32_t searchMs) {
    // Owners in this order, so that every exit releases the buffer, then
    // closes the socket, then gives back the start-up reference.
    StartupReference startup;
    if (const int rc = startup.Take(); rc != 0) {
        *error = rc;
        return RC_SOCKET_ERROR;
    }
    OwnedSocket sock(platform::OpenSocket(ipv6, platform::SocketType::kDatagram));
    if (!sock.valid()) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    // The request must not leave the local link.
    const int option = ipv6 ? platform::SetMulticastHops(sock.get(), 1) : platform::SetBroadcast(sock.get(), true);
    if (option == platform::kSocketError) {
        *error = platform::LastError();
        return RC_SOCKET_ERROR;
    }
    PrinterSession record{};
    FillSearchRecord(record, ipv6, sock.get());
    if (BindDatagramPort(record, error) != RC_OK) return RC_SOCKET_ERROR;

    OwnedBlock<std::uint8_t> buffer(kReceiveCapacity);
    if (!buffer) return RC_NO_MEMORY;
    if (const std::int32_t sent = SendControlQuery(record, error, control::kIdentify, DISCOVERY_SEQUENCE);
        sent != RC_OK) {
        return sent;
    }

    // Signed: 0 and negative search times give the shortest search too.
    const std::int32_t searchTime = searchMs >= kMinSearchMs ? searchMs : kMinSearchMs;
    return CollectAnswers(record, list, error, buffer.get(), searchTime);
}

}  // namespace korvane
