// SPDX-License-Identifier: MIT
#include "discovery/printer_discovery.h"

#include "discovery/answer_collector.h"
#include "discovery/search_socket.h"
#include "platform/platform.h"
#include "platform/wait_time.h"

namespace korvane {

namespace {

constexpr std::uint8_t kBroadcastV4[4] = {255, 255, 255, 255};
// ff12::80:8800:1
constexpr std::uint8_t kGroupV6[16] = {0xFF, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x88, 0x00, 0, 1};

}  // namespace

const std::uint8_t* LinkDestination(bool ipv6) { return ipv6 ? kGroupV6 : kBroadcastV4; }

std::int32_t RefreshPrinterList(bool ipv6, PrinterList** list, std::int32_t* error, std::int32_t searchMs) {
    SearchSocket search;
    if (const std::int32_t rc = search.Open(ipv6, Reach::kLink, false, error); rc != RC_OK) return rc;
    if (const std::int32_t sent = search.SendRequest(LinkDestination(ipv6), error); sent != RC_OK) return sent;
    const std::uint64_t deadline = platform::DeadlineAfter(platform::MicrosecondCount(), SearchTime(searchMs));
    AnswerCollector collector(search.record(), {list, nullptr, nullptr}, error, search.buffer(), false);
    return collector.Collect(deadline);
}

}  // namespace korvane
