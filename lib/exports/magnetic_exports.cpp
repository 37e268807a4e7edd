// SPDX-License-Identifier: MIT
// Entry points of the magnetic encoder: writing and reading up to three
// tracks. The decoded characters of a read come back through P_CheckReply.
#include "commands/magnetic_commands.h"
#include "exports/argument_checks.h"

using namespace korvane;

extern "C" {

KORVANE_API int32_t KORVANE_CALL P_ReadMG(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                          int32_t track1Code, int32_t track2Code, int32_t track3Code) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    const TrackCodes codes = {track1Code, track2Code, track3Code};
    if (!IsTrackRead(codes)) return RC_BAD_PARAMETER;
    return SendUnitCommand(*session, error, static_cast<uint32_t>(*sequence), ReadMagnetic(codes));
}

KORVANE_API int32_t KORVANE_CALL P_WriteMG(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                           int32_t track1Code, int32_t track1Length, const uint8_t* track1Characters,
                                           int32_t track2Code, int32_t track2Length, const uint8_t* track2Characters,
                                           int32_t track3Code, int32_t track3Length, const uint8_t* track3Characters) {
    if (AnyNull(session, error, sequence)) return RC_BAD_PARAMETER;
    if (!IsMainChannel(session)) return RC_NOT_SUPPORTED;
    const TrackWrites tracks = {{track1Code, track1Length, track1Characters},
                                {track2Code, track2Length, track2Characters},
                                {track3Code, track3Length, track3Characters}};
    if (!IsTrackWrite(tracks)) return RC_BAD_PARAMETER;
    return SendMagneticWrite(*session, error, static_cast<uint32_t>(*sequence), tracks);
}

// Extended entry points kept for callers of the extended interface; they
// have no behaviour of their own beyond clearing the read's three counts.
KORVANE_API int32_t KORVANE_CALL Px_ReadMG(PrinterSession*, int32_t*, const int32_t*, int32_t, uint8_t*,
                                           int32_t* track1Length, int32_t, uint8_t*, int32_t* track2Length, int32_t,
                                           uint8_t*, int32_t* track3Length, int32_t) {
    int32_t* const counts[] = {track1Length, track2Length, track3Length};
    for (int32_t* count : counts) {
        if (count != nullptr) *count = 0;
    }
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL Px_WriteMG(PrinterSession*, int32_t*, const int32_t*, int32_t, int32_t, const uint8_t*,
                                            int32_t, int32_t, const uint8_t*, int32_t, int32_t, const uint8_t*,
                                            int32_t) {
    return RC_OK;
}

}  // extern "C"
