// SPDX-License-Identifier: MIT
// One simulated printer: all that it remembers and how it answers, without
// the transport. A Simulator runs it: it hands the printer every receive,
// and sends back what the printer answers.
//
// Every stream connection has one framer, which cuts what arrives into
// whole messages by their length fields (with the framer's size guard); a
// datagram is one message. The simulator shows each message to a test's
// responder first; what it leaves is looked up in one table by class, code and operation
// (printer.cpp), whose row names the channels it is served on and the
// handler that answers it: the printer model (simulator/printer_model.h),
// the mechanism (simulator/mechanism.h) or the secured exchanges
// (simulator/secure_handlers.h). The answer faults of the Faults record are
// applied in one place after the handler has answered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/mechanism.h"
#include "simulator/message_framer.h"
#include "simulator/printer_config.h"
#include "simulator/printer_model.h"
#include "simulator/secure_handlers.h"
#include "simulator/traffic.h"

namespace korvane::sim {

class Printer {
public:
    explicit Printer(PrinterConfig config = {});
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    // What the printer was made from; its faults as last set.
    PrinterConfig Config() const;

    // Called by Simulator::Start before any message arrives: the record of
    // the acceptance, and where the log's lines come from. The configured
    // settings are written on the first call, as a setting write would, so
    // that the printer's own checks apply: false with a message when the
    // printer refuses them.
    bool Prepare(const PrinterInfo& info, SecureHandlers::JournalSource journal, std::string* error);

    // Called on the I/O thread for every receive: the whole messages that it
    // completes, oldest first, each with the receive's channel and peer.
    // `journaled`, a copy of the receive's bytes, gets its password values
    // masked.
    std::vector<Traffic> Frame(const Traffic& received, Bytes* journaled);
    // Forgets what a stream connection left half-received.
    void ConnectionClosed(std::uint64_t connection);

    // The answers to one whole message, with the faults applied: what the
    // printer gives when no test responder takes the message.
    std::vector<Answer> AnswerMessage(const Traffic& message);

    // The connection, delivery and answer faults. The scripts of the secured
    // exchanges and of discovery go to their handlers when the printer is
    // made; later they are set there (secure().SetFaults, Model().
    // SetDiscovery), since they run down as requests take them.
    void SetFaults(Faults faults);
    Faults CurrentFaults() const;

    PrinterModel& Model() { return model_; }
    const PrinterModel& Model() const { return model_; }
    Mechanism& mechanism() { return mechanism_; }
    const Mechanism& mechanism() const { return mechanism_; }
    SecureHandlers& secure() { return secure_; }
    const SecureHandlers& secure() const { return secure_; }

    // One row of the table; `handler` returns the answers, and with
    // `faults` set in the row they are the request's own and take the
    // answer faults (the last one: the ones before it are a script's).
    struct Handled {
        std::vector<Answer> answers;
        bool real = false;
    };
    using Handler = Handled (*)(Printer& printer, const Traffic& message);

private:
    void ApplyFaults(const Faults& faults, bool deviceCommand, std::vector<Answer>* answers) const;

    PrinterConfig config_;
    PrinterModel model_;
    Mechanism mechanism_;
    SecureHandlers secure_;
    bool prepared_ = false;
    mutable std::mutex faultsMutex_;
    Faults faults_;
    std::map<std::uint64_t, MessageFramer> framers_;  // I/O thread only
};

}  // namespace korvane::sim
