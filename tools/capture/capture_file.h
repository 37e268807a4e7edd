// SPDX-License-Identifier: MIT
// A pcap file of the messages that one program exchanged, with IPv4 or
// IPv6 and TCP or UDP headers made up around them: the real addresses and
// ports, and TCP sequence and acknowledgement numbers that follow the bytes,
// so that a capture tool decodes the file as it would a recorded network.
// Streams open with a handshake and end with a FIN exchange (or a reset).
// Thread-safe: the writers of several I/O threads may share one file.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <string>

namespace korvane::capture {

struct Endpoint {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
    std::uint16_t port = 0;
};

// "127.0.0.1", "::1", "fe80::1%veth0" (the scope is dropped) and a port;
// false when the text is no numeric address.
bool ParseEndpoint(const std::string& host, std::uint16_t port, Endpoint* out);

class CaptureFile {
public:
    using Time = std::chrono::system_clock::time_point;

    CaptureFile() = default;
    ~CaptureFile();
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    // Creates (or truncates) the file and writes the pcap header; false
    // with the system's message.
    bool Open(const std::string& path, std::string* error);
    bool IsOpen() const { return file_ != nullptr; }
    void Close();

    // A stream between `client` (the side that connected) and `server`,
    // known by `id` from then on.
    void StreamOpened(std::uint64_t id, const Endpoint& client, const Endpoint& server, Time when);
    // Bytes that one side sent on a stream; large sends become several
    // segments.
    void StreamData(std::uint64_t id, bool fromClient, std::span<const std::uint8_t> bytes, Time when);
    // The end of a stream: FIN from `closer`'s side first, or a reset.
    void StreamClosed(std::uint64_t id, bool closerIsClient, bool reset, Time when);
    // Whether a stream of this id is open in the file.
    bool HasStream(std::uint64_t id) const;

    void Datagram(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> bytes, Time when);

    // Packets written so far.
    std::uint64_t Packets() const;

private:
    struct Stream {
        Endpoint client, server;
        std::uint32_t clientSeq = 0, serverSeq = 0;  // next sequence number of each side
    };
    void Segment(const Endpoint& from, const Endpoint& to, std::uint32_t seq, std::uint32_t ack, std::uint8_t flags,
                 std::span<const std::uint8_t> payload, Time when);
    void Packet(const Endpoint& from, const Endpoint& to, std::uint8_t protocol,
                std::span<const std::uint8_t> transport, Time when);

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::map<std::uint64_t, Stream> streams_;
    std::uint32_t nextIsn_ = 0x10000000;
    std::uint64_t packets_ = 0;
};

}  // namespace korvane::capture
