// SPDX-License-Identifier: MIT
// The simulated printer's controller: its own answers and what it
// remembers, apart from the mechanism and the secured exchanges: its
// settings, properties and status, the print jobs announced to it, the
// password operations it took, and how it answers discovery. One
// Controller belongs to one Printer (Printer::controller()), whose dispatch
// table (simulator/dispatch_table.cpp) hands it its messages.
//
// Requests and their answers (all answers carry the request's sequence
// number and status word 0 unless said otherwise):
//
//   MSG_COMMAND 4 / 10 settings      MSG_COMMAND_REPLY 4: one item per asked
//   MSG_COMMAND 5 properties         identifier, laid out as a setting-value
//   MSG_COMMAND 6 status             item (identifier, 4W-2, n, n bytes,
//                                    zero to 4W); replies 5 and 6 likewise.
//                                    Code 4 gives the current settings, code
//                                    10 the factory ones. An identifier that
//                                    the table lacks answers with 0 bytes.
//                                    Bodies over 496 bytes go on in further
//                                    replies with the same code and sequence.
//   MSG_COMMAND 8 setting values     MSG_COMMAND_REPLY 8, bare: all items
//                                    applied. Error reply (MSG_COMMAND_REPLY
//                                    2, bare) with status kStatusBadSetting, and
//                                    nothing applied, when an item names no
//                                    setting, has a length its setting does
//                                    not take, or the items do not add up.
//   MSG_COMMAND 9 password           MSG_COMMAND_REPLY 9, bare; error reply
//                                    with status kStatusBadPassword for a type other
//                                    than 0, 1, 3, 4, 7 or a message that is
//                                    not 48 bytes.
//   MSG_CONTROL 2 identification     MSG_CONTROL_REPLY 5, 120 bytes: the
//                                    PrinterInfo; a discovery request as
//                                    DiscoveryBehaviour says.
//   MSG_CONTROL 3 print job          MSG_CONTROL_REPLY 6, bare; the job is
//                                    recorded and queued.
//   MSG_CONTROL 4 queue status       MSG_CONTROL_REPLY 6 with an 8-byte body:
//                                    byte 0 jobs queued (at most 255), byte 1
//                                    state (0 idle), bytes 4-7 jobs announced
//                                    since start, big-endian.
//
// The table (identifier: meaning, size in bytes, starting value):
//
//   settings     0x01 print speed            1  2
//                0x02 transfer temperature   2  00 B4 (180)
//                0x03 card thickness         1  30
//                0x10 job label              0-16  "DEFAULT"
//                0x11 standby minutes        1  15
//   properties   0x01 model name             from the identity
//                0x02 serial number          from the identity
//                0x03 firmware version       from the identity
//                0x04 resolution (dpi)       2  01 2C (300)
//                0x05 magnetic encoder       1  1 (fitted)
//   status       0x01 unit state             1  0 (idle)
//                0x02 cards printed          4  0
//                0x03 film left (percent)    1  87
//                0x04 jobs queued            1  as the queue-status answer
//                0x05 error code             2  0
//
// They are answered on the main stream channel and the datagram channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "simulator/reply_builder.h"
#include "simulator/simulator.h"
#include "simulator/status_words.h"

namespace korvane::sim {

// A print-job announcement as the printer took it.
struct PrintJobRecord {
    std::u16string firstText, secondText;  // up to the first zero code unit
    // Bytes 20-25: year - 1900, month 0-11, day, hour, minute, second.
    std::uint8_t stamp[6]{};
    std::chrono::steady_clock::time_point received;
};

// A password operation as the printer took it. The values stay in the
// printer's memory: they are neither journaled nor printed.
struct PasswordRecord {
    int type = 0;
    std::uint32_t sequence = 0;
    Bytes shortValue;  // 8 bytes for types 0 and 3, else empty
    Bytes longValue;   // 16 bytes for type 7, else empty
};

class Controller {
public:
    Controller();
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Set by Simulator::Start before any message arrives.
    void SetIdentity(const PrinterIdentity& identity, const PrinterInfo& info);

    // How a discovery request is answered; the answer stage applies it.
    void SetDiscovery(DiscoveryBehaviour behaviour);
    DiscoveryBehaviour Discovery() const;

    // The families of requests, each in a file of its own; `message` is
    // one whole message of the family.
    std::vector<Reply> AnswerInfoRequest(const Bytes& message);
    std::vector<Reply> AnswerSettingValues(const Bytes& message);
    std::vector<Reply> AnswerIdentification(const Bytes& message);
    std::vector<Reply> AnswerPrintJob(const Bytes& message);
    std::vector<Reply> AnswerQueueStatus(const Bytes& message);
    std::vector<Reply> AnswerPassword(const Bytes& message);

    // What a setting or status identifier holds now; empty when the table
    // has no such identifier.
    std::optional<Bytes> Setting(std::uint8_t id) const;
    std::optional<Bytes> Status(std::uint8_t id) const;
    std::vector<PrintJobRecord> PrintJobs() const;
    std::vector<PasswordRecord> PasswordOperations() const;

private:
    struct Tables {
        std::map<std::uint8_t, Bytes> settings, factorySettings, properties, status;
    };

    mutable std::mutex mutex_;
    PrinterInfo info_{};
    Tables tables_;
    std::vector<PrintJobRecord> jobs_;
    std::vector<PasswordRecord> passwords_;
    DiscoveryBehaviour discovery_;
};

}  // namespace korvane::sim
