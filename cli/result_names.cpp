// SPDX-License-Identifier: MIT
#include "cli/result_names.h"

#include <cstdio>

#include "korvane.h"
#include "platform/winsock_errors.inc"
#include "protocol/result_names.inc"

namespace korvane::cli {

namespace {

// Turns the numbers that the library and Winsock give back into names, meanings and Json reports.
// The entry lists from the included .inc files expand at compile time into constant tables, which
// Find searches. NameResult chooses the table by family and falls back to broader descriptions
// when nothing matches, while NameWinsockError does the same for socket error numbers. The two
// Describe functions build on these, adding the readable line and, for device and socket errors,
// the detail packed into the code.
struct Entry {
    std::int32_t code;
    const char* name;
    const char* meaning;
};

#define KORVANE_RESULT_ENTRY(code, name, meaning) {code, name, meaning},
constexpr Entry kSessionResults[] = {KORVANE_SESSION_RESULTS(KORVANE_RESULT_ENTRY)};
constexpr Entry kListResults[] = {KORVANE_LIST_RESULTS(KORVANE_RESULT_ENTRY)};
constexpr Entry kExtendedResults[] = {KORVANE_EXTENDED_RESULTS(KORVANE_RESULT_ENTRY)};
constexpr Entry kExtendedFamilies[] = {KORVANE_EXTENDED_FAMILIES(KORVANE_RESULT_ENTRY)};
#undef KORVANE_RESULT_ENTRY

#define KORVANE_WINSOCK_ENTRY(constant, number, name, meaning) {number, name, meaning},
constexpr Entry kWinsock[] = {KORVANE_WINSOCK_ERRORS(KORVANE_WINSOCK_ENTRY)};
#undef KORVANE_WINSOCK_ENTRY

template <std::size_t N>
const Entry* Find(const Entry (&table)[N], std::int32_t code) {
    // A linear scan in list order, so the first entry wins if a code is listed twice. The returned
    // pointer leads into a constant table and stays valid for the whole run.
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
    // Reached only when the exact code has no entry, so a code listed by itself keeps its own
    // name. kExtendedFamilies must hold both family codes, because f is used directly.
    if (family == ResultFamily::kExtended && (XRC_IS_DEVICE_ERROR(code) || XRC_IS_SOCKET_ERROR(code))) {
        const Entry* f = Find(kExtendedFamilies, XRC_IS_DEVICE_ERROR(code) ? XRC_DEVICE_ERROR : XRC_SOCKET_ERROR);
        return {f->name, f->meaning};
    }
    // Tested after the tables, so a listed positive code keeps its name. An unlisted 12 is named
    // "12", while an unlisted -99 goes on to the last line as "0xFFFFFF9D".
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
    // An unlisted positive result already has its number as its name, so it reads "12: ..." and
    // not "12 (12): ...".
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
