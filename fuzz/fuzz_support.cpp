// SPDX-License-Identifier: MIT
#include "fuzz/fuzz_support.h"

#include <utility>

#include "protocol/message_header.h"

namespace korvane::fuzz {

Bytes Acceptance() {
    Bytes m(kHeaderSize + PRINTER_INFO_SIZE, 0);
    WriteHeader(m.data(), MSG_CONTROL_REPLY, control_reply::kAccepted, static_cast<std::uint32_t>(m.size()), 0, 0);
    return m;
}

ScriptedPrinter::ScriptedPrinter(std::vector<fault::ScriptedMessage> messages, std::uint32_t clockStart)
    : messages_(std::move(messages)) {
    fault::Script script;
    // Hands out a copy, so Edit changes what is delivered and leaves the list as it was. Both
    // callbacks capture this object, which is why the destructor clears the script.
    script.next = [this](fault::ScriptedMessage* m) {
        if (next_ >= messages_.size()) return false;
        *m = messages_[next_];
        Edit(*m, next_++);
        return true;
    };
    script.sent = [this](const std::uint8_t* data, int count) { sent_.emplace_back(data, data + count); };
    // Widened before multiplying, since the default start of 0xFFFFF000 ms, 4096 ms short of the
    // wrap, would overflow 32 bits as microseconds.
    script.clockStartUs = std::uint64_t{clockStart} * 1000u;
    fault::SetScript(std::move(script));
}

ScriptedPrinter::~ScriptedPrinter() { fault::ClearScript(); }

std::vector<FuzzedMessage> ReadMessages(Input& input, std::size_t longest) {
    std::vector<FuzzedMessage> out;
    // Each round consumes at least the flags byte, so the loop ends; a cut-off last message reads
    // zeros for its missing fields.
    while (!input.empty()) {
        FuzzedMessage m;
        m.flags = input.Byte();
        m.message.delayMs = input.Byte();
        // With a longest of 600, a length field of 601 gives 0.
        const std::size_t length = input.Be16() % (longest + 1);
        m.message.bytes = input.Take(length);
        m.message.from = (m.flags & 4) != 0 ? StrangerSender() : PrinterSender();
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace korvane::fuzz
