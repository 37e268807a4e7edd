// SPDX-License-Identifier: MIT
// The printer's answers to setting, property and status requests and to
// setting values.
#include <algorithm>

#include "protocol/message_framer.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
#include "simulator/controller.h"

namespace korvane::sim {

namespace {

constexpr std::size_t kLargestBody = kReceiveCapacity - kHeaderSize;

// The value sizes that each setting takes.
struct SettingSize {
    std::uint8_t id;
    std::size_t least, most;
};
constexpr SettingSize kSettingSizes[] = {
    {0x01, 1, 1}, {0x02, 2, 2}, {0x03, 1, 1}, {0x10, 0, 16}, {0x11, 1, 1},
};

// An identifier missing from the list fits no size, which is how unknown settings are refused.
bool SizeFits(std::uint8_t id, std::size_t n) {
    for (const SettingSize& s : kSettingSizes)
        if (s.id == id) return n >= s.least && n <= s.most;
    return false;
}

// One answer item, laid out as a setting-value item.
void AppendItem(Bytes& body, std::uint8_t id, const Bytes& value) {
    using namespace setting_item_field;
    const std::size_t words = SettingItemWords(static_cast<std::uint32_t>(value.size()));
    const std::size_t start = body.size();
    body.resize(start + 4 * words, 0);
    body[start + kId.offset] = id;
    body[start + kItemLength.offset] = static_cast<std::uint8_t>(4 * words - kItemLength.end());
    body[start + kDataLength.offset] = static_cast<std::uint8_t>(value.size());
    std::copy(value.begin(), value.end(), body.begin() + static_cast<std::ptrdiff_t>(start) + kValue.offset);
}

Reply Items(std::uint16_t code, Bytes body) { return {MSG_COMMAND_REPLY, code, 0, std::move(body)}; }

// The bytes of the message that its length field and its size both cover.
std::size_t CoveredSize(const Bytes& message) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(message.size(), AnnouncedSize(message.data())));
}

}  // namespace

std::vector<Reply> Controller::AnswerInfoRequest(const Bytes& message) {
    const std::uint16_t code = HeaderCode(message.data());
    std::lock_guard lock(mutex_);
    const std::map<std::uint8_t, Bytes>& table = code == command::kSettingRequest    ? tables_.settings
                                                 : code == command::kSettingRequest2 ? tables_.factorySettings
                                                 : code == command::kPropertyRequest ? tables_.properties
                                                                                     : tables_.status;
    // Both forms of the setting request are answered as settings.
    const std::uint16_t replyCode = code == command::kSettingRequest2 ? command::kSettingRequest : code;

    std::vector<Reply> answers;
    Bytes body;
    constexpr std::size_t kItem = KORVANE_REQUEST_ITEM_SIZE;
    for (std::size_t at = kHeaderSize; at + kItem <= CoveredSize(message); at += kItem) {
        const std::uint8_t id = message[at];
        const auto it = table.find(id);
        Bytes item;
        AppendItem(item, id, it != table.end() ? it->second : Bytes{});
        if (body.size() + item.size() > kLargestBody) {
            answers.push_back(Items(replyCode, std::move(body)));
            body.clear();
        }
        body.insert(body.end(), item.begin(), item.end());
    }
    answers.push_back(Items(replyCode, std::move(body)));
    return answers;
}

std::vector<Reply> Controller::AnswerSettingValues(const Bytes& message) {
    // Checks every item before it applies any, so that a bad list changes
    // nothing.
    const std::size_t end = CoveredSize(message);
    std::vector<std::pair<std::uint8_t, Bytes>> items;
    bool good = true;
    using namespace setting_item_field;
    for (std::size_t at = kHeaderSize; at < end && good;) {
        const std::size_t value = at + kValue.offset;
        if (value > end) {
            good = false;
            break;
        }
        const std::uint8_t id = message[at + kId.offset];
        const std::size_t next = at + kItemLength.end() + message[at + kItemLength.offset];
        const std::size_t n = message[at + kDataLength.offset];
        good = next <= end && value + n <= next && SizeFits(id, n);
        if (good)
            items.emplace_back(id, Bytes(message.begin() + static_cast<std::ptrdiff_t>(value),
                                         message.begin() + static_cast<std::ptrdiff_t>(value + n)));
        at = next;
    }
    if (!good) return {ErrorReply(kStatusBadSetting)};
    std::lock_guard lock(mutex_);
    for (auto& [id, value] : items) tables_.settings[id] = std::move(value);
    return {Reply{MSG_COMMAND_REPLY, command::kSettingValues}};
}

}  // namespace korvane::sim
