// SPDX-License-Identifier: MIT
/* A C program linked against KORVANE.dll's import library as any Windows
 * program is, with the public header: it refers to every entry point, so
 * that it links only when the import library resolves each name that the
 * header makes the compiler call (the decorated name@n on 32-bit Windows),
 * and it starts only when the module exports each one. It then makes two
 * calls through the module. */
#include <stdio.h>

#include "korvane.h"

typedef void (*entry_point)(void);

/* Every entry point of the module definition, by the header's declaration.
 * The table is volatile so that no reference is optimised away. */
static entry_point volatile entry_points[] = {
#include "import_entries.inc"
};

int main(void) {
    size_t i;
    int32_t error = 0;
    for (i = 0; i < sizeof entry_points / sizeof entry_points[0]; ++i) {
        if (entry_points[i] == 0) {
            printf("entry point %u has no address\n", (unsigned)i);
            return 1;
        }
    }
    if (P_Close(0, &error) != RC_OK || P_Close((PrinterSession *)0, 0) != RC_OK) {
        printf("P_Close of no session did not return RC_OK\n");
        return 1;
    }
    if (P_KeepAlive(0, &error) != RC_BAD_PARAMETER) {
        printf("P_KeepAlive of no session did not return RC_BAD_PARAMETER\n");
        return 1;
    }
    printf("%u entry points linked through the import library\n",
           (unsigned)(sizeof entry_points / sizeof entry_points[0]));
    return 0;
}
