// SPDX-License-Identifier: MIT
#include "simulator/secure_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "secure/cipher_blocks.h"
#include "secure/code_key.h"
#include "secure/fixed_key.h"
#include "secure/xtea.h"
#include "simulator/reply_header.h"

namespace korvane::sim {

namespace {

// Answers the secured requests: Handle first plays out the scripted faults, then lets Answer
// choose the body by code and operation, and wraps the result in a reply. Fault script, lock state
// and session keys are shared under mutex_, which Handle holds for the whole request, so the
// private helpers rely on it and must not lock again. A session-key request has to precede each
// lock message from the same peer, because RunLock uses the stored key up.
constexpr std::uint16_t kSecuredAnswer = 8;
constexpr std::uint16_t kLogAnswer = 7;
constexpr std::size_t kSessionKeyBody = 28;
constexpr std::size_t kVendorIdBody = 32;
constexpr std::size_t kLogMax = 256;

// A reply: header (class, code, length, status, sequence) and body, padded
// to whole words as every message is.
Bytes Reply(std::uint16_t code, std::uint32_t status, std::uint32_t sequence, const Bytes& body) {
    // The buffer starts zeroed, so the padding is zero. A 13-byte body makes 29 bytes, padded to
    // 32, and the length field becomes (32 - 8) / 4 = 6.
    Bytes msg(static_cast<std::size_t>(PaddedSize(kHeaderSize + static_cast<std::int64_t>(body.size()))));
    WriteReplyHeader(msg.data(), MSG_COMMAND_REPLY, code, msg.size(), status, sequence);
    std::copy(body.begin(), body.end(), msg.begin() + kHeaderSize);
    return msg;
}

// The same, exactly as long as header and body: odd body sizes that a fault
// asks for must reach the library as they are.
Bytes ExactReply(std::uint16_t code, std::uint32_t status, std::uint32_t sequence, const Bytes& body) {
    Bytes msg = Reply(code, status, sequence, body);
    // The header keeps the length of the padded message: with a 29-byte body 45 bytes go out,
    // while the length field still describes 48.
    msg.resize(kHeaderSize + body.size());
    return msg;
}

// Operations 2-5 and unknown ones alike count as lock requests, so a fault aimed at the lock also
// hits an unknown operation.
SecureRequest KindOf(std::uint16_t code, std::uint8_t operation) {
    if (code == command::kLogDataRequest) return SecureRequest::kLogData;
    switch (operation) {
        case 1: return SecureRequest::kSessionKey;
        case 0x14: return SecureRequest::kVendorId;
        default: return SecureRequest::kLock;
    }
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

LockState SecureHandlers::Lock() const {
    std::lock_guard lock(mutex_);
    return lock_;
}

SecureHandlers::Handled SecureHandlers::Handle(const Traffic& received) {
    const Bytes& msg = received.bytes;
    if (msg.size() < 20) return {{}, false};  // too short to carry an operation: left unanswered
    const std::uint16_t code = HeaderCode(msg.data());

    const std::uint32_t sequence = HeaderSequence(msg.data());
    const std::uint8_t operation = msg[16];
    const std::uint16_t answerCode = code == command::kLogDataRequest ? kLogAnswer : kSecuredAnswer;

    // Held while LogBody calls the journal source too, so that source must not call Handle, Lock
    // or SetFaults on this object: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    // A reference, because the two fault lists below are used up from the front, one entry per
    // targeted request that reaches them.
    SecureFaults& f = faults_;
    const bool targeted = f.target == SecureRequest::kAny || f.target == KindOf(code, operation);
    Handled handled;
    std::vector<Bytes>& out = handled.answers;
    // Tested first, so a silent printer leaves the scripted lists as they are.
    if (targeted && f.silent) {
        handled.real = false;
        return handled;
    }
    if (targeted && !f.foreignAnswers.empty()) {
        // The entry is a count of bare answers under the preceding sequence number. With an entry
        // of 2 and request sequence 7, two answers carry 6, and handling then goes on to the
        // request itself. Sequence 0 wraps to 0xFFFFFFFF.
        out.insert(out.end(), static_cast<std::size_t>(f.foreignAnswers.front()),
                   Reply(answerCode, 0, sequence - 1, {}));
        f.foreignAnswers.erase(f.foreignAnswers.begin());
    }
    if (targeted && !f.busyStatuses.empty()) {
        out.push_back(Reply(command_reply::kError, f.busyStatuses.front(), sequence, {}));
        f.busyStatuses.erase(f.busyStatuses.begin());
        // Answer is not reached, so a busy reply neither issues a session key nor uses one up, and
        // the peer can repeat its request.
        handled.real = false;
        return handled;
    }
    if (targeted) {
        if (f.errorStatus) {
            // Unlike the busy list this is not used up: it applies to each targeted request until
            // the faults are replaced.
            out.push_back(ExactReply(command_reply::kError, *f.errorStatus, sequence, Bytes(f.errorBodySize, 0)));
            return handled;
        }
    }

    std::uint32_t refused = 0;
    std::optional<Bytes> body = Answer(received, operation, &refused);
    // The status decides, not the optional: a refusal by RunLock comes with a present but empty
    // body. Past this point the body is present, which the dereferences below need.
    if (refused != 0) {
        out.push_back(Reply(command_reply::kError, refused, sequence, {}));
        return handled;
    }
    const std::uint32_t status = targeted ? f.answerStatus : 0;
    if (targeted && f.bodySize) {
        // Cuts the body or extends it with zeros. A session-key body of 28 bytes with bodySize 30
        // gains two zeros, and 46 bytes are sent.
        body->resize(*f.bodySize, 0);
        out.push_back(ExactReply(answerCode, status, sequence, *body));
    } else {
        out.push_back(Reply(answerCode, status, sequence, *body));
    }
    return handled;
}

std::optional<Bytes> SecureHandlers::Answer(const Traffic& received, std::uint8_t operation, std::uint32_t* refused) {
    const Bytes& msg = received.bytes;
    // Session keys are filed under this whole tuple, so a key issued on one connection does not
    // serve another, even from the same address.
    const Peer peer{received.channel, received.connection, received.peerAddress, received.peerPort};
    if (HeaderCode(msg.data()) == command::kLogDataRequest) {
        const bool targeted = faults_.target == SecureRequest::kAny || faults_.target == SecureRequest::kLogData;
        // A log given by the fault script wins over one in the settings, which in turn wins over
        // journal lines.
        if (targeted && faults_.logData) return LogBody(faults_.declaredLogLength, &*faults_.logData);
        return LogBody(targeted ? faults_.declaredLogLength : std::nullopt);
    }
    switch (operation) {
        case 1: return SessionKeyBody(peer);
        case 2:
        case 3:
        case 4:
            // RunLock reads up to byte 47 without checking, so the size is settled here. Another
            // size is refused as an unknown request, and the session key stays usable.
            if (msg.size() != 48) break;
            *refused = RunLock(peer, 0x20 + (operation - 2), msg.data());
            return Bytes{};
        case 5:
            // Needs no session key, and leaves the counters of issued keys and refused locks
            // alone.
            lock_.function = 0x23;
            lock_.data.clear();
            return Bytes{};
        case 0x14: return VendorIdBody();
        default: break;
    }
    *refused = kStatusUnknownRequest;
    return std::nullopt;
}

Bytes SecureHandlers::SessionKeyBody(const Peer& peer) {
    std::array<std::uint8_t, 16> key;
    std::random_device random;
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    // Replaces any unused key of this peer, so only the latest one issued can decipher its lock
    // message.
    sessionKeys_[peer] = key;
    ++lock_.keysIssued;

    Bytes body(kSessionKeyBody, 0);
    std::copy(key.begin(), key.end(), body.begin() + 9);
    // Only the copy in the body is enciphered; sessionKeys_ keeps the plain key for RunLock.
    Encipher64(body.data() + 9, settings_.fixedKey);
    return body;
}

std::uint32_t SecureHandlers::RunLock(const Peer& peer, int function, const std::uint8_t* message) {
    const auto found = sessionKeys_.find(peer);
    if (found == sessionKeys_.end()) {
        ++lock_.locksRefused;
        return kStatusNoSessionKey;
    }
    CipherKey key;
    key.valid = 1;
    std::copy(found->second.begin(), found->second.end(), key.key);
    // Removed before the block is checked, so a failed checksum costs the key as well and the peer
    // must ask for a new one.
    sessionKeys_.erase(found);  // a session key serves one lock message

    const std::uint8_t* block = message + 24;
    const std::uint8_t length = block[1];
    std::uint8_t plain[16];
    // The length comes from the message and is tested before anything is deciphered. On refusal
    // the last accepted function and data stay in lock_.
    if (length > 8 || DecipherBlocks(key, length, 16, block + 8, block + 2, plain) != 0) {
        ++lock_.locksRefused;
        return kStatusBadChecksum;
    }
    lock_.function = function;
    lock_.data.assign(plain, plain + length);
    return 0;
}

Bytes SecureHandlers::VendorIdBody() const {
    CipherKey key;
    MakeCodeKey(settings_.vendorCode, &key);
    const std::size_t length = std::min<std::size_t>(settings_.vendorId.size(), 16);
    Bytes body(kVendorIdBody, 0);
    std::uint8_t* secured = body.data() + 8;
    secured[1] = static_cast<std::uint8_t>(length);
    std::memcpy(secured + 8, settings_.vendorId.data(), length);
    // Enciphers in place. In the body the length is at byte 9, the checksum at 10-13 and the
    // enciphered text at 16-31.
    EncipherBlocks(key, static_cast<std::int32_t>(length), secured + 8, secured + 2, secured + 8);
    if (faults_.wrongChecksum &&
        (faults_.target == SecureRequest::kAny || faults_.target == SecureRequest::kVendorId)) {
        // Done after enciphering, so the text still deciphers correctly and just the checksum
        // disagrees.
        PutBe32(secured + 2, GetBe32(secured + 2) + 1);
    }
    return body;
}

Bytes SecureHandlers::LogBody(const std::optional<std::uint32_t>& declared, const Bytes* instead) const {
    Bytes log;
    if (instead != nullptr) {
        log = *instead;
    } else if (settings_.logData) {
        log = *settings_.logData;
    } else if (journal_) {
        // The newest lines that fit, oldest of them first.
        std::vector<std::string> lines;
        std::size_t total = 0;
        const std::vector<Traffic> journal = journal_();
        for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
            // An entry without a full header has no code or sequence to print.
            if (it->bytes.size() < kHeaderSize) continue;
            char line[64];
            std::snprintf(line, sizeof line, "ch%d %s %02X/%04X seq %08X %zu bytes\n", it->channel,
                          it->peerAddress.c_str(), it->bytes[0], HeaderCode(it->bytes.data()),
                          HeaderSequence(it->bytes.data()), it->bytes.size());
            // Measured in the buffer, because snprintf returns the untruncated length while at
            // most 63 characters are stored.
            const std::size_t n = std::strlen(line);
            // Stops at the first line that does not fit instead of trying shorter, older ones, so
            // the log has no gap: at 230 bytes a 40-byte line ends it.
            if (total + n > kLogMax) break;
            total += n;
            lines.emplace_back(line, n);
        }
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) log.insert(log.end(), it->begin(), it->end());
    }
    if (log.size() > kLogMax) log.resize(kLogMax);
    Bytes body(8 + log.size(), 0);
    // A declared length changes this field alone: 300 declared for a 100-byte log still sends 100
    // bytes.
    PutBe32(body.data() + 4, declared ? *declared : static_cast<std::uint32_t>(log.size()));
    std::copy(log.begin(), log.end(), body.begin() + 8);
    return body;
}

}  // namespace korvane::sim
