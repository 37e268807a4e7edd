// SPDX-License-Identifier: MIT
// Entry points that send request lists and setting-value lists. Each one
// completes the caller's list in place and sends it from there; nothing is
// allocated or copied.
#include "exports/argument_checks.h"
#include "korvane.h"
#include "protocol/message_header.h"
#include "session/session_io.h"
#include "settings/list_flush.h"

namespace {

// The checks, completion and send that the four flush calls share; they
// differ only in the code and option byte they pass.
int32_t FlushList(PrinterSession* session, int32_t* error, const int32_t* sequence, void* list, uint16_t code,
                  uint8_t option) {
    if (korvane::AnyNull(session, error, sequence, list)) return RC_BAD_PARAMETER;
    if (!korvane::OnMainOrDatagram(session)) return RC_NOT_SUPPORTED;
    auto* bytes = static_cast<uint8_t*>(list);
    const int32_t size = korvane::ListWireSize(bytes);
    if (size == 0) return RC_BAD_PARAMETER;
    korvane::CompleteListHeader(bytes, code, option, static_cast<uint32_t>(*sequence));
    return korvane::SessionSend(*session, error, bytes, size);
}

}  // namespace

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_FlushSettingReq(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                                   InfoRequestList* list, int32_t codeSelector, int32_t option) {
    namespace command = korvane::command;
    return FlushList(session, error, sequence, list,
                     codeSelector != 0 ? command::kSettingRequest : command::kSettingRequest2,
                     korvane::BitIfOne(option, 4));
}

KORVANE_API int32_t KORVANE_CALL P_FlushPropertyReq(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                                    InfoRequestList* list, int32_t option) {
    return FlushList(session, error, sequence, list, korvane::command::kPropertyRequest, korvane::BitIfOne(option, 4));
}

KORVANE_API int32_t KORVANE_CALL P_FlushStatusReq(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                                  InfoRequestList* list, int32_t option) {
    return FlushList(session, error, sequence, list, korvane::command::kStatusRequest, korvane::BitIfOne(option, 4));
}

KORVANE_API int32_t KORVANE_CALL P_FlushSettingValue(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                                     SettingValueList* list, int32_t option4, int32_t option1) {
    return FlushList(session, error, sequence, list, korvane::command::kSettingValues,
                     static_cast<uint8_t>(korvane::BitIfOne(option4, 4) | korvane::BitIfOne(option1, 1)));
}

}  // extern "C"
