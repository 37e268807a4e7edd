// SPDX-License-Identifier: MIT
#include "secure/security_lock.h"

#include <cstring>

#include "korvane.h"
#include "secure/cipher_blocks.h"
#include "secure/confirmed_exchange.h"
#include "secure/exchange_answer.h"
#include "secure/extended_session.h"
#include "secure/fixed_key.h"
#include "secure/secure_command.h"
#include "platform/owned.h"
#include "secure/xtea.h"

namespace korvane {

namespace {

constexpr std::int32_t kLockBodyLimit = 256;
constexpr int kSessionKeyAt = secured_answer_field::kSessionKey.offset;
static_assert(secured_answer_field::kSessionKey.size == kKeySize, "the answer carries one key");

}  // namespace

std::int32_t FetchSessionKey(const PrinterSession& session, CipherKey* key) {
    SensitiveBlock request(kSecureCommandShort);
    SensitiveBlock body(kMaxReplyBody);
    if (!request || !body) return RC_NO_MEMORY;
    WriteSecureCommand(request.get(), kSecureCommandShort, secure_operation::kSessionKey);

    std::int32_t kind = 0;
    const std::int32_t rc = RunConfirmedExchange(session, request.get(), kSecureCommandShort, body.get(), &kind,
                                                 kLockBodyLimit);
    if (rc < 0) return rc;
    if (rc != kSessionKeyBody || kind != reply_kind::kSecured) return XRC_BAD_REPLY;

    std::memcpy(key->key, body.get() + kSessionKeyAt, kKeySize);
    XteaDecipher(kSessionKeyCycles, key->key, kFixedKey);
    XteaDecipher(kSessionKeyCycles, key->key + 8, kFixedKey);
    key->valid = 1;
    return 0;
}

std::int32_t RunSecurityLock(std::int32_t family, const std::uint8_t* address, std::int32_t function,
                             const std::uint8_t* data, std::int32_t length) {
    const bool carriesData = function != kLockFunctionClear;
    const std::int32_t size = carriesData ? kSecureCommandLong : kSecureCommandShort;
    SensitiveBlock message(static_cast<std::size_t>(size));
    SensitiveBlock body(kMaxReplyBody);
    if (!message || !body) return RC_NO_MEMORY;

    ExtendedSession session;
    if (const std::int32_t rc = session.Open(SESSION_STREAM_SECURE, family, address); rc != 0) return rc;
    std::uint8_t* msg = message.get();
    if (carriesData) {
        CipherKey sessionKey;
        if (const std::int32_t rc = FetchSessionKey(session.get(), &sessionKey); rc != 0) return rc;
        const auto operation = static_cast<std::uint8_t>(secure_operation::kLockFirst +
                                                         (function - kLockFunctionFirst));
        WriteSecureCommand(msg, size, operation);
        std::uint8_t* block = msg + kSecuredDataAt;
        block[secured_data::kLength] = static_cast<std::uint8_t>(length);
        if (length > 0) std::memcpy(block + secured_data::kCipher, data, static_cast<std::size_t>(length));
        EncipherBlocks(sessionKey, length, block + secured_data::kCipher, block + secured_data::kChecksum,
                       block + secured_data::kCipher);
    } else {
        WriteSecureCommand(msg, size, secure_operation::kLockClear);
    }

    std::int32_t kind = 0;
    const std::int32_t result = RunConfirmedExchange(session.get(), msg, size, body.get(), &kind, kLockBodyLimit);
    session.Close();
    return result;
}

}  // namespace korvane
