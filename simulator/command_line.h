// SPDX-License-Identifier: MIT
// The command line of korvane-sim.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/printer_description.h"

namespace korvane::sim {

// Everything that the command line says of one printer: the printer and
// where it listens.
struct PrinterOptions {
    PrinterConfig printer;
    std::vector<std::string> addresses;
    std::string netns;
    bool serialGiven = false;
    // --printers N: this group stands for N printers on N consecutive
    // addresses from its one --address. ParseCommandLine expands it, so
    // that every entry of ProgramOptions::printers is one printer.
    std::size_t count = 1;
};

struct ProgramOptions {
    std::vector<PrinterOptions> printers;
    // When not empty, the pcap file of every printer's traffic.
    std::string capture;
    // No line per message (the listening lines, ready and the summaries stay).
    bool quiet = false;
    // Keep no journal of what the printers receive.
    bool journal = true;
    bool help = false;
};

// False with a message when the command line is not understood.
bool ParseCommandLine(int argc, const char* const* argv, ProgramOptions* out, std::string* error);
std::string Usage();

}  // namespace korvane::sim
