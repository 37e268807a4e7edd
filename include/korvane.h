// SPDX-License-Identifier: MIT
/*
 * KORVANE: host-side network control library of a retransfer card printer.
 *
 * One C interface, usable from C99 and C++. Every function returns a 32-bit
 * signed result code: 0 (RC_OK) is success, positive values are outcomes that
 * the function defines, negative values are failures.
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stdint.h>

/* Calling convention and symbol export. The Windows module is described by
 * its module-definition file, so no decoration is needed when building it. */
#if defined(_WIN32)
#  if defined(_M_IX86) || defined(__i386__)
#    define KORVANE_CALL __stdcall
#  else
#    define KORVANE_CALL
#  endif
#  if defined(KORVANE_BUILDING)
#    define KORVANE_API
#  else
#    define KORVANE_API __declspec(dllimport)
#  endif
#else
#  define KORVANE_CALL
#  if defined(KORVANE_BUILDING)
#    define KORVANE_API __attribute__((visibility("default")))
#  else
#    define KORVANE_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes of the P_ and U_ functions --------------------------- */

#define RC_OK 0
#define RC_ERROR_REPLY (-1)   /* the printer sent its error reply; status in the error word */
#define RC_SOCKET_ERROR (-2)  /* a socket call failed; its Winsock number in the error word */
#define RC_PEER_CLOSED (-3)   /* the printer closed the connection */
#define RC_NOT_SUPPORTED (-4) /* session kind not accepted, or the host cannot serve it */
#define RC_TIMEOUT (-5)       /* nothing arrived within the wait */
#define RC_BAD_REPLY (-6)     /* a message of unexpected size, class or code */
#define RC_BAD_PARAMETER ((int32_t)-0x09000001) /* 0xF6FFFFFF */
#define RC_NO_MEMORY ((int32_t)-0x09000003)     /* 0xF6FFFFFD */

/* ---- Extended result codes of the Px_ functions ------------------------- */

/* A device error carries the low 24 bits of the printer's status word, a
 * socket error the low 24 bits of the Winsock error number:
 *   device: -(0x01000000 | detail), 0xFE000001 .. 0xFF000000
 *   socket: -(0x03000000 | detail), 0xFC000001 .. 0xFD000000          */
#define XRC_DEVICE_ERROR ((int32_t)-0x01000000) /* marker, detail 0 */
#define XRC_SOCKET_ERROR ((int32_t)-0x03000000) /* marker, detail 0 */
#define XRC_PEER_CLOSED ((int32_t)-0x04000003)   /* 0xFBFFFFFD */
#define XRC_BAD_PARAMETER ((int32_t)-0x04000004) /* 0xFBFFFFFC */
#define XRC_NO_ANSWER ((int32_t)-0x04000005)     /* 0xFBFFFFFB */
#define XRC_BAD_REPLY ((int32_t)-0x04000006)     /* 0xFBFFFFFA */
#define XRC_NOT_ACCEPTED ((int32_t)-0x04100001)  /* 0xFBEFFFFF */
#define XRC_BAD_DATA ((int32_t)-0x04100021)      /* 0xFBEFFFDF */

/* Splitting an extended code into its kind and detail. */
#define XRC_IS_DEVICE_ERROR(x) ((x) <= XRC_DEVICE_ERROR && (x) >= -0x01FFFFFF)
#define XRC_IS_SOCKET_ERROR(x) ((x) <= XRC_SOCKET_ERROR && (x) >= -0x03FFFFFF)
#define XRC_DETAIL(x) ((uint32_t)(-(x)) & 0x00FFFFFFu)

/* ---- Sessions ----------------------------------------------------------- */

/* Channel selector of P_Connect. */
typedef int32_t SessionKind;
#define SESSION_STREAM_MAIN 0   /* TCP port 50700: commands, transfers, jobs */
#define SESSION_DATAGRAM 1      /* UDP port 50701 (local port 50701 too)     */
#define SESSION_STREAM_SECURE 2 /* TCP port 50702: security lock             */
#define SESSION_STREAM_AUX 3    /* TCP port 50703: receive only              */

/* Address family argument of P_Connect: 0 is IPv4, any other value IPv6. */
#define FAMILY_IPV4 0
#define FAMILY_IPV6 1

/* The session record is owned by the library and opaque to callers. */
typedef struct PrinterSession PrinterSession;

/* ---- Printer information ------------------------------------------------ */

#define PRINTER_INFO_SIZE 104
#define PRINTER_IDENTITY_OFFSET 14 /* bytes 14..27 identify a printer */
#define PRINTER_IDENTITY_SIZE 14

/* 104 bytes defined by the printer; the library copies it unchanged. */
typedef struct PrinterInfo {
    uint8_t bytes[PRINTER_INFO_SIZE];
} PrinterInfo;

/* Growable list of discovered printers: a memory layout in native byte
 * order, always 8 + 104 * capacity bytes. */
/* A flexible array member is C99; C++ compilers take it as an extension,
 * which GCC is told with __extension__ and clang with a diagnostic pragma,
 * so that a pedantic C++ build stays quiet. */
#if defined(__cplusplus) && defined(__GNUC__) && !defined(__clang__)
#  define KORVANE_FLEXIBLE_ARRAY __extension__
#else
#  define KORVANE_FLEXIBLE_ARRAY
#endif
#if defined(__cplusplus) && defined(__clang__)
#  pragma clang diagnostic push
#  pragma clang diagnostic ignored "-Wc99-extensions"
#endif
typedef struct PrinterList {
    int32_t capacity; /* PrinterInfo slots in the block */
    int32_t count;    /* filled slots, the first count  */
    KORVANE_FLEXIBLE_ARRAY PrinterInfo entries[]; /* capacity slots */
} PrinterList;
#if defined(__cplusplus) && defined(__clang__)
#  pragma clang diagnostic pop
#endif

/* Opens a session on channel `kind` with the printer at `address` (4 bytes
 * for IPv4, 16 for IPv6, network order). Stream kinds wait up to 30 s for
 * the printer's acceptance and copy its PrinterInfo into `info`. Returns
 * RC_OK, 1 when the printer refused (info filled, no session), or a failure
 * code; `*session` is null on every path but RC_OK once the arguments passed
 * their checks. `reserved` is not read. */
KORVANE_API int32_t KORVANE_CALL P_Connect(PrinterSession **session, int32_t kind, int32_t *error,
                                           int32_t family, const uint8_t *address,
                                           PrinterInfo *info, int32_t reserved);

/* Closes the session's socket and releases the session, also when closing
 * the socket fails (RC_SOCKET_ERROR). A null session is RC_OK. */
KORVANE_API int32_t KORVANE_CALL P_Close(PrinterSession *session, int32_t *error);

/* ---- Replies, keep-alive and go-ahead ----------------------------------- */

/* What P_CheckReply stores as the kind of a reply (ReplyKind). */
typedef int32_t ReplyKind;
#define REPLY_KIND_BARE 0            /* a header without body              */
#define REPLY_KIND_SETTINGS 1        /* command reply code 4: settings     */
#define REPLY_KIND_PROPERTIES 2      /* command reply code 5: properties   */
#define REPLY_KIND_STATUS 3          /* command reply code 6: status       */
#define REPLY_KIND_UNIT_READY 4      /* answer data of P_TestUnitReady     */
#define REPLY_KIND_MAGNETIC_READ 5   /* decoded tracks of P_ReadMG         */
#define REPLY_KIND_CONTROL_ANSWER 6  /* control reply code 6 with a body   */
#define REPLY_KIND_PRINTER_INFO 7    /* control reply code 5: PrinterInfo  */
#define REPLY_KIND_LOG_DATA 8        /* command reply code 7: log data     */
#define REPLY_KIND_SECURED 9         /* command reply code 8: secured data */

/* The data buffer of P_CheckReply must have room for this many bytes. */
#define REPLY_DATA_CAPACITY 496

/* Waits up to `wait` ms (0: only what has already arrived) for one message
 * on a session of any kind and classifies it. Stores the reply's status word
 * in *error, its sequence number in *sequence, its ReplyKind in *kind and its
 * body in data / *length; a magnetic read's tracks come back decoded:
 *   byte 0 8, byte 1 the reply's byte, byte 2 the number of tracks N, then N
 *   times: track code, character count L, L characters.
 * Returns 0 for a clean reply (or any control reply), 1 for a command reply
 * whose status word is not 0, RC_ERROR_REPLY for the printer's error reply
 * (its status word in *error), RC_BAD_REPLY for a message that is not a
 * reply the library knows (consumed all the same), RC_TIMEOUT, RC_PEER_CLOSED
 * or RC_SOCKET_ERROR (the Winsock error number in *error). */
KORVANE_API int32_t KORVANE_CALL P_CheckReply(PrinterSession *session, int32_t *error, int32_t *sequence,
                                              int32_t *kind, uint8_t *data, int32_t *length, int32_t wait);

/* Sends the 8-byte keep-alive on the main channel; waits for nothing.
 * RC_OK or RC_SOCKET_ERROR. */
KORVANE_API int32_t KORVANE_CALL P_KeepAlive(PrinterSession *session, int32_t *error);

/* Looks, without waiting, whether the printer sent a go-ahead answer: 0
 * nothing yet, 1 the answer of code 4, 2 the answer of code 3, RC_BAD_REPLY
 * for any other message (which is consumed). `reserved` must not be null; it
 * is neither read nor written. Main channel only. */
KORVANE_API int32_t KORVANE_CALL P_CheckGoAhead(PrinterSession *session, int32_t *error, void *reserved);

/* ---- Mechanism, printing, magnetic stripe, transfers -------------------- */

/* Every function here sends one command on the main channel
 * (SESSION_STREAM_MAIN) and returns without waiting: RC_OK once sent, or
 * RC_SOCKET_ERROR with the Winsock error number in *error. The printer's
 * answer carries *sequence, which the call only reads; collect it with
 * P_CheckReply. A refused call (RC_BAD_PARAMETER, RC_NOT_SUPPORTED for
 * another channel, RC_NO_MEMORY) sends nothing and writes nothing. Flags
 * and options that are not checked count as set only when they equal 1; an
 * option of 1 sets the command's option bit. A stream send that stopped
 * after part of its message went out (10060 after 30 s without progress, or
 * any failure mid-message) leaves the session out of step: every later send
 * on it, by any call, returns RC_SOCKET_ERROR with 10053 (WSAECONNABORTED)
 * at once and sends nothing, while P_CheckReply still receives. Close the
 * session and connect again. */

/* Asks whether the unit is ready; its answer is a REPLY_KIND_UNIT_READY. */
KORVANE_API int32_t KORVANE_CALL P_TestUnitReady(PrinterSession *session, int32_t *error, const int32_t *sequence);

/* Asks for the card's position. */
KORVANE_API int32_t KORVANE_CALL P_ReadPosition(PrinterSession *session, int32_t *error, const int32_t *sequence);

/* Rezeroes the unit; only the mode's low five bits are sent. */
KORVANE_API int32_t KORVANE_CALL P_RezeroUnit(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                              int32_t mode);

/* Loads a card to, or moves the card to, position 0 to 5 (others refused).
 * The two flags set bits 4 and 7 of the command. */
KORVANE_API int32_t KORVANE_CALL P_LoadCard(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                            int32_t position, int32_t bit4Flag, int32_t bit7Flag,
                                            int32_t option);
KORVANE_API int32_t KORVANE_CALL P_MoveCard(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                            int32_t position, int32_t bit4Flag, int32_t bit7Flag,
                                            int32_t option);

/* Switches the IC station's two contacts; each switch is 0 or 1. */
KORVANE_API int32_t KORVANE_CALL P_ICControl(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                             int32_t first, int32_t second);

/* Film print selection: bits 0-3 choose planes, bits 4-5 a print mode
 * (1 or 2). At least one plane bit must be set. */
#define PRINT_PLANES_1_2_4 0x01
#define PRINT_PLANE_8 0x02
#define PRINT_PLANE_64 0x04
#define PRINT_PLANE_32 0x08
#define PRINT_MODE_1 0x10
#define PRINT_MODE_2 0x20

/* Prints the selected planes onto the film; bit5Flag (0 or 1) sets bit 5. */
KORVANE_API int32_t KORVANE_CALL P_PrintOnFilm(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                               int32_t selection, int32_t bit5Flag, int32_t option);

/* Prints plane 8 alone as a security print; selection must be
 * PRINT_PLANE_8, bit5Flag 0 or 1. */
KORVANE_API int32_t KORVANE_CALL P_SecurityPrint(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                                 int32_t selection, int32_t bit5Flag, int32_t option);

/* Transfers the printed film onto the card at position 0 or 5; the value's
 * low 8 bits are sent as they are. */
KORVANE_API int32_t KORVANE_CALL P_PrintOnCard(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                               int32_t position, int32_t bit4Flag, int32_t value,
                                               int32_t bit5Flag, int32_t option);

/* Magnetic track codes by slot, with their character sets and the most
 * characters a track holds. 0 in a slot leaves the track out. */
#define MG_TRACK1_CODE7 7    /* 7-bit set, 69 characters                   */
#define MG_TRACK1_CODE22 22  /* 6-bit set (0x20-0x5F), 76 characters       */
#define MG_TRACK1_CODE23 23  /* 7-bit set, 69 characters                   */
#define MG_TRACK1_CODE24 24  /* 6-bit set, 79 characters                   */
#define MG_TRACK2_CODE36 36  /* 4-bit set (0x30-0x3F), 37 characters       */
#define MG_TRACK3_CODE52 52  /* 4-bit set, 104 characters                  */
#define MG_TRACK3_CODE54 54  /* 6-bit set, 79 characters                   */
#define MG_TRACK3_CODE55 55  /* 7-bit set, 69 characters                   */

/* Asks the encoder to read the tracks whose codes are not 0 (at least one);
 * the answer is a REPLY_KIND_MAGNETIC_READ with the decoded characters. */
KORVANE_API int32_t KORVANE_CALL P_ReadMG(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                          int32_t track1Code, int32_t track2Code, int32_t track3Code);

/* Writes one to three tracks. For a slot whose code is not 0 the characters
 * must not be null and the length must be at least 1; a length above the
 * code's maximum is cut to it and only that many characters are read. */
KORVANE_API int32_t KORVANE_CALL P_WriteMG(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                           int32_t track1Code, int32_t track1Length,
                                           const uint8_t *track1Characters, int32_t track2Code,
                                           int32_t track2Length, const uint8_t *track2Characters,
                                           int32_t track3Code, int32_t track3Length,
                                           const uint8_t *track3Characters);

/* Extended entry points without behaviour: Px_ReadMG stores 0 in the three
 * counts that are not null and returns RC_OK; Px_WriteMG returns RC_OK.
 * Neither sends anything. */
KORVANE_API int32_t KORVANE_CALL Px_ReadMG(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                           int32_t track1Code, uint8_t *track1Data, int32_t *track1Length,
                                           int32_t track2Code, uint8_t *track2Data, int32_t *track2Length,
                                           int32_t track3Code, uint8_t *track3Data, int32_t *track3Length,
                                           int32_t reserved);
KORVANE_API int32_t KORVANE_CALL Px_WriteMG(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                            int32_t track1Code, int32_t track1Length,
                                            const uint8_t *track1Characters, int32_t track2Code,
                                            int32_t track2Length, const uint8_t *track2Characters,
                                            int32_t track3Code, int32_t track3Length,
                                            const uint8_t *track3Characters, int32_t reserved);

/* Image plane and look-up-table codes: single bits. Look-up tables exist
 * for planes 1, 2, 4 and 8. */
#define PLANE_1 1
#define PLANE_2 2
#define PLANE_4 4
#define PLANE_8 8
#define PLANE_32 32
#define PLANE_64 64

/* Sends one image plane of `length` bytes (at least 1), copied unchanged;
 * flag 1 marks it, 0 does not. The message is 28 bytes plus the data. */
KORVANE_API int32_t KORVANE_CALL P_ImageOut(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                            const uint8_t *data, int32_t length, int32_t plane, int32_t flag);

/* Sends one look-up table of `length` bytes (0 allowed) for plane 1, 2, 4
 * or 8. */
KORVANE_API int32_t KORVANE_CALL P_LUTOut(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                          const uint8_t *data, int32_t length, int32_t plane);

/* Extended entry point without behaviour: returns RC_OK, sends nothing. */
KORVANE_API int32_t KORVANE_CALL Px_ImageOut(PrinterSession *session, int32_t *error, const int32_t *sequence,
                                             const uint8_t *data, int32_t length, int32_t plane, int32_t flag,
                                             int32_t reserved);

/* ---- Request lists, settings, status and management --------------------- */

/* Results of the list utilities besides RC_OK and RC_BAD_PARAMETER; they
 * share their numbers with RC_ERROR_REPLY and RC_SOCKET_ERROR. */
#define RC_ITEM_EXISTS (-1) /* the identifier is already in the list */
#define RC_LIST_FULL (-2)   /* the item does not fit */

#define REQUEST_LIST_SIZE 512
#define SETTING_VALUE_MAX 253 /* data bytes of one setting value */

/* Lists under construction in the caller's memory: the very message that a
 * flush call completes and sends, its running length in the header. */
typedef struct InfoRequestList {
    uint8_t bytes[REQUEST_LIST_SIZE];
} InfoRequestList;
typedef struct SettingValueList {
    uint8_t bytes[REQUEST_LIST_SIZE];
} SettingValueList;

/* Starts a request list that holds identifier `id` (its low 8 bits) alone;
 * the whole 512 bytes are rewritten. RC_OK or RC_BAD_PARAMETER. */
KORVANE_API int32_t KORVANE_CALL U_Set1stPrinterInfo(int32_t id, InfoRequestList *list);
/* Appends `id`: RC_OK, RC_ITEM_EXISTS, RC_LIST_FULL (124 items at most) or
 * RC_BAD_PARAMETER. A refused item leaves the list as it was. */
KORVANE_API int32_t KORVANE_CALL U_SetNextPrinterInfo(int32_t id, InfoRequestList *list);

/* Makes `list` an empty setting-value list. RC_OK or RC_BAD_PARAMETER. */
KORVANE_API int32_t KORVANE_CALL U_InitializeSettingValue(SettingValueList *list);
/* Starts a setting-value list with one item: identifier `id` and `length`
 * bytes (0 to SETTING_VALUE_MAX) from `data`, which must not be null even
 * for 0 bytes. RC_OK; RC_BAD_PARAMETER for a null pointer, a negative length
 * or 254 to 493 bytes; RC_LIST_FULL for 494 bytes and more. */
KORVANE_API int32_t KORVANE_CALL U_Set1stSettingValue(int32_t id, int32_t length, const uint8_t *data,
                                                      SettingValueList *list);
/* Appends an item as U_Set1stSettingValue builds it. Also RC_LIST_FULL when
 * the list would pass 504 bytes and RC_ITEM_EXISTS when `id` is present;
 * a refused item leaves the list as it was. */
KORVANE_API int32_t KORVANE_CALL U_SetNextSettingValue(int32_t id, int32_t length, const uint8_t *data,
                                                       SettingValueList *list);

/* The flush calls complete the list's header in place (class, code, option
 * byte and the value of *sequence; the items and length stay) and send the
 * whole list once, without waiting: the answer comes with P_CheckReply.
 * Sessions of kind 0 and 1 only. Results: RC_OK; RC_BAD_PARAMETER for a
 * null pointer or a list whose length field is outside 2 to 126;
 * RC_NOT_SUPPORTED for another session kind; RC_SOCKET_ERROR with the
 * Winsock error number in *error. Option flags count as set only when they
 * equal 1. */

/* Asks for settings: code 4, or code 10 when `codeSelector` is 0; option
 * byte 4 when `option` is 1. */
KORVANE_API int32_t KORVANE_CALL P_FlushSettingReq(PrinterSession *session, int32_t *error,
                                                   const int32_t *sequence, InfoRequestList *list,
                                                   int32_t codeSelector, int32_t option);
/* Asks for properties: code 5; option byte 4 when `option` is 1. */
KORVANE_API int32_t KORVANE_CALL P_FlushPropertyReq(PrinterSession *session, int32_t *error,
                                                    const int32_t *sequence, InfoRequestList *list,
                                                    int32_t option);
/* Asks for status: code 6; option byte 4 when `option` is 1. */
KORVANE_API int32_t KORVANE_CALL P_FlushStatusReq(PrinterSession *session, int32_t *error,
                                                  const int32_t *sequence, InfoRequestList *list,
                                                  int32_t option);
/* Writes setting values: code 8; option byte 4 when `option4` is 1, plus 1
 * when `option1` is 1. */
KORVANE_API int32_t KORVANE_CALL P_FlushSettingValue(PrinterSession *session, int32_t *error,
                                                     const int32_t *sequence, SettingValueList *list,
                                                     int32_t option4, int32_t option1);

/* Job texts are UTF-16 code units, zero-terminated: u"..." in C11 and C++. */
#ifdef __cplusplus
typedef char16_t Utf16Unit;
#else
typedef uint16_t Utf16Unit;
#endif
#define PRINT_JOB_SEQUENCE 0x99999999u
#define JOB_TEXT1_UNITS 16 /* longer texts are cut to this many code units */
#define JOB_TEXT2_UNITS 32

/* Announces a print job with the host's local date and time and two texts;
 * sent on sessions of kind 0 only, with sequence PRINT_JOB_SEQUENCE.
 * RC_OK, RC_BAD_PARAMETER, RC_NOT_SUPPORTED (also when the host cannot tell
 * its local time), RC_NO_MEMORY or RC_SOCKET_ERROR. */
KORVANE_API int32_t KORVANE_CALL P_SendPrintJob(PrinterSession *session, int32_t *error,
                                                const Utf16Unit *firstText, const Utf16Unit *secondText);
/* Asks for the state of the printer's job queue (kinds 0 and 1). RC_OK,
 * RC_BAD_PARAMETER, RC_NOT_SUPPORTED, RC_NO_MEMORY or RC_SOCKET_ERROR. */
KORVANE_API int32_t KORVANE_CALL P_QueryQueueStatus(PrinterSession *session, int32_t *error,
                                                    const int32_t *sequence);
/* Asks the printer to identify itself (kinds 0 and 1); it answers with its
 * PrinterInfo, which P_CheckReply reports as reply kind 7. Results as
 * P_QueryQueueStatus. */
KORVANE_API int32_t KORVANE_CALL P_WhoAreYou(PrinterSession *session, int32_t *error,
                                             const int32_t *sequence);

#define PASSWORD_SHORT_SIZE 8
#define PASSWORD_LONG_SIZE 16
/* Sends password operation `type` (kinds 0 and 1): types 0 and 3 carry the
 * 8 bytes at `shortValue`, type 7 the 16 bytes at `longValue`, types 1 and
 * 4 nothing; a pointer that the type does not use may be null. The values
 * go as raw bytes and are wiped from the library's memory after the send.
 * RC_OK; RC_BAD_PARAMETER; RC_NOT_SUPPORTED for another session kind, an
 * unknown type or a missing value; RC_NO_MEMORY; RC_SOCKET_ERROR. */
KORVANE_API int32_t KORVANE_CALL P_PasswordSet(PrinterSession *session, int32_t *error,
                                               const int32_t *sequence, int32_t type,
                                               const uint8_t *shortValue, const uint8_t *longValue);

/* ---- Printer discovery --------------------------------------------------- */

#define DISCOVERY_SEQUENCE 0x88888888u
#define DISCOVERY_GROUP "ff12::80:8800:1" /* IPv6 group of the request, hop limit 1 */
#define DISCOVERY_PORT 50701
#define DISCOVERY_MIN_SEARCH_MS 1500
/* A refresh never runs longer than this past its deadline, however fast
 * datagrams keep arriving. */
#define DISCOVERY_OVERRUN_MS 3000

/* Creates an empty list of 10 slots (1048 bytes) in *list; a pointer already
 * there is overwritten. RC_OK, RC_BAD_PARAMETER or RC_NO_MEMORY. */
KORVANE_API int32_t KORVANE_CALL U_OpenPrinterList(PrinterList **list);
/* Sends one discovery request (IPv4 broadcast when `ipv6` is 0, else IPv6
 * multicast to DISCOVERY_GROUP) and appends the PrinterInfo of every printer
 * not yet listed, for at least max(searchMs, 1500) ms and 1500 ms past the
 * first answer; a wait that runs out ends it, and past the deadline each
 * datagram gives 50 ms more, up to DISCOVERY_OVERRUN_MS past the deadline;
 * a datagram over 512 bytes is passed over like any that is no answer.
 * The block may move as it grows: take *list again afterwards. Returns the number of
 * printers added (after a failed receive too, its Winsock error in *error);
 * RC_BAD_PARAMETER, also for a list whose capacity or count word no longer
 * fits its block; RC_SOCKET_ERROR; RC_NO_MEMORY, when the list could not
 * grow, with the list released and *list null. Binds local UDP port 50701. */
KORVANE_API int32_t KORVANE_CALL P_RefreshPrinterList(int32_t ipv6, PrinterList **list, int32_t *error,
                                                      int32_t searchMs);
/* Releases the list and sets *list to null. RC_OK or RC_BAD_PARAMETER. */
KORVANE_API int32_t KORVANE_CALL U_FreePrinterList(PrinterList **list);
/* Stores the block's size in bytes, 8 + 104 * capacity. RC_OK or
 * RC_BAD_PARAMETER. */
KORVANE_API int32_t KORVANE_CALL U_GetPrinterListSize(PrinterList **list, int32_t *size);
/* Copies the first `count` bytes of the block, capacity and count words
 * included. RC_OK; RC_BAD_PARAMETER for a null pointer or a count larger
 * than the block, and then nothing is copied. */
KORVANE_API int32_t KORVANE_CALL U_GetPrinterListData(PrinterList **list, void *destination, uint32_t count);

/* ---- Secured exchanges ---------------------------------------------------- */

/* Each of these opens a session of its own with the printer at `address`
 * (family and address as P_Connect takes them) and runs a confirmed
 * exchange: only an answer that carries the sequence number of the request
 * just sent counts, whatever it says; the exchange resends under the next
 * number while such answers report a busy condition (without a limit),
 * passes over answers to its earlier numbers, and lets three answers to
 * other numbers pass (the fourth gives XRC_NO_ANSWER). Each wait lasts up to
 * 3 s from a send or from such a stray answer, so an exchange takes at most
 * 12 s plus 3.1 s for each busy answer (the lock functions that fetch a key
 * run two), besides opening the session. It closes the session and returns
 * an extended result code (XRC_*), RC_NO_MEMORY, or the result given below.
 * XRC_NOT_ACCEPTED: the printer refused the session. */

#define SECURITY_LOCK_DATA_MAX 8 /* bytes of data a lock function carries */
#define VENDOR_ID_SIZE 16
#define LOG_DATA_MAX 256

/* Runs lock function 0x20, 0x21, 0x22 or 0x23 on the secure channel (TCP
 * 50702). Functions 0x20-0x22 first fetch a fresh session key from the
 * printer and send `length` (0 to 8) bytes of `data` enciphered under it;
 * 0x23 sends neither key request nor data. Returns the body length of the
 * printer's answer (0 for a bare answer), 1 for an answer with a non-zero
 * status word, or a negative code: XRC_BAD_PARAMETER for a length outside
 * 0..8, another function, or null data with a length above 0 for 0x20-0x22;
 * XRC_BAD_REPLY for a malformed key answer or an answer body above 256
 * bytes. */
KORVANE_API int32_t KORVANE_CALL Px_SecurityLock(int32_t family, const uint8_t *address,
                                                 int32_t function, const uint8_t *data,
                                                 int32_t length);

/* Reads the printer's vendor identification over the datagram channel (UDP
 * 50701, bound locally too); the printer enciphers it under a key built from
 * the low 16 bits of `code`. RC_OK: all VENDOR_ID_SIZE bytes of
 * `identification` written, and the identification's length (0 to 16) in
 * `*length`. XRC_BAD_REPLY: a malformed answer, a length above 16 or a
 * checksum mismatch (a wrong code); both outputs stay untouched then, as on
 * every failure. Null outputs: XRC_BAD_PARAMETER. */
KORVANE_API int32_t KORVANE_CALL Px_GetVID(int32_t family, const uint8_t *address, int32_t code,
                                           uint8_t *identification, int32_t *length);

/* Reads up to LOG_DATA_MAX bytes of the printer's log over the datagram
 * channel into `log` (room for 256 bytes), its length in `*length`. RC_OK,
 * 1 when the printer answered with a non-zero status word, XRC_BAD_DATA for
 * an answer that is not a log answer or declares more data than 256 bytes or
 * than it carries; the outputs are written only on RC_OK. Null outputs:
 * XRC_BAD_PARAMETER. */
KORVANE_API int32_t KORVANE_CALL Px_GetLogData(int32_t family, const uint8_t *address, uint8_t *log,
                                               int32_t *length);

/* ---- Driving sessions from an event loop -------------------------------- */

/* These calls, all with the prefix PL_, let one thread drive many sessions
 * from its own poll loop: the loop asks for a session's socket, watches it,
 * and calls in when it is ready. None of them changes what the other entry
 * points do in their default (blocking) mode. */

/* A session's native socket: a file descriptor on POSIX hosts, a SOCKET on
 * Windows; pointer-sized on both. */
typedef uintptr_t KorvaneSocket;

/* What PL_ConnectPoll and PL_Flush ask the loop to wait for (*wants). */
#define PL_WAIT_READABLE 1
#define PL_WAIT_WRITABLE 2

/* Not done yet: wait for what *wants says, then call again. */
#define PL_IN_PROGRESS 2
/* A non-blocking session keeps no more unsent bytes than its limit, 64 MiB;
 * a command that would go beyond it is refused and sends nothing. */
#define RC_SEND_QUEUE_FULL (-7)

/* The session's socket, from PL_ConnectStart or P_Connect until P_Close.
 * RC_OK, or RC_BAD_PARAMETER for a null pointer. */
KORVANE_API int32_t KORVANE_CALL PL_Socket(const PrinterSession *session, KorvaneSocket *handle);

/* How many whole messages the session already holds (received, not yet
 * taken): P_CheckReply with wait 0 takes one each call, even though the
 * socket is not readable. Always 0 on datagram sessions. */
KORVANE_API int32_t KORVANE_CALL PL_HeldMessages(const PrinterSession *session, int32_t *count);

/* Starts a connect as P_Connect would make it, without blocking.
 * `interfaceIndex` names the interface of a link-local IPv6 address (0:
 * as P_Connect chooses it; ignored for other addresses; negative:
 * RC_BAD_PARAMETER). RC_OK: *session is set and connecting; call
 * PL_ConnectPoll once to learn what to wait for, then whenever that is
 * ready. Failure codes as P_Connect, with *session null. Until the connect
 * has stood, the other calls on the session send and receive nothing
 * (RC_SOCKET_ERROR with 10057, WSAENOTCONN). */
KORVANE_API int32_t KORVANE_CALL PL_ConnectStart(PrinterSession **session, int32_t kind, int32_t *error,
                                                 int32_t family, const uint8_t *address,
                                                 int32_t interfaceIndex);

/* Takes the connect one step on; never blocks. PL_IN_PROGRESS with *wants
 * set: wait and call again; *wants 0 means a datagram session found local
 * port 50701 held by another socket: call again in 500 ms, which is when
 * its next bind is due (P_Connect's 10 retries at 500 ms, in steps). RC_OK:
 * connected, `info` filled as P_Connect fills it (untouched for a datagram
 * session; later calls return RC_OK and write nothing); 1: the printer
 * refused (info filled); any other result is a failure with the codes and
 * error numbers of P_Connect. The caller owns the deadline. The session
 * stays allocated on every path: after a failure or a refusal only P_Close
 * may be called on it (further polls repeat the result and write nothing).
 * P_Close may also be called while connecting. */
KORVANE_API int32_t KORVANE_CALL PL_ConnectPoll(PrinterSession *session, int32_t *error, PrinterInfo *info,
                                                int32_t *wants);

/* A blocking connect built on the steps that ends within `boundMs`
 * milliseconds (0 or more): results as P_Connect (RC_TIMEOUT once the
 * printer has not sent its acceptance for 30000 ms), and RC_SOCKET_ERROR
 * with 10060 (WSAETIMEDOUT) once the bound has passed; *session is null on
 * every path but RC_OK. */
KORVANE_API int32_t KORVANE_CALL PL_ConnectWithin(PrinterSession **session, int32_t kind, int32_t *error,
                                                  int32_t family, const uint8_t *address,
                                                  int32_t interfaceIndex, PrinterInfo *info, int32_t boundMs);

/* Switches the session's sends to non-blocking (on == 1) or back (any
 * other value). In non-blocking mode a command sends what the socket takes
 * and keeps a copy of the rest (the caller's buffer is free when it
 * returns), and later commands queue behind it, never interleaved, up to
 * RC_SEND_QUEUE_FULL. A send that fails while bytes are kept drops them and
 * leaves the session out of step: every later send returns RC_SOCKET_ERROR
 * with 10053 (WSAECONNABORTED); close it. Switching back first sends what
 * is kept, blocking as a command would. RC_OK, RC_SOCKET_ERROR, or
 * RC_NOT_SUPPORTED on a datagram session. */
KORVANE_API int32_t KORVANE_CALL PL_SetNonBlocking(PrinterSession *session, int32_t *error, int32_t on);

/* Sends more of what a non-blocking session keeps; never blocks. RC_OK:
 * nothing is kept any more (at once on a session that keeps nothing);
 * PL_IN_PROGRESS: some is, *wants is PL_WAIT_WRITABLE; RC_SOCKET_ERROR
 * with the Winsock number in *error (the session is then out of step). */
KORVANE_API int32_t KORVANE_CALL PL_Flush(PrinterSession *session, int32_t *error, int32_t *wants);

/* The bytes a non-blocking session keeps unsent (0 in blocking mode). */
KORVANE_API int32_t KORVANE_CALL PL_Unsent(const PrinterSession *session, int64_t *bytes);
/* ---- Discovery with places (PD_) -------------------------------------------- */

/* These calls, all with the prefix PD_, find printers as P_RefreshPrinterList
 * does and also keep where each answered from: beside the PrinterList, a
 * PrinterPlaces block holds one PrinterPlace per entry, record i for entry
 * i. They search on every interface of the host or on those the caller
 * names, by directed broadcasts, and across routers by unicast to an
 * address range. None of them changes what the 42 calls above do. A list
 * kept with places is refreshed by the PD_ calls only: a PrinterPlaces
 * whose count differs from its list's is refused. */

#define PD_INTERFACE_NAME_SIZE 64
#define PD_MAX_INTERFACES 64         /* interfaces one refresh may name */
#define PD_RANGE_MAX_ADDRESSES 4096  /* addresses one range search may send to */
#define PD_RANGE_DEFAULT_RATE 250    /* requests per second when 0 is given */
#define PD_RANGE_MAX_RATE 2000

/* Flags of PD_RefreshPrinterList. */
#define PD_SEARCH_IPV6 1               /* IPv6 multicast instead of IPv4 broadcast */
#define PD_SEARCH_DIRECTED_BROADCAST 2 /* IPv4: also each interface's subnet broadcast */

/* Where one printer answered from: a memory layout in native byte order,
 * 96 bytes. */
typedef struct PrinterPlace {
    int32_t family;          /* FAMILY_IPV4 or FAMILY_IPV6 */
    uint8_t address[16];     /* the answer's sender, network order; IPv4 in bytes 0-3, the rest 0 */
    uint32_t interfaceIndex; /* the interface it arrived on; 0 when the host did not tell */
    uint32_t arrivalTick;    /* its arrival in milliseconds of the library's monotonic clock
                                (the performance counter on Windows), wrapping at 2^32 */
    uint32_t reserved;       /* 0 */
    char interfaceName[PD_INTERFACE_NAME_SIZE]; /* that interface's name, UTF-8, NUL-terminated;
                                                   empty when unknown */
} PrinterPlace;

/* The places of a list: 8 + 96 * capacity bytes, grown with the list. */
#if defined(__cplusplus) && defined(__clang__)
#  pragma clang diagnostic push
#  pragma clang diagnostic ignored "-Wc99-extensions"
#endif
typedef struct PrinterPlaces {
    int32_t capacity; /* PrinterPlace slots in the block */
    int32_t count;    /* filled slots: always the list's count */
    KORVANE_FLEXIBLE_ARRAY PrinterPlace entries[]; /* capacity slots */
} PrinterPlaces;
#if defined(__cplusplus) && defined(__clang__)
#  pragma clang diagnostic pop
#endif

/* Creates an empty list, as U_OpenPrinterList does, and its empty places
 * block. RC_OK, RC_BAD_PARAMETER or RC_NO_MEMORY (then nothing is stored). */
KORVANE_API int32_t KORVANE_CALL PD_OpenPrinterList(PrinterList **list, PrinterPlaces **places);

/* Releases the list and its places and sets both pointers to null. RC_OK,
 * or RC_BAD_PARAMETER when either is null (then nothing is released). */
KORVANE_API int32_t KORVANE_CALL PD_FreePrinterList(PrinterList **list, PrinterPlaces **places);

/* A refresh that also records places. It sends the discovery request from
 * one socket bound to UDP 50701: over IPv6 (PD_SEARCH_IPV6) to
 * DISCOVERY_GROUP, hop limit 1, once on each interface that is up, is not
 * loopback and has an IPv6 address; over IPv4 to 255.255.255.255 and, with
 * PD_SEARCH_DIRECTED_BROADCAST, to the subnet broadcast of each such
 * interface's IPv4 addresses. With `interfaceCount` indices in
 * `interfaces`, only those interfaces are searched, and over IPv4 by their
 * subnet broadcasts alone. The requests go out 10 ms apart, the answers
 * to each taken before the next. Answers are taken as P_RefreshPrinterList
 * takes them, each printer once, with the place of its first answer, and
 * the timing is the same, counted from the last request sent. A request that
 * cannot be sent on one interface is passed over (its error stays in
 * *error); when none could be sent the result is RC_SOCKET_ERROR. Returns
 * the number of printers added, or RC_BAD_PARAMETER (null pointers,
 * unknown flags, an interface count outside 0..PD_MAX_INTERFACES, a list or
 * places block that is not intact or not in step), RC_NOT_SUPPORTED (no
 * interface to search on), RC_SOCKET_ERROR, or RC_NO_MEMORY, when the list
 * could not grow: list and places are released then and both pointers
 * null. */
KORVANE_API int32_t KORVANE_CALL PD_RefreshPrinterList(PrinterList **list, PrinterPlaces **places, int32_t *error,
                                                       int32_t flags, const uint32_t *interfaces,
                                                       int32_t interfaceCount, int32_t searchMs);

/* Searches the IPv4 prefix `prefix`/`prefixLength` (4 address bytes; host
 * bits are ignored) by sending the discovery request by unicast to each of
 * its addresses, the network and broadcast addresses of prefixes up to /30
 * left out, at most `ratePerSecond` requests per second (0: the default
 * PD_RANGE_DEFAULT_RATE, at most PD_RANGE_MAX_RATE), and collects answers
 * as PD_RefreshPrinterList does, until max(searchMs, 1500) ms after the
 * last request. A prefix of more than PD_RANGE_MAX_ADDRESSES addresses is
 * refused with RC_BAD_PARAMETER. Other results as PD_RefreshPrinterList. */
KORVANE_API int32_t KORVANE_CALL PD_SearchPrefix(PrinterList **list, PrinterPlaces **places, int32_t *error,
                                                 const uint8_t *prefix, int32_t prefixLength,
                                                 int32_t ratePerSecond, int32_t searchMs);

/* The same sweep over `count` addresses of `family` (4 or 16 bytes each,
 * network order, one after another), 1 to PD_RANGE_MAX_ADDRESSES of them,
 * in the order given. */
KORVANE_API int32_t KORVANE_CALL PD_SearchAddresses(PrinterList **list, PrinterPlaces **places, int32_t *error,
                                                    int32_t family, const uint8_t *addresses, int32_t count,
                                                    int32_t ratePerSecond, int32_t searchMs);

/* Opens a session on channel `kind` with the printer at `place`: its
 * address, and for a link-local IPv6 address its interface, within
 * `boundMs` milliseconds. Results and *session as PL_ConnectWithin. */
KORVANE_API int32_t KORVANE_CALL PD_ConnectPlace(PrinterSession **session, int32_t kind, int32_t *error,
                                                 const PrinterPlace *place, PrinterInfo *info, int32_t boundMs);

/* Stores in *index the index of the interface that the host calls `name`
 * (as a PrinterPlace names it). RC_OK; RC_BAD_PARAMETER for a null pointer
 * or a name that no interface has; RC_SOCKET_ERROR, with the Winsock error
 * in *error, when the host's interfaces cannot be listed; RC_NO_MEMORY. */
KORVANE_API int32_t KORVANE_CALL PD_InterfaceIndex(const char *name, uint32_t *index, int32_t *error);

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
