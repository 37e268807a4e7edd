// SPDX-License-Identifier: MIT
// Entry points of the secured exchanges: each opens its own session, runs
// one confirmed exchange (two for a lock function with data), closes the
// session and returns an extended result code.
#include "exports/argument_checks.h"
#include "korvane.h"
#include "secure/log_data.h"
#include "secure/security_lock.h"
#include "secure/vendor_identification.h"

extern "C" {

KORVANE_API int32_t KORVANE_CALL Px_SecurityLock(int32_t family, const uint8_t* address, int32_t function,
                                                 const uint8_t* data, int32_t length) {
    if (length < 0 || length > korvane::kLockDataMax) return XRC_BAD_PARAMETER;
    if (function < korvane::kLockFunctionFirst || function > korvane::kLockFunctionClear) return XRC_BAD_PARAMETER;
    if (function != korvane::kLockFunctionClear && length > 0 && korvane::AnyNull(data)) return XRC_BAD_PARAMETER;
    return korvane::RunSecurityLock(family, address, function, data, length);
}

KORVANE_API int32_t KORVANE_CALL Px_GetVID(int32_t family, const uint8_t* address, int32_t code,
                                           uint8_t* identification, int32_t* length) {
    if (korvane::AnyNull(identification, length)) return XRC_BAD_PARAMETER;
    return korvane::ReadVendorId(family, address, code, identification, length);
}

KORVANE_API int32_t KORVANE_CALL Px_GetLogData(int32_t family, const uint8_t* address, uint8_t* log, int32_t* length) {
    if (korvane::AnyNull(log, length)) return XRC_BAD_PARAMETER;
    return korvane::ReadLogData(family, address, log, length);
}

}  // extern "C"
