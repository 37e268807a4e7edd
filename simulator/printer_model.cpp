// SPDX-License-Identifier: MIT
// The printer model's tables and the routing of each message to the family
// that answers it.
#include "simulator/printer_model.h"
#include "simulator/reply_header.h"

#include "protocol/message_header.h"
#include "simulator/message_framer.h"

namespace korvane::sim {

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

PrinterModel::PrinterModel() {
    tables_.settings = {
        {0x01, {2}}, {0x02, {0x00, 0xB4}}, {0x03, {30}}, {0x10, Text("DEFAULT")}, {0x11, {15}},
    };
    tables_.factorySettings = tables_.settings;
    tables_.status = {
        {0x01, {0}}, {0x02, {0, 0, 0, 0}}, {0x03, {87}}, {0x04, {0}}, {0x05, {0, 0}},
    };
}

PrinterModel::~PrinterModel() = default;

void PrinterModel::SetIdentity(const PrinterIdentity& identity, const PrinterInfo& info) {
    std::lock_guard lock(mutex_);
    info_ = info;
    tables_.properties = {
        {0x01, Text(identity.model)},
        {0x02, Text(identity.serial)},
        {0x03, Text(identity.firmware)},
        {0x04, {0x01, 0x2C}},
        {0x05, {1}},
    };
}

std::vector<Answer> PrinterModel::AnswerTo(const Traffic& received) {
    if (received.channel == kDatagramChannel) return AnswerMessage(received.bytes, received.discovery);
    if (received.channel != 0) return {};
    auto& framer = framers_[received.connection];
    if (!framer) framer = std::make_unique<MessageFramer>();
    std::vector<Answer> answers;
    framer->Feed(received.bytes, [&](const Bytes& message) {
        for (Answer& a : AnswerMessage(message, false)) answers.push_back(std::move(a));
    });
    return answers;
}

void PrinterModel::ConnectionClosed(std::uint64_t connection) { framers_.erase(connection); }

std::vector<Answer> PrinterModel::AnswerMessage(const Bytes& message, bool discovery) {
    if (message.size() < static_cast<std::size_t>(kHeaderSize)) return {};
    const std::uint16_t code = HeaderCode(message.data());
    switch (HeaderClass(message.data())) {
        case MSG_COMMAND:
            switch (code) {
                case command::kSettingRequest:
                case command::kSettingRequest2:
                case command::kPropertyRequest:
                case command::kStatusRequest: return AnswerInfoRequest(message);
                case command::kSettingValues: return AnswerSettingValues(message);
                case command::kPassword: return AnswerPassword(message);
                default: return {};
            }
        case MSG_CONTROL:
            switch (code) {
                case control::kIdentify: return AnswerIdentification(message, discovery);
                case control::kPrintJob: return AnswerPrintJob(message);
                case control::kQueueStatus: return AnswerQueueStatus(message);
                default: return {};
            }
        default: return {};
    }
}

void PrinterModel::SetDiscovery(DiscoveryBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    discovery_ = std::move(behaviour);
}

namespace {

std::optional<Bytes> Lookup(const std::map<std::uint8_t, Bytes>& table, std::uint8_t id) {
    const auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<Bytes> PrinterModel::Setting(std::uint8_t id) const {
    std::lock_guard lock(mutex_);
    return Lookup(tables_.settings, id);
}

std::optional<Bytes> PrinterModel::Property(std::uint8_t id) const {
    std::lock_guard lock(mutex_);
    return Lookup(tables_.properties, id);
}

std::optional<Bytes> PrinterModel::Status(std::uint8_t id) const {
    std::lock_guard lock(mutex_);
    return Lookup(tables_.status, id);
}

std::vector<PrintJobRecord> PrinterModel::PrintJobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

std::vector<PasswordRecord> PrinterModel::PasswordOperations() const {
    std::lock_guard lock(mutex_);
    return passwords_;
}

Bytes AnswerHeader(std::uint8_t cls, std::uint16_t code, std::size_t size, std::uint32_t status, const Bytes& request) {
    Bytes header(kHeaderSize, 0);
    WriteReplyHeader(header.data(), cls, code, size, status, GetBe32(request.data() + 12));
    return header;
}

}  // namespace korvane::sim
