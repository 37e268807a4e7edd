// SPDX-License-Identifier: MIT
#include "simulator/secret_mask.h"

#include <algorithm>

#include "protocol/message_header.h"
#include "simulator/message_framer.h"

namespace korvane::sim {

namespace {

constexpr std::size_t kShortValue = 20, kShortValueEnd = 28;
constexpr std::size_t kLongValue = 30, kLongValueEnd = 46;

bool IsValueByte(std::size_t at) {
    return (at >= kShortValue && at < kShortValueEnd) || (at >= kLongValue && at < kLongValueEnd);
}

}  // namespace

void SecretMask::Apply(std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count;) {
        if (at_ < sizeof header_) {
            header_[at_++] = bytes[i++];
            if (at_ == sizeof header_) {
                size_ = AnnouncedSize(header_);
                secret_ = header_[0] == MSG_COMMAND && HeaderCode(header_) == command::kPassword;
            }
        } else if (secret_ && IsValueByte(at_)) {
            bytes[i++] = kMaskByte;
            ++at_;
        } else {
            // Pass over the rest of the message, or up to its next value byte.
            std::size_t stop = size_;
            if (secret_ && at_ < kShortValue) {
                stop = std::min(stop, kShortValue);
            } else if (secret_ && at_ < kLongValue) {
                stop = std::min(stop, kLongValue);
            }
            const std::size_t n = std::min(stop - at_, count - i);
            i += n;
            at_ += n;
        }
        if (at_ >= sizeof header_ && at_ >= size_) at_ = 0;
    }
}

}  // namespace korvane::sim
