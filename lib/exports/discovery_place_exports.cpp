// SPDX-License-Identifier: MIT
// Entry points of discovery with places: the list and its places are
// opened, searched into and released together, so that place i always
// belongs to entry i.
#include "discovery/interface_table.h"
#include "discovery/link_search.h"
#include "discovery/printer_list.h"
#include "discovery/printer_places.h"
#include "discovery/range_search.h"
#include "exports/argument_checks.h"
#include "korvane.h"
#include "platform/platform.h"
#include "session/connect_steps.h"

namespace korvane {
namespace {

constexpr std::int32_t kKnownFlags = PD_SEARCH_IPV6 | PD_SEARCH_DIRECTED_BROADCAST;

bool RateAllowed(std::int32_t rate) { return rate >= 0 && rate <= PD_RANGE_MAX_RATE; }
std::int32_t RateOrDefault(std::int32_t rate) { return rate == 0 ? PD_RANGE_DEFAULT_RATE : rate; }

// The list and its places may be searched into: both there, intact and in
// step.
bool Searchable(PrinterList** list, PrinterPlaces** places) {
    return PrinterListIntact(*list) && PlacesInStep(*places, *list);
}

}  // namespace
}  // namespace korvane

extern "C" {

KORVANE_API int32_t KORVANE_CALL PD_OpenPrinterList(PrinterList** list, PrinterPlaces** places) {
    if (korvane::AnyNull(list, places)) return RC_BAD_PARAMETER;
    PrinterList* newList = korvane::NewPrinterList();
    PrinterPlaces* newPlaces = newList != nullptr ? korvane::NewPrinterPlaces() : nullptr;
    if (newPlaces == nullptr) {
        korvane::platform::Release(newList);
        return RC_NO_MEMORY;
    }
    *list = newList;
    *places = newPlaces;
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL PD_FreePrinterList(PrinterList** list, PrinterPlaces** places) {
    if (korvane::AnyNull(list, places) || korvane::AnyNull(*list, *places)) return RC_BAD_PARAMETER;
    korvane::platform::Release(*list);
    korvane::platform::Release(*places);
    *list = nullptr;
    *places = nullptr;
    return RC_OK;
}

KORVANE_API int32_t KORVANE_CALL PD_RefreshPrinterList(PrinterList** list, PrinterPlaces** places, int32_t* error,
                                                       int32_t flags, const uint32_t* interfaces,
                                                       int32_t interfaceCount, int32_t searchMs) {
    if (korvane::AnyNull(list, places) || korvane::AnyNull(*list, *places, error)) return RC_BAD_PARAMETER;
    if (interfaceCount > 0 && interfaces == nullptr) return RC_BAD_PARAMETER;
    if ((flags & ~korvane::kKnownFlags) != 0 || interfaceCount < 0 || interfaceCount > PD_MAX_INTERFACES) {
        return RC_BAD_PARAMETER;
    }
    if (!korvane::Searchable(list, places)) return RC_BAD_PARAMETER;
    korvane::LinkSearch search;
    search.ipv6 = (flags & PD_SEARCH_IPV6) != 0;
    search.directedBroadcast = (flags & PD_SEARCH_DIRECTED_BROADCAST) != 0;
    search.interfaces = interfaces;
    search.interfaceCount = interfaceCount;
    search.searchMs = searchMs;
    return korvane::SearchLinks(search, {list, places, nullptr}, error);
}

KORVANE_API int32_t KORVANE_CALL PD_SearchPrefix(PrinterList** list, PrinterPlaces** places, int32_t* error,
                                                 const uint8_t* prefix, int32_t prefixLength, int32_t ratePerSecond,
                                                 int32_t searchMs) {
    if (korvane::AnyNull(list, places) || korvane::AnyNull(*list, *places, error, prefix)) return RC_BAD_PARAMETER;
    korvane::AddressRange range;
    if (!range.SetPrefix(prefix, prefixLength) || range.size() > PD_RANGE_MAX_ADDRESSES ||
        !korvane::RateAllowed(ratePerSecond)) {
        return RC_BAD_PARAMETER;
    }
    if (!korvane::Searchable(list, places)) return RC_BAD_PARAMETER;
    return korvane::SearchRange(range, korvane::RateOrDefault(ratePerSecond), searchMs, {list, places, nullptr}, error);
}

KORVANE_API int32_t KORVANE_CALL PD_SearchAddresses(PrinterList** list, PrinterPlaces** places, int32_t* error,
                                                    int32_t family, const uint8_t* addresses, int32_t count,
                                                    int32_t ratePerSecond, int32_t searchMs) {
    if (korvane::AnyNull(list, places) || korvane::AnyNull(*list, *places, error, addresses)) {
        return RC_BAD_PARAMETER;
    }
    if (count < 1 || count > PD_RANGE_MAX_ADDRESSES || !korvane::RateAllowed(ratePerSecond)) return RC_BAD_PARAMETER;
    if (!korvane::Searchable(list, places)) return RC_BAD_PARAMETER;
    korvane::AddressRange range;
    range.SetList(family != FAMILY_IPV4, addresses, count);
    return korvane::SearchRange(range, korvane::RateOrDefault(ratePerSecond), searchMs, {list, places, nullptr}, error);
}

KORVANE_API int32_t KORVANE_CALL PD_ConnectPlace(PrinterSession** session, int32_t kind, int32_t* error,
                                                 const PrinterPlace* place, PrinterInfo* info, int32_t boundMs) {
    if (korvane::AnyNull(session, error, place, info)) return RC_BAD_PARAMETER;
    if (!korvane::IsSessionKind(kind) || boundMs < 0) return RC_BAD_PARAMETER;
    if (place->family != FAMILY_IPV4 && place->family != FAMILY_IPV6) return RC_BAD_PARAMETER;
    // The interface the answer came in on is the link the printer is on;
    // the connect gives it to a link-local address alone.
    return korvane::ConnectWithin(session, kind, error, place->family, place->address, place->interfaceIndex, info,
                                  boundMs);
}

KORVANE_API int32_t KORVANE_CALL PD_InterfaceIndex(const char* name, uint32_t* index, int32_t* error) {
    if (korvane::AnyNull(name, index, error)) return RC_BAD_PARAMETER;
    korvane::InterfaceTable table;
    if (const int32_t rc = table.Load(error); rc != RC_OK) return rc;
    const uint32_t found = table.IndexOf(name);
    if (found == 0) return RC_BAD_PARAMETER;
    *index = found;
    return RC_OK;
}

}  // extern "C"
