// SPDX-License-Identifier: MIT
// Parallel tests each want a printer of their own on the fixed ports; the
// loopback network 127.0.0.0/8 has room for millions of them.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

#include "simulator/simulator.h"

namespace korvane::sim {

namespace {

constexpr int kAttempts = 64;

std::string RandomLoopbackAddress(std::mt19937& random) {
    // 127.0.x.y is left to hand-picked addresses such as 127.0.0.1.
    std::uniform_int_distribution<int> second(16, 254), third(0, 255), fourth(1, 254);
    return "127." + std::to_string(second(random)) + "." + std::to_string(third(random)) + "." +
           std::to_string(fourth(random));
}

}  // namespace

// Tries random addresses with simulators that `make` builds.
template <class Make>
std::unique_ptr<Simulator> Simulator::StartOnSomeLoopback(SimulatorOptions options, std::string* error, Make make) {
    std::random_device device;
    std::seed_seq seed{device(), static_cast<unsigned>(::getpid()),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    std::mt19937 random(seed);
    std::string last;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        options.addresses = {RandomLoopbackAddress(random)};
        std::unique_ptr<Simulator> simulator = make(options);
        int failedErrno = 0;
        if (simulator->StartOnce(&last, &failedErrno)) return simulator;
        if (failedErrno != EADDRINUSE) break;
    }
    if (error) *error = "no simulator on a free loopback address: " + last;
    return nullptr;
}

std::unique_ptr<Simulator> Simulator::StartOnFreeLoopback(SimulatorOptions options, std::string* error) {
    return StartOnSomeLoopback(std::move(options), error,
                               [](const SimulatorOptions& o) { return std::make_unique<Simulator>(o); });
}

std::unique_ptr<Simulator> Simulator::StartOnFreeLoopback(SimulatorOptions options, Printer& printer,
                                                          std::string* error) {
    return StartOnSomeLoopback(std::move(options), error, [&printer](const SimulatorOptions& o) {
        return std::make_unique<Simulator>(o, printer);
    });
}

}  // namespace korvane::sim
