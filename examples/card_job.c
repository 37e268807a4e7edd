/*
 * The card job against a printer (or the bundled simulator): opens a session
 * on each stream channel, shows the printer information it answered with,
 * and closes each session.
 *
 *   card_job ADDRESS      ADDRESS is IPv4 (127.0.0.1) or IPv6 (::1)
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <arpa/inet.h>

#include "korvane.h"

static const char *ResultName(int32_t rc) {
    switch (rc) {
        case RC_OK: return "RC_OK";
        case 1: return "refused by the printer";
        case RC_SOCKET_ERROR: return "RC_SOCKET_ERROR";
        case RC_PEER_CLOSED: return "RC_PEER_CLOSED";
        case RC_NOT_SUPPORTED: return "RC_NOT_SUPPORTED";
        case RC_TIMEOUT: return "RC_TIMEOUT";
        case RC_BAD_REPLY: return "RC_BAD_REPLY";
        case RC_BAD_PARAMETER: return "RC_BAD_PARAMETER";
        case RC_NO_MEMORY: return "RC_NO_MEMORY";
        default: return "unexpected result";
    }
}

/* Shows the printable runs of a PrinterInfo; its layout is the printer's. */
static void ShowPrinterInfo(const PrinterInfo *info) {
    printf("  identity:");
    for (int i = PRINTER_IDENTITY_OFFSET; i < PRINTER_IDENTITY_OFFSET + PRINTER_IDENTITY_SIZE; i++)
        printf(" %02x", info->bytes[i]);
    printf("\n  text:    ");
    int in_run = 0;
    for (int i = 0; i < PRINTER_INFO_SIZE; i++) {
        const int c = info->bytes[i];
        if (isprint(c)) {
            putchar(c);
            in_run = 1;
        } else if (in_run) {
            printf(" | ");
            in_run = 0;
        }
    }
    printf("\n");
}

static int OpenAndClose(int32_t kind, int32_t family, const uint8_t *address) {
    PrinterSession *session = NULL;
    PrinterInfo info;
    int32_t error = 0;
    const int32_t rc = P_Connect(&session, kind, &error, family, address, &info, 0);
    printf("channel %d: P_Connect -> %s", (int)kind, ResultName(rc));
    if (rc == RC_SOCKET_ERROR) printf(" (Winsock error %d)", (int)error);
    printf("\n");
    if (rc != RC_OK) return 1;
    ShowPrinterInfo(&info);
    const int32_t closed = P_Close(session, &error);
    printf("channel %d: P_Close -> %s\n", (int)kind, ResultName(closed));
    return closed == RC_OK ? 0 : 1;
}

int main(int argc, char **argv) {
    const char *printer = argc > 1 ? argv[1] : "127.0.0.1";
    uint8_t address[16];
    int32_t family = FAMILY_IPV4;
    if (strchr(printer, ':') != NULL) {
        family = FAMILY_IPV6;
        if (inet_pton(AF_INET6, printer, address) != 1) {
            fprintf(stderr, "not an IPv6 address: %s\n", printer);
            return 2;
        }
    } else if (inet_pton(AF_INET, printer, address) != 1) {
        fprintf(stderr, "not an IPv4 address: %s\n", printer);
        return 2;
    }

    const int32_t kinds[] = {SESSION_STREAM_MAIN, SESSION_STREAM_SECURE, SESSION_STREAM_AUX};
    int failures = 0;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; i++) failures += OpenAndClose(kinds[i], family, address);
    printf(failures == 0 ? "card job finished\n" : "card job failed\n");
    return failures == 0 ? 0 : 1;
}
