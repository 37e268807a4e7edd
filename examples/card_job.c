/*
 * The card job against a printer (or the bundled simulator): opens a session
 * on each stream channel, shows the printer information it answered with,
 * and closes each session; then runs a security-lock function, reads the
 * printer's vendor identification and its log data.
 *
 *   card_job [--no-datagram] [--vid-code CODE] ADDRESS
 *
 * ADDRESS is IPv4 (127.0.0.1) or IPv6 (::1). The vendor identification and
 * the log travel on the datagram channel, for which the library binds the
 * local UDP port 50701, the port on which the printer listens too; so they
 * need the printer on another host, and --no-datagram skips them when it
 * runs on this one. CODE is the code under which the printer enciphers its
 * identification (default 0x4B56, the simulator's).
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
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

/* Prints an extended result: its name, and the detail of device and socket
 * errors. */
static void ShowExtendedResult(const char *call, int32_t rc) {
    printf("%s -> ", call);
    if (rc >= 0) printf("%d", (int)rc);
    else if (XRC_IS_DEVICE_ERROR(rc)) printf("XRC_DEVICE_ERROR (printer status 0x%06x)", (unsigned)XRC_DETAIL(rc));
    else if (XRC_IS_SOCKET_ERROR(rc)) printf("XRC_SOCKET_ERROR (Winsock error %u)", (unsigned)XRC_DETAIL(rc));
    else if (rc == XRC_PEER_CLOSED) printf("XRC_PEER_CLOSED");
    else if (rc == XRC_BAD_PARAMETER) printf("XRC_BAD_PARAMETER");
    else if (rc == XRC_NO_ANSWER) printf("XRC_NO_ANSWER");
    else if (rc == XRC_BAD_REPLY) printf("XRC_BAD_REPLY");
    else if (rc == XRC_NOT_ACCEPTED) printf("XRC_NOT_ACCEPTED");
    else if (rc == XRC_BAD_DATA) printf("XRC_BAD_DATA");
    else if (rc == RC_NO_MEMORY) printf("RC_NO_MEMORY");
    else printf("unexpected result %d", (int)rc);
    printf("\n");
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

/* Lock function 0x20 with eight bytes of data: the library fetches a fresh
 * session key from the printer and sends the data enciphered under it. */
static int SecurityLock(int32_t family, const uint8_t *address) {
    static const uint8_t data[SECURITY_LOCK_DATA_MAX] = {'C', 'A', 'R', 'D', '-', '0', '0', '1'};
    const int32_t rc = Px_SecurityLock(family, address, 0x20, data, sizeof data);
    ShowExtendedResult("security lock 0x20: Px_SecurityLock", rc);
    return rc >= 0 ? 0 : 1;
}

static int VendorIdentification(int32_t family, const uint8_t *address, int32_t code) {
    uint8_t id[VENDOR_ID_SIZE];
    int32_t length = 0;
    const int32_t rc = Px_GetVID(family, address, code, id, &length);
    ShowExtendedResult("vendor identification: Px_GetVID", rc);
    if (rc != RC_OK) return 1;
    printf("  %d bytes: \"", (int)length);
    for (int i = 0; i < length; i++) putchar(isprint(id[i]) ? id[i] : '.');
    printf("\"\n");
    return 0;
}

static int LogData(int32_t family, const uint8_t *address) {
    uint8_t log[LOG_DATA_MAX];
    int32_t length = 0;
    const int32_t rc = Px_GetLogData(family, address, log, &length);
    ShowExtendedResult("log data: Px_GetLogData", rc);
    if (rc != RC_OK) return 1;
    printf("  %d bytes:\n    ", (int)length);
    for (int i = 0; i < length; i++) {
        if (log[i] == '\n') printf(i + 1 < length ? "\n    " : "\n");
        else putchar(isprint(log[i]) ? log[i] : '.');
    }
    if (length > 0 && log[length - 1] != '\n') printf("\n");
    return 0;
}

/* Reads an IPv4 or IPv6 address into `address`; returns its family or -1. */
static int32_t ParseAddress(const char *text, uint8_t address[16]) {
    if (strchr(text, ':') != NULL) return inet_pton(AF_INET6, text, address) == 1 ? FAMILY_IPV6 : -1;
    return inet_pton(AF_INET, text, address) == 1 ? FAMILY_IPV4 : -1;
}

static int Usage(void) {
    fprintf(stderr, "usage: card_job [--no-datagram] [--vid-code CODE] ADDRESS\n");
    return 2;
}

int main(int argc, char **argv) {
    const char *printer = "127.0.0.1";
    int datagram = 1;
    long code = 0x4B56;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--no-datagram") == 0) {
            datagram = 0;
        } else if (strcmp(argv[i], "--vid-code") == 0 && i + 1 < argc) {
            char *end = NULL;
            code = strtol(argv[++i], &end, 0);
            if (end == NULL || *end != '\0' || code < 0 || code > 0xFFFF) return Usage();
        } else if (argv[i][0] == '-') {
            return Usage();
        } else {
            printer = argv[i];
        }
    }

    uint8_t address[16];
    const int32_t family = ParseAddress(printer, address);
    if (family < 0) {
        fprintf(stderr, "not an IPv4 or IPv6 address: %s\n", printer);
        return 2;
    }

    const int32_t kinds[] = {SESSION_STREAM_MAIN, SESSION_STREAM_SECURE, SESSION_STREAM_AUX};
    int failures = 0;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; i++) failures += OpenAndClose(kinds[i], family, address);
    failures += SecurityLock(family, address);
    if (datagram) {
        failures += VendorIdentification(family, address, (int32_t)code);
        failures += LogData(family, address);
    } else {
        printf("vendor identification and log data: skipped (they need the printer on another host,\n"
               "  since the library binds the printer's UDP port 50701 locally)\n");
    }
    printf(failures == 0 ? "card job finished\n" : "card job failed\n");
    return failures == 0 ? 0 : 1;
}
