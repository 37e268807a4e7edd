// SPDX-License-Identifier: MIT
// Entry points for callers that drive sessions from their own event loop:
// the socket to watch, what is already held, the connect in steps, and
// sends that never wait.
#include "exports/argument_checks.h"
#include "session/connect_steps.h"
#include "session/held_messages.h"
#include "session/send_queue.h"

using namespace korvane;

extern "C" {

KORVANE_API int32_t KORVANE_CALL PL_Socket(const PrinterSession* session, KorvaneSocket* handle) {
    if (AnyNull(session, handle)) return RC_BAD_PARAMETER;
    *handle = session->sock;
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL PL_HeldMessages(const PrinterSession* session, int32_t* count) {
    if (AnyNull(session, count)) return RC_BAD_PARAMETER;
    *count = CountHeldMessages(*session);
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL PL_ConnectStart(PrinterSession** session, int32_t kind, int32_t* error, int32_t family,
                                                 const uint8_t* address, int32_t interfaceIndex) {
    if (AnyNull(session, error, address)) return RC_BAD_PARAMETER;
    if (!IsSessionKind(kind) || interfaceIndex < 0) return RC_BAD_PARAMETER;
    return StartSession(session, kind, error, family, address, static_cast<uint32_t>(interfaceIndex));
}

KORVANE_API int32_t KORVANE_CALL PL_ConnectPoll(PrinterSession* session, int32_t* error, PrinterInfo* info,
                                                int32_t* wants) {
    if (AnyNull(session, error, info, wants)) return RC_BAD_PARAMETER;
    return ConnectStep(*session, error, info, wants);
}

KORVANE_API int32_t KORVANE_CALL PL_ConnectWithin(PrinterSession** session, int32_t kind, int32_t* error,
                                                  int32_t family, const uint8_t* address, int32_t interfaceIndex,
                                                  PrinterInfo* info, int32_t boundMs) {
    if (AnyNull(session, error, address, info)) return RC_BAD_PARAMETER;
    if (!IsSessionKind(kind) || interfaceIndex < 0 || boundMs < 0) return RC_BAD_PARAMETER;
    return ConnectWithin(session, kind, error, family, address, static_cast<uint32_t>(interfaceIndex), info, boundMs);
}

KORVANE_API int32_t KORVANE_CALL PL_SetNonBlocking(PrinterSession* session, int32_t* error, int32_t on) {
    if (AnyNull(session, error)) return RC_BAD_PARAMETER;
    if (IsDatagram(*session)) return RC_NOT_SUPPORTED;
    return SetNonBlockingSends(*session, error, on == 1);
}

KORVANE_API int32_t KORVANE_CALL PL_Flush(PrinterSession* session, int32_t* error, int32_t* wants) {
    if (AnyNull(session, error, wants)) return RC_BAD_PARAMETER;
    const int32_t rc = SendKept(*session, error);
    if (rc == PL_IN_PROGRESS) *wants = PL_WAIT_WRITABLE;
    return rc;
}

KORVANE_API int32_t KORVANE_CALL PL_Unsent(const PrinterSession* session, int64_t* bytes) {
    if (AnyNull(session, bytes)) return RC_BAD_PARAMETER;
    *bytes = static_cast<int64_t>(KeptBytes(session->outgoing));
    return RC_OK;
}

}  // extern "C"
