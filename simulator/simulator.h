// SPDX-License-Identifier: MIT
// A simulated printer: the network peer that the library's tests and users
// run against instead of real hardware. One Simulator is one printer. It
// listens on the addresses that it is given, on the four channels:
//
//   channel 0   TCP 50700
//   channel 1   UDP 50701
//   channel 2   TCP 50702
//   channel 3   TCP 50703
//
// Every accepted stream connection first gets the 120-byte acceptance
// message (class 0xF3, code 2, length 28, bytes 8-15 zero, bytes 16-119 the
// printer's PrinterInfo). Every receive on any channel is journaled as one
// entry; a responder hook may answer it. All sockets belong to one I/O thread
// per Simulator; the public calls are thread-safe.
//
// PrinterInfo of a simulated printer, 104 bytes, multi-byte fields
// big-endian:
//
//   bytes 0-13    model name, ASCII, NUL-padded
//   bytes 14-27   identity: the serial number, ASCII, NUL-padded; different
//                 serials give different identities
//   bytes 28-43   firmware version, ASCII, NUL-padded
//   bytes 44-45   layout version of this record, 1
//   bytes 46-47   channels the printer listens on: bit n set for channel n
//   bytes 48-63   the printer's first listening address as 16 bytes; an IPv4
//                 address in its IPv4-mapped form ::ffff:a.b.c.d
//   bytes 64-103  zero
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/channels.h"
#include "protocol/printer_info_layout.h"
#include "simulator/fault_switches.h"

namespace korvane::sim {

inline constexpr int kChannelCount = korvane::kChannelCount;
inline constexpr int kDatagramChannel = SESSION_DATAGRAM;

// The printer's port of a channel (0 to 3).
constexpr std::uint16_t PortOfChannel(int channel) { return kChannelPorts[channel]; }

inline constexpr std::size_t kPrinterInfoSize = PRINTER_INFO_SIZE;
inline constexpr std::size_t kAcceptanceSize = 120;
inline constexpr std::size_t kIdentityOffset = printer_info::kIdentity.offset;
inline constexpr std::size_t kIdentitySize = printer_info::kIdentity.size;
inline constexpr std::size_t kModelSize = printer_info::kModel.size;
inline constexpr std::size_t kFirmwareOffset = printer_info::kFirmware.offset;
inline constexpr std::size_t kFirmwareSize = printer_info::kFirmware.size;
inline constexpr std::size_t kLayoutVersionOffset = printer_info::kLayoutVersion.offset;
inline constexpr std::size_t kChannelMaskOffset = printer_info::kChannelMask.offset;
inline constexpr std::size_t kAddressOffset = printer_info::kAddress.offset;
inline constexpr std::uint16_t kLayoutVersion = printer_info::kLayoutVersionValue;

namespace detail {
struct Shared;
}  // namespace detail
class PrinterModel;

using PrinterInfo = std::array<std::uint8_t, kPrinterInfoSize>;

// The printer's self-description. Each text must be printable ASCII, the
// serial 1 to 14 characters, the model at most 14 and the firmware at most 16.
struct PrinterIdentity {
    std::string model = "KV-SIM 100";
    std::string serial = "SIM0000001";
    std::string firmware = "1.00.0000";
};

// Checks the identity's texts against the record's field sizes.
bool CheckIdentity(const PrinterIdentity& identity, std::string* error);

// Builds the record laid out above. `channelMask` has bit n set for channel
// n; `address` is the first listening address in 16-byte form.
PrinterInfo BuildPrinterInfo(const PrinterIdentity& identity, std::uint16_t channelMask,
                             std::span<const std::uint8_t, 16> address);

// The 120-byte acceptance message: code 2 accepts, code 1 refuses.
Bytes BuildAcceptance(std::uint16_t code, const PrinterInfo& info);

struct SimulatorOptions {
    // Numeric IPv4 or IPv6 addresses, an IPv6 one optionally with a scope
    // ("fe80::2%veth0"). The first one is the one in the PrinterInfo.
    std::vector<std::string> addresses;
    PrinterIdentity identity;
    // Which channels listen; channel n is element n.
    std::array<bool, kChannelCount> channels{true, true, true, true};
    Faults faults;
    // When not empty, the I/O thread enters the network namespace
    // /var/run/netns/<netns> before it creates any socket; the rest of the
    // process stays where it is.
    std::string netns;
    // When false, receives are not journaled, and their bytes are not even
    // copied unless a responder, an observer or the printer's own answers
    // want them: a sink that costs little, for measuring what is sent to it.
    bool journal = true;
    // The printer's own answers to the requests it knows (see
    // simulator/printer_model.h); a responder, when set, answers as well.
    // Off, the printer answers only through a responder.
    bool answers = false;
    // Also take discovery requests sent by IPv4 broadcast (255.255.255.255)
    // and to the IPv6 group ff12::80:8800:1, joined on the interface of each
    // IPv6 address; answered by the printer model. Meant for test networks:
    // a printer in the host's own namespace would answer its real network.
    bool discovery = false;
};

// Something that happened on a channel: a connection accepted or ended, one
// receive, or the bytes of one send (a whole message, or one piece of it
// when the message goes out in pieces).
struct Traffic {
    enum class What { kAccepted, kClosed, kReceived, kSent };
    What what = What::kReceived;
    std::chrono::steady_clock::time_point time;
    int channel = 0;
    std::string peerAddress;  // numeric, an IPv6 one with its scope if any
    std::uint16_t peerPort = 0;
    // The simulator's own side: the connection's or the socket's address
    // (a discovery receive's is the broadcast or group address it came to).
    std::string localAddress;
    std::uint16_t localPort = 0;
    // Stream connections are numbered from 1 in the order of acceptance;
    // datagrams carry 0.
    std::uint64_t connection = 0;
    Bytes bytes;  // kReceived and kSent only
    // A datagram that came by broadcast or to the discovery group rather
    // than to the printer's own address.
    bool discovery = false;
};

// Called on the I/O thread for every receive; the messages that it returns
// go back on the same connection, or to the datagram's sender address and
// port. It may call any public function; SendToClient, SendDatagram and
// DisconnectClient, which otherwise wait for the I/O thread, then only queue
// their work and return true.
using Responder = std::function<std::vector<Bytes>(const Traffic& received)>;
// Called on the I/O thread for every Traffic event, received and sent.
using Observer = std::function<void(const Traffic& event)>;

class Simulator {
public:
    explicit Simulator(SimulatorOptions options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Returns once every socket is bound and listening, or false with a
    // readable message in `error` (which may be null). A stopped simulator
    // may be started again; its journal is kept.
    bool Start(std::string* error = nullptr);
    // Closes every socket and joins the I/O thread. Safe to call twice.
    void Stop();
    bool Running() const;

    // Starts on a random free loopback address 127.x.y.z, x at least 16,
    // trying another address while the chosen one is in use (at most 64
    // tries). `options.addresses` is replaced. Null on failure.
    static std::unique_ptr<Simulator> StartOnFreeLoopback(SimulatorOptions options, std::string* error = nullptr);

    const SimulatorOptions& Options() const { return options_; }
    // The first listening address, empty if none was given.
    const std::string& Address() const;
    // The PrinterInfo of the acceptance; valid after a successful Start.
    const PrinterInfo& Info() const { return info_; }

    // Take effect for the next connection (acceptance modes) or the next
    // chunk (pieces).
    void SetFaults(Faults faults);
    Faults CurrentFaults() const;
    void SetResponder(Responder responder);
    void SetObserver(Observer observer);

    // The printer's own state and answers; see simulator/printer_model.h.
    PrinterModel& Model() { return *model_; }
    const PrinterModel& Model() const { return *model_; }

    // Copy of every receive so far, oldest first; password values are
    // masked (simulator/secret_mask.h).
    std::vector<Traffic> Journal() const;
    void ClearJournal();
    // True once the journal holds at least `count` entries.
    bool WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const;

    // Stream connections accepted and ended (by either side) on a channel.
    std::size_t AcceptedConnections(int channel) const;
    std::size_t ClosedConnections(int channel) const;
    bool WaitForClosedConnections(int channel, std::size_t count, std::chrono::milliseconds timeout) const;

    // Sends a message to the most recent open connection of a stream
    // channel, or on channel 1 to the most recent datagram sender. True once
    // the kernel has taken the whole message; false if there is no such
    // peer or the send failed.
    bool SendToClient(int channel, std::span<const std::uint8_t> bytes);
    // The same, on a stream channel delivered late or in pieces as
    // `delivery` says. Called from the responder it only queues.
    bool SendToClient(int channel, std::span<const std::uint8_t> bytes, const Delivery& delivery);
    // Sends a datagram from a UDP 50701 socket of the simulator to any
    // address and port.
    bool SendDatagram(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes);
    // Closes the most recent open connection of a stream channel.
    bool DisconnectClient(int channel);

private:
    bool StartOnce(std::string* error, int* failedErrno);

    SimulatorOptions options_;
    PrinterInfo info_{};
    std::shared_ptr<detail::Shared> shared_;
    std::shared_ptr<PrinterModel> model_;
};

}  // namespace korvane::sim
