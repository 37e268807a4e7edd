// SPDX-License-Identifier: MIT
// Entry points that build request lists and setting-value lists in the
// caller's buffer. They need no session and do no input or output.
#include "exports/argument_checks.h"
#include "korvane.h"
#include "settings/request_lists.h"

extern "C" {

KORVANE_API int32_t KORVANE_CALL U_Set1stPrinterInfo(int32_t id, InfoRequestList* list) {
    if (korvane::AnyNull(list)) return RC_BAD_PARAMETER;
    korvane::StartInfoRequestList(list->bytes, id);
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL U_SetNextPrinterInfo(int32_t id, InfoRequestList* list) {
    if (korvane::AnyNull(list)) return RC_BAD_PARAMETER;
    return korvane::AppendInfoRequest(list->bytes, id);
}

KORVANE_API int32_t KORVANE_CALL U_InitializeSettingValue(SettingValueList* list) {
    if (korvane::AnyNull(list)) return RC_BAD_PARAMETER;
    korvane::StartSettingValueList(list->bytes);
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL U_Set1stSettingValue(int32_t id, int32_t length, const uint8_t* data,
                                                      SettingValueList* list) {
    if (korvane::AnyNull(data, list)) return RC_BAD_PARAMETER;
    if (const int32_t rc = korvane::CheckSettingValueLength(length); rc != RC_OK) return rc;
    return korvane::StartSettingValueListWith(list->bytes, id, length, data);
}

KORVANE_API int32_t KORVANE_CALL U_SetNextSettingValue(int32_t id, int32_t length, const uint8_t* data,
                                                       SettingValueList* list) {
    if (korvane::AnyNull(data, list)) return RC_BAD_PARAMETER;
    if (const int32_t rc = korvane::CheckSettingValueLength(length); rc != RC_OK) return rc;
    return korvane::AppendSettingValue(list->bytes, id, length, data);
}

}  // extern "C"
