// SPDX-License-Identifier: MIT
// One simulated printer: all that it remembers and how it answers, without
// the transport. A Simulator runs it: it hands the printer every receive,
// and sends back what the printer answers.
//
// Every stream connection has one framer, which cuts what arrives into
// whole messages by their length fields (with the framer's size guard); a
// datagram is one message. A message larger than the guard is passed over
// unread and answered with the error reply, status kStatusInvalidField
// (unless the printer's own answers are off, Faults::answerRequests). The
// simulator shows each message to a test's responder first; what it leaves
// is looked up in the dispatch table (simulator/dispatch_table.h), whose row
// names the handler: the controller (simulator/controller.h), the mechanism
// (simulator/mechanism.h) or the secured exchanges
// (simulator/secure_handlers.h). Every answer fault is applied in one stage
// around the handler (simulator/answer_faults.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/answer_faults.h"
#include "simulator/controller.h"
#include "simulator/mechanism.h"
#include "simulator/message_assembler.h"
#include "simulator/printer_description.h"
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
    // completes, oldest first, each with the receive's channel and peer, and
    // those passed over for their size (Traffic::passedOver). `journaled`, a
    // copy of the receive's bytes, gets its password values masked.
    std::vector<Traffic> Frame(const Traffic& received, Bytes* journaled);
    // Forgets what a stream connection left half-received.
    void ConnectionClosed(std::uint64_t connection);

    // The answers to one whole message, with the faults applied: what the
    // printer gives when no test responder takes the message. I/O thread
    // only.
    std::vector<Answer> AnswerMessage(const Traffic& message);

    // The connection, delivery and answer faults. The scripts of the secured
    // exchanges and of discovery go to their holders when the printer is
    // made; later they are set there (secure().SetFaults, controller().
    // SetDiscovery), since they run down as requests take them.
    void SetFaults(Faults faults);
    Faults CurrentFaults() const;

    Controller& controller() { return controller_; }
    const Controller& controller() const { return controller_; }
    Mechanism& mechanism() { return mechanism_; }
    const Mechanism& mechanism() const { return mechanism_; }
    SecureHandlers& secure() { return secure_; }
    const SecureHandlers& secure() const { return secure_; }

private:
    // What is known of a message that the framer passes over.
    struct PassedOver {
        std::uint8_t head[kHeaderSize]{};
        std::uint64_t size = 0;  // as announced
    };

    PrinterConfig config_;
    Controller controller_;
    Mechanism mechanism_;
    SecureHandlers secure_;
    AnswerFaults answerFaults_;  // I/O thread only
    bool prepared_ = false;
    mutable std::mutex faultsMutex_;
    Faults faults_;
    std::map<std::uint64_t, MessageAssembler> framers_;  // I/O thread only
    std::map<std::uint64_t, PassedOver> passedOver_;     // I/O thread only
};

}  // namespace korvane::sim
