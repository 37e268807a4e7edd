// SPDX-License-Identifier: MIT
#include "simulator/secure_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "secure/cipher_blocks.h"
#include "secure/code_key.h"
#include "secure/fixed_key.h"
#include "secure/secure_command.h"
#include "secure/xtea.h"

namespace korvane::sim {

namespace {

constexpr std::size_t kSessionKeyBody = secured_answer_body::kSessionKey;
constexpr std::size_t kVendorIdBody = secured_answer_body::kVendorId;
constexpr std::size_t kLogMax = LOG_DATA_MAX;
constexpr int kKeyAt = secured_answer_field::kSessionKey.offset;

Reply Secured(std::uint16_t requestCode, Bytes body) {
    return {MSG_COMMAND_REPLY, SecuredAnswerCode(requestCode), 0, std::move(body)};
}

// Works in place, on the two 8-byte halves separately.
void Encipher64(std::uint8_t* sixteen, const std::array<std::uint8_t, 16>& key) {
    XteaEncipher(64, sixteen, key.data());
    XteaEncipher(64, sixteen + 8, key.data());
}

}  // namespace

SecureSettings::SecureSettings() { std::copy(std::begin(kFixedKey), std::end(kFixedKey), fixedKey.begin()); }

SecureHandlers::SecureHandlers(SecureSettings settings, JournalSource journal)
    : settings_(std::move(settings)), journal_(std::move(journal)) {}

void SecureHandlers::SetFaults(SecureFaults faults) {
    std::lock_guard lock(mutex_);
    faults_ = std::move(faults);
}

// GCC 12 at -O3 warns falsely that the copy of the record's optional log
// may be used uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
std::optional<SecureFaults> SecureHandlers::TakeScript(SecureRequest request) {
    std::lock_guard lock(mutex_);
    SecureFaults& f = faults_;
    if (f.target != SecureRequest::kAny && f.target != request) return std::nullopt;
    std::optional<SecureFaults> taken(std::in_place, f);
    if (f.silent) return taken;
    // Each list's first entry goes to this request: stray answers first,
    // then a busy answer.
    if (!f.foreignAnswers.empty()) {
        taken->foreignAnswers = {f.foreignAnswers.front()};
        f.foreignAnswers.erase(f.foreignAnswers.begin());
    }
    if (!f.busyStatuses.empty()) {
        taken->busyStatuses = {f.busyStatuses.front()};
        f.busyStatuses.erase(f.busyStatuses.begin());
    }
    return taken;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

LockState SecureHandlers::Lock() const {
    std::lock_guard lock(mutex_);
    return lock_;
}

SecureHandlers::Peer SecureHandlers::PeerOf(const Traffic& t) {
    return {t.channel, t.connection, t.peerAddress, t.peerPort};
}

Reply SecureHandlers::SessionKey(const Traffic& request) {
    std::array<std::uint8_t, 16> key;
    std::random_device random;
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    std::lock_guard lock(mutex_);
    sessionKeys_[PeerOf(request)] = key;
    ++lock_.keysIssued;

    Bytes body(kSessionKeyBody, 0);
    std::copy(key.begin(), key.end(), body.begin() + kKeyAt);
    Encipher64(body.data() + kKeyAt, settings_.fixedKey);
    return Secured(command::kSecured, std::move(body));
}

Reply SecureHandlers::RunLock(const Traffic& request) {
    const Bytes& msg = request.bytes;
    if (msg.size() != static_cast<std::size_t>(kSecureCommandLong)) return Unknown(request);
    const int function = kLockFunctionFirst + (msg[16] - secure_operation::kLockFirst);
    std::lock_guard lock(mutex_);
    const auto found = sessionKeys_.find(PeerOf(request));
    if (found == sessionKeys_.end()) {
        ++lock_.locksRefused;
        return ErrorReply(kStatusNoSessionKey);
    }
    CipherKey key;
    key.valid = 1;
    std::copy(found->second.begin(), found->second.end(), key.key);
    sessionKeys_.erase(found);  // a session key serves one lock message

    const std::uint8_t* block = msg.data() + kSecuredDataAt;
    const std::uint8_t length = block[secured_data::kLength];
    std::uint8_t plain[secured_data::kCipherSize];
    if (length > SECURITY_LOCK_DATA_MAX ||
        DecipherBlocks(key, length, secured_data::kCipherSize, block + secured_data::kCipher,
                       block + secured_data::kChecksum, plain) != 0) {
        ++lock_.locksRefused;
        return ErrorReply(kStatusBadChecksum);
    }
    lock_.function = function;
    lock_.data.assign(plain, plain + length);
    return Secured(command::kSecured, {});
}

Reply SecureHandlers::ClearLock(const Traffic&) {
    std::lock_guard lock(mutex_);
    lock_.function = kLockFunctionClear;
    lock_.data.clear();
    return Secured(command::kSecured, {});
}

Reply SecureHandlers::Unknown(const Traffic&) { return ErrorReply(kStatusUnknownRequest); }

Reply SecureHandlers::VendorId(const Traffic&) {
    CipherKey key;
    MakeCodeKey(settings_.vendorCode, &key);
    const std::size_t length = std::min<std::size_t>(settings_.vendorId.size(), secured_data::kCipherSize);
    Bytes body(kVendorIdBody, 0);
    std::uint8_t* secured = body.data() + secured_answer_field::kVendorBlock.offset;
    secured[secured_data::kLength] = static_cast<std::uint8_t>(length);
    std::memcpy(secured + secured_data::kCipher, settings_.vendorId.data(), length);
    EncipherBlocks(key, static_cast<std::int32_t>(length), secured + secured_data::kCipher,
                   secured + secured_data::kChecksum, secured + secured_data::kCipher);
    return Secured(command::kSecured, std::move(body));
}

Reply SecureHandlers::LogData(const Traffic&) {
    Bytes log;
    if (settings_.logData) {
        log = *settings_.logData;
    } else if (journal_) {
        // The newest lines that fit, oldest of them first.
        std::vector<std::string> lines;
        std::size_t total = 0;
        const std::vector<Traffic> journal = journal_();
        for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
            if (it->bytes.size() < kHeaderSize) continue;
            char line[64];
            std::snprintf(line, sizeof line, "ch%d %s %02X/%04X seq %08X %zu bytes\n", it->channel,
                          it->peerAddress.c_str(), HeaderClass(it->bytes.data()), HeaderCode(it->bytes.data()),
                          HeaderSequence(it->bytes.data()), it->bytes.size());
            const std::size_t n = std::strlen(line);
            if (total + n > kLogMax) break;
            total += n;
            lines.emplace_back(line, n);
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) log.insert(log.end(), it->begin(), it->end());
    }
    if (log.size() > kLogMax) log.resize(kLogMax);
    Bytes body(static_cast<std::size_t>(log_answer_field::kData.offset) + log.size(), 0);
    PutBe32(body.data() + log_answer_field::kLength.offset, static_cast<std::uint32_t>(log.size()));
    std::copy(log.begin(), log.end(), body.begin() + log_answer_field::kData.offset);
    return Secured(command::kLogDataRequest, std::move(body));
}

}  // namespace korvane::sim
