// SPDX-License-Identifier: MIT
// The description of one simulated printer: who it is, which channels it
// listens on, whether it takes discovery requests, the settings it starts
// with, the keys of its secured exchanges and its faults. korvane-sim builds
// one from its command line, the tests' fixtures from their parameters; a
// Printer is made from one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/channels.h"
#include "simulator/fault_switches.h"

namespace korvane::sim {

inline constexpr int kChannelCount = korvane::kChannelCount;
inline constexpr int kDatagramChannel = SESSION_DATAGRAM;

// The printer's self-description. Each text must be printable ASCII, the
// serial 1 to 14 characters, the model at most 14 and the firmware at most 16.
struct PrinterIdentity {
    std::string model = "KV-SIM 100";
    std::string serial = "SIM0000001";
    std::string firmware = "1.00.0000";
};

// The keys and texts of the secured exchanges (simulator/secure_handlers.h).
struct SecureSettings {
    // Deciphers nothing itself: enciphers the session keys under it. The
    // default is the library's build setting.
    std::array<std::uint8_t, 16> fixedKey;
    std::int32_t vendorCode = 0x4B56;
    std::string vendorId = "KORVANE SIM VID";  // at most 16 bytes
    // When set, the log data instead of lines from the journal.
    std::optional<Bytes> logData;
    SecureSettings();
};

struct PrinterConfig {
    PrinterIdentity identity;
    // Which channels listen; channel n is element n.
    std::array<bool, kChannelCount> channels{true, true, true, true};
    // Also take discovery requests sent by IPv4 broadcast (255.255.255.255)
    // and to the IPv6 group DISCOVERY_GROUP (ff12::80:8800:1), joined on the interface of each
    // IPv6 address. Meant for test networks: a printer in the host's own
    // namespace would answer its real network. How they are answered is
    // Faults::discovery.
    bool discovery = false;
    // Settings written before the printer listens, as a setting write
    // would: identifier and value.
    std::vector<std::pair<std::uint8_t, Bytes>> settings;
    SecureSettings secure;
    Faults faults;
};

}  // namespace korvane::sim
