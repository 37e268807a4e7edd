// The checks that open the session-bound entry points.
#pragma once

#include "korvane.h"
#include "session/printer_session.h"

namespace korvane {

template <typename... Pointers>
constexpr bool AnyNull(const Pointers*... pointers) {
    return ((pointers == nullptr) || ...);
}

// Device commands, transfers, keep-alive and go-ahead travel only on the
// main stream channel.
inline bool IsMainChannel(const PrinterSession* session) { return session->kind == SESSION_STREAM_MAIN; }

// Switches and validated flags take 0 or 1 only.
constexpr bool IsZeroOrOne(std::int32_t value) { return value == 0 || value == 1; }

inline bool IsSessionKind(const PrinterSession* session) {
    return session->kind >= SESSION_STREAM_MAIN && session->kind <= SESSION_STREAM_AUX;
}

}  // namespace korvane
