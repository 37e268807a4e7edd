// SPDX-License-Identifier: MIT
#include "simulator/hostile_peer.h"

#include "protocol/byte_order.h"
#include "protocol/message_header.h"

namespace korvane::sim {

namespace {

constexpr const char* kNames[] = {"off",   "garbage", "truncated",     "oversized", "split", "foreign-sequence",
                                  "flood", "reset",   "empty-datagram"};
constexpr std::size_t kLargestReceive = kReceiveCapacity;
constexpr int kFloodCount = 64;

}  // namespace

bool ParseHostileMode(const std::string& name, HostileMode* mode) {
    // Starts at 1, so "off" is not accepted as a name. The index is the enum value, so kNames must
    // keep the order of HostileMode.
    for (int i = 1; i < static_cast<int>(HostileMode::kCount); ++i) {
        if (name == kNames[i]) {
            *mode = static_cast<HostileMode>(i);
            return true;
        }
    }
    return false;
}

const char* HostileModeName(HostileMode mode) { return kNames[static_cast<int>(mode)]; }

void HostilePeer::Configure(const Hostility& hostility) {
    // The I/O loop calls this on each turn; reseeding for an unchanged setting would repeat the
    // same choices over and over.
    if (hostility.mode == hostility_.mode && hostility.seed == hostility_.seed) return;
    hostility_ = hostility;
    random_.seed(hostility.seed);
}

std::size_t HostilePeer::Between(std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random_);
}

Bytes HostilePeer::Noise(std::size_t size) {
    Bytes b(size);
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random_());
    return b;
}

HostileAnswers HostilePeer::Corrupt(std::vector<Answer> answers, bool stream) {
    HostileAnswers out;
    for (Answer& a : answers) {
        Bytes& m = a.bytes;
        switch (hostility_.mode) {
            case HostileMode::kGarbage: m = Noise(Between(1, kLargestReceive)); break;
            case HostileMode::kTruncated:
                if (m.size() > 1) m.resize(Between(1, m.size() - 1));
                break;
            case HostileMode::kOversized: {
                const std::size_t size = Between(kLargestReceive + 1, 4 * kLargestReceive) & ~std::size_t{3};
                const Bytes tail = Noise(size > m.size() ? size - m.size() : 0);
                m.insert(m.end(), tail.begin(), tail.end());
                if (m.size() >= kKeepAliveSize) PutBe32(m.data() + header_field::kLength.offset, LengthWord(m.size()));
                break;
            }
            case HostileMode::kSplit:
                if (m.size() > 1) out.pieceSize = Between(1, m.size() - 1);
                break;
            case HostileMode::kForeignSequence:
                if (m.size() >= kHeaderSize) SetHeaderSequence(m.data(), HeaderSequence(m.data()) ^ 0x40000000u);
                break;
            case HostileMode::kReset:
                if (stream && m.size() > 1) m.resize(Between(1, m.size() - 1));
                out.resetAfter = stream;
                break;
            default: break;
        }
        if (hostility_.mode == HostileMode::kReset && !stream) continue;  // a datagram answer is dropped
        // A datagram may be empty; on a stream nothing would be sent.
        if (hostility_.mode == HostileMode::kEmptyDatagram && !stream) out.answers.push_back({Bytes{}});
        out.answers.push_back(std::move(a));
        if (hostility_.mode == HostileMode::kFlood) {
            const Bytes original = out.answers.back().bytes;
            for (int i = 0; i < kFloodCount; ++i) {
                Bytes copy = original;
                if (i % 2 == 0 && copy.size() >= kHeaderSize) {
                    SetHeaderSequence(copy.data(), HeaderSequence(copy.data()) + 1 + static_cast<std::uint32_t>(i));
                } else {
                    copy = Noise(Between(1, kLargestReceive));
                }
                out.answers.push_back({std::move(copy)});
            }
        }
    }
    return out;
}

}  // namespace korvane::sim
