// SPDX-License-Identifier: MIT
// The command line of korvane-sim.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/mechanism.h"
#include "simulator/printer_model.h"
#include "simulator/secure_handlers.h"
#include "simulator/simulator.h"

namespace korvane::sim {

// Everything that the command line says of one printer.
struct PrinterConfig {
    SimulatorOptions options;
    // How the printer answers discovery requests.
    DiscoveryBehaviour discovery;
    // Settings written before the printer listens: identifier and value.
    std::vector<std::pair<std::uint8_t, Bytes>> settings;
    // The key settings of the secured exchanges and their faults.
    SecureSettings secure;
    SecureFaults secureFaults;
    // How the mechanism answers every command, when set.
    std::optional<NextAnswer> everyAnswer;
    bool serialGiven = false;
};

struct ProgramOptions {
    std::vector<PrinterConfig> printers;
    // When not empty, the pcap file of every printer's traffic.
    std::string capture;
    bool help = false;
};

// False with a message when the command line is not understood.
bool ParseCommandLine(int argc, const char* const* argv, ProgramOptions* out, std::string* error);
std::string Usage();

}  // namespace korvane::sim
