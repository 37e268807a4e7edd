// SPDX-License-Identifier: MIT
// The host's interface addresses on Windows, from the IP Helper's adapter
// list; the module is loaded at run time, as for the zone lookup.
#include <cstdlib>
#include <cstring>

#include "platform/backend_namespace.h"
#include "platform/windows/win32.h"

#include <iphlpapi.h>

namespace korvane::KORVANE_PLATFORM_NS {

namespace {

using GetAdaptersAddressesFn = ULONG(WINAPI*)(ULONG family, ULONG flags, PVOID reserved,
                                              PIP_ADAPTER_ADDRESSES addresses, PULONG size);

// Unicast addresses are all that is read.
constexpr ULONG kUnicastOnly = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
constexpr DWORD kLoopbackType = 24;  // IF_TYPE_SOFTWARE_LOOPBACK
// The list can grow between the call that sizes it and the one that fills it.
constexpr int kSizeAttempts = 3;

// The adapter's friendly name in UTF-8, cut at a character boundary so that
// it fits with its terminating NUL.
void CopyFriendlyName(const wchar_t* wide, char (&name)[kInterfaceNameSize]) {
    char whole[4 * kInterfaceNameSize];
    std::memset(name, 0, sizeof name);
    if (wide == nullptr) return;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, whole, sizeof whole, nullptr, nullptr);
    if (n <= 0) return;  // longer than any name worth showing: left empty
    n -= 1;              // without the NUL
    if (n >= kInterfaceNameSize) {
        n = kInterfaceNameSize - 1;
        while (n > 0 && (static_cast<unsigned char>(whole[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(name, whole, static_cast<std::size_t>(n));
}

void ReadRow(const IP_ADAPTER_ADDRESSES& adapter, const IP_ADAPTER_UNICAST_ADDRESS& unicast, InterfaceAddress* row) {
    std::memset(row, 0, sizeof *row);
    CopyFriendlyName(adapter.FriendlyName, row->name);
    row->up = adapter.OperStatus == IfOperStatusUp;
    row->loopback = adapter.IfType == kLoopbackType;
    const sockaddr* address = unicast.Address.lpSockaddr;
    if (address->sa_family == AF_INET) {
        row->family = kFamilyV4;
        row->index = adapter.IfIndex;
        std::memcpy(row->addr, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        const unsigned length = unicast.OnLinkPrefixLength;
        if (length > 0 && length < 31) {
            // The host bits of the address all set: its subnet's broadcast.
            const std::uint32_t a = (std::uint32_t{row->addr[0]} << 24) | (std::uint32_t{row->addr[1]} << 16) |
                                    (std::uint32_t{row->addr[2]} << 8) | row->addr[3];
            const std::uint32_t b = a | (0xFFFFFFFFu >> length);
            for (int i = 0; i < 4; ++i) row->broadcast[i] = static_cast<std::uint8_t>(b >> (24 - 8 * i));
        }
    } else {
        row->family = kFamilyV6;
        // One index per adapter on Vista and later; an adapter list that
        // gives no IPv6 index has only the one.
        row->index = adapter.Ipv6IfIndex != 0 ? adapter.Ipv6IfIndex : adapter.IfIndex;
        std::memcpy(row->addr, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    }
}

int ReadAdapters(GetAdaptersAddressesFn query, InterfaceAddress* rows, int capacity) {
    ULONG size = 0;
    ULONG rc = query(AF_UNSPEC, kUnicastOnly, nullptr, nullptr, &size);
    for (int attempt = 0; attempt < kSizeAttempts && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(std::malloc(size));
        if (list == nullptr) {
            WSASetLastError(WSA_NOT_ENOUGH_MEMORY);
            return kSocketError;
        }
        rc = query(AF_UNSPEC, kUnicastOnly, nullptr, list, &size);
        int count = 0;
        if (rc == NO_ERROR) {
            for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
                for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
                    const int family = u->Address.lpSockaddr != nullptr ? u->Address.lpSockaddr->sa_family : 0;
                    if (family != AF_INET && family != AF_INET6) continue;
                    if (count < capacity) ReadRow(*a, *u, &rows[count]);
                    ++count;
                }
            }
        }
        std::free(list);
        if (rc == NO_ERROR) return count;
    }
    // No adapter at all is an empty list, not a failure.
    if (rc == NO_ERROR || rc == ERROR_NO_DATA) return 0;
    WSASetLastError(static_cast<int>(rc));
    return kSocketError;
}

}  // namespace

int ListInterfaces(InterfaceAddress* rows, int capacity) {
    HMODULE module = LoadLibraryExW(L"iphlpapi", nullptr, 0);
    // Without the IP Helper the host tells nothing of its interfaces.
    if (module == nullptr) return 0;
    const auto entry = reinterpret_cast<void (*)()>(GetProcAddress(module, "GetAdaptersAddresses"));
    const int result = entry == nullptr ? 0
                                        : ReadAdapters(reinterpret_cast<GetAdaptersAddressesFn>(entry), rows, capacity);
    FreeLibrary(module);
    return result;
}

}  // namespace korvane::KORVANE_PLATFORM_NS
