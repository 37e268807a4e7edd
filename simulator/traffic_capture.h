// SPDX-License-Identifier: MIT
// The simulator's side of a --capture file: turns the Traffic events of
// the printers into the packets of a pcap file (tools/capture/).
#pragma once

#include <chrono>
#include <string>

#include "simulator/simulator.h"
#include "tools/capture/capture_file.h"

namespace korvane::sim {

class TrafficCapture {
public:
    bool Open(const std::string& path, std::string* error) { return file_.Open(path, error); }
    // Writes what one event of printer `printer` shows on the wire: the
    // handshake of an accepted connection, a receive's or a send's bytes,
    // the end of a connection, a datagram. Called on the printers' I/O
    // threads.
    void Record(int printer, const Traffic& event);
    void Close() { file_.Close(); }

private:
    korvane::capture::CaptureFile file_;
    // Traffic times are steady; the file wants the calendar.
    const std::chrono::system_clock::time_point wallOrigin_ = std::chrono::system_clock::now();
    const std::chrono::steady_clock::time_point steadyOrigin_ = std::chrono::steady_clock::now();
};

}  // namespace korvane::sim
