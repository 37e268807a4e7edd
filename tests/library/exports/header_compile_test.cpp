// SPDX-License-Identifier: MIT
// The public header must compile as C++ with the same layouts as in C.
#include <cstddef>
#include <type_traits>

#include "korvane.h"

static_assert(sizeof(PrinterInfo) == 104);
static_assert(offsetof(PrinterList, entries) == 8);
static_assert(std::is_same_v<decltype(&P_Connect), int32_t(KORVANE_CALL*)(PrinterSession**, int32_t, int32_t*, int32_t,
                                                                          const uint8_t*, PrinterInfo*, int32_t)>);
static_assert(std::is_same_v<decltype(&P_Close), int32_t(KORVANE_CALL*)(PrinterSession*, int32_t*)>);
static_assert(sizeof(InfoRequestList) == 512 && sizeof(SettingValueList) == 512);
// C++ callers pass u"..." texts as they are.
static_assert(std::is_same_v<decltype(&P_SendPrintJob),
                             int32_t(KORVANE_CALL*)(PrinterSession*, int32_t*, const char16_t*, const char16_t*)>);

int main() {
    return (XRC_PEER_CLOSED == static_cast<int32_t>(0xFBFFFFFDu) && XRC_BAD_REPLY == static_cast<int32_t>(0xFBFFFFFAu))
               ? 0
               : 1;
}
