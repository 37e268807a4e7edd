// SPDX-License-Identifier: MIT
// Entry points that collect what the printer sends: replies and go-ahead
// answers, and the keep-alive that the host sends between commands.
#include "commands/reply_receive.h"
#include "exports/argument_checks.h"
#include "platform/owned.h"
#include "protocol/message_header.h"
#include "session/keep_alive.h"

using namespace korvane;

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_CheckReply(PrinterSession* session, int32_t* error, int32_t* sequence, int32_t* kind,
                                              uint8_t* data, int32_t* length, int32_t wait) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsSessionKind(session)) return RC_NOT_SUPPORTED;
    if (AnyNull(kind, data, length)) return RC_BAD_PARAMETER;
    OwnedBlock<uint8_t> received(kReceiveCapacity);
    if (!received) return RC_NO_MEMORY;
    return ReceiveReply(*session, {error, sequence, kind, data, length}, wait, received.get());
}

KORVANE_API int32_t KORVANE_CALL P_KeepAlive(PrinterSession* session, int32_t* error) {
    if (AnyNull(session, error)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    return SendKeepAlive(*session, error);
}

KORVANE_API int32_t KORVANE_CALL P_CheckGoAhead(PrinterSession* session, int32_t* error, void* reserved) {
    if (AnyNull(session, error, reserved)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    return PollGoAhead(*session, error);
}

}  // extern "C"
