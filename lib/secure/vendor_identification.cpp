// SPDX-License-Identifier: MIT
#include "secure/vendor_identification.h"

#include <cstring>

#include "korvane.h"
#include "secure/cipher_blocks.h"
#include "secure/code_key.h"
#include "secure/confirmed_exchange.h"
#include "secure/exchange_answer.h"
#include "secure/extended_session.h"
#include "secure/secure_command.h"
#include "platform/owned.h"

namespace korvane {

namespace {

// The answer's body: bytes 8-31 are a SecuredData block.
constexpr std::int32_t kAnswerBody = secured_answer_body::kVendorId;
constexpr int kSecuredAt = secured_answer_field::kVendorBlock.offset;
constexpr std::int32_t kBodyLimit = 256;

}  // namespace

std::int32_t ReadVendorId(std::int32_t family, const std::uint8_t* address, std::int32_t code,
                          std::uint8_t* identification, std::int32_t* length) {
    SensitiveBlock request(kSecureCommandShort);
    SensitiveBlock body(kMaxReplyBody);
    if (!request || !body) return RC_NO_MEMORY;

    ExtendedSession session;
    if (const std::int32_t rc = session.Open(SESSION_DATAGRAM, family, address); rc != 0) return rc;
    CipherKey codeKey;
    MakeCodeKey(code, &codeKey);
    WriteSecureCommand(request.get(), kSecureCommandShort, secure_operation::kVendorId);
    std::int32_t kind = 0;
    const std::int32_t rc = RunConfirmedExchange(session.get(), request.get(), kSecureCommandShort, body.get(), &kind,
                                                 kBodyLimit);
    session.Close();

    if (rc < 0) return rc;
    if (rc != kAnswerBody || kind != reply_kind::kSecured) return XRC_BAD_REPLY;
    const std::uint8_t* secured = body.get() + kSecuredAt;
    const std::int32_t declared = secured[secured_data::kLength];
    if (declared > kVendorIdSize) return XRC_BAD_REPLY;

    // Deciphered into a buffer of our own, so that a mismatch leaves the
    // caller's buffer as it was.
    std::uint8_t plain[kVendorIdSize];
    const std::int32_t checked = DecipherBlocks(codeKey, declared, secured_data::kCipherSize,
                                                secured + secured_data::kCipher, secured + secured_data::kChecksum,
                                                plain);
    std::int32_t result = XRC_BAD_REPLY;
    if (checked == 0) {
        std::memcpy(identification, plain, kVendorIdSize);
        *length = declared;
        result = RC_OK;
    }
    Wipe(plain, sizeof plain);
    return result;
}

}  // namespace korvane
