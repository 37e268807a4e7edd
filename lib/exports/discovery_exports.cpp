// SPDX-License-Identifier: MIT
// Entry points of the printer list and of discovery. Each takes the address
// of the caller's list pointer, so that the library can store a new or grown
// block there.
#include <cstring>

#include "discovery/printer_discovery.h"
#include "discovery/printer_list.h"
#include "exports/argument_checks.h"
#include "korvane.h"
#include "platform/platform.h"

extern "C" {

KORVANE_API int32_t KORVANE_CALL U_OpenPrinterList(PrinterList** list) {
    if (korvane::AnyNull(list)) return RC_BAD_PARAMETER;
    PrinterList* block = korvane::NewPrinterList();
    if (block == nullptr) return RC_NO_MEMORY;
    *list = block;
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL P_RefreshPrinterList(int32_t ipv6, PrinterList** list, int32_t* error,
                                                      int32_t searchMs) {
    if (korvane::AnyNull(list) || korvane::AnyNull(*list, error)) return RC_BAD_PARAMETER;
    if (!korvane::PrinterListIntact(*list)) return RC_BAD_PARAMETER;
    return korvane::RefreshPrinterList(ipv6 != 0, list, error, searchMs);
}

KORVANE_API int32_t KORVANE_CALL U_FreePrinterList(PrinterList** list) {
    if (korvane::AnyNull(list) || korvane::AnyNull(*list)) return RC_BAD_PARAMETER;
    korvane::platform::Release(*list);
    *list = nullptr;
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL U_GetPrinterListSize(PrinterList** list, int32_t* size) {
    if (korvane::AnyNull(list) || korvane::AnyNull(*list, size)) return RC_BAD_PARAMETER;
    *size = static_cast<int32_t>(korvane::PrinterListSize(*list));
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL U_GetPrinterListData(PrinterList** list, void* destination, uint32_t count) {
    if (korvane::AnyNull(list) || korvane::AnyNull(*list, destination)) return RC_BAD_PARAMETER;
    if (count > korvane::platform::BlockSize(*list)) return RC_BAD_PARAMETER;
    std::memcpy(destination, *list, count);
    return RC_OK;
}

}  // extern "C"
