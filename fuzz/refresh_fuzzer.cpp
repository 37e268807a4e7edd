// SPDX-License-Identifier: MIT
// A refresh of the printer list receiving any sequence of datagrams, at any
// pace: answers, near-answers, duplicates, floods, datagrams longer than a
// receive holds. Its first bytes choose IPv4 or IPv6 and the search time.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "protocol/message_header.h"

using namespace korvane;
using namespace korvane::fuzz;

namespace {

// The latest a refresh may end: the search time, 1500 ms past the first
// answer when that is later, the overrun past the deadline, and one last
// short wait. The first answer itself can come as late as the overrun past
// the first deadline.
std::uint32_t LongestRefresh(std::int32_t searchMs) {
    const std::int32_t search = std::max(searchMs, DISCOVERY_MIN_SEARCH_MS);
    return static_cast<std::uint32_t>(search + DISCOVERY_OVERRUN_MS + 1500 + DISCOVERY_OVERRUN_MS + 50);
}

// What the refresh takes as an answer: the header tests, and room for the
// whole record (a longer datagram passes too, a shorter one does not).
bool IsAnswer(const Bytes& m) {
    return m.size() >= 120 && m.size() <= 512 && HeaderClass(m.data()) == MSG_CONTROL_REPLY &&
           HeaderCode(m.data()) == control_reply::kPrinterInfo && HeaderLength(m.data()) == 28;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const bool ipv6 = (input.Byte() & 1) != 0;
    const std::int32_t searchMs = static_cast<std::int8_t>(input.Byte()) * 40;
    std::vector<fault::ScriptedMessage> datagrams;
    std::set<std::string> identities;  // of the answers among them
    for (FuzzedMessage& m : ReadMessages(input, 600)) {
        if (IsAnswer(m.message.bytes)) {
            const auto* id = m.message.bytes.data() + 16 + PRINTER_IDENTITY_OFFSET;
            identities.emplace(id, id + PRINTER_IDENTITY_SIZE);
        }
        datagrams.push_back(std::move(m.message));
    }

    fault::Reset();
    const fault::Held before = fault::HeldNow();
    PrinterList* list = nullptr;
    FUZZ_CHECK(U_OpenPrinterList(&list) == RC_OK);
    {
        ScriptedPrinter printer(std::move(datagrams));
        std::int32_t error = 0;
        const std::int32_t added = P_RefreshPrinterList(ipv6 ? 1 : 0, &list, &error, searchMs);
        FUZZ_CHECK(added >= 0);
        FUZZ_CHECK(static_cast<std::size_t>(added) <= identities.size());
        FUZZ_CHECK(list != nullptr && list->count == added);
        FUZZ_CHECK(printer.Sent().size() == 1 && printer.Sent()[0].size() == 16);
        FUZZ_CHECK(fault::ScriptElapsedMs() <= LongestRefresh(searchMs));

        // Every listed printer is one of the answers, and none twice.
        std::set<std::string> listed;
        for (std::int32_t i = 0; i < list->count; ++i) {
            const auto* id = list->entries[i].bytes + PRINTER_IDENTITY_OFFSET;
            const std::string key(id, id + PRINTER_IDENTITY_SIZE);
            FUZZ_CHECK(identities.count(key) == 1);
            FUZZ_CHECK(listed.insert(key).second);
        }
        std::int32_t bytes = 0;
        FUZZ_CHECK(U_GetPrinterListSize(&list, &bytes) == RC_OK);
        FUZZ_CHECK(bytes == 8 + PRINTER_INFO_SIZE * list->capacity);
    }
    FUZZ_CHECK(U_FreePrinterList(&list) == RC_OK);
    CheckNothingHeld(before);
    return 0;
}
