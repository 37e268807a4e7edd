// SPDX-License-Identifier: MIT
// korvane-sim as a child process: started with a command line, waited for
// until it prints its ready line, stopped with SIGTERM. Its output goes to
// a file, so that a quiet child with thousands of printers never blocks on
// a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korvane::testing {

class SimulatorProcess {
public:
    SimulatorProcess() = default;
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Runs `program` with `arguments` and waits up to `limit` for its line
    // that starts with "ready". False with a message (and the child
    // stopped) when it exits or does not get ready in time.
    bool Start(const std::string& program, const std::vector<std::string>& arguments, std::chrono::milliseconds limit,
               std::string* error);
    // SIGTERM, and waits for the child (at most 10 s, then SIGKILL). True
    // when it exited with status 0. Safe to call twice.
    bool Stop();
    // What the child has printed so far.
    std::string Output() const;
    pid_t Pid() const { return pid_; }

    // Runs `program` with `--printers count --address FIRST` and `more`,
    // FIRST a random 127.x.y.1 (x from 100 to 199), trying another range
    // while one fails to start (at most 8 tries, as another program may
    // hold some of its addresses). *first gets the range's first address.
    bool StartPrinterRange(const std::string& program, std::size_t count, const std::vector<std::string>& more,
                           std::string* first, std::string* error);
    // The same with options that depend on the range's first address (more
    // printers placed after the range, say).
    bool StartPrinterRange(const std::string& program, std::size_t count,
                           const std::function<std::vector<std::string>(const std::string& first)>& more,
                           std::string* first, std::string* error);

private:
    pid_t pid_ = -1;
    std::string outputPath_;
};

}  // namespace korvane::testing
