// SPDX-License-Identifier: MIT
#include "session/reply_reception.h"

#include <cstring>

#include "protocol/message_header.h"
#include "protocol/reply_kinds.inc"

namespace korvane {

namespace {

// The unit operation of a reply-kind row: a unit operation code, or any.
namespace reply_operation {
using namespace unit_code;
constexpr std::int32_t kAnyOperation = -1;
}  // namespace reply_operation

struct ReplyKindRow {
    std::uint8_t cls;
    std::uint16_t code;
    std::int32_t operation;  // byte 0 of the body, or kAnyOperation
    std::int32_t kind;
};

#define KORVANE_REPLY_KIND_ROW(cls, space, code, operation, kind) {cls, space::code, reply_operation::operation, kind},
constexpr ReplyKindRow kReplyKinds[] = {KORVANE_REPLY_KIND_SOURCES(KORVANE_REPLY_KIND_ROW)};
#undef KORVANE_REPLY_KIND_ROW

// The kind of a reply with a body, or -1 when no row lists it.
std::int32_t KindOf(std::uint8_t cls, std::uint16_t code, std::uint8_t firstBodyByte) {
    for (const ReplyKindRow& row : kReplyKinds) {
        if (row.cls == cls && row.code == code &&
            (row.operation == reply_operation::kAnyOperation || row.operation == firstBodyByte)) {
            return row.kind;
        }
    }
    return -1;
}

}  // namespace

std::int32_t ClassifyReply(const std::uint8_t* message, std::int32_t count, const ReplyOutputs& out) {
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
