// SPDX-License-Identifier: MIT
// korvane-sim: simulated printers for scripts and people; see --help.
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "simulator/command_line.h"
#include "simulator/simulated_printer.h"
#include "simulator/simulator.h"
#include "simulator/traffic_capture.h"
#include "simulator/traffic_line.h"

using namespace korvane::sim;

namespace {

// Starts one simulator for each described printer, prints their traffic, and waits for SIGINT or
// SIGTERM before printing a summary of each. Events come from the simulators' I/O threads through
// the observer, which writes them to the capture, if there is one, and then to standard output.
// Meanwhile main blocks on a signalfd. The order in main matters: signals are blocked and the
// capture opened before a simulator starts, and all are stopped before the first summary.
std::mutex outputMutex;

void PrintLine(const std::string& line) {
    // Held over the text, the newline and the flush, so that lines from different I/O threads do
    // not mix. The flush lets a script that reads through a pipe see the line at once.
    std::lock_guard lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string ListeningLine(const Simulator& s) {
    std::string line = "printer " + s.Options().printer.identity.serial + " listening on";
    for (const std::string& a : s.Options().addresses) line += " " + a;
    if (!s.Options().netns.empty()) line += " in network namespace " + s.Options().netns;
    line += ", ports";
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (s.Options().printer.channels[static_cast<std::size_t>(channel)])
            line += (channel == kDatagramChannel ? " udp " : " tcp ") + std::to_string(PortOfChannel(channel));
    return line;
}

// What a printer did while it ran, for the line printed as it stops.
std::string Summary(const Simulator& s) {
    const Printer& printer = s.printer();
    std::string line = "printer " + s.Options().printer.identity.serial + ":";
    std::size_t total = 0;
    std::string perChannel;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::size_t n = s.AcceptedConnections(channel);
        total += n;
        if (n) perChannel += " ch" + std::to_string(channel) + " " + std::to_string(n);
    }
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about the
    // temporaries of a chain of operator+.
    line += ' ';
    line += std::to_string(total);
    line += " connection(s)";
    if (!perChannel.empty()) {
        line += " (";
        line += perChannel.substr(1);
        line += ')';
    }
    line += ", " + std::to_string(s.Receives()) + " receive(s)";
    const MechanismState state = printer.mechanism().State();
    line += ", " + std::to_string(state.commandsAnswered) + " device command(s) answered";
    line += ", " + std::to_string(state.imagePlanes.size()) + " image plane(s) held";
    line += ", " + std::to_string(printer.controller().PrintJobs().size()) + " print job(s)";
    line += ", " + std::to_string(printer.controller().PasswordOperations().size()) + " password operation(s)";
    const LockState lock = printer.secure().Lock();
    line += ", " + std::to_string(lock.keysIssued) + " session key(s) issued";
    if (lock.function) {
        char function[8];
        std::snprintf(function, sizeof function, "0x%02X", lock.function);
        line += ", lock function " + std::string(function);
    }
    return line;
}

// Raises the soft limit of open files to the hard one and checks that the
// printers' listening sockets and wake-ups fit in it, with room for
// connections; false with a message when they do not.
bool MakeRoomForDescriptors(const ProgramOptions& options, std::string* error) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;  // nothing known to check against
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Each printer: a socket per channel and address, and its wake-up.
    rlim_t needed = 16;  // standard streams, the signalfd, a capture
    for (const PrinterOptions& printer : options.printers) {
        const auto channels = std::count(printer.printer.channels.begin(), printer.printer.channels.end(), true);
        needed += static_cast<rlim_t>(channels) * printer.addresses.size() + 1;
    }
    if (limit.rlim_cur == RLIM_INFINITY || needed <= limit.rlim_cur) return true;
    *error = std::to_string(options.printers.size()) + " printer(s) need " + std::to_string(needed) +
             " open files before any connection, and the limit is " + std::to_string(limit.rlim_cur) + " (ulimit -Hn)";
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string error;
    if (!ParseCommandLine(argc, argv, &options, &error)) {
        std::fprintf(stderr, "korvane-sim: %s (see --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }

    if (!MakeRoomForDescriptors(options, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return 1;
    }

    // The signals are blocked before any I/O thread starts, so that every
    // thread inherits the mask and they reach only the signalfd below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("korvane-sim: signalfd");
        return 1;
    }

    const auto origin = std::chrono::steady_clock::now();
    // Declared before the printers, whose I/O threads write to it.
    TrafficCapture capture;
    const bool capturing = !options.capture.empty();
    if (capturing && !capture.Open(options.capture, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return 1;
    }
    // Each simulator runs a printer of its own, made from its description.
    std::vector<std::unique_ptr<Simulator>> simulators;
    for (PrinterOptions& config : options.printers) {
        SimulatorOptions where;
        where.addresses = config.addresses;
        where.netns = config.netns;
        where.printer = config.printer;
        where.journal = options.journal;
        simulators.push_back(std::make_unique<Simulator>(where));
        Simulator& simulator = *simulators.back();
        const std::string serial = config.printer.identity.serial;
        const int index = static_cast<int>(simulators.size() - 1);
        TrafficCapture* sink = capturing ? &capture : nullptr;
        const bool lines = !options.quiet;
        // A quiet printer without a capture has no observer at all, which
        // spares it the work of showing each message.
        if (lines || sink)
            simulator.SetObserver([serial, origin, index, sink, lines](const Traffic& event) {
                if (sink) sink->Record(index, event);
                // One line per message: the receives that carry them go to
                // the capture only.
                if (lines && event.what != Traffic::What::kReceived) PrintLine(DescribeTraffic(event, serial, origin));
            });
        if (!simulator.Start(&error)) {
            std::fprintf(stderr, "korvane-sim: printer %s: %s\n", serial.c_str(), error.c_str());
            return 1;
        }
        PrintLine(ListeningLine(simulator));
    }
    PrintLine("ready: " + std::to_string(simulators.size()) + " printer(s) listening");

    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) < 0) {
    }
    PrintLine(std::string("stopping on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
    for (auto& simulator : simulators) simulator->Stop();
    for (const auto& simulator : simulators) PrintLine(Summary(*simulator));
    simulators.clear();
    close(signals);
    return 0;
}
