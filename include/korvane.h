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
typedef struct PrinterList {
    int32_t capacity; /* PrinterInfo slots in the block */
    int32_t count;    /* filled slots, the first count  */
    PrinterInfo entries[]; /* capacity slots */
} PrinterList;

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

/* ---- Mechanism, printing, magnetic stripe, transfers -------------------- */

/* ---- Request lists, settings, status and management --------------------- */

/* ---- Printer discovery --------------------------------------------------- */

/* ---- Secured exchanges ---------------------------------------------------- */

/* Each of these opens a session of its own with the printer at `address`
 * (family and address as P_Connect takes them) and runs a confirmed
 * exchange: it waits 3 s for each answer, resends while the printer reports
 * a busy condition, and passes over answers to other sequence numbers (the
 * fourth gives XRC_NO_ANSWER). It closes the session and returns an extended
 * result code (XRC_*), RC_NO_MEMORY, or the result given below.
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

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
