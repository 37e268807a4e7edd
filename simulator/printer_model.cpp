// SPDX-License-Identifier: MIT
// The printer model's tables.
#include "simulator/printer_model.h"
#include "simulator/reply_header.h"

#include "protocol/message_header.h"

namespace korvane::sim {

namespace {

// Keeps the printer's tables as maps from identifier to raw bytes and hands out copies of what
// they hold. The constructor fills settings and status, while the properties stay empty until
// SetIdentity supplies them. Setters and getters take mutex_, so a caller's copy is unaffected by
// later writes from other threads.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

PrinterModel::PrinterModel() {
    tables_.settings = {
        {0x01, {2}}, {0x02, {0x00, 0xB4}}, {0x03, {30}}, {0x10, Text("DEFAULT")}, {0x11, {15}},
    };
    // Copied before any setting write can happen; later writes go to the settings table alone, so
    // this one keeps the starting values.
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

void PrinterModel::SetDiscovery(DiscoveryBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    discovery_ = std::move(behaviour);
}

namespace {

// The caller must hold mutex_ until the copy is made. No value means an unknown identifier, which
// differs from a present value of 0 bytes such as an empty job label.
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

// The request must hold at least 16 bytes, since its sequence number is read from bytes 12-15. The
// size counts the whole answer, header included, although the caller appends the body itself.
Bytes AnswerHeader(std::uint8_t cls, std::uint16_t code, std::size_t size, std::uint32_t status, const Bytes& request) {
    Bytes header(kHeaderSize, 0);
    WriteReplyHeader(header.data(), cls, code, size, status, GetBe32(request.data() + 12));
    return header;
}

}  // namespace korvane::sim
