// SPDX-License-Identifier: MIT
#include "commands/reply_receive.h"

#include "commands/magnetic_read_result.h"
#include "protocol/message_header.h"
#include "session/session_io.h"

namespace korvane {

std::int32_t ReceiveReply(const PrinterSession& session, const ReplyOutputs& out, std::int32_t wait,
                          std::uint8_t* received) {
    const std::int32_t count = SessionReceive(session, out.error, received, kReceiveCapacity, wait);
    if (count < 0) return count;
    const std::int32_t result = ClassifyReply(received, count, out);
    return FinishMagneticRead(result, *out.kind, received + kHeaderSize, out.data, out.length);
}

}  // namespace korvane
