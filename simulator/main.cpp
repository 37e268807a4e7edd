// SPDX-License-Identifier: MIT
// korvane-sim: simulated printers for scripts and people; see --help.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/message_header.h"
#include "simulator/command_line.h"
#include "simulator/printer_model.h"
#include "simulator/simulator.h"
#include "simulator/traffic_capture.h"
#include "simulator/traffic_line.h"
#include "simulator/whole_printer.h"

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
        if (s.Options().channels[static_cast<std::size_t>(channel)])
            line += (channel == kDatagramChannel ? " udp " : " tcp ") + std::to_string(PortOfChannel(channel));
    return line;
}

// Writes the command line's settings into the printer as a setting write
// would, so that the printer's own checks apply; false with a message when
// the printer refuses them.
bool ApplySettings(Simulator& printer, const std::vector<std::pair<std::uint8_t, Bytes>>& settings,
                   std::string* error) {
    if (settings.empty()) return true;
    Bytes message(korvane::kHeaderSize, 0);
    for (const auto& [id, value] : settings) {
        const std::size_t start = message.size();
        const std::size_t size = (3 + value.size() + 3) / 4 * 4;
        message.resize(start + size, 0);
        message[start] = id;
        message[start + 1] = static_cast<std::uint8_t>(size - 2);
        message[start + 2] = static_cast<std::uint8_t>(value.size());
        std::copy(value.begin(), value.end(), message.begin() + static_cast<long>(start) + 3);
    }
    if (message.size() > 512) {
        *error = "the --setting values do not fit one setting write (504 bytes of items)";
        return false;
    }
    korvane::WriteHeader(message.data(), korvane::MSG_COMMAND, korvane::command::kSettingValues,
                         static_cast<std::uint32_t>(message.size()), 0, 0);
    Traffic write;
    write.channel = kDatagramChannel;
    write.bytes = std::move(message);
    const std::vector<Answer> answers = printer.Model().AnswerTo(write);
    if (answers.size() == 1 && korvane::HeaderCode(answers[0].bytes.data()) == korvane::command::kSettingValues)
        return true;
    *error =
        "the printer refuses the --setting values (an identifier it does not have, or a length its setting "
        "does not take; see simulator/printer_model.h)";
    return false;
}

// What a printer did while it ran, for the line printed as it stops.
std::string Summary(const WholePrinter& printer) {
    const Simulator& s = printer.simulator();
    std::string line = "printer " + s.Options().identity.serial + ":";
    std::size_t total = 0;
    std::string perChannel;
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::size_t n = s.AcceptedConnections(channel);
        total += n;
        if (n) perChannel += " ch" + std::to_string(channel) + " " + std::to_string(n);
    }
    line += " " + std::to_string(total) + " connection(s)" +
            (perChannel.empty() ? "" : " (" + perChannel.substr(1) + ")");
    line += ", " + std::to_string(s.Journal().size()) + " receive(s)";
    const MechanismState state = printer.mechanism().State();
    line += ", " + std::to_string(state.commandsAnswered) + " device command(s) answered";
    line += ", " + std::to_string(state.imagePlanes.size()) + " image plane(s) held";
    line += ", " + std::to_string(s.Model().PrintJobs().size()) + " print job(s)";
    line += ", " + std::to_string(s.Model().PasswordOperations().size()) + " password operation(s)";
    const LockState lock = printer.secure().Lock();
    line += ", " + std::to_string(lock.keysIssued) + " session key(s) issued";
    if (lock.function) {
        char function[8];
        std::snprintf(function, sizeof function, "0x%02X", lock.function);
        line += ", lock function " + std::string(function);
    }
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
    // Declared before the printers, whose I/O threads write to it.
    TrafficCapture capture;
    const bool capturing = !options.capture.empty();
    if (capturing && !capture.Open(options.capture, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n", error.c_str());
        return 1;
    }
    // Each whole printer is declared after its simulator, so that it stops
    // the simulator's I/O thread before the parts that the thread calls go.
    std::vector<std::unique_ptr<Simulator>> simulators;
    std::vector<std::unique_ptr<WholePrinter>> printers;
    for (PrinterConfig& config : options.printers) {
        simulators.push_back(std::make_unique<Simulator>(config.options));
        Simulator& simulator = *simulators.back();
        simulator.Model().SetDiscovery(config.discovery);
        printers.push_back(std::make_unique<WholePrinter>(simulator, config.secure, config.everyAnswer));
        printers.back()->secure().SetFaults(config.secureFaults);
        const std::string serial = config.options.identity.serial;
        const int index = static_cast<int>(printers.size() - 1);
        TrafficCapture* sink = capturing ? &capture : nullptr;
        simulator.SetObserver([serial, origin, index, sink](const Traffic& event) {
            if (sink) sink->Record(index, event);
            PrintLine(DescribeTraffic(event, serial, origin));
        });
        if (!simulator.Start(&error) || !ApplySettings(simulator, config.settings, &error)) {
            std::fprintf(stderr, "korvane-sim: printer %s: %s\n", serial.c_str(), error.c_str());
            return 1;
        }
        PrintLine(ListeningLine(simulator));
    }
    PrintLine("ready: " + std::to_string(printers.size()) + " printer(s) listening");

    signalfd_siginfo info{};
    while (read(signals, &info, sizeof info) < 0) {
    }
    PrintLine(std::string("stopping on ") + (info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM"));
    for (auto& simulator : simulators) simulator->Stop();
    for (const auto& printer : printers) PrintLine(Summary(*printer));
    printers.clear();
    close(signals);
    return 0;
}
