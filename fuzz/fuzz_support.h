// SPDX-License-Identifier: MIT
// What the fuzz targets share: the entry point that libFuzzer and the
// corpus replay both call, a reader of the fuzzer's bytes, a check that
// stops the run on a broken promise, and a scripted printer that delivers
// the bytes to the library as received messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korvane.h"
#include "tests/support/fault_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// A broken promise is a crash, so that the fuzzer keeps the input and the
// replay fails on it.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace korvane::fuzz {

using Bytes = std::vector<std::uint8_t>;

// Reads the fuzzer's bytes front to back; past the end every read gives 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return empty() ? 0 : size_ - at_; }
    std::uint8_t Byte() { return empty() ? 0 : data_[at_++]; }
    std::uint16_t Be16() { return static_cast<std::uint16_t>((Byte() << 8) | Byte()); }
    std::int32_t Be32() {
        const std::uint32_t v = (std::uint32_t{Be16()} << 16) | Be16();
        return static_cast<std::int32_t>(v);
    }
    // Up to `count` bytes, fewer at the end.
    Bytes Take(std::size_t count) {
        const std::size_t n = count < left() ? count : left();
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The printer's address in every target. No packet is sent to it: the
// scripted peer stands in for the sockets.
inline constexpr std::uint8_t kPrinterV4[4] = {127, 0, 0, 1};

inline platform::SenderAddress PrinterSender() {
    platform::SenderAddress from{};
    from.family = platform::kFamilyV4;
    for (int i = 0; i < 4; ++i) from.addr[i] = kPrinterV4[i];
    return from;
}

inline platform::SenderAddress StrangerSender() {
    platform::SenderAddress from = PrinterSender();
    from.addr[3] = 2;
    return from;
}

// The acceptance that a printer sends first on a stream channel.
Bytes Acceptance();

// A printer that answers from a list of messages, one per receive, and
// remembers what the library sent.
class ScriptedPrinter {
public:
    // The virtual clock starts close to the 32-bit wrap so that every
    // deadline computation crosses it.
    explicit ScriptedPrinter(std::vector<fault::ScriptedMessage> messages, std::uint32_t clockStart = 0xFFFFF000u);
    virtual ~ScriptedPrinter();
    ScriptedPrinter(const ScriptedPrinter&) = delete;
    ScriptedPrinter& operator=(const ScriptedPrinter&) = delete;

    const std::vector<Bytes>& Sent() const { return sent_; }

protected:
    // Changes message `index` as it goes out, knowing what was sent so far.
    virtual void Edit(fault::ScriptedMessage& /*message*/, std::size_t /*index*/) {}

    std::vector<fault::ScriptedMessage> messages_;
    std::size_t next_ = 0;
    std::vector<Bytes> sent_;
};

// Datagrams or answers from the fuzzer's bytes, each as
// [flags][delay in ms][length, 2 bytes, big-endian][bytes]; a message may
// be longer than a receive holds. Flag bit 0 gives the message the
// sequence number of the last message sent, bit 1 that number plus one
// (never sent), bit 3 that number minus one (the one before a resend),
// bit 2 a sender other than the printer. Bits 0, 1 and 3 are the confirmed
// exchange target's.
struct FuzzedMessage {
    std::uint8_t flags = 0;
    fault::ScriptedMessage message;
};
std::vector<FuzzedMessage> ReadMessages(Input& input, std::size_t longest);

// Nothing of the library's is held after a call: checked by each target.
inline void CheckNothingHeld(const fault::Held& before) { FUZZ_CHECK(fault::HeldNow() == before); }

}  // namespace korvane::fuzz
