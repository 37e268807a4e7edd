// SPDX-License-Identifier: MIT
#include "cli/result_names.h"

#include <cstdio>

#include "korvane.h"
#include "platform/winsock_errors.inc"

namespace korvane::cli {

namespace {

struct Entry {
    std::int32_t code;
    const char* name;
    const char* meaning;
};

constexpr Entry kSessionResults[] = {
    {RC_OK, "RC_OK", "success"},
    {1, "1", "an outcome of the call: the printer refused, or answered with a non-zero status word"},
    {RC_ERROR_REPLY, "RC_ERROR_REPLY", "the printer sent its error reply; its status word tells its condition"},
    {RC_SOCKET_ERROR, "RC_SOCKET_ERROR", "a socket call failed; the Winsock error number tells which"},
    {RC_PEER_CLOSED, "RC_PEER_CLOSED", "the printer closed the connection"},
    {RC_NOT_SUPPORTED, "RC_NOT_SUPPORTED", "not on this kind of session, or the host cannot serve it"},
    {RC_TIMEOUT, "RC_TIMEOUT", "nothing arrived within the wait"},
    {RC_BAD_REPLY, "RC_BAD_REPLY", "a message of unexpected size, class or code"},
    {RC_BAD_PARAMETER, "RC_BAD_PARAMETER", "an argument was refused; nothing was sent"},
    {RC_NO_MEMORY, "RC_NO_MEMORY", "the library could not allocate memory"},
};

constexpr Entry kListResults[] = {
    {RC_OK, "RC_OK", "success"},
    {RC_ITEM_EXISTS, "RC_ITEM_EXISTS", "the identifier is already in the list"},
    {RC_LIST_FULL, "RC_LIST_FULL", "the item does not fit in the list"},
    {RC_BAD_PARAMETER, "RC_BAD_PARAMETER", "an argument was refused; the list is as it was"},
};

constexpr Entry kExtendedResults[] = {
    {RC_OK, "RC_OK", "success"},
    {1, "1", "the printer answered with a non-zero status word"},
    {XRC_PEER_CLOSED, "XRC_PEER_CLOSED", "the printer closed the connection"},
    {XRC_BAD_PARAMETER, "XRC_BAD_PARAMETER", "an argument was refused; nothing was sent"},
    {XRC_NO_ANSWER, "XRC_NO_ANSWER", "no answer with the request's sequence number came"},
    {XRC_BAD_REPLY, "XRC_BAD_REPLY", "a malformed answer, or a checksum that did not match"},
    {XRC_NOT_ACCEPTED, "XRC_NOT_ACCEPTED", "the printer refused the session"},
    {XRC_BAD_DATA, "XRC_BAD_DATA", "the answer's data is not what was asked for"},
    {RC_NO_MEMORY, "RC_NO_MEMORY", "the library could not allocate memory"},
};

#define KORVANE_WINSOCK_ENTRY(constant, number, name, meaning) {number, name, meaning},
constexpr Entry kWinsock[] = {KORVANE_WINSOCK_ERRORS(KORVANE_WINSOCK_ENTRY)};
#undef KORVANE_WINSOCK_ENTRY

template <std::size_t N>
const Entry* Find(const Entry (&table)[N], std::int32_t code) {
    for (const Entry& e : table)
        if (e.code == code) return &e;
    return nullptr;
}

}  // namespace

std::string Hex32(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

ResultName NameResult(std::int32_t code, ResultFamily family) {
    const Entry* e = family == ResultFamily::kList       ? Find(kListResults, code)
                     : family == ResultFamily::kExtended ? Find(kExtendedResults, code)
                                                         : Find(kSessionResults, code);
    if (e) return {e->name, e->meaning};
    if (family == ResultFamily::kExtended) {
        if (XRC_IS_DEVICE_ERROR(code))
            return {"XRC_DEVICE_ERROR", "the printer answered with an error; detail: its status word's low 24 bits"};
        if (XRC_IS_SOCKET_ERROR(code))
            return {"XRC_SOCKET_ERROR", "a socket call failed; detail: the Winsock error number's low 24 bits"};
    }
    if (code > 0) return {std::to_string(code), "an outcome of the call (a positive count or length)"};
    return {Hex32(static_cast<std::uint32_t>(code)), "not a result that this version of the library documents"};
}

ResultName NameWinsockError(std::int32_t number) {
    if (const Entry* e = Find(kWinsock, number)) return {e->name, e->meaning};
    return {"Winsock " + std::to_string(number), "an error number without a Winsock name"};
}

Json DescribeResult(std::int32_t code, ResultFamily family) {
    const ResultName n = NameResult(code, family);
    Json out = Json::Object();
    out.Set("code", static_cast<std::int64_t>(code));
    out.Set("name", n.name);
    out.Set("meaning", n.meaning);
    std::string text = n.name == std::to_string(code) ? n.name : n.name + " (" + std::to_string(code) + ")";
    text += ": " + n.meaning;
    if (family == ResultFamily::kExtended && (XRC_IS_DEVICE_ERROR(code) || XRC_IS_SOCKET_ERROR(code))) {
        const std::uint32_t detail = XRC_DETAIL(code);
        const bool device = XRC_IS_DEVICE_ERROR(code);
        out.Set("kind", device ? "device" : "socket");
        out.Set("detail", static_cast<std::int64_t>(detail));
        if (device) {
            out.Set("status", Hex32(detail));
            text += "; printer status " + Hex32(detail);
        } else {
            const ResultName w = NameWinsockError(static_cast<std::int32_t>(detail));
            out.Set("winsock", w.name);
            text += "; " + w.name + " (" + std::to_string(detail) + "): " + w.meaning;
        }
    }
    out.WithText(text);
    return out;
}

Json DescribeWinsock(std::int32_t number) {
    const ResultName n = NameWinsockError(number);
    Json out = Json::Object();
    out.Set("number", static_cast<std::int64_t>(number));
    out.Set("name", n.name);
    out.Set("meaning", n.meaning);
    out.WithText(n.name + " (" + std::to_string(number) + "): " + n.meaning);
    return out;
}

}  // namespace korvane::cli
