// SPDX-License-Identifier: MIT
// The confirmed exchange receiving any sequence of answers, through the
// three calls that run it: the security lock (its key answer and its final
// answer), the vendor identification (its deciphering and checksum) and the
// log data (its declared length). Answers may carry the sequence number
// just sent, the one before it, one never sent, or any other, come from a
// stranger, come late or not at all. On the datagram channel, where each
// message is one answer, the checks also hold the exchange to its rule:
// only an answer under the number just sent decides, and only a busy one
// under it makes a resend.
#include <array>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "secure/confirmed_exchange.h"

using namespace korvane;
using namespace korvane::fuzz;

namespace {

// Printer that stamps an answer with the sequence number of the last
// message sent, the one after it or the one before it when its flags ask
// for it, and keeps the printer's answers as it handed them out.
class ExchangePrinter : public ScriptedPrinter {
public:
    ExchangePrinter(std::vector<FuzzedMessage> answers, bool stream)
        : ScriptedPrinter(Messages(answers, stream)), flags_(Flags(answers, stream)) {}

    // Whether a whole answer of the printer's carried `sequence` and,
    // with `busyOnly`, was a bare error answer with a busy status.
    bool HandedOut(std::uint32_t sequence, bool busyOnly) const {
        for (const Bytes& m : handedOut_) {
            if (m.size() < kHeaderSize || GetBe32(m.data() + 12) != sequence) continue;
            if (!busyOnly) return true;
            if (m.size() == kHeaderSize && m[0] == MSG_COMMAND_REPLY &&
                GetBe16(m.data() + 1) == command_reply::kError && IsBusyStatus(GetBe32(m.data() + 8))) {
                return true;
            }
        }
        return false;
    }

private:
    static std::vector<fault::ScriptedMessage> Messages(const std::vector<FuzzedMessage>& answers, bool stream) {
        std::vector<fault::ScriptedMessage> out;
        if (stream) out.push_back({Acceptance(), 0, PrinterSender()});
        for (const FuzzedMessage& a : answers) out.push_back(a.message);
        return out;
    }
    static std::vector<std::uint8_t> Flags(const std::vector<FuzzedMessage>& answers, bool stream) {
        std::vector<std::uint8_t> out(stream ? 1 : 0, 0);
        for (const FuzzedMessage& a : answers) out.push_back(a.flags);
        return out;
    }
    void Edit(fault::ScriptedMessage& m, std::size_t index) override {
        const std::uint8_t flags = flags_[index];
        if ((flags & 0xB) != 0 && m.bytes.size() >= 16 && !sent_.empty() && sent_.back().size() >= 16) {
            const std::uint32_t sent = GetBe32(sent_.back().data() + 12);
            PutBe32(m.bytes.data() + 12, (flags & 1) != 0 ? sent : (flags & 2) != 0 ? sent + 1 : sent - 1);
        }
        if ((flags & 4) == 0) handedOut_.push_back(m.bytes);
    }

    std::vector<std::uint8_t> flags_;
    std::vector<Bytes> handedOut_;
};

// The datagram calls' rule, checked against what the printer handed out:
// each resend followed a busy answer under the number before it, and a
// result that an answer decides came from one under the last number sent.
void CheckOnlyTheNumberJustSentDecides(const ExchangePrinter& printer, bool decided) {
    const std::vector<Bytes>& sent = printer.Sent();
    if (sent.empty()) return;
    for (std::size_t i = 1; i < sent.size(); ++i) {
        const std::uint32_t before = GetBe32(sent[i - 1].data() + 12);
        FUZZ_CHECK(GetBe32(sent[i].data() + 12) == before + 1);
        FUZZ_CHECK(printer.HandedOut(before, true));
    }
    if (decided) FUZZ_CHECK(printer.HandedOut(GetBe32(sent.back().data() + 12), false));
}

bool IsExtendedFailure(std::int32_t rc) {
    return rc == XRC_PEER_CLOSED || rc == XRC_NO_ANSWER || rc == XRC_BAD_REPLY || rc == XRC_BAD_DATA ||
           rc == XRC_NOT_ACCEPTED || XRC_IS_DEVICE_ERROR(rc) || XRC_IS_SOCKET_ERROR(rc);
}

// Each answer that ends a wait (a stray, a busy one) starts at most one more
// of 3000 ms, a busy one 100 ms more; answers passed over start none.
std::uint32_t LongestExchange(std::size_t answers) { return static_cast<std::uint32_t>((answers + 2) * 3100); }

template <std::size_t N>
struct Prefilled {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique<std::uint8_t[]>(N);
    std::int32_t length = -77;
    Prefilled() { std::memset(bytes.get(), 0xEE, N); }
    bool Untouched() const {
        for (std::size_t i = 0; i < N; ++i) {
            if (bytes[i] != 0xEE) return false;
        }
        return length == -77;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t call = input.Byte() % 3;
    const std::uint8_t parameter = input.Byte();
    const std::int32_t code = input.Be16();
    std::vector<FuzzedMessage> answers = ReadMessages(input, 600);
    if (answers.size() > 64) return 0;
    const std::size_t count = answers.size();

    fault::Reset();
    const fault::Held before = fault::HeldNow();
    {
        ExchangePrinter printer(std::move(answers), call == 0);
        if (call == 0) {
            // Lock functions 0x20 to 0x23 with 0 to 8 bytes of data.
            const std::int32_t function = 0x20 + (parameter & 3);
            const std::int32_t length = (parameter >> 2) % (SECURITY_LOCK_DATA_MAX + 1);
            const std::array<std::uint8_t, SECURITY_LOCK_DATA_MAX> lockData{1, 2, 3, 4, 5, 6, 7, 8};
            const std::int32_t rc = Px_SecurityLock(FAMILY_IPV4, kPrinterV4, function, lockData.data(), length);
            FUZZ_CHECK((rc >= 0 && rc <= 256) || IsExtendedFailure(rc));
        } else if (call == 1) {
            Prefilled<VENDOR_ID_SIZE> out;
            const std::int32_t rc = Px_GetVID(FAMILY_IPV4, kPrinterV4, code, out.bytes.get(), &out.length);
            FUZZ_CHECK(rc == RC_OK || rc == 1 || IsExtendedFailure(rc));
            if (rc == RC_OK) {
                FUZZ_CHECK(out.length >= 0 && out.length <= VENDOR_ID_SIZE);
            } else {
                FUZZ_CHECK(out.Untouched());
            }
            CheckOnlyTheNumberJustSentDecides(printer, rc == RC_OK || rc == 1 || XRC_IS_DEVICE_ERROR(rc));
        } else {
            Prefilled<LOG_DATA_MAX> out;
            const std::int32_t rc = Px_GetLogData(FAMILY_IPV4, kPrinterV4, out.bytes.get(), &out.length);
            FUZZ_CHECK(rc == RC_OK || rc == 1 || IsExtendedFailure(rc));
            if (rc == RC_OK) {
                FUZZ_CHECK(out.length >= 0 && out.length <= LOG_DATA_MAX);
            } else {
                FUZZ_CHECK(out.Untouched());
            }
            CheckOnlyTheNumberJustSentDecides(printer,
                                              rc == RC_OK || rc == 1 || rc == XRC_BAD_DATA || XRC_IS_DEVICE_ERROR(rc));
        }
        FUZZ_CHECK(fault::ScriptElapsedMs() <= LongestExchange(count));
        // Every message sent is a whole command of at most one receive.
        for (const Bytes& m : printer.Sent()) FUZZ_CHECK(m.size() >= 16 && m.size() <= 512 && m.size() % 4 == 0);
    }
    CheckNothingHeld(before);
    return 0;
}
