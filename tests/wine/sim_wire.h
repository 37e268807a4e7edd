// SPDX-License-Identifier: MIT
// The control protocol between a Windows test program and the simulator
// host, a native program that runs printer simulators on its behalf.
//
// Frames on a TCP connection: a 4-byte big-endian length, then that many
// bytes, whose first byte is the operation. Every connection opens with a
// Hello that names its role:
//   kCall      requests from the test program, each answered by one frame;
//              the first call connection of a simulator creates it (id 0),
//              further ones attach to it by id
//   kCallback  the host's I/O thread sends each whole message that arrives
//              (its printer only frames them: the program's printer
//              answers) and each observer event, and waits for the answer
//   kNetwork   requests of the test-network harness (NetOp): test networks
//              whose first host is the namespace that the host and the
//              program run in, sockets of test hosts, `ip` commands
// A simulator lives as long as the call connection that created it; the
// networks and sockets of a network connection as long as it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include "simulator/simulated_printer.h"
#include "simulator/simulator.h"

#if defined(_WIN32)
namespace korvane::sim::detail {
// Connects to korvane-sim-host at "IPv4-ADDRESS:PORT" (remote_simulator.cpp).
SOCKET Dial(const std::string& host, std::string* error);
}  // namespace korvane::sim::detail
#endif

namespace korvane::sim::wire {

#if defined(_WIN32)
using NativeSocket = SOCKET;
using NativeLength = int;  // send and recv count in int here
#else
using NativeSocket = int;
using NativeLength = std::size_t;
#endif

enum class Role : std::uint8_t { kCall = 1, kCallback = 2, kNetwork = 3 };

// Requests on a network connection; every answer begins with a success
// flag, and a failure's answer then holds its message.
enum class NetOp : std::uint8_t {
    kCreate = 1,       // host count -> network number, switch namespace, hosts
    kDestroy,          // network number
    kRunIp,            // arguments -> output
    kSocketOpen,       // namespace, family (4 or 6) -> socket number
    kSocketBind,       // socket number, port, reuse
    kSocketJoinGroup,  // socket number, group, interface index
    kSocketSendTo,     // socket number, IPv4 address, port, bytes
    kSocketReceive,    // socket number -> size, bytes, destination, hop limit
    kSocketClose,      // socket number
    kProgramPath,      // program name -> its path on the build host, or empty
    // Link faults (tests/support/link_faults.h) on a network's switch.
    kFaultsAvailable,    // -> the reason when not
    kFaultsOpen,         // switch namespace, host index -> faults number
    kFaultsApply,        // faults number, plan
    kFaultsSetDelay,     // faults number, ms, jitter ms, bytes per second
    kFaultsCounts,       // faults number -> the five counts
    kFaultsDroppedFrom,  // faults number, address -> packets
    kFaultsClear,        // faults number
    kFaultsClose,        // faults number
    kPatternPlaces,      // percent, seed -> places
    kMacAddressOf,       // host -> its MAC address
    kPinNeighbours,      // host, addresses, MAC
};

enum class Op : std::uint8_t {
    kHello = 1,
    kStart,
    kStartOnFreeLoopback,
    kStop,
    kRunning,
    kSetFaults,
    kSetObserver,
    kJournal,
    kClearJournal,
    kWaitForMessages,
    kAcceptedConnections,
    kClosedConnections,
    kWaitForClosedConnections,
    kSendToClient,
    kSendDatagram,
    kDisconnectClient,
    kRespond,  // callback: a whole message for the program to answer
    kObserve,  // callback: an event for the observer
};

// Work that a responder asked for; done on the host's I/O thread after the
// responder returned, as the simulator does with such calls.
enum class Deferred : std::uint8_t { kSendToClient = 1, kSendDatagram, kDisconnectClient };

class Writer {
public:
    Writer& U8(std::uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Writer& U32(std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        return *this;
    }
    Writer& U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v >> 32));
        return U32(static_cast<std::uint32_t>(v));
    }
    Writer& Blob(const std::uint8_t* data, std::size_t size) {
        U32(static_cast<std::uint32_t>(size));
        bytes_.insert(bytes_.end(), data, data + size);
        return *this;
    }
    Writer& Data(const Bytes& b) { return Blob(b.data(), b.size()); }
    Writer& Text(const std::string& s) { return Blob(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Reads what a Writer wrote; a short frame reads as zeros and marks the
// reader failed.
class Reader {
public:
    explicit Reader(const Bytes& b) : b_(b) {}
    std::uint8_t U8() { return Take(1) ? b_[at_ - 1] : 0; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | U8();
        return v;
    }
    std::uint64_t U64() {
        const std::uint64_t high = U32();
        return high << 32 | U32();
    }
    Bytes Data() {
        const std::uint32_t n = U32();
        if (!Take(n)) return {};
        return Bytes(b_.begin() + static_cast<std::ptrdiff_t>(at_ - n), b_.begin() + static_cast<std::ptrdiff_t>(at_));
    }
    std::string Text() {
        const Bytes d = Data();
        return std::string(d.begin(), d.end());
    }
    bool ok() const { return ok_; }

private:
    bool Take(std::size_t n) {
        if (!ok_ || b_.size() - at_ < n) {
            ok_ = false;
            return false;
        }
        at_ += n;
        return true;
    }
    const Bytes& b_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

inline void Put(Writer& w, const Faults& f) {
    w.U8(static_cast<std::uint8_t>(f.acceptance)).Data(f.malformedAcceptance).U64(f.pieceSize);
    w.U64(static_cast<std::uint64_t>(f.piecePause.count()));
    w.U8(static_cast<std::uint8_t>(f.hostile.mode)).U32(f.hostile.seed);
    w.U64(f.stopReadingAfter);
}
inline Faults GetFaults(Reader& r) {
    Faults f;
    f.acceptance = static_cast<AcceptanceMode>(r.U8());
    f.malformedAcceptance = r.Data();
    f.pieceSize = static_cast<std::size_t>(r.U64());
    f.piecePause = std::chrono::milliseconds(static_cast<std::int64_t>(r.U64()));
    f.hostile.mode = static_cast<HostileMode>(r.U8());
    f.hostile.seed = r.U32();
    f.stopReadingAfter = static_cast<std::size_t>(r.U64());
    return f;
}

inline void Put(Writer& w, const Delivery& d) {
    w.U64(static_cast<std::uint64_t>(d.delay.count())).U64(d.pieceSize);
    w.U64(static_cast<std::uint64_t>(d.piecePause.count())).U8(d.resetAfter ? 1 : 0);
}
inline Delivery GetDelivery(Reader& r) {
    Delivery d;
    d.delay = std::chrono::milliseconds(static_cast<std::int64_t>(r.U64()));
    d.pieceSize = static_cast<std::size_t>(r.U64());
    d.piecePause = std::chrono::milliseconds(static_cast<std::int64_t>(r.U64()));
    d.resetAfter = r.U8() != 0;
    return d;
}

// The printer's description travels without its secured exchanges' keys
// and scripts, and without its settings: the test program's printer
// answers (remote_simulator.cpp), the host's only frames and delivers.
inline void Put(Writer& w, const SimulatorOptions& o) {
    w.U32(static_cast<std::uint32_t>(o.addresses.size()));
    for (const std::string& a : o.addresses) w.Text(a);
    const PrinterConfig& p = o.printer;
    w.Text(p.identity.model).Text(p.identity.serial).Text(p.identity.firmware);
    for (const bool on : p.channels) w.U8(on ? 1 : 0);
    Put(w, p.faults);
    w.Text(o.netns);
    w.U8(o.journal ? 1 : 0).U8(p.discovery ? 1 : 0);
}
inline SimulatorOptions GetOptions(Reader& r) {
    SimulatorOptions o;
    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) o.addresses.push_back(r.Text());
    PrinterConfig& p = o.printer;
    p.identity.model = r.Text();
    p.identity.serial = r.Text();
    p.identity.firmware = r.Text();
    for (bool& on : p.channels) on = r.U8() != 0;
    p.faults = GetFaults(r);
    o.netns = r.Text();
    o.journal = r.U8() != 0;
    p.discovery = r.U8() != 0;
    return o;
}

// Times travel as nanoseconds on the host's steady clock; the reading side
// shifts them onto its own clock by the offset taken at the Hello.
inline void Put(Writer& w, const Traffic& t, std::chrono::steady_clock::duration shift) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time.time_since_epoch() + shift);
    w.U8(static_cast<std::uint8_t>(t.what)).U64(static_cast<std::uint64_t>(ns.count()));
    w.U32(static_cast<std::uint32_t>(t.channel)).Text(t.peerAddress).U32(t.peerPort).U64(t.connection).Data(t.bytes);
    w.U8(t.discovery ? 1 : 0).U64(t.messageOffset).U8(t.passedOver ? 1 : 0).Text(t.note);
}
inline Traffic GetTraffic(Reader& r, std::chrono::steady_clock::duration shift) {
    Traffic t;
    t.what = static_cast<Traffic::What>(r.U8());
    const std::chrono::nanoseconds ns(static_cast<std::int64_t>(r.U64()));
    t.time = std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(ns) +
                                                   shift);
    t.channel = static_cast<int>(r.U32());
    t.peerAddress = r.Text();
    t.peerPort = static_cast<std::uint16_t>(r.U32());
    t.connection = r.U64();
    t.bytes = r.Data();
    t.discovery = r.U8() != 0;
    t.messageOffset = static_cast<std::size_t>(r.U64());
    t.passedOver = r.U8() != 0;
    t.note = r.Text();
    return t;
}

inline std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Blocking frame I/O on a connected socket (a descriptor or a SOCKET).
inline bool SendAll(std::uintptr_t s, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::send(static_cast<NativeSocket>(s), reinterpret_cast<const char*>(data),
                              static_cast<NativeLength>(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
inline bool ReceiveAll(std::uintptr_t s, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::recv(static_cast<NativeSocket>(s), reinterpret_cast<char*>(data),
                              static_cast<NativeLength>(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
inline bool SendFrame(std::uintptr_t s, const Bytes& frame) {
    Writer length;
    length.U32(static_cast<std::uint32_t>(frame.size()));
    return SendAll(s, length.bytes().data(), 4) && SendAll(s, frame.data(), frame.size());
}
inline bool ReceiveFrame(std::uintptr_t s, Bytes* frame) {
    std::uint8_t length[4];
    if (!ReceiveAll(s, length, 4)) return false;
    const std::uint32_t n = std::uint32_t{length[0]} << 24 | std::uint32_t{length[1]} << 16 |
                            std::uint32_t{length[2]} << 8 | length[3];
    if (n > (64u << 20)) return false;
    frame->resize(n);
    return ReceiveAll(s, frame->data(), n);
}

}  // namespace korvane::sim::wire
