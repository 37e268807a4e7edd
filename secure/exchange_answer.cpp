#include "secure/exchange_answer.h"

#include <cstring>

#include "korvane.h"
#include "session/session_io.h"

namespace korvane {

namespace {

constexpr std::int32_t kUnlisted = -1;

// The reply kind of a message with a body, or kUnlisted.
std::int32_t KindOfBody(std::uint8_t cls, std::uint16_t code, std::uint8_t firstBodyByte) {
    if (cls == MSG_COMMAND_REPLY) {
        switch (code) {
            case 3:
                if (firstBodyByte == 1) return 4;  // answer to the unit-ready test
                if (firstBodyByte == 8) return 5;  // magnetic read data
                return kUnlisted;
            case 4: return 1;
            case 5: return 2;
            case 6: return 3;
            case 7: return reply_kind::kLogData;
            case 8: return reply_kind::kSecured;
            default: return kUnlisted;
        }
    }
    switch (code) {
        case control_reply::kControlAnswer: return 6;
        case control_reply::kPrinterInfo: return 7;
        default: return kUnlisted;
    }
}

}  // namespace

std::int32_t TakeAnswer(const PrinterSession& session, std::int32_t* error, std::uint8_t* received,
                        std::uint8_t* body, std::int32_t wait, Answer* answer) {
    const std::int32_t n = SessionReceive(session, error, received, kReceiveCapacity, wait);
    if (n < 0) return n;
    if (n < kHeaderSize) return RC_BAD_REPLY;
    const std::uint8_t cls = HeaderClass(received);
    if (cls != MSG_COMMAND_REPLY && cls != MSG_CONTROL_REPLY) return RC_BAD_REPLY;

    const std::uint16_t code = HeaderCode(received);
    const std::uint32_t status = HeaderStatus(received);
    *error = static_cast<std::int32_t>(status);
    answer->sequence = HeaderSequence(received);

    std::int32_t result = 0;
    if (cls == MSG_COMMAND_REPLY) {
        result = code == command_reply::kError ? RC_ERROR_REPLY : (status != 0 ? 1 : 0);
    }
    if (n == kHeaderSize) {
        answer->kind = reply_kind::kBare;
        answer->bodyLength = 0;
        return result;
    }
    const std::int32_t kind = KindOfBody(cls, code, received[kHeaderSize]);
    if (kind == kUnlisted) return RC_BAD_REPLY;
    answer->kind = kind;
    answer->bodyLength = n - kHeaderSize;
    std::memcpy(body, received + kHeaderSize, static_cast<std::size_t>(answer->bodyLength));
    return result;
}

}  // namespace korvane
