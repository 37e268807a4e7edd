// SPDX-License-Identifier: MIT
// with_simulator PROGRAM [ARGS...]: starts a printer simulator with its
// mechanism on a free loopback address, runs PROGRAM with that address as
// its last argument and exits with PROGRAM's status. Lets plain example programs run as tests.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "simulator/simulator.h"

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: with_simulator PROGRAM [ARGS...]\n");
        return 2;
    }
    std::string error;
    // A printer that answers as korvane-sim's do.
    auto sim = korvane::sim::Simulator::StartOnFreeLoopback({}, &error);
    if (!sim) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 2;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    args.push_back(sim->Address());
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
    sim->Stop();
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
