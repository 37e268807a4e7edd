// SPDX-License-Identifier: MIT
// Host facts on Windows: the version that the rules for IPv6 sessions read,
// and the zone index of a link-local peer from the IP Helper's adapter list.
#include <cstdlib>

#include "platform/backend_namespace.h"
#include "platform/windows/win32.h"

#include <iphlpapi.h>

namespace korvane::KORVANE_PLATFORM_NS {

namespace {

static_assert(sizeof(OSVERSIONINFOW) == 276, "the version record of GetVersionExW");

// GetAdaptersAddresses, found at run time: the module is loaded only on the
// hosts whose sessions need it.
using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG family, ULONG flags, PVOID reserved,
                                              PIP_ADAPTER_ADDRESSES addresses, PULONG size);

constexpr ULONG kIncludePrefix = 0x10;  // GAA_FLAG_INCLUDE_PREFIX
constexpr int kScopeLevelLink = 2;

// Runs the two-call size protocol and reads the first adapter's link-level
// zone index.
ZoneResult QueryFirstAdapterZone(GetAdaptersAddressesFn query, std::uint32_t* zone) {
    ULONG size = 0;
    if (query(AF_UNSPEC, kIncludePrefix, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) {
        return ZoneResult::kQueryFailed;
    }
    auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
    if (list == nullptr) return ZoneResult::kQueryFailed;
    ZoneResult result = ZoneResult::kQueryFailed;
    if (query(AF_UNSPEC, kIncludePrefix, nullptr, list, &size) == NO_ERROR) {
        *zone = list->ZoneIndices[kScopeLevelLink];
        result = ZoneResult::kFound;
    }
    std::free(list);
    return result;
}

}  // namespace

VersionResult HostVersion(std::uint32_t* major, std::uint32_t* minor) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) return VersionResult::kFailed;
    *major = info.dwMajorVersion;
    *minor = info.dwMinorVersion;
    return VersionResult::kKnown;
}

ZoneResult LinkLocalZoneIndex(std::uint32_t* zone) {
    HMODULE module = LoadLibraryExW(L"iphlpapi", nullptr, 0);
    if (module == nullptr) return ZoneResult::kUnavailable;
    // GetProcAddress's generic result is cast through the generic function
    // pointer type to the entry's real signature.
    const auto entry = reinterpret_cast<void (*)()>(GetProcAddress(module, "GetAdaptersAddresses"));
    const ZoneResult result = entry == nullptr
                                  ? ZoneResult::kUnavailable
                                  : QueryFirstAdapterZone(reinterpret_cast<GetAdaptersAddressesFn>(entry), zone);
    FreeLibrary(module);
    return result;
}

}  // namespace korvane::KORVANE_PLATFORM_NS
