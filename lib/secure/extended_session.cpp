// SPDX-License-Identifier: MIT
#include "secure/extended_session.h"

#include "korvane.h"
#include "protocol/result_codes.h"
#include "session/session_lifecycle.h"

namespace korvane {

std::int32_t ExtendedSession::Open(std::int32_t kind, std::int32_t family, const std::uint8_t* address) {
    if (address == nullptr) return XRC_BAD_PARAMETER;
    std::int32_t error = 0;
    PrinterInfo info;  // the printer's record is not used here
    const std::int32_t rc = OpenSession(&session_, kind, &error, family, address, &info);
    if (rc == 1) return XRC_NOT_ACCEPTED;
    if (rc != RC_OK) return ToExtendedResult(rc, static_cast<std::uint32_t>(error));
    return 0;
}

void ExtendedSession::Close() {
    if (session_ == nullptr) return;
    std::int32_t error = 0;
    CloseSession(session_, &error);
    session_ = nullptr;
}

}  // namespace korvane
