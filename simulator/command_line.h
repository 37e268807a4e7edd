// The command line of korvane-sim.
#pragma once

#include <string>
#include <vector>

#include "simulator/printer_model.h"
#include "simulator/simulator.h"

namespace korvane::sim {

struct ProgramOptions {
    std::vector<SimulatorOptions> printers;
    // How each printer answers discovery requests; one per printer.
    std::vector<DiscoveryBehaviour> discoveryAnswers;
    bool help = false;
};

// False with a message when the command line is not understood.
bool ParseCommandLine(int argc, const char* const* argv, ProgramOptions* out, std::string* error);
std::string Usage();

}  // namespace korvane::sim
