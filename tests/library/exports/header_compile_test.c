// SPDX-License-Identifier: MIT
/* The public header must compile as C99 and keep its record layouts. */
#include <stddef.h>

#include "korvane.h"

/* C99 has no static assertion; an array of negative size fails to compile. */
typedef char printer_info_is_104_bytes[sizeof(PrinterInfo) == 104 ? 1 : -1];
typedef char entries_start_at_byte_8[offsetof(PrinterList, entries) == 8 ? 1 : -1];
typedef char result_codes_are_32_bit[sizeof(RC_BAD_PARAMETER) == 4 ? 1 : -1];
typedef char request_lists_are_512_bytes[sizeof(InfoRequestList) == 512 && sizeof(SettingValueList) == 512 ? 1 : -1];
typedef char job_texts_are_utf16[sizeof(Utf16Unit) == 2 && (Utf16Unit)-1 > 0 ? 1 : -1];

int main(void) {
    /* Taking the entry points' addresses checks their declarations. */
    int32_t (KORVANE_CALL *connect)(PrinterSession **, int32_t, int32_t *, int32_t, const uint8_t *,
                                     PrinterInfo *, int32_t) = 0;
    int32_t (KORVANE_CALL *close)(PrinterSession *, int32_t *) = 0;
    int32_t (KORVANE_CALL *flush)(PrinterSession *, int32_t *, const int32_t *, InfoRequestList *, int32_t,
                                   int32_t) = 0;
    int32_t (KORVANE_CALL *job)(PrinterSession *, int32_t *, const Utf16Unit *, const Utf16Unit *) = 0;
    int32_t (KORVANE_CALL *refresh)(int32_t, PrinterList **, int32_t *, int32_t) = 0;
    /* The assignments check the declarations; the program links the library. */
    connect = P_Connect;
    close = P_Close;
    flush = P_FlushSettingReq;
    job = P_SendPrintJob;
    refresh = P_RefreshPrinterList;
    if (connect == 0 || close == 0 || flush == 0 || job == 0 || refresh == 0) return 2;
    return (RC_BAD_PARAMETER == (int32_t)0xF6FFFFFFu && RC_NO_MEMORY == (int32_t)0xF6FFFFFDu &&
            XRC_NOT_ACCEPTED == (int32_t)0xFBEFFFFFu && XRC_BAD_DATA == (int32_t)0xFBEFFFDFu)
               ? 0
               : 1;
}
