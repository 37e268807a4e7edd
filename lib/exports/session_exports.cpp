// SPDX-License-Identifier: MIT
// Entry points that open and close sessions.
#include "exports/argument_checks.h"
#include "korvane.h"
#include "session/session_lifecycle.h"

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_Connect(PrinterSession** session, int32_t kind, int32_t* error, int32_t family,
                                           const uint8_t* address, PrinterInfo* info, int32_t /*reserved*/) {
    if (korvane::AnyNull(session, error, address, info)) return RC_BAD_PARAMETER;
    if (!korvane::IsSessionKind(kind)) return RC_BAD_PARAMETER;
    return korvane::OpenSession(session, kind, error, family, address, info);
}

KORVANE_API int32_t KORVANE_CALL P_Close(PrinterSession* session, int32_t* error) {
    if (korvane::AnyNull(session)) return RC_OK;
    if (korvane::AnyNull(error)) return RC_BAD_PARAMETER;
    return korvane::CloseSession(session, error);
}

}  // extern "C"
