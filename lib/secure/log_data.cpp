// SPDX-License-Identifier: MIT
#include "secure/log_data.h"

#include <cstring>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "secure/confirmed_exchange.h"
#include "secure/exchange_answer.h"
#include "secure/extended_session.h"
#include "platform/owned.h"

namespace korvane {

namespace {

// The request: a bare command, bytes 16-19 zero.
constexpr std::int32_t kRequestSize = KORVANE_LOG_REQUEST_SIZE;
// The answer's body: the log length, then the log.
constexpr std::int32_t kLogAt = log_answer_field::kData.offset;

}  // namespace

std::int32_t ReadLogData(std::int32_t family, const std::uint8_t* address, std::uint8_t* log, std::int32_t* length) {
    SensitiveBlock request(kRequestSize);
    SensitiveBlock body(kMaxReplyBody);
    if (!request || !body) return RC_NO_MEMORY;

    ExtendedSession session;
    if (const std::int32_t rc = session.Open(SESSION_DATAGRAM, family, address); rc != 0) return rc;
    WriteHeader(request.get(), MSG_COMMAND, command::kLogDataRequest, kRequestSize, 0, 0);
    ExchangeReply reply{body.get(), 0, 0};
    const std::int32_t rc = RunExchange(session.get(), request.get(), kRequestSize, &reply,
                                        MatchingAnswerRule{-1, reply_kind::kLogData, false});
    session.Close();

    if (rc != 0) return rc;
    if (reply.length < kLogAt) return XRC_BAD_DATA;
    const std::uint32_t declared = GetBe32(body.get() + log_answer_field::kLength.offset);
    // Only bytes that this answer carried may reach the caller.
    if (declared > static_cast<std::uint32_t>(kLogDataMax) ||
        declared > static_cast<std::uint32_t>(reply.length - kLogAt)) {
        return XRC_BAD_DATA;
    }
    std::memcpy(log, body.get() + kLogAt, declared);
    *length = static_cast<std::int32_t>(declared);
    return RC_OK;
}

}  // namespace korvane
