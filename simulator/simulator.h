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
// entry and handed to the printer (simulator/simulated_printer.h), which cuts the
// streams into messages and answers them; a test's responder sees each
// message first. The simulator is only the transport: sockets, journal,
// delivery. All sockets belong to one I/O thread per Simulator; the public
// calls are thread-safe.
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
#include "protocol/message_layouts.inc"
#include "protocol/printer_info_layout.h"
#include "simulator/printer_description.h"
#include "simulator/traffic.h"

namespace korvane::sim {

// The printer's port of a channel (0 to 3).
constexpr std::uint16_t PortOfChannel(int channel) { return kChannelPorts[channel]; }

inline constexpr std::size_t kPrinterInfoSize = PRINTER_INFO_SIZE;
inline constexpr std::size_t kAcceptanceSize = KORVANE_PRINTER_INFO_ANSWER_SIZE;
inline constexpr std::size_t kIdentityOffset = info_layout::kIdentity.offset;
inline constexpr std::size_t kIdentitySize = info_layout::kIdentity.size;
inline constexpr std::size_t kModelSize = info_layout::kModel.size;
inline constexpr std::size_t kFirmwareOffset = info_layout::kFirmware.offset;
inline constexpr std::size_t kFirmwareSize = info_layout::kFirmware.size;
inline constexpr std::size_t kLayoutVersionOffset = info_layout::kLayoutVersion.offset;
inline constexpr std::size_t kChannelMaskOffset = info_layout::kChannelMask.offset;
inline constexpr std::size_t kAddressOffset = info_layout::kAddress.offset;
inline constexpr std::uint16_t kLayoutVersion = info_layout::kLayoutVersionValue;

namespace detail {
struct Shared;
}  // namespace detail
class Printer;

using PrinterInfo = std::array<std::uint8_t, kPrinterInfoSize>;

// Checks the identity's texts against the record's field sizes.
bool CheckIdentity(const PrinterIdentity& identity, std::string* error);

// Builds the record laid out above. `channelMask` has bit n set for channel
// n; `address` is the first listening address in 16-byte form.
PrinterInfo BuildPrinterInfo(const PrinterIdentity& identity, std::uint16_t channelMask,
                             std::span<const std::uint8_t, 16> address);

// The 120-byte acceptance message: code 2 accepts, code 1 refuses.
Bytes BuildAcceptance(std::uint16_t code, const PrinterInfo& info);

// Where a simulator listens, and the printer it runs when it is given none.
struct SimulatorOptions {
    // Numeric IPv4 or IPv6 addresses, an IPv6 one optionally with a scope
    // ("fe80::2%veth0"). The first one is the one in the PrinterInfo.
    std::vector<std::string> addresses;
    // When not empty, the I/O thread enters the network namespace
    // /var/run/netns/<netns> before it creates any socket; the rest of the
    // process stays where it is.
    std::string netns;
    // When false, receives are not journaled: a sink that costs little, for
    // measuring what is sent to it.
    bool journal = true;
    // The printer of a simulator made without one of its own.
    PrinterConfig printer;
};

class Simulator {
public:
    // A simulator that runs a printer of its own, made from options.printer.
    explicit Simulator(SimulatorOptions options);
    // A simulator that runs `printer`, which must outlive it (or see it
    // stopped); options.printer is then the printer's own description.
    Simulator(SimulatorOptions options, Printer& printer);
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
    static std::unique_ptr<Simulator> StartOnFreeLoopback(SimulatorOptions options, Printer& printer,
                                                          std::string* error = nullptr);

    const SimulatorOptions& Options() const { return options_; }
    // The first listening address, empty if none was given.
    const std::string& Address() const;
    // The PrinterInfo of the acceptance; valid after a successful Start.
    const PrinterInfo& Info() const { return info_; }

    // The printer's faults (Printer::SetFaults): they take effect for the
    // next connection (acceptance modes), the next chunk (pieces) or the
    // next message (answers).
    void SetFaults(Faults faults);
    Faults CurrentFaults() const;
    // A test's responder, which sees each whole message before the printer.
    void SetResponder(Responder responder);
    void SetObserver(Observer observer);

    // The printer that answers; see simulator/simulated_printer.h.
    Printer& printer() const { return *printer_; }

    // Copy of every receive so far, oldest first; password values are
    // masked (simulator/secret_mask.h).
    std::vector<Traffic> Journal() const;
    void ClearJournal();
    // Receives so far, also those of a simulator that keeps no journal.
    std::size_t Receives() const;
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
    // The same, delivered late or (on a stream channel) in pieces as
    // `delivery` says. Called from the responder it only queues.
    bool SendToClient(int channel, std::span<const std::uint8_t> bytes, const Delivery& delivery);
    // Sends a datagram from a UDP 50701 socket of the simulator to any
    // address and port.
    bool SendDatagram(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes);
    // Closes the most recent open connection of a stream channel.
    bool DisconnectClient(int channel);

private:
    bool StartOnce(std::string* error, int* failedErrno);
    template <class Make>
    static std::unique_ptr<Simulator> StartOnSomeLoopback(SimulatorOptions options, std::string* error, Make make);

    SimulatorOptions options_;
    PrinterInfo info_{};
    std::unique_ptr<Printer> ownPrinter_;  // when made without a printer
    Printer* printer_;
    std::shared_ptr<detail::Shared> shared_;
};

}  // namespace korvane::sim
