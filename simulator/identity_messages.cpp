// SPDX-License-Identifier: MIT
// The simulated printer's PrinterInfo and acceptance message; the layout is
// described in simulator.h.
#include <algorithm>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "simulator/reply_builder.h"
#include "simulator/simulator.h"

namespace korvane::sim {

namespace {

bool CheckText(const char* field, const std::string& text, std::size_t minSize, std::size_t maxSize,
               std::string* error) {
    const bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (printable && text.size() >= minSize && text.size() <= maxSize) return true;
    if (error) {
        *error = std::string(field) + " \"" + text + "\" must be " + std::to_string(minSize) + " to " +
                 std::to_string(maxSize) + " printable ASCII characters";
    }
    return false;
}

void PutText(std::uint8_t* field, const std::string& text, std::size_t size) {
    std::copy_n(text.begin(), std::min(text.size(), size), field);
}

}  // namespace

bool CheckIdentity(const PrinterIdentity& identity, std::string* error) {
    return CheckText("model", identity.model, 0, kModelSize, error) &&
           CheckText("serial", identity.serial, 1, kIdentitySize, error) &&
           CheckText("firmware", identity.firmware, 0, kFirmwareSize, error);
}

PrinterInfo BuildPrinterInfo(const PrinterIdentity& identity, std::uint16_t channelMask,
                             std::span<const std::uint8_t, 16> address) {
    PrinterInfo info{};
    PutText(info.data() + info_layout::kModel.offset, identity.model, kModelSize);
    PutText(info.data() + kIdentityOffset, identity.serial, kIdentitySize);
    PutText(info.data() + kFirmwareOffset, identity.firmware, kFirmwareSize);
    PutBe16(info.data() + kLayoutVersionOffset, kLayoutVersion);
    PutBe16(info.data() + kChannelMaskOffset, channelMask);
    std::copy(address.begin(), address.end(), info.begin() + kAddressOffset);
    return info;
}

Bytes BuildAcceptance(std::uint16_t code, const PrinterInfo& info) {
    return BuildReply({MSG_CONTROL_REPLY, code, 0, Bytes(info.begin(), info.end()), kAcceptanceSize});
}

}  // namespace korvane::sim
