// SPDX-License-Identifier: MIT
#include "tools/capture/capture_file.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvane::capture {

namespace {

// Turns stream events and datagrams into pcap records, building every header byte in memory. Open
// writes the pcap file header first; until it succeeds, and again after Close, the recording calls
// return without writing. Stream calls look up the ports and sequence numbers kept under their id
// and hand them to Segment, which builds the TCP part, while Datagram builds the UDP part itself.
// Both end in Packet, which fills in checksums, adds the IP header and appends one record. Public
// methods take the mutex, and Segment and Packet rely on it being held.
constexpr std::uint32_t kLinkTypeRawIp = 101;  // packets begin with their IP header
constexpr std::uint32_t kSnapLength = 262144;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10;
// Payload per segment, well inside the 65535 bytes of an IPv4 packet.
constexpr std::size_t kLargestSegment = 65000;
constexpr std::uint16_t kWindow = 65535;

using Bytes = std::vector<std::uint8_t>;

// The pcap headers use the Put...Le helpers and the packets inside them the Be ones, because
// network headers are big-endian whatever the file's byte order. Shifting gives the same bytes on
// any machine.
void PutLe32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutLe16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutBe16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void PutBe32(Bytes& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Overwrites two bytes already in the buffer, so at + 1 must be below its size. It fills checksum
// fields that were first written as zero.
void SetBe16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The ones' complement sum of the Internet checksum, not yet folded.
std::uint32_t Sum(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero: 0xAB adds 0xAB00. Sums
    // can therefore be chained through the second parameter only if each earlier piece has an even
    // length, as the 4- and 16-byte addresses do.
    if (bytes.size() % 2) sum += static_cast<std::uint32_t>(bytes.back() << 8);
    return sum;
}
// Adds the carries back into the low 16 bits until none remain, then inverts. For 0x2DDF0: 0xDDF0
// + 2 = 0xDDF2, and the result is 0x220D.
std::uint16_t Fold(std::uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// The span points into the endpoint, so it must not outlive it.
std::span<const std::uint8_t> AddressBytes(const Endpoint& e) {
    return {e.address.data(), e.v6 ? std::size_t{16} : std::size_t{4}};
}

}  // namespace

bool ParseEndpoint(const std::string& host, std::uint16_t port, Endpoint* out) {
    std::string text = host;
    const std::size_t percent = text.find('%');
    if (percent != std::string::npos) text.erase(percent);
    // Brackets are removed only as a pair, so "[::1]" is read as "::1".
    if (!text.empty() && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // Filled separately and copied at the end, so a failed parse leaves *out as it was.
    Endpoint e;
    e.port = port;
    if (inet_pton(AF_INET, text.c_str(), e.address.data()) == 1) {
        e.v6 = false;
    } else if (inet_pton(AF_INET6, text.c_str(), e.address.data()) == 1) {
        e.v6 = true;
    } else {
        return false;
    }
    *out = e;
    return true;
}

CaptureFile::~CaptureFile() { Close(); }

bool CaptureFile::Open(const std::string& path, std::string* error) {
    std::lock_guard lock(mutex_);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    Bytes header;
    PutLe32(header, 0xA1B2C3D4);  // microsecond time stamps
    PutLe16(header, 2);
    PutLe16(header, 4);
    PutLe32(header, 0);  // time zone
    PutLe32(header, 0);  // accuracy
    PutLe32(header, kSnapLength);
    PutLe32(header, kLinkTypeRawIp);
    // The flush brings out a write error here, while Open can still report it, rather than at the
    // first packet.
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size() || std::fflush(file) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        std::fclose(file);
        return false;
    }
    // Set only once the header is written: a non-null file_ is what lets the other methods write.
    file_ = file;
    return true;
}

void CaptureFile::Close() {
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // Open streams are forgotten without a closing exchange, so later calls with their ids find
    // nothing. The packet count stays.
    streams_.clear();
}

std::uint64_t CaptureFile::Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

bool CaptureFile::HasStream(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return streams_.count(id) != 0;
}

void CaptureFile::StreamOpened(std::uint64_t id, const Endpoint& client, const Endpoint& server, Time when) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    Stream s;
    s.client = client;
    s.server = server;
    // The first stream gets 0x10000000 for the client and 0x11000000 for the server; the next
    // client starts at 0x10100000.
    const std::uint32_t clientIsn = nextIsn_;
    const std::uint32_t serverIsn = nextIsn_ + 0x01000000;
    nextIsn_ += 0x00100000;
    Segment(client, server, clientIsn, 0, kSyn, {}, when);
    Segment(server, client, serverIsn, clientIsn + 1, kSyn | kAck, {}, when);
    Segment(client, server, clientIsn + 1, serverIsn + 1, kAck, {}, when);
    // A SYN takes up one sequence number, so each side's first data byte is numbered one past its
    // initial value.
    s.clientSeq = clientIsn + 1;
    s.serverSeq = serverIsn + 1;
    streams_[id] = s;
}

void CaptureFile::StreamData(std::uint64_t id, bool fromClient, std::span<const std::uint8_t> bytes, Time when) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    if (!file_ || it == streams_.end()) return;
    Stream& s = it->second;
    // A reference, so the loop below advances the number stored in the stream. The acknowledgement
    // can be a plain copy because the other side sends no data here.
    std::uint32_t& seq = fromClient ? s.clientSeq : s.serverSeq;
    const std::uint32_t ack = fromClient ? s.serverSeq : s.clientSeq;
    const Endpoint& from = fromClient ? s.client : s.server;
    const Endpoint& to = fromClient ? s.server : s.client;
    // 130001 bytes become segments of 65000, 65000 and 1, and only the last carries PSH.
    for (std::size_t at = 0; at < bytes.size(); at += kLargestSegment) {
        const std::size_t n = std::min(kLargestSegment, bytes.size() - at);
        const bool last = at + n == bytes.size();
        Segment(from, to, seq, ack, static_cast<std::uint8_t>(kAck | (last ? kPsh : 0)), bytes.subspan(at, n), when);
        seq += static_cast<std::uint32_t>(n);
    }
    // The other side's acknowledgement, as its kernel would send it.
    Segment(to, from, ack, seq, kAck, {}, when);
}

void CaptureFile::StreamClosed(std::uint64_t id, bool closerIsClient, bool reset, Time when) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(id);
    if (!file_ || it == streams_.end()) return;
    Stream& s = it->second;
    const Endpoint& a = closerIsClient ? s.client : s.server;
    const Endpoint& b = closerIsClient ? s.server : s.client;
    std::uint32_t& aSeq = closerIsClient ? s.clientSeq : s.serverSeq;
    std::uint32_t& bSeq = closerIsClient ? s.serverSeq : s.clientSeq;
    // A reset is a single segment with no answer. Otherwise each FIN takes up one sequence number,
    // like a SYN, so the counters move between the segments and the last acknowledgement covers
    // the other side's FIN.
    if (reset) {
        Segment(a, b, aSeq, bSeq, kRst | kAck, {}, when);
    } else {
        Segment(a, b, aSeq, bSeq, kFin | kAck, {}, when);
        ++aSeq;
        Segment(b, a, bSeq, aSeq, kFin | kAck, {}, when);
        ++bSeq;
        Segment(a, b, aSeq, bSeq, kAck, {}, when);
    }
    // Must come last: the endpoints and counters above are references into this entry.
    streams_.erase(it);
}

void CaptureFile::Datagram(const Endpoint& from, const Endpoint& to, std::span<const std::uint8_t> bytes, Time when) {
    std::lock_guard lock(mutex_);
    if (!file_) return;
    Bytes udp;
    PutBe16(udp, from.port);
    PutBe16(udp, to.port);
    // The UDP length includes its own 8-byte header. The zero after it holds the checksum's place
    // until Packet computes it.
    PutBe16(udp, static_cast<std::uint16_t>(8 + bytes.size()));
    PutBe16(udp, 0);
    udp.insert(udp.end(), bytes.begin(), bytes.end());
    Packet(from, to, kProtocolUdp, udp, when);
}

// Takes no lock, as the callers already hold the mutex and it is not recursive. The sequence
// numbers are used as given; advancing them is the caller's job.
void CaptureFile::Segment(const Endpoint& from, const Endpoint& to, std::uint32_t seq, std::uint32_t ack,
                          std::uint8_t flags, std::span<const std::uint8_t> payload, Time when) {
    Bytes tcp;
    PutBe16(tcp, from.port);
    PutBe16(tcp, to.port);
    PutBe32(tcp, seq);
    // The opening SYN has nothing to acknowledge, so the field is zero without the ACK flag.
    PutBe32(tcp, (flags & kAck) ? ack : 0);
    tcp.push_back(5 << 4);  // 20-byte header, no options
    tcp.push_back(flags);
    PutBe16(tcp, kWindow);
    PutBe16(tcp, 0);  // checksum, below
    PutBe16(tcp, 0);
    tcp.insert(tcp.end(), payload.begin(), payload.end());
    Packet(from, to, kProtocolTcp, tcp, when);
}

void CaptureFile::Packet(const Endpoint& from, const Endpoint& to, std::uint8_t protocol,
                         std::span<const std::uint8_t> transport, Time when) {
    Bytes segment(transport.begin(), transport.end());
    // The transport checksum covers a pseudo header of the addresses.
    std::uint32_t sum = Sum(AddressBytes(from));
    sum = Sum(AddressBytes(to), sum);
    sum += protocol;
    // The pseudo header's length is added as two 16-bit halves, like the other words of the sum.
    sum += static_cast<std::uint32_t>(segment.size() & 0xFFFF) + static_cast<std::uint32_t>(segment.size() >> 16);
    // The offset of the checksum field within the TCP or UDP header. It must still be zero when
    // the segment is summed.
    const std::size_t checksumAt = protocol == kProtocolTcp ? 16 : 6;
    std::uint16_t checksum = Fold(Sum(segment, sum));
    // In UDP a zero checksum means that none was computed, so a computed zero is sent as its ones'
    // complement equal, 0xFFFF.
    if (protocol == kProtocolUdp && checksum == 0) checksum = 0xFFFF;
    SetBe16(segment, checksumAt, checksum);

    Bytes ip;
    if (from.v6) {
        // Version 6, with traffic class and flow label zero. The length that follows leaves out
        // this 40-byte header, unlike the IPv4 total length, and IPv6 has no header checksum to
        // fill in.
        PutBe32(ip, 0x60000000);
        PutBe16(ip, static_cast<std::uint16_t>(segment.size()));
        ip.push_back(protocol);
        ip.push_back(64);
        ip.insert(ip.end(), from.address.begin(), from.address.end());
        ip.insert(ip.end(), to.address.begin(), to.address.end());
    } else {
        // Version 4 and a header of five 32-bit words, which is 20 bytes.
        ip.push_back(0x45);
        ip.push_back(0);
        PutBe16(ip, static_cast<std::uint16_t>(20 + segment.size()));
        PutBe16(ip, static_cast<std::uint16_t>(packets_));  // identification
        PutBe16(ip, 0x4000);                                // don't fragment
        ip.push_back(64);
        ip.push_back(protocol);
        PutBe16(ip, 0);
        ip.insert(ip.end(), from.address.begin(), from.address.begin() + 4);
        ip.insert(ip.end(), to.address.begin(), to.address.begin() + 4);
        // Done while ip holds only the header, since the IPv4 checksum does not cover the payload.
        SetBe16(ip, 10, Fold(Sum(ip)));
    }
    ip.insert(ip.end(), segment.begin(), segment.end());

    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    Bytes record;
    PutLe32(record, static_cast<std::uint32_t>(micros / 1000000));
    PutLe32(record, static_cast<std::uint32_t>(micros % 1000000));
    // The captured length and the original length are equal because packets are stored whole.
    PutLe32(record, static_cast<std::uint32_t>(ip.size()));
    PutLe32(record, static_cast<std::uint32_t>(ip.size()));
    std::fwrite(record.data(), 1, record.size(), file_);
    std::fwrite(ip.data(), 1, ip.size(), file_);
    // Flushed after each packet, so that the records so far have left the program's buffer if it
    // ends without Close.
    std::fflush(file_);
    ++packets_;
}

}  // namespace korvane::capture
