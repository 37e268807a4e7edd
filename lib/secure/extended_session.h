// SPDX-License-Identifier: MIT
// The session that an extended call opens for itself, by the same path as
// P_Connect, and closes on every exit.
#pragma once

#include <cstdint>

#include "session/printer_session.h"

namespace korvane {

class ExtendedSession {
public:
    ExtendedSession() = default;
    ExtendedSession(const ExtendedSession&) = delete;
    ExtendedSession& operator=(const ExtendedSession&) = delete;
    ~ExtendedSession() { Close(); }

    // Opens a session of `kind` with the printer at `address`. Returns 0, or
    // the extended code of the failure: XRC_BAD_PARAMETER for a null address,
    // XRC_NOT_ACCEPTED when the printer refused the session, otherwise the
    // translation of the open's result code.
    std::int32_t Open(std::int32_t kind, std::int32_t family, const std::uint8_t* address);
    const PrinterSession& get() const { return *session_; }
    // Closes the session if it is open; what closing reports is not used.
    void Close();

private:
    PrinterSession* session_ = nullptr;
};

}  // namespace korvane
