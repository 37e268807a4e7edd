// The channels that the requests, setting writes, queries and password
// operations travel on.
#pragma once

#include "session/printer_session.h"

namespace korvane {

inline bool OnMainOrDatagram(const PrinterSession& s) {
    return s.kind == SESSION_STREAM_MAIN || s.kind == SESSION_DATAGRAM;
}

}  // namespace korvane
