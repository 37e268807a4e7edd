// SPDX-License-Identifier: MIT
// The request-list and setting-value utilities and the four flush calls on
// any 512-byte buffer and any sequence of operations, with any identifier
// and any data length. A refused operation must leave its list as it was
// and send nothing; nothing may reach outside the 512 bytes.
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "protocol/byte_order.h"

using namespace korvane;
using namespace korvane::fuzz;

namespace {

// A list on the heap of exactly its size, so that a reach past it is caught.
template <class List>
std::unique_ptr<List> ListFrom(const Bytes& start) {
    auto list = std::make_unique<List>();
    std::memcpy(list->bytes, start.data(), sizeof list->bytes);
    return list;
}

// Setting data of exactly `length` bytes on the heap (none for 0 or less).
struct SettingData {
    std::unique_ptr<std::uint8_t[]> bytes;
    explicit SettingData(std::int32_t length)
        : bytes(std::make_unique<std::uint8_t[]>(length > 0 ? static_cast<std::size_t>(length) : 1)) {
        if (length > 0) std::memset(bytes.get(), 0x5A, static_cast<std::size_t>(length));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    Bytes start = input.Take(REQUEST_LIST_SIZE);
    start.resize(REQUEST_LIST_SIZE, 0);

    fault::Reset();
    const fault::Held before = fault::HeldNow();
    {
        ScriptedPrinter printer({{Acceptance(), 0, PrinterSender()}});
        PrinterSession* session = nullptr;
        PrinterInfo info;
        std::int32_t error = 0;
        FUZZ_CHECK(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinterV4, &info, 0) == RC_OK);

        auto requests = ListFrom<InfoRequestList>(start);
        auto values = ListFrom<SettingValueList>(start);
        const std::int32_t sequence = 0x01020304;
        for (int step = 0; step < 256 && !input.empty(); ++step) {
            const std::uint8_t op = input.Byte() % 9;
            const std::int32_t id = static_cast<std::int8_t>(input.Byte());  // negative ones too
            const std::int32_t length = static_cast<std::int16_t>(input.Be16());
            const std::int32_t option = input.Byte() % 3;  // 0, 1 and a value that is neither
            const SettingData setting(length);

            const Bytes requestsBefore(requests->bytes, requests->bytes + REQUEST_LIST_SIZE);
            const Bytes valuesBefore(values->bytes, values->bytes + REQUEST_LIST_SIZE);
            const std::size_t sentBefore = printer.Sent().size();
            bool flush = false;
            std::int32_t rc = RC_OK;
            switch (op) {
                case 0: rc = U_Set1stPrinterInfo(id, requests.get()); break;
                case 1: rc = U_SetNextPrinterInfo(id, requests.get()); break;
                case 2: rc = U_InitializeSettingValue(values.get()); break;
                case 3: rc = U_Set1stSettingValue(id, length, setting.bytes.get(), values.get()); break;
                case 4: rc = U_SetNextSettingValue(id, length, setting.bytes.get(), values.get()); break;
                case 5:
                    rc = P_FlushSettingReq(session, &error, &sequence, requests.get(), id & 1, option);
                    flush = true;
                    break;
                case 6:
                    rc = P_FlushPropertyReq(session, &error, &sequence, requests.get(), option);
                    flush = true;
                    break;
                case 7:
                    rc = P_FlushStatusReq(session, &error, &sequence, requests.get(), option);
                    flush = true;
                    break;
                default:
                    rc = P_FlushSettingValue(session, &error, &sequence, values.get(), option, id & 1);
                    flush = true;
                    break;
            }
            const bool requestList = op <= 1 || (op >= 5 && op <= 7);
            const std::uint8_t* list = requestList ? requests->bytes : values->bytes;
            const Bytes& listBefore = requestList ? requestsBefore : valuesBefore;
            if (rc != RC_OK) {
                FUZZ_CHECK(std::memcmp(list, listBefore.data(), REQUEST_LIST_SIZE) == 0);
                FUZZ_CHECK(printer.Sent().size() == sentBefore);
            }
            if (flush && rc == RC_OK) {
                // One message, sent from the list itself: its length word
                // in words after the first 8 bytes, within the 512.
                FUZZ_CHECK(printer.Sent().size() == sentBefore + 1);
                const Bytes& sent = printer.Sent().back();
                FUZZ_CHECK(sent.size() >= 16 && sent.size() <= REQUEST_LIST_SIZE);
                FUZZ_CHECK(sent.size() == 8 + 4 * std::size_t{GetBe32(list + 4)});
                FUZZ_CHECK(std::memcmp(sent.data(), list, sent.size()) == 0);
                FUZZ_CHECK(GetBe32(list + 12) == static_cast<std::uint32_t>(sequence));
            }
            if (!flush) {
                FUZZ_CHECK(rc == RC_OK || rc == RC_BAD_PARAMETER || rc == RC_ITEM_EXISTS || rc == RC_LIST_FULL);
                FUZZ_CHECK(printer.Sent().size() == sentBefore);
            } else {
                FUZZ_CHECK(rc == RC_OK || rc == RC_BAD_PARAMETER);
            }
        }
        FUZZ_CHECK(P_Close(session, &error) == RC_OK);
    }
    CheckNothingHeld(before);
    return 0;
}
