// SPDX-License-Identifier: MIT
// Entry points that announce print jobs, query the queue, ask for the
// printer's identity and send password operations. Each builds one message
// of its exact size, sends it once and returns without waiting.
#include "exports/argument_checks.h"
#include "korvane.h"
#include "protocol/message_header.h"
#include "session/build_and_send.h"
#include "settings/password_message.h"
#include "settings/print_job.h"

using namespace korvane;

namespace {

// The two header-only queries differ only in their code.
int32_t SendQuery(PrinterSession* session, int32_t* error, const int32_t* sequence, uint16_t code) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!OnMainOrDatagram(session)) return RC_NOT_SUPPORTED;
    return SendControlQuery(*session, error, code, static_cast<uint32_t>(*sequence));
}

}  // namespace

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_SendPrintJob(PrinterSession* session, int32_t* error, const Utf16Unit* firstText,
                                                const Utf16Unit* secondText) {
    if (AnyNull(session, error, firstText, secondText)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    // The conversion to local time is the reentrant one.
    platform::LocalTime now{};
    if (!platform::CurrentLocalTime(&now)) return RC_NOT_SUPPORTED;
    return BuildAndSend(*session, error, kPrintJobSize,
                        [&](uint8_t* message) { BuildPrintJob(message, now, firstText, secondText); });
}

KORVANE_API int32_t KORVANE_CALL P_QueryQueueStatus(PrinterSession* session, int32_t* error, const int32_t* sequence) {
    return SendQuery(session, error, sequence, control::kQueueStatus);
}

KORVANE_API int32_t KORVANE_CALL P_WhoAreYou(PrinterSession* session, int32_t* error, const int32_t* sequence) {
    return SendQuery(session, error, sequence, control::kIdentify);
}

KORVANE_API int32_t KORVANE_CALL P_PasswordSet(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                               int32_t type, const uint8_t* shortValue, const uint8_t* longValue) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!OnMainOrDatagram(session)) return RC_NOT_SUPPORTED;
    if (!PasswordArgumentsUsable(type, shortValue, longValue)) return RC_NOT_SUPPORTED;
    return BuildAndSend(
        *session, error, kPasswordSize,
        [&](uint8_t* message) {
            BuildPassword(message, static_cast<uint32_t>(*sequence), type, shortValue, longValue);
        },
        MessageBuffer::kSecret);
}

}  // extern "C"
