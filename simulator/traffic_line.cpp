// SPDX-License-Identifier: MIT
#include "simulator/traffic_line.h"

#include <cstdio>

#include "protocol/message_framer.h"
#include "protocol/message_header.h"

namespace korvane::sim {

namespace {

// Turns one traffic event into a single text line: a head with time, printer, channel, peer and a
// word for what happened, then, for received or sent bytes, their count, the decoded header and a
// hex dump. DescribeTraffic builds the line from the helpers above it. DecodeHeader and Hex start
// their fields with a space, so the pieces join without further separators.
constexpr std::size_t kHexShown = 64;

const char* WhatWord(Traffic::What what) {
    switch (what) {
        case Traffic::What::kAccepted: return "accepted";
        case Traffic::What::kClosed: return "closed";
        case Traffic::What::kReceived: return "receive";
        case Traffic::What::kMessage: return "received";
        case Traffic::What::kSent: return "sent";
    }
    return "?";
}

// The header fields that the bytes hold: class, code and length from 8
// bytes (a keep-alive has no more), the status word and sequence from 16.
std::string DecodeHeader(const Bytes& b) {
    // The accessors below get only a pointer and no length, so shorter input must stop here.
    if (b.size() < static_cast<std::size_t>(kKeepAliveSize)) return "";
    char text[96];
    int n = std::snprintf(text, sizeof text, " %02X code %u length %u", HeaderClass(b.data()),
                          static_cast<unsigned>(HeaderCode(b.data())), static_cast<unsigned>(HeaderLength(b.data())));
    if (b.size() >= static_cast<std::size_t>(kHeaderSize))
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " status 0x%08X seq 0x%08X",
                      static_cast<unsigned>(HeaderStatus(b.data())), static_cast<unsigned>(HeaderSequence(b.data())));
    return text;
}

std::string Hex(const Bytes& b) {
    std::string hex;
    char byte[4];
    for (std::size_t i = 0; i < b.size() && i < kHexShown; ++i) {
        // A space, two digits and the terminating zero fill the four bytes exactly.
        std::snprintf(byte, sizeof byte, " %02x", b[i]);
        hex += byte;
    }
    // For 100 bytes the dump shows 64 and ends in "(+36 bytes)".
    if (b.size() > kHexShown) hex += " ... (+" + std::to_string(b.size() - kHexShown) + " bytes)";
    return hex;
}

}  // namespace

std::string DescribeTraffic(const Traffic& event, const std::string& printer,
                            std::chrono::steady_clock::time_point origin) {
    const double seconds = std::chrono::duration<double>(event.time - origin).count();
    const bool v6 = event.peerAddress.find(':') != std::string::npos;
    char head[160];
    std::snprintf(head, sizeof head, "%11.6f %s ch%d %s%s%s:%u %s", seconds, printer.c_str(), event.channel,
                  v6 ? "[" : "", event.peerAddress.c_str(), v6 ? "]" : "", static_cast<unsigned>(event.peerPort),
                  WhatWord(event.what));
    std::string line = head;
    if (event.what == Traffic::What::kReceived || event.what == Traffic::What::kMessage ||
        event.what == Traffic::What::kSent) {
        // A message passed over shows its announced size and its first bytes.
        const std::uint64_t size = event.passedOver ? AnnouncedSize(event.bytes.data()) : event.bytes.size();
        // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about the
        // temporaries of a chain of operator+.
        line += ' ';
        line += std::to_string(size);
        line += " bytes";
        if (event.messageOffset > 0) {
            // A piece from within a message: its bytes are no header.
            line += " from byte ";
            line += std::to_string(event.messageOffset);
            line += " of the message";
        } else if (event.what != Traffic::What::kReceived) {
            line += ':';
            line += DecodeHeader(event.bytes);
        }
        line += " |";
        line += Hex(event.bytes);
        if (!event.note.empty()) {
            line += " -- ";
            line += event.note;
        }
    }
    return line;
}

}  // namespace korvane::sim
