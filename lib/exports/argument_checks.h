// SPDX-License-Identifier: MIT
// The checks that open the entry points: null pointers, and the session
// kinds that each entry point accepts.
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

// Requests, setting writes, queries and password operations travel on the
// main stream channel or the datagram channel.
inline bool OnMainOrDatagram(const PrinterSession* session) {
    return session->kind == SESSION_STREAM_MAIN || session->kind == SESSION_DATAGRAM;
}

// A session kind that exists: 0 to 3.
constexpr bool IsSessionKind(std::int32_t kind) { return kind >= SESSION_STREAM_MAIN && kind <= SESSION_STREAM_AUX; }
inline bool IsSessionKind(const PrinterSession* session) { return IsSessionKind(session->kind); }

}  // namespace korvane
