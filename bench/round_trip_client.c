// SPDX-License-Identifier: MIT
/*
 * round_trip_client ADDRESS COUNT: COUNT round trips of P_TestUnitReady and
 * P_CheckReply to the printer at ADDRESS (IPv4), one at a time; prints the
 * mean time of one in nanoseconds, of the clock and of the process's CPU
 * (user and system). The C side of the Python package's
 * benchmark (bench/python_round_trip.py), which runs both against the same
 * simulator.
 */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <arpa/inet.h>

#include "korvane.h"

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    uint8_t address[4];
    if (argc != 3 || inet_pton(AF_INET, argv[1], address) != 1) {
        fprintf(stderr, "usage: round_trip_client IPV4-ADDRESS COUNT\n");
        return 2;
    }
    const long count = strtol(argv[2], NULL, 10);
    PrinterSession *session = NULL;
    PrinterInfo info;
    int32_t error = 0, sequence = 0, answered = 0, kind = 0, length = 0;
    uint8_t data[REPLY_DATA_CAPACITY];
    if (P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, address, &info, 0) != RC_OK) {
        fprintf(stderr, "P_Connect failed (error %d)\n", (int)error);
        return 1;
    }
    const double start = Now(CLOCK_MONOTONIC), cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < count; i++) {
        ++sequence;
        if (P_TestUnitReady(session, &error, &sequence) != RC_OK ||
            P_CheckReply(session, &error, &answered, &kind, data, &length, 5000) != RC_OK || answered != sequence) {
            fprintf(stderr, "no answer to round trip %ld\n", i);
            P_Close(session, &error);
            return 1;
        }
    }
    const double elapsed = Now(CLOCK_MONOTONIC) - start, used = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    P_Close(session, &error);
    printf("%.0f %.0f\n", elapsed / (double)count, used / (double)count);
    return 0;
}
