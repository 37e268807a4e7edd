// SPDX-License-Identifier: MIT
/*
 * The card job against a printer (or the bundled simulator): opens a session
 * on each stream channel and shows the printer information it answered
 * with; on the main channel reads the status and a few settings, writes one
 * setting and reads it back, announces the print job and queries the queue,
 * and runs the card through the printer: loads it, sends four image planes
 * and a look-up table, prints them on the film, transfers the film onto the
 * card, encodes three magnetic tracks, reads them back and checks them, and
 * ejects it. Every answer is collected with P_CheckReply and matched to its
 * command by sequence number. Then it runs a security-lock function, reads
 * the printer's vendor identification and its log data.
 *
 *   card_job [--no-datagram] [--vid-code CODE] ADDRESS
 *   card_job --discover
 *
 * ADDRESS is IPv4 (127.0.0.1) or IPv6 (::1). The vendor identification and
 * the log travel on the datagram channel, for which the library binds the
 * local UDP port 50701, the port on which the printer listens too; so they
 * need the printer on another host, and --no-datagram skips them when it
 * runs on this one. CODE is the code under which the printer enciphers its
 * identification (default 0x4B56, the simulator's).
 *
 * --discover finds the printers of the local link by IPv4 broadcast and
 * IPv6 multicast and lists them. It sends to the whole local link: run it
 * only where that is meant, such as the test network that run-demo builds
 * for it.
 */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <arpa/inet.h>

#include "korvane.h"

#define ANSWER_WAIT_MS 3000
#define SEARCH_MS 2000
/* How many answers to other commands to pass over while waiting for one's
 * own. */
#define FOREIGN_ANSWERS_SKIPPED 4

/* A card at 300 dots per inch, one byte per dot and plane. */
#define PLANE_WIDTH 1012
#define PLANE_HEIGHT 638
#define PLANE_BYTES (PLANE_WIDTH * PLANE_HEIGHT)

/* Position codes of this job's printer: 1 the encoder and print station,
 * 5 the exit. */
#define POSITION_STATION 1
#define POSITION_EXIT 5

/* Identifiers of this job's printer (the bundled simulator's table). */
#define STATUS_UNIT_STATE 0x01
#define STATUS_FILM_LEFT 0x03
#define STATUS_JOBS_QUEUED 0x04
#define SETTING_PRINT_SPEED 0x01
#define SETTING_JOB_LABEL 0x10

static const char *ResultName(int32_t rc) {
    switch (rc) {
        case RC_OK: return "RC_OK";
        case 1: return "1 (refused, or a non-zero status word)";
        case RC_ERROR_REPLY: return "RC_ERROR_REPLY";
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
    int in_run = 0, runs = 0;
    for (int i = 0; i < PRINTER_INFO_SIZE; i++) {
        const int c = info->bytes[i];
        if (isprint(c)) {
            if (!in_run && runs++ > 0) printf(" | ");
            putchar(c);
            in_run = 1;
        } else {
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

/* ---- Discovery ------------------------------------------------------------ */

/* One search per IP version, each into a list of its own. */
static int Discover(void) {
    int failures = 0;
    const int32_t families[] = {0, 1};
    for (int f = 0; f < 2; f++) {
        PrinterList *list = NULL;
        if (U_OpenPrinterList(&list) != RC_OK) {
            printf("U_OpenPrinterList failed\n");
            return failures + 1;
        }
        int32_t error = 0;
        const int32_t added = P_RefreshPrinterList(families[f], &list, &error, SEARCH_MS);
        printf("P_RefreshPrinterList over %s: ", families[f] ? "IPv6 multicast" : "IPv4 broadcast");
        if (added < 0) {
            printf("%s (Winsock error %d)\n", ResultName(added), (int)error);
            failures++;
        } else {
            int32_t size = 0;
            U_GetPrinterListSize(&list, &size);
            printf("%d printer(s) found; the list has %d slots, %d bytes\n", (int)added, (int)list->capacity,
                   (int)size);
            for (int32_t i = 0; i < list->count; i++) {
                printf("printer %d\n", (int)i + 1);
                ShowPrinterInfo(&list->entries[i]);
            }
        }
        /* A list that could not grow is released already, and list is null. */
        if (list != NULL) U_FreePrinterList(&list);
    }
    return failures;
}

/* ---- Settings, status and the job ----------------------------------------- */

typedef struct Job {
    PrinterSession *session;
    int32_t error;
    int32_t sequence;
} Job;

/* One collected answer. */
typedef struct Answer {
    int32_t result;
    int32_t status;
    int32_t kind;
    int32_t length;
    uint8_t data[REPLY_DATA_CAPACITY];
} Answer;

static int Sent(const char *what, int32_t rc, const Job *job) {
    printf("%s -> %s", what, ResultName(rc));
    if (rc == RC_SOCKET_ERROR) printf(" (Winsock error %d)", (int)job->error);
    printf("\n");
    return rc == RC_OK ? 0 : 1;
}

/* Shows the items of a settings or status answer: identifier, item length,
 * value length and value, as this printer lays them out. */
static void ShowItems(const uint8_t *body, int32_t length) {
    for (int32_t at = 0; at + 3 <= length;) {
        const int id = body[at], n = body[at + 2];
        if (at + 3 + n > length) break;
        printf("    0x%02x:", id);
        int text = n > 1; /* a lone byte shows as its number */
        for (int i = 0; i < n; i++) text &= isprint(body[at + 3 + i]) != 0;
        if (text) {
            printf(" \"%.*s\"", n, (const char *)body + at + 3);
        } else {
            for (int i = 0; i < n; i++) printf(" %d", body[at + 3 + i]);
        }
        printf("\n");
        at += 2 + body[at + 1];
    }
}

/* Collects answers until the one that carries `sequence` arrives, passing
 * over answers to other commands, and shows it. Returns 0 when it is clean. */
static int Answered(Job *job, int32_t sequence, Answer *answer) {
    for (int skipped = 0; skipped <= FOREIGN_ANSWERS_SKIPPED; skipped++) {
        int32_t answered = 0;
        answer->result = P_CheckReply(job->session, &answer->status, &answered, &answer->kind, answer->data,
                                      &answer->length, ANSWER_WAIT_MS);
        if (answer->result == RC_TIMEOUT || answer->result == RC_PEER_CLOSED ||
            answer->result == RC_SOCKET_ERROR) {
            printf("  no answer: %s\n", ResultName(answer->result));
            return 1;
        }
        if (answered != sequence) {
            printf("  passed over an answer to #%u\n", (unsigned)answered);
            continue;
        }
        /* The print-job announcement carries a fixed number of its own. */
        if ((uint32_t)answered == PRINT_JOB_SEQUENCE)
            printf("  answer to the print job (its fixed sequence number 0x%08x)", (unsigned)answered);
        else
            printf("  answer #%u", (unsigned)answered);
        printf(": %s, status 0x%08x, reply kind %d, %d bytes\n", ResultName(answer->result),
               (unsigned)answer->status, (int)answer->kind, (int)answer->length);
        if (answer->kind == REPLY_KIND_SETTINGS || answer->kind == REPLY_KIND_STATUS)
            ShowItems(answer->data, answer->length);
        if (answer->kind == REPLY_KIND_CONTROL_ANSWER && answer->length >= 1)
            printf("    jobs queued: %d\n", answer->data[0]);
        return answer->result == RC_OK ? 0 : 1;
    }
    printf("  no answer with sequence %d\n", (int)sequence);
    return 1;
}

/* Reports what a command's call returned and, once it is sent, awaits its
 * answer. The call has read job->sequence; the next command gets the next. */
static int Request(Job *job, const char *what, int32_t rc, Answer *answer) {
    const int32_t sequence = job->sequence++;
    printf("#%d ", (int)sequence);
    if (Sent(what, rc, job) != 0) return 1;
    return Answered(job, sequence, answer);
}

static int RunSettings(Job *job, Answer *answer) {
    int failures = 0;
    InfoRequestList request;
    U_Set1stPrinterInfo(STATUS_UNIT_STATE, &request);
    U_SetNextPrinterInfo(STATUS_FILM_LEFT, &request);
    U_SetNextPrinterInfo(STATUS_JOBS_QUEUED, &request);
    failures += Request(job, "P_FlushStatusReq unit state, film left, jobs queued",
                        P_FlushStatusReq(job->session, &job->error, &job->sequence, &request, 0), answer);

    U_Set1stPrinterInfo(SETTING_PRINT_SPEED, &request);
    U_SetNextPrinterInfo(SETTING_JOB_LABEL, &request);
    failures += Request(job, "P_FlushSettingReq print speed, job label",
                        P_FlushSettingReq(job->session, &job->error, &job->sequence, &request, 1, 0), answer);

    static const char label[] = "CARD JOB";
    SettingValueList values;
    U_Set1stSettingValue(SETTING_JOB_LABEL, (int32_t)strlen(label), (const uint8_t *)label, &values);
    failures += Request(job, "P_FlushSettingValue job label \"CARD JOB\"",
                        P_FlushSettingValue(job->session, &job->error, &job->sequence, &values, 0, 0), answer);
    U_Set1stPrinterInfo(SETTING_JOB_LABEL, &request);
    failures += Request(job, "P_FlushSettingReq job label, read back",
                        P_FlushSettingReq(job->session, &job->error, &job->sequence, &request, 1, 0), answer);

    /* Job texts are UTF-16: u"..." in C11, or arrays of code units. */
    static const Utf16Unit title[] = {'C', 'a', 'r', 'd', ' ', 'j', 'o', 'b', 0};
    static const Utf16Unit owner[] = {'k', 'o', 'r', 'v', 'a', 'n', 'e', ' ', 'd', 'e', 'm', 'o', 0};
    failures += Sent("P_SendPrintJob \"Card job\"", P_SendPrintJob(job->session, &job->error, title, owner), job);
    failures += Answered(job, (int32_t)PRINT_JOB_SEQUENCE, answer);
    failures += Request(job, "P_QueryQueueStatus", P_QueryQueueStatus(job->session, &job->error, &job->sequence),
                        answer);
    return failures;
}

/* ---- The card through the printer ------------------------------------------ */

/* A plane with something to look at: a diagonal ramp, shifted per plane. */
static void FillPlane(uint8_t *plane, int index) {
    for (int y = 0; y < PLANE_HEIGHT; y++)
        for (int x = 0; x < PLANE_WIDTH; x++) plane[y * PLANE_WIDTH + x] = (uint8_t)((x + y + 64 * index) & 0xFF);
}

static int SendPlanes(Job *job, Answer *answer) {
    static const int32_t planes[] = {PLANE_1, PLANE_2, PLANE_4, PLANE_8};
    uint8_t *plane = malloc(PLANE_BYTES);
    if (plane == NULL) {
        printf("no memory for an image plane\n");
        return 1;
    }
    int failures = 0;
    for (int i = 0; i < 4 && failures == 0; i++) {
        char what[64];
        FillPlane(plane, i);
        snprintf(what, sizeof what, "P_ImageOut plane %d, %d bytes", (int)planes[i], PLANE_BYTES);
        failures += Request(job, what,
                            P_ImageOut(job->session, &job->error, &job->sequence, plane, PLANE_BYTES, planes[i], 0),
                            answer);
    }
    free(plane);
    return failures;
}

static int SendLookUpTable(Job *job, Answer *answer) {
    uint8_t table[256];
    for (int i = 0; i < 256; i++) table[i] = (uint8_t)(255 - i); /* an inverting curve */
    return Request(job, "P_LUTOut plane 1, 256 entries",
                   P_LUTOut(job->session, &job->error, &job->sequence, table, sizeof table, PLANE_1), answer);
}

/* The three tracks that the job encodes, in slot order. */
static const int32_t kTrackCodes[3] = {MG_TRACK1_CODE22, MG_TRACK2_CODE36, MG_TRACK3_CODE52};
static const char *const kTracks[3] = {"KORVANE CARD JOB 0001", "1234567890123456=2912", "0123456789"};

/* Shows the tracks of a decoded magnetic read (per track its code, count
 * and characters) and counts those that differ from what was written. */
static int CheckTracks(const Answer *answer) {
    if (answer->kind != REPLY_KIND_MAGNETIC_READ || answer->length < 3 || answer->data[2] != 3) {
        printf("    not the three tracks asked for\n");
        return 1;
    }
    int mismatches = 0;
    int at = 3;
    for (int track = 0; track < 3; track++) {
        if (at + 2 > answer->length || at + 2 + answer->data[at + 1] > answer->length) return mismatches + 1;
        const int code = answer->data[at];
        const int count = answer->data[at + 1];
        const char *characters = (const char *)answer->data + at + 2;
        const int same = code == kTrackCodes[track] && count == (int)strlen(kTracks[track]) &&
                         memcmp(characters, kTracks[track], (size_t)count) == 0;
        printf("    track %d, code %d: \"%.*s\" %s\n", track + 1, code, count, characters,
               same ? "as written" : "DIFFERS from what was written");
        mismatches += !same;
        at += 2 + count;
    }
    return mismatches;
}

static int EncodeAndReadBack(Job *job, Answer *answer) {
    int failures = Request(job, "P_WriteMG three tracks",
                           P_WriteMG(job->session, &job->error, &job->sequence, kTrackCodes[0],
                                     (int32_t)strlen(kTracks[0]), (const uint8_t *)kTracks[0], kTrackCodes[1],
                                     (int32_t)strlen(kTracks[1]), (const uint8_t *)kTracks[1], kTrackCodes[2],
                                     (int32_t)strlen(kTracks[2]), (const uint8_t *)kTracks[2]),
                           answer);
    if (failures != 0) return failures;
    failures = Request(job, "P_ReadMG three tracks",
                       P_ReadMG(job->session, &job->error, &job->sequence, kTrackCodes[0], kTrackCodes[1],
                                kTrackCodes[2]),
                       answer);
    return failures != 0 ? failures : CheckTracks(answer);
}

static int RunCard(Job *job, Answer *answer) {
    int failures = Request(job, "P_TestUnitReady", P_TestUnitReady(job->session, &job->error, &job->sequence), answer);
    if (failures == 0 && answer->kind == REPLY_KIND_UNIT_READY)
        printf("    unit ready, answer data byte 0 = %d\n", answer->data[0]);
    if (failures == 0)
        failures += Request(job, "P_LoadCard to the station",
                            P_LoadCard(job->session, &job->error, &job->sequence, POSITION_STATION, 0, 0, 0), answer);
    if (failures == 0) failures += SendPlanes(job, answer);
    if (failures == 0) failures += SendLookUpTable(job, answer);
    if (failures == 0)
        failures += Request(job, "P_PrintOnFilm planes 1, 2, 4 and 8",
                            P_PrintOnFilm(job->session, &job->error, &job->sequence,
                                          PRINT_PLANES_1_2_4 | PRINT_PLANE_8, 0, 0),
                            answer);
    if (failures == 0)
        failures += Request(job, "P_PrintOnCard",
                            P_PrintOnCard(job->session, &job->error, &job->sequence, 0, 0, 0, 0, 0), answer);
    if (failures == 0) failures += EncodeAndReadBack(job, answer);
    /* The card leaves the printer whatever happened before. */
    failures += Request(job, "P_MoveCard to the exit",
                        P_MoveCard(job->session, &job->error, &job->sequence, POSITION_EXIT, 0, 0, 0), answer);
    return failures;
}

static int RunOnMainChannel(int32_t family, const uint8_t *address) {
    Job job = {NULL, 0, 1};
    PrinterInfo info;
    const int32_t rc = P_Connect(&job.session, SESSION_STREAM_MAIN, &job.error, family, address, &info, 0);
    if (Sent("main channel: P_Connect", rc, &job) != 0) return 1;
    static Answer answer; /* large: one for the whole job */
    int failures = RunSettings(&job, &answer);
    failures += RunCard(&job, &answer);
    return failures + Sent("main channel: P_Close", P_Close(job.session, &job.error), &job);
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
    fprintf(stderr, "usage: card_job [--no-datagram] [--vid-code CODE] ADDRESS\n"
                    "       card_job --discover\n");
    return 2;
}

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--discover") == 0) {
        const int failures = Discover();
        printf(failures == 0 ? "discovery finished\n" : "discovery failed\n");
        return failures == 0 ? 0 : 1;
    }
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
    failures += RunOnMainChannel(family, address);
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
