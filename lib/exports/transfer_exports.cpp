// SPDX-License-Identifier: MIT
// Entry points that send image planes and look-up tables. Each sends one
// data transfer and returns; the answer comes through P_CheckReply.
#include "commands/data_transfer.h"
#include "exports/argument_checks.h"
#include "protocol/message_header.h"

using namespace korvane;

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_ImageOut(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                            const uint8_t* data, int32_t length, int32_t plane, int32_t flag) {
    // An image plane tests its values before the session's kind; a length
    // must be at least 1 and small enough for one message.
    if (AnyNull(session, error, sequence, data) || length == 0 || !IsTransferLength(length)) {
        return RC_BAD_PARAMETER;
    }
    if (!IsImagePlane(plane)) return RC_BAD_PARAMETER;
    if (!IsZeroOrOne(flag)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    const DataTransfer transfer = {command::kImage, static_cast<uint8_t>(plane), BitIfOne(flag, kImageFlagByte), data,
                                   length};
    return SendDataTransfer(*session, error, static_cast<uint32_t>(*sequence), transfer);
}

KORVANE_API int32_t KORVANE_CALL P_LUTOut(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                          const uint8_t* data, int32_t length, int32_t plane) {
    // A look-up table tests its data pointer after the session's kind.
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    if (AnyNull(data)) return RC_BAD_PARAMETER;
    if (!IsLookUpTablePlane(plane)) return RC_BAD_PARAMETER;
    if (!IsTransferLength(length)) return RC_BAD_PARAMETER;
    const DataTransfer transfer = {command::kLookUpTable, static_cast<uint8_t>(plane), 0, data, length};
    return SendDataTransfer(*session, error, static_cast<uint32_t>(*sequence), transfer);
}

// Extended entry point kept for callers of the extended interface; it has
// no behaviour.
KORVANE_API int32_t KORVANE_CALL Px_ImageOut(PrinterSession*, int32_t*, const int32_t*, const uint8_t*, int32_t,
                                             int32_t, int32_t, int32_t) {
    return RC_OK;
}

}  // extern "C"
