// SPDX-License-Identifier: MIT
// The controller's tables.
#include "simulator/controller.h"

#include "protocol/message_header.h"

namespace korvane::sim {

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

Controller::Controller() {
    tables_.settings = {
        {0x01, {2}}, {0x02, {0x00, 0xB4}}, {0x03, {30}}, {0x10, Text("DEFAULT")}, {0x11, {15}},
    };
    tables_.factorySettings = tables_.settings;
    tables_.status = {
        {0x01, {0}}, {0x02, {0, 0, 0, 0}}, {0x03, {87}}, {0x04, {0}}, {0x05, {0, 0}},
    };
}

Controller::~Controller() = default;

void Controller::SetIdentity(const PrinterIdentity& identity, const PrinterInfo& info) {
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

void Controller::SetDiscovery(DiscoveryBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    discovery_ = std::move(behaviour);
}

DiscoveryBehaviour Controller::Discovery() const {
    std::lock_guard lock(mutex_);
    return discovery_;
}

namespace {

std::optional<Bytes> Lookup(const std::map<std::uint8_t, Bytes>& table, std::uint8_t id) {
    const auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

}  // namespace

std::optional<Bytes> Controller::Setting(std::uint8_t id) const {
    std::lock_guard lock(mutex_);
    return Lookup(tables_.settings, id);
}

std::optional<Bytes> Controller::Status(std::uint8_t id) const {
    std::lock_guard lock(mutex_);
    return Lookup(tables_.status, id);
}

std::vector<PrintJobRecord> Controller::PrintJobs() const {
    std::lock_guard lock(mutex_);
    return jobs_;
}

std::vector<PasswordRecord> Controller::PasswordOperations() const {
    std::lock_guard lock(mutex_);
    return passwords_;
}

}  // namespace korvane::sim
