// SPDX-License-Identifier: MIT
#include "session/reply_reception.h"

#include <cstring>

#include "protocol/message_header.h"

namespace korvane {

namespace {

constexpr std::int32_t kAnyFirstByte = -1;

// Replies with a body, by class, code and, for a unit answer, the first body
// byte (the unit operation that the data answers).
struct ReplyKindRow {
    std::uint8_t cls;
    std::uint16_t code;
    std::int32_t firstBodyByte;
    std::int32_t kind;
};

constexpr ReplyKindRow kReplyKinds[] = {
    {MSG_COMMAND_REPLY, command_reply::kSettings, kAnyFirstByte, REPLY_KIND_SETTINGS},
    {MSG_COMMAND_REPLY, command_reply::kProperties, kAnyFirstByte, REPLY_KIND_PROPERTIES},
    {MSG_COMMAND_REPLY, command_reply::kStatus, kAnyFirstByte, REPLY_KIND_STATUS},
    {MSG_COMMAND_REPLY, command_reply::kUnitAnswer, unit_code::kTestUnitReady, REPLY_KIND_UNIT_READY},
    {MSG_COMMAND_REPLY, command_reply::kUnitAnswer, unit_code::kReadMagnetic, REPLY_KIND_MAGNETIC_READ},
    {MSG_CONTROL_REPLY, control_reply::kControlAnswer, kAnyFirstByte, REPLY_KIND_CONTROL_ANSWER},
    {MSG_CONTROL_REPLY, control_reply::kPrinterInfo, kAnyFirstByte, REPLY_KIND_PRINTER_INFO},
    {MSG_COMMAND_REPLY, command_reply::kLogData, kAnyFirstByte, REPLY_KIND_LOG_DATA},
    {MSG_COMMAND_REPLY, command_reply::kSecured, kAnyFirstByte, REPLY_KIND_SECURED},
};

// The kind of a reply with a body, or -1 when no row lists it.
std::int32_t KindOf(std::uint8_t cls, std::uint16_t code, std::uint8_t firstBodyByte) {
    for (const ReplyKindRow& row : kReplyKinds) {
        if (row.cls == cls && row.code == code &&
            (row.firstBodyByte == kAnyFirstByte || row.firstBodyByte == firstBodyByte)) {
            return row.kind;
        }
    }
    return -1;
}

}  // namespace

std::int32_t TakeReply(const std::uint8_t* message, std::int32_t count, const ReplyOutputs& out) {
    if (count < kHeaderSize) return RC_BAD_REPLY;
    const std::uint8_t cls = HeaderClass(message);
    if (cls != MSG_COMMAND_REPLY && cls != MSG_CONTROL_REPLY) return RC_BAD_REPLY;

    const std::uint16_t code = HeaderCode(message);
    const std::uint32_t status = HeaderStatus(message);
    *out.error = static_cast<std::int32_t>(status);
    *out.sequence = static_cast<std::int32_t>(HeaderSequence(message));

    std::int32_t result = 0;
    if (cls == MSG_COMMAND_REPLY) {
        if (code == command_reply::kError) {
            result = RC_ERROR_REPLY;
        } else if (status != 0) {
            result = 1;
        }
    }

    if (count == kHeaderSize) {
        *out.kind = REPLY_KIND_BARE;
        *out.length = 0;
        return result;
    }

    const std::uint8_t* body = message + kHeaderSize;
    const std::int32_t bodyLength = count - kHeaderSize;
    const std::int32_t kind = KindOf(cls, code, body[0]);
    if (kind < 0) return RC_BAD_REPLY;
    *out.kind = kind;
    if (kind != REPLY_KIND_MAGNETIC_READ) std::memcpy(out.data, body, static_cast<std::size_t>(bodyLength));
    *out.length = bodyLength;
    return result;
}

}  // namespace korvane
