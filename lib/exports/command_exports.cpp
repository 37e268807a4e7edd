// SPDX-License-Identifier: MIT
// Entry points of the unit commands that drive the mechanism and the print
// engine. Each checks its arguments in its own order, describes its command
// and sends it; none waits for the answer.
#include "commands/mechanism_commands.h"
#include "commands/print_commands.h"
#include "exports/argument_checks.h"

using namespace korvane;

namespace {

// The commands without parameters of their own.
int32_t SendPlain(PrinterSession* session, int32_t* error, const int32_t* sequence, const UnitCommand& command) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    return SendUnitCommand(*session, error, static_cast<uint32_t>(*sequence), command);
}

int32_t SendCardMovement(UnitOperation operation, PrinterSession* session, int32_t* error, const int32_t* sequence,
                         int32_t position, int32_t bit4Flag, int32_t bit7Flag, int32_t option) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    if (!IsCardPosition(position)) return RC_BAD_PARAMETER;
    return SendUnitCommand(*session, error, static_cast<uint32_t>(*sequence),
                           CardMovement(operation, position, bit4Flag, bit7Flag, option));
}

// The two film prints check the same way and differ in their selection
// rule and their command.
int32_t SendFilmPrint(PrinterSession* session, int32_t* error, const int32_t* sequence, bool selectionAccepted,
                      int32_t bit5Flag, const UnitCommand& command) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    if (!selectionAccepted) return RC_BAD_PARAMETER;
    if (!IsZeroOrOne(bit5Flag)) return RC_BAD_PARAMETER;
    return SendUnitCommand(*session, error, static_cast<uint32_t>(*sequence), command);
}

}  // namespace

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_TestUnitReady(PrinterSession* session, int32_t* error, const int32_t* sequence) {
    return SendPlain(session, error, sequence, TestUnitReady());
}

KORVANE_API int32_t KORVANE_CALL P_ReadPosition(PrinterSession* session, int32_t* error, const int32_t* sequence) {
    return SendPlain(session, error, sequence, ReadPosition());
}

KORVANE_API int32_t KORVANE_CALL P_RezeroUnit(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                              int32_t mode) {
    return SendPlain(session, error, sequence, Rezero(mode));
}

KORVANE_API int32_t KORVANE_CALL P_LoadCard(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                            int32_t position, int32_t bit4Flag, int32_t bit7Flag, int32_t option) {
    return SendCardMovement(unit::kLoadCard, session, error, sequence, position, bit4Flag, bit7Flag, option);
}

KORVANE_API int32_t KORVANE_CALL P_MoveCard(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                            int32_t position, int32_t bit4Flag, int32_t bit7Flag, int32_t option) {
    return SendCardMovement(unit::kMoveCard, session, error, sequence, position, bit4Flag, bit7Flag, option);
}

KORVANE_API int32_t KORVANE_CALL P_ICControl(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                             int32_t first, int32_t second) {
    // The switches are tested before the session's kind.
    if (AnyNull(session, error, sequence) || !IsZeroOrOne(first) || !IsZeroOrOne(second)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    return SendUnitCommand(*session, error, static_cast<uint32_t>(*sequence), ICControl(first, second));
}

KORVANE_API int32_t KORVANE_CALL P_PrintOnFilm(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                               int32_t selection, int32_t bit5Flag, int32_t option) {
    return SendFilmPrint(session, error, sequence, SelectsPlanes(selection), bit5Flag,
                         PrintOnFilm(selection, bit5Flag, option));
}

KORVANE_API int32_t KORVANE_CALL P_SecurityPrint(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                                 int32_t selection, int32_t bit5Flag, int32_t option) {
    return SendFilmPrint(session, error, sequence, selection == kSecuritySelection, bit5Flag,
                         SecurityPrint(bit5Flag, option));
}

KORVANE_API int32_t KORVANE_CALL P_PrintOnCard(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                               int32_t position, int32_t bit4Flag, int32_t value, int32_t bit5Flag,
                                               int32_t option) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    if (!IsTransferPosition(position)) return RC_BAD_PARAMETER;
    return SendUnitCommand(*session, error, static_cast<uint32_t>(*sequence),
                           PrintOnCard(position, bit4Flag, value, bit5Flag, option));
}

}  // extern "C"
