// SPDX-License-Identifier: MIT
/* A program built against the installed library only: it connects to the
 * printer given on its command line, asks whether the unit is ready,
 * collects the answer that carries its sequence number and closes the
 * session again. */
#include <stdio.h>

#include <arpa/inet.h>

#include <korvane.h>

int main(int argc, char **argv) {
    uint8_t address[4];
    if (argc < 2 || inet_pton(AF_INET, argv[argc - 1], address) != 1) {
        fprintf(stderr, "usage: consumer IPV4-ADDRESS\n");
        return 2;
    }
    PrinterSession *session = NULL;
    PrinterInfo info;
    int32_t error = 0;
    int32_t rc = P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address, &info, 0);
    if (rc != RC_OK) {
        fprintf(stderr, "P_Connect: %d (error word %d)\n", (int)rc, (int)error);
        return 1;
    }
    printf("connected to %.14s\n", (const char *)info.bytes);

    const int32_t sequence = 0x4B0001;
    int32_t answered = 0, kind = -1, length = 0;
    uint8_t data[REPLY_DATA_CAPACITY];
    rc = P_TestUnitReady(session, &error, &sequence);
    if (rc == RC_OK) rc = P_CheckReply(session, &error, &answered, &kind, data, &length, 5000);
    int status = 0;
    if (rc != RC_OK || answered != sequence || kind != REPLY_KIND_UNIT_READY || length < 1) {
        fprintf(stderr, "P_TestUnitReady answer: result %d, sequence %d, kind %d, %d bytes\n", (int)rc,
                (int)answered, (int)kind, (int)length);
        status = 1;
    } else {
        printf("unit ready answered, data byte 0 = %d\n", data[0]);
    }
    return P_Close(session, &error) == RC_OK ? status : 1;
}
