// The command line of korvane-sim.
#pragma once

#include <string>
#include <vector>

#include "simulator/simulator.h"

namespace korvane::sim {

struct ProgramOptions {
    std::vector<SimulatorOptions> printers;
    bool help = false;
};

// False with a message when the command line is not understood.
bool ParseCommandLine(int argc, const char* const* argv, ProgramOptions* out, std::string* error);
std::string Usage();

}  // namespace korvane::sim
