// SPDX-License-Identifier: MIT
// P_CheckReply on any received message of up to one receive's 512 bytes:
// any class, code, length word and body, the magnetic read decoding
// included. The bytes arrive as one receive on an open main-channel session,
// which takes one message from them by its length word.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "protocol/message_header.h"

using namespace korvane;
using namespace korvane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0;
    fault::Reset();
    const fault::Held before = fault::HeldNow();
    {
        ScriptedPrinter printer({{Acceptance(), 0, PrinterSender()}, {Bytes(data, data + size), 0, PrinterSender()}});
        PrinterSession* session = nullptr;
        PrinterInfo info;
        std::int32_t error = 0;
        FUZZ_CHECK(P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, kPrinterV4, &info, 0) == RC_OK);

        // The body buffer is exactly as large as promised, so that a write
        // past it is caught.
        auto body = std::make_unique<std::uint8_t[]>(REPLY_DATA_CAPACITY);
        std::int32_t sequence = -1, kind = -1, length = -1;
        const std::int32_t rc = P_CheckReply(session, &error, &sequence, &kind, body.get(), &length, 0);
        FUZZ_CHECK(rc == 0 || rc == 1 || rc == RC_ERROR_REPLY || rc == RC_BAD_REPLY || rc == RC_PEER_CLOSED ||
                   rc == RC_TIMEOUT);
        // 8 + 4 * length bytes, once the length word is there.
        const std::uint64_t announced = size >= 8 ? 8 + 4 * std::uint64_t{HeaderLength(data)} : 0;
        // Only a message that the bytes do not complete is waited for.
        if (rc == RC_TIMEOUT) FUZZ_CHECK(size > 0 && (size < 8 || announced > size));
        if (rc == 0 || rc == 1) {
            FUZZ_CHECK(kind >= REPLY_KIND_BARE && kind <= REPLY_KIND_SECURED);
            FUZZ_CHECK(length >= 0 && length <= REPLY_DATA_CAPACITY);
            FUZZ_CHECK(size >= 16 && announced >= 16 && announced <= size);
        }
        if (rc == RC_PEER_CLOSED) FUZZ_CHECK(size == 0);
        FUZZ_CHECK(length >= -1 && length <= REPLY_DATA_CAPACITY);
        // A wait of 0 does not wait.
        FUZZ_CHECK(fault::ScriptElapsedMs() == 0);
        FUZZ_CHECK(P_Close(session, &error) == RC_OK);
    }
    CheckNothingHeld(before);
    return 0;
}
