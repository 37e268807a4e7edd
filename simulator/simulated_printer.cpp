// SPDX-License-Identifier: MIT
#include "simulator/simulated_printer.h"

#include <algorithm>
#include <cstdio>

#include "protocol/message_header.h"
#include "simulator/dispatch_table.h"
#include "simulator/secret_mask.h"

namespace korvane::sim {

Printer::Printer(PrinterConfig config) : config_(std::move(config)), secure_(config_.secure), faults_(config_.faults) {
    secure_.SetFaults(faults_.secure);
    controller_.SetDiscovery(faults_.discovery);
}

PrinterConfig Printer::Config() const {
    PrinterConfig config = config_;
    config.faults = CurrentFaults();
    return config;
}

bool Printer::Prepare(const PrinterInfo& info, SecureHandlers::JournalSource journal, std::string* error) {
    controller_.SetIdentity(config_.identity, info);
    secure_.SetJournal(std::move(journal));
    if (prepared_) return true;
    prepared_ = true;
    if (config_.settings.empty()) return true;
    Bytes message(kHeaderSize, 0);
    for (const auto& [id, value] : config_.settings) {
        const std::size_t start = message.size();
        const std::size_t size = (3 + value.size() + 3) / 4 * 4;
        message.resize(start + size, 0);
        message[start] = id;
        message[start + 1] = static_cast<std::uint8_t>(size - 2);
        message[start + 2] = static_cast<std::uint8_t>(value.size());
        std::copy(value.begin(), value.end(), message.begin() + static_cast<std::ptrdiff_t>(start) + 3);
    }
    if (message.size() > static_cast<std::size_t>(kReceiveCapacity)) {
        if (error) *error = "the --setting values do not fit one setting write (504 bytes of items)";
        return false;
    }
    WriteHeader(message.data(), MSG_COMMAND, command::kSettingValues, static_cast<std::uint32_t>(message.size()), 0, 0);
    const std::vector<Reply> answers = controller_.AnswerSettingValues(message);
    if (answers.size() == 1 && answers[0].code == command::kSettingValues) return true;
    if (error) {
        *error =
            "the printer refuses the --setting values (an identifier it does not have, or a length its setting "
            "does not take; see simulator/controller.h)";
    }
    return false;
}

std::vector<Traffic> Printer::Frame(const Traffic& received, Bytes* journaled) {
    std::vector<Traffic> messages;
    auto take = [&](const Bytes& bytes) {
        messages.push_back(received);
        messages.back().bytes = bytes;
    };
    if (received.channel == kDatagramChannel) {
        // A datagram is one message, whatever its length field says; its
        // password values are found as in a stream of its own.
        MessageAssembler().Feed(
            received.bytes, [](const Bytes&) {},
            [journaled](const MessagePiece& piece) {
                if (journaled) MaskSecrets(piece, journaled->data());
            });
        messages.push_back(received);
        return messages;
    }
    // The pieces of a message that the framer passes over still go by: its
    // first 16 bytes are kept, and it is reported once its last byte is in.
    auto watch = [&](const MessagePiece& piece) {
        if (journaled) MaskSecrets(piece, journaled->data());
        if (piece.header == nullptr) return;
        const std::uint64_t size = AnnouncedSize(piece.header);
        if (size <= kLargestMessage) return;
        PassedOver& over = passedOver_[received.connection];
        over.size = size;
        std::copy(piece.header, piece.header + kKeepAliveSize, over.head);
        for (std::size_t i = 0; i < piece.size && piece.messageOffset + i < kHeaderSize; ++i)
            over.head[piece.messageOffset + i] = received.bytes[piece.chunkOffset + i];
        if (piece.messageOffset + piece.size < size) return;
        Traffic message = received;
        message.what = Traffic::What::kMessage;
        message.bytes.assign(over.head, over.head + kHeaderSize);
        message.passedOver = true;
        char note[160];
        std::snprintf(note, sizeof note,
                      "passed over: announces %llu bytes, more than the %zu that the printer takes; answered with "
                      "the error reply, status 0x%08X",
                      static_cast<unsigned long long>(size), kLargestMessage,
                      static_cast<unsigned>(kStatusInvalidField));
        message.note = note;
        passedOver_.erase(received.connection);
        messages.push_back(std::move(message));
    };
    framers_[received.connection].Feed(received.bytes, take, watch);
    return messages;
}

void Printer::ConnectionClosed(std::uint64_t connection) {
    framers_.erase(connection);
    passedOver_.erase(connection);
}

std::vector<Answer> Printer::AnswerMessage(const Traffic& message) {
    const Faults faults = CurrentFaults();
    if (message.passedOver)
        return faults.answerRequests ? answerFaults_.PassedOver(faults, message) : std::vector<Answer>{};
    const DispatchRow* row = FindRow(message);
    if (row == nullptr) return {};
    return answerFaults_.Run(*this, *row, faults, message);
}

void Printer::SetFaults(Faults faults) {
    std::lock_guard lock(faultsMutex_);
    faults_ = std::move(faults);
}

Faults Printer::CurrentFaults() const {
    std::lock_guard lock(faultsMutex_);
    return faults_;
}

}  // namespace korvane::sim
