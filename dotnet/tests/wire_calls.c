// SPDX-License-Identifier: MIT
/*
 * wire_calls ADDRESS: the reference side of the binding's wire test. Opens a
 * session on the main channel with the printer at ADDRESS (IPv4), then reads
 * one call number a line from standard input, makes that call with sequence
 * number 200 + N and prints "N RC". The calls and their arguments are those
 * of the table in WireTest.cs, row for row, so the printer must receive the
 * same bytes from both sides, sequence numbers (and the print job's clock)
 * aside. End of input closes the session.
 */
#include <stdio.h>
#include <string.h>

#include <arpa/inet.h>

#include "korvane.h"

static int32_t Call(PrinterSession *s, int n) {
    int32_t error = 0;
    int32_t seq = 200 + n;
    uint8_t data[100];
    for (int i = 0; i < 100; i++)
        data[i] = (uint8_t)i;
    InfoRequestList request;
    SettingValueList values;
    static const uint8_t job[] = "JOB";
    static const uint8_t nine[] = {9};
    static const uint8_t track1[] = "KORVANE";
    static const uint8_t track2[] = "1234";
    static const uint8_t shortPassword[PASSWORD_SHORT_SIZE] = {'s', 'e', 'c', 'r', 'e', 't'};
    static const uint8_t longPassword[PASSWORD_LONG_SIZE] = {'a', 'l', 'o', 'n', 'g', 'e', 'r', ' ',
                                                             's', 'e', 'c', 'r', 'e', 't'};
    static const Utf16Unit first[] = {'C', 'a', 'r', 'd', ' ', 'j', 'o', 'b', 0};
    static const Utf16Unit second[] = {'f', 'r', 'o', 'm', ' ', 'C', 0};
    switch (n) {
    case 0: return P_TestUnitReady(s, &error, &seq);
    case 1: return P_ReadPosition(s, &error, &seq);
    case 2: return P_RezeroUnit(s, &error, &seq, 3);
    case 3: return P_LoadCard(s, &error, &seq, 2, 1, 0, 1);
    case 4: return P_MoveCard(s, &error, &seq, 4, 0, 1, 0);
    case 5: return P_ICControl(s, &error, &seq, 1, 0);
    case 6: return P_PrintOnFilm(s, &error, &seq, PRINT_PLANES_1_2_4 | PRINT_MODE_2, 1, 0);
    case 7: return P_SecurityPrint(s, &error, &seq, PRINT_PLANE_8, 0, 1);
    case 8: return P_PrintOnCard(s, &error, &seq, 5, 1, 0x1FF, 1, 0);
    case 9: return P_ReadMG(s, &error, &seq, MG_TRACK1_CODE22, 0, MG_TRACK3_CODE52);
    case 10:
        return P_WriteMG(s, &error, &seq, MG_TRACK1_CODE22, 7, track1, MG_TRACK2_CODE36, 4, track2, 0, 0, NULL);
    case 11: return P_ImageOut(s, &error, &seq, data + 3, 40, PLANE_4, 1);
    case 12: return P_ImageOut(s, &error, &seq, data, 100, PLANE_1, 0);
    case 13: return P_LUTOut(s, &error, &seq, data + 10, 0, PLANE_8);
    case 14: return P_LUTOut(s, &error, &seq, data + 10, 12, PLANE_2);
    case 15:
        U_Set1stPrinterInfo(1, &request);
        U_SetNextPrinterInfo(3, &request);
        return P_FlushSettingReq(s, &error, &seq, &request, 0, 1);
    case 16:
        U_Set1stPrinterInfo(4, &request);
        return P_FlushPropertyReq(s, &error, &seq, &request, 0);
    case 17:
        U_Set1stPrinterInfo(1, &request);
        U_SetNextPrinterInfo(2, &request);
        U_SetNextPrinterInfo(5, &request);
        return P_FlushStatusReq(s, &error, &seq, &request, 1);
    case 18:
        U_InitializeSettingValue(&values);
        U_Set1stSettingValue(0x10, 3, job, &values);
        U_SetNextSettingValue(0x11, 0, job, &values);
        return P_FlushSettingValue(s, &error, &seq, &values, 0, 1);
    case 19: return P_SendPrintJob(s, &error, first, second);
    case 20: return P_QueryQueueStatus(s, &error, &seq);
    case 21: return P_WhoAreYou(s, &error, &seq);
    case 22: return P_PasswordSet(s, &error, &seq, 0, shortPassword, NULL);
    case 23: return P_PasswordSet(s, &error, &seq, 1, NULL, NULL);
    case 24: return P_PasswordSet(s, &error, &seq, 7, NULL, longPassword);
    case 25: return P_LoadCard(s, &error, &seq, 0, 0, 1, 1);
    case 26: return P_LoadCard(s, &error, &seq, 5, 0, 0, 0);
    case 27: return P_MoveCard(s, &error, &seq, 1, 1, 0, 0);
    case 28: return P_MoveCard(s, &error, &seq, 3, 0, 0, 1);
    case 29: return P_PrintOnFilm(s, &error, &seq, PRINT_PLANE_8, 0, 1);
    case 30: return P_SecurityPrint(s, &error, &seq, PRINT_PLANE_8, 1, 0);
    case 31: return P_PrintOnCard(s, &error, &seq, 0, 0, 0x2A, 1, 0);
    case 32: return P_PrintOnCard(s, &error, &seq, 0, 0, 0, 0, 1);
    case 33:
        U_InitializeSettingValue(&values);
        U_Set1stSettingValue(0x12, 1, nine, &values);
        return P_FlushSettingValue(s, &error, &seq, &values, 1, 0);
    case 34:
        U_Set1stPrinterInfo(2, &request);
        return P_FlushSettingReq(s, &error, &seq, &request, 1, 1);
    case 35:
        U_Set1stPrinterInfo(3, &request);
        return P_FlushSettingReq(s, &error, &seq, &request, 0, 0);
    case 36: return P_ImageOut(s, &error, &seq, data, 4, PLANE_64, 0);
    case 37: return P_KeepAlive(s, &error);
    default: return RC_BAD_PARAMETER;
    }
}

int main(int argc, char **argv) {
    uint8_t address[4];
    if (argc != 2 || inet_pton(AF_INET, argv[1], address) != 1) {
        fprintf(stderr, "usage: wire_calls IPV4-ADDRESS\n");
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
    printf("connected\n");
    fflush(stdout);
    int n;
    while (scanf("%d", &n) == 1) {
        printf("%d %d\n", n, (int)Call(session, n));
        fflush(stdout);
    }
    return P_Close(session, &error) == RC_OK ? 0 : 1;
}
