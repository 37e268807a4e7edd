// SPDX-License-Identifier: MIT
// with_simulator [--printers N] PROGRAM [ARGS...]: starts a printer
// simulator with its mechanism on a free loopback address (N of them, each
// on its own), runs PROGRAM with their addresses as its last arguments and
// exits with PROGRAM's status. Lets plain example programs run as tests.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "simulator/simulator.h"

extern char** environ;

int main(int argc, char** argv) {
    int first = 1;
    long printers = 1;
    if (argc > 2 && std::string(argv[1]) == "--printers") {
        printers = std::strtol(argv[2], nullptr, 10);
        first = 3;
    }
    if (argc <= first || printers < 1 || printers > 64) {
        std::fprintf(stderr, "usage: with_simulator [--printers N] PROGRAM [ARGS...]\n");
        return 2;
    }
    std::vector<std::unique_ptr<korvane::sim::Simulator>> sims;
    for (long i = 0; i < printers; ++i) {
        std::string error;
        // A printer that answers as korvane-sim's do.
        auto sim = korvane::sim::Simulator::StartOnFreeLoopback({}, &error);
        if (!sim) {
            std::fprintf(stderr, "simulator: %s\n", error.c_str());
            return 2;
        }
        sims.push_back(std::move(sim));
    }
    std::vector<std::string> args(argv + first, argv + argc);
    for (const auto& sim : sims) args.push_back(sim->Address());
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, cargs[0], nullptr, nullptr, cargs.data(), environ) != 0) {
        std::perror("posix_spawn");
        return 2;
    }
    int status = 0;
    const bool waited = waitpid(pid, &status, 0) >= 0;
    for (const auto& sim : sims) sim->Stop();
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
