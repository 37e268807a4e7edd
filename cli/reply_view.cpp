// SPDX-License-Identifier: MIT
// The printer's answers made readable: each reply kind's body decoded as
// the library hands it over, and the printer information record as the
// simulated printer lays it out.
#include <arpa/inet.h>

#include <cstdio>

#include "cli/connection.h"
#include "cli/result_names.h"
#include "protocol/channels.h"
#include "protocol/printer_info_layout.h"
#include "protocol/reply_kinds.inc"

namespace korvane::cli {

namespace {

// Turns a Reply into a Json object for the report. DescribeReply writes the sequence, result and
// status, then picks a decoder by the reply's kind and finally adds the raw body in hex, so bytes
// that no decoder understands still show. The decoders check lengths against the body before
// reading, and a short or broken body yields fewer fields instead of an error. DescribePrinterInfo
// is the exception: it relies on its caller for the size.
const char* KindName(std::int32_t kind) {
    switch (kind) {
// Each row becomes a case that returns the constant's own name as text, so a kind added to the
// table is named here without further work.
#define KORVANE_KIND_CASE(constant, carries) \
    case constant: return #constant;
        KORVANE_REPLY_KINDS(KORVANE_KIND_CASE)
#undef KORVANE_KIND_CASE
    }
    return "unknown";
}

// Holds at most 4 bytes; with more, the first ones would be shifted out. 01 02 gives 258, and a
// count of 0 gives 0.
std::uint32_t BigEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// The value of one item: its bytes, and as a number or text where it
// reads as one.
Json DescribeValue(const std::uint8_t* bytes, std::size_t count) {
    Json value = Json::Object();
    value.Set("bytes", static_cast<std::int64_t>(count));
    value.Set("hex", HexBytes(bytes, count));
    std::string readable = count == 0 ? "(empty)" : HexBytes(bytes, count);
    // Three bytes are not read as a number; the sizes match the widths that ParseValue accepts.
    if (count >= 1 && count <= 4 && count != 3) {
        value.Set("number", static_cast<std::int64_t>(BigEndian(bytes, count)));
        readable += " = " + std::to_string(BigEndian(bytes, count));
    }
    std::string text;
    // Text replaces the number in the readable form, but the object keeps both: 41 42 has the
    // number 16706 and the text "AB", and reads as "AB" (41 42). A single byte is never shown as
    // text.
    if (count > 1 && PrintableText(bytes, count, &text)) {
        value.Set("text", text);
        readable = "\"" + text + "\" (" + HexBytes(bytes, count) + ")";
    }
    return value.WithText(readable);
}

// Setting-value items: identifier, item length 4W - 2, data length n, the
// n bytes, zero padding to the item's end.
Json DescribeItems(const std::vector<std::uint8_t>& d) {
    Json items = Json::Array();
    std::size_t at = 0;
    // An item's header takes 3 bytes, so one or two bytes left at the end are ignored.
    while (at + 3 <= d.size()) {
        // The length byte does not count itself or the identifier, hence the 2. In 10 06 03 AA BB
        // CC 00 00 the item is 8 bytes long, its value is AA BB CC and the last two bytes are
        // padding.
        const std::size_t itemSize = 2 + static_cast<std::size_t>(d[at + 1]);
        const std::size_t n = d[at + 2];
        if (d[at + 1] == 0 && d[at] == 0) break;  // zero padding after the items
        Json item = Json::Object();
        char id[8];
        std::snprintf(id, sizeof id, "0x%02X", d[at]);
        item.Set("id", id);
        // The data must fit the item, and the item must fit the body. A length of 0 with a
        // non-zero identifier also ends up here, so an accepted item moves `at` forward by at
        // least 3. After a bad item the start of the next is unknown, so the walk stops.
        if (3 + n > itemSize || at + itemSize > d.size()) {
            item.Set("malformed", "the item runs past its length or the body: " + HexBytes(&d[at], d.size() - at));
            items.Push(std::move(item));
            break;
        }
        item.Set("value", DescribeValue(&d[at + 3], n));
        items.Push(std::move(item));
        at += itemSize;
    }
    return items;
}

// Byte 2 holds the number of tracks, and each track is a code, a length and that many characters.
// 00 00 01 02 03 41 42 43 is one track with code 2 and the text "ABC". If the body ends early, the
// tracks read so far are returned.
Json DescribeTracks(const std::vector<std::uint8_t>& d) {
    Json tracks = Json::Array();
    if (d.size() < 3) return tracks;
    std::size_t at = 3;
    for (int t = 0; t < d[2] && at + 2 <= d.size(); ++t) {
        const std::size_t count = d[at + 1];
        if (at + 2 + count > d.size()) break;
        Json track = Json::Object();
        track.Set("code", static_cast<int>(d[at]));
        track.Set("characters", static_cast<std::int64_t>(count));
        track.Set("text",
                  std::string(d.begin() + static_cast<long>(at) + 2, d.begin() + static_cast<long>(at + 2 + count)));
        tracks.Push(std::move(track));
        at += 2 + count;
    }
    return tracks;
}

// Reads a fixed-size field up to its first zero byte or its full size, so the field needs no
// terminator. Bytes outside printable ASCII become '?'.
std::string Field(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i)
        text += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
    return text;
}

}  // namespace

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string hex;
    // Exactly enough for a space, two digits and the terminating zero.
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
        hex += byte;
    }
    return hex;
}

bool PrintableText(const std::uint8_t* bytes, std::size_t count, std::string* text) {
    while (count > 0 && bytes[count - 1] == 0) --count;
    // Trailing zeros were dropped as padding, so a body of zeros alone is not text. A zero between
    // characters fails the test below.
    if (count == 0) return false;
    // On failure the output may hold the characters before the bad byte; callers use it just when
    // the result is true.
    text->clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] < 0x20 || bytes[i] >= 0x7F) {
            if (bytes[i] != '\n' && bytes[i] != '\t') return false;
        }
        *text += static_cast<char>(bytes[i]);
    }
    return true;
}

Json DescribePrinterInfo(const std::uint8_t* b) {
    using namespace info_layout;
    Json info = Json::Object();
    info.Set("model", Field(b + kModel.offset, kModel.size));
    info.Set("serial", Field(b + kIdentity.offset, kIdentity.size));
    info.Set("firmware", Field(b + kFirmware.offset, kFirmware.size));
    info.Set("layout", static_cast<std::int64_t>(BigEndian(b + kLayoutVersion.offset, kLayoutVersion.size)));
    const std::uint32_t mask = BigEndian(b + kChannelMask.offset, kChannelMask.size);
    std::string channels;
    for (int c = 0; c < kChannelCount; ++c) {
        if ((mask & (1u << c)) == 0) continue;
        if (!channels.empty()) channels += ',';
        channels += std::to_string(c);
    }
    info.Set("channels", channels.empty() ? "none" : channels);
    char address[INET6_ADDRSTRLEN] = "";
    static const std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    const std::uint8_t* at = b + kAddress.offset;
    if (std::equal(kMappedPrefix, kMappedPrefix + 12, at)) inet_ntop(AF_INET, at + 12, address, sizeof address);
    else inet_ntop(AF_INET6, at, address, sizeof address);
    info.Set("address", address);
    info.Set("identity", HexBytes(b + PRINTER_IDENTITY_OFFSET, PRINTER_IDENTITY_SIZE));
    return info;
}

Json DescribeReply(const Reply& r) {
    Json reply = Json::Object();
    // Goes through the unsigned type so that a sequence of -1 shows as 4294967295 and not as a
    // negative number.
    reply.Set("sequence", static_cast<std::int64_t>(static_cast<std::uint32_t>(r.sequence)));
    Json result = DescribeResult(r.result, ResultFamily::kSession);
    if (r.result == 1) result.WithText("1: the printer answered with a non-zero status word");
    reply.Set("result", result);
    reply.Set("status", Hex32(static_cast<std::uint32_t>(r.status)));
    // These results carry no body to decode by kind, so any bytes are shown as plain hex and the
    // kind is left out. A result of 1 goes on to the decoding below.
    if (r.result == RC_ERROR_REPLY || r.result == RC_BAD_REPLY) {
        if (!r.data.empty()) reply.Set("data", HexBytes(r.data.data(), r.data.size()));
        return reply;
    }
    reply.Set("kind", KindName(r.kind));
    reply.Set("length", static_cast<std::int64_t>(r.data.size()));
    const std::vector<std::uint8_t>& d = r.data;
    switch (r.kind) {
        case REPLY_KIND_SETTINGS:
        case REPLY_KIND_PROPERTIES:
        case REPLY_KIND_STATUS: reply.Set("items", DescribeItems(d)); break;
        case REPLY_KIND_UNIT_READY:
            // A shorter body leaves both fields out, and the hex below still shows what arrived.
            if (d.size() >= 3) {
                reply.Set("card_loaded", d[1] != 0);
                reply.Set("position", static_cast<int>(d[2]));
            }
            break;
        case REPLY_KIND_MAGNETIC_READ: reply.Set("tracks", DescribeTracks(d)); break;
        case REPLY_KIND_PRINTER_INFO:
            if (d.size() >= PRINTER_INFO_SIZE) reply.Set("printer", DescribePrinterInfo(d.data()));
            break;
        case REPLY_KIND_LOG_DATA: {
            std::string text;
            if (PrintableText(d.data(), d.size(), &text)) reply.Set("text", text);
            break;
        }
        default: break;
    }
    // Added even when the body was decoded above, so the readable fields can be compared with the
    // bytes.
    if (!d.empty()) reply.Set("data", HexBytes(d.data(), d.size()));
    return reply;
}

}  // namespace korvane::cli
