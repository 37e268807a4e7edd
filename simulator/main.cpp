// korvane-sim: simulated printers for scripts and people; see --help.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "simulator/command_line.h"
#include "simulator/mechanism.h"
#include "simulator/printer_model.h"
#include "simulator/secure_handlers.h"
#include "simulator/simulator.h"
#include "simulator/traffic_line.h"

using namespace korvane::sim;

namespace {

std::mutex outputMutex;

void PrintLine(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string ListeningLine(const Simulator& s) {
    std::string line = "printer " + s.Options().identity.serial + " listening on";
    for (const std::string& a : s.Options().addresses) line += " " + a;
    if (!s.Options().netns.empty()) line += " in network namespace " + s.Options().netns;
    line += ", ports";
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (s.Options().channels[channel])
            line +=
                (channel == kDatagramChannel ? " udp " : " tcp ") + std::to_string(PortOfChannel(channel));
    return line;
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
    std::vector<std::unique_ptr<Simulator>> printers;
    // Declared before the printers, so that they outlive the I/O threads
    // that call them.
    std::vector<std::unique_ptr<SecureHandlers>> secure;
    std::vector<std::unique_ptr<Mechanism>> mechanisms;
    for (std::size_t n = 0; n < options.printers.size(); ++n) {
        SimulatorOptions& p = options.printers[n];
        auto simulator = std::make_unique<Simulator>(p);
        simulator->Model().SetDiscovery(options.discoveryAnswers[n]);
        const Simulator* journal = simulator.get();
        secure.push_back(std::make_unique<SecureHandlers>(SecureSettings{}, [journal] { return journal->Journal(); }));
        mechanisms.push_back(std::make_unique<Mechanism>(*simulator));
        // The mechanism takes the main channel's messages whole and leaves
        // the secured exchanges to their handlers.
        Responder secured = WithSecureHandlers(*secure.back(), nullptr);
        simulator->SetResponder(p.answers ? mechanisms.back()->AsResponder(std::move(secured)) : std::move(secured));
        const std::string serial = p.identity.serial;
        simulator->SetObserver(
            [serial, origin](const Traffic& event) { PrintLine(DescribeTraffic(event, serial, origin)); });
        if (!simulator->Start(&error)) {
            std::fprintf(stderr, "korvane-sim: printer %s: %s\n", serial.c_str(), error.c_str());
            return 1;
        }
        PrintLine(ListeningLine(*simulator));
        printers.push_back(std::move(simulator));
    }
    PrintLine("ready: " + std::to_string(printers.size()) + " printer(s) listening");

    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) < 0) {
    }
    PrintLine(std::string("stopping on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
    printers.clear();
    close(signals);
    return 0;
}
