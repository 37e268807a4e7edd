// SPDX-License-Identifier: MIT
// discover: the printers on the host's links, found by broadcast or
// multicast on each of them, or behind routers by unicast to an address
// range; each with the address and interface it answered from.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "cli/connection.h"
#include "cli/result_names.h"

namespace korvane::cli {

namespace {

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// --interface NAME[,NAME...]: names (or indices) of the host's interfaces.
std::vector<std::uint32_t> ChosenInterfaces(const Arguments& args) {
    std::vector<std::uint32_t> indices;
    const std::optional<std::string> names = args.Value("--interface");
    if (!names) return indices;
    for (const std::string& name : SplitList(*names)) {
        std::uint32_t index = 0;
        std::int32_t error = 0;
        if (PD_InterfaceIndex(name.c_str(), &index, &error) != RC_OK) {
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                throw UsageError("--interface: no interface of this host is called \"" + name + "\"");
            }
            index = static_cast<std::uint32_t>(ParseNumber(name, 1, 0x7FFFFFFF, "--interface"));
        }
        indices.push_back(index);
    }
    if (indices.empty() || indices.size() > PD_MAX_INTERFACES) {
        throw UsageError("--interface: name 1 to " + std::to_string(PD_MAX_INTERFACES) + " interfaces");
    }
    return indices;
}

// What --range asks for: an IPv4 prefix, or a list of addresses of one
// family.
struct Range {
    bool prefix = false;
    std::uint8_t base[4]{};
    std::int32_t length = 0;
    std::int32_t family = FAMILY_IPV4;
    std::vector<std::uint8_t> addresses;
    std::int32_t count = 0;
};

Range ParseRange(const std::string& text) {
    Range r;
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const Address a = ParseAddress(text.substr(0, slash));
        if (a.family != FAMILY_IPV4) throw UsageError("--range: a prefix is an IPv4 one, such as 10.1.2.0/24");
        r.prefix = true;
        std::memcpy(r.base, a.bytes, 4);
        r.length = static_cast<std::int32_t>(ParseNumber(text.substr(slash + 1), 0, 32, "--range prefix length"));
        return r;
    }
    const std::vector<std::string> items = SplitList(text);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Address a = ParseAddress(items[i]);
        if (i == 0) r.family = a.family;
        if (a.family != r.family) throw UsageError("--range: the addresses of a list are of one family");
        r.addresses.insert(r.addresses.end(), a.bytes, a.bytes + (a.family == FAMILY_IPV4 ? 4 : 16));
    }
    r.count = static_cast<std::int32_t>(items.size());
    if (r.count == 0) throw UsageError("--range: expected PREFIX/LENGTH or ADDRESS[,ADDRESS...]");
    return r;
}

std::string PlaceAddress(const PrinterPlace& place) {
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(place.family == FAMILY_IPV6 ? AF_INET6 : AF_INET, place.address, text, sizeof text);
    return text;
}

int Discover(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(0, 0);
    const bool ipv6 = args.Has("--ipv6");
    const auto searchMs = static_cast<std::int32_t>(args.Number("--time", 0, 600000, 2000));
    const auto rate = static_cast<std::int32_t>(args.Number("--rate", 1, PD_RANGE_MAX_RATE, PD_RANGE_DEFAULT_RATE));
    const std::optional<std::string> rangeText = args.Value("--range");
    const std::optional<Range> range = rangeText ? std::optional<Range>(ParseRange(*rangeText)) : std::nullopt;
    const std::vector<std::uint32_t> interfaces = ChosenInterfaces(args);
    if (range && (!interfaces.empty() || args.Has("--broadcast"))) {
        throw UsageError("--range sends by unicast: it takes neither --interface nor --broadcast");
    }
    Json& search = context.report().Set("search", Json::Object());
    if (range) {
        search.Set("family", range->family == FAMILY_IPV6 ? "IPv6 (unicast)" : "IPv4 (unicast)");
        search.Set("range", *rangeText);
        search.Set("rate_per_s", static_cast<std::int64_t>(rate));
    } else {
        search.Set("family", ipv6 ? "IPv6 (" DISCOVERY_GROUP ")" : "IPv4 (broadcast)");
        if (!ipv6) search.Set("directed_broadcast", args.Has("--broadcast"));
        if (!interfaces.empty()) search.Set("interfaces", *args.Value("--interface"));
    }
    search.Set("time_ms", static_cast<std::int64_t>(searchMs));

    PrinterList* list = nullptr;
    PrinterPlaces* places = nullptr;
    std::int32_t result = PD_OpenPrinterList(&list, &places);
    if (result != RC_OK) {
        context.report().Set("result", DescribeResult(result, ResultFamily::kList));
        return kExitFailed;
    }
    // The search blocks for its whole time; a terminal sees it count.
    std::atomic<bool> searching{true};
    std::thread progress([&] {
        const auto start = std::chrono::steady_clock::now();
        while (searching) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start);
            char line[64];
            std::snprintf(line, sizeof line, "searching for printers... %.1f s",
                          static_cast<double>(ms.count()) / 1000);
            context.Progress(line);
            for (int i = 0; i < 10 && searching; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        context.EndProgress();
    });
    std::int32_t error = 0;
    if (range && range->prefix) {
        result = PD_SearchPrefix(&list, &places, &error, range->base, range->length, rate, searchMs);
    } else if (range) {
        result = PD_SearchAddresses(&list, &places, &error, range->family, range->addresses.data(), range->count, rate,
                                    searchMs);
    } else {
        const std::int32_t flags = (ipv6 ? PD_SEARCH_IPV6 : 0) |
                                   (args.Has("--broadcast") ? PD_SEARCH_DIRECTED_BROADCAST : 0);
        result = PD_RefreshPrinterList(&list, &places, &error, flags, interfaces.empty() ? nullptr : interfaces.data(),
                                       static_cast<std::int32_t>(interfaces.size()), searchMs);
    }
    searching = false;
    progress.join();

    int status = kExitOk;
    if (result < 0) {
        Json outcome = DescribeResult(result, ResultFamily::kSession);
        if (result == RC_SOCKET_ERROR) outcome.Set("winsock", DescribeWinsock(error));
        context.report().Set("result", outcome);
        // The library refused what the command line asked for (a range
        // beyond its limit, say).
        status = result == RC_BAD_PARAMETER ? kExitUsage : kExitFailed;
    } else {
        search.Set("added", static_cast<std::int64_t>(result));
        // A request or a receive that failed while others went on still
        // counts what came.
        if (error != 0) search.Set("socket_error", DescribeWinsock(error));
    }
    if (list == nullptr || places == nullptr) return status;

    std::int32_t size = 0;
    U_GetPrinterListSize(&list, &size);
    Json& printers = context.report().Set("printers", Json::Array());
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size > 0 ? size : 0));
    if (!block.empty() &&
        U_GetPrinterListData(&list, block.data(), static_cast<std::uint32_t>(block.size())) == RC_OK) {
        const std::int32_t count = list->count;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = block.data() + 8 + static_cast<std::size_t>(i) * PRINTER_INFO_SIZE;
            const PrinterPlace& place = places->entries[i];
            Json row = DescribePrinterInfo(entry);
            row.Set("answered_from", PlaceAddress(place));
            Json where = Json::Object();
            where.Set("index", static_cast<std::int64_t>(place.interfaceIndex));
            where.Set("name", std::string(place.interfaceName));
            row.Set("interface", std::move(where));
            if (args.Has("--raw")) row.Set("raw", HexBytes(entry, PRINTER_INFO_SIZE));
            printers.Push(std::move(row));
        }
        if (args.Has("--raw")) {
            search.Set("list_block_bytes", static_cast<std::int64_t>(size));
            search.Set("list_capacity", static_cast<std::int64_t>(list->capacity));
        }
    }
    PD_FreePrinterList(&list, &places);
    return status;
}

}  // namespace

std::vector<CommandSpec> DiscoverCommands() {
    return {
        {"discover",
         "",
         "find the printers on the host's links or in an address range, and show where each answered",
         "Sends the discovery request from UDP port 50701 and lists every printer that\n"
         "answers, once each, with the address it answered from and the interface it\n"
         "arrived on. Over IPv4 the request goes to 255.255.255.255 (with --broadcast\n"
         "also to each interface's subnet broadcast); over IPv6 to the group\n" DISCOVERY_GROUP
         " with hop limit 1, on every interface that is up. --range\n"
         "sends it by unicast to each address of an IPv4 prefix or of a list, which\n"
         "reaches printers behind routers, at most --rate requests a second. The search\n"
         "lasts at least 1500 ms, counted from the last request. It binds UDP 50701, so\n"
         "it cannot run beside a printer simulator on the same host.",
         {{"--ipv6", nullptr, "search over IPv6 instead of IPv4"},
          {"--interface", "NAME[,NAME]", "search on these interfaces alone (IPv4: their subnet broadcasts)"},
          {"--broadcast", nullptr, "IPv4: also send to each interface's subnet broadcast address"},
          {"--range", "PREFIX|ADDRESSES", "unicast to each address of 10.1.2.0/24, say, or of A,B,C (at most 4096)"},
          {"--rate", "N", "requests a second for --range (default 250, at most 2000)"},
          {"--time", "MS", "how long to search (default 2000; at least 1500 is used)"},
          {"--raw", nullptr, "also show each record's 104 bytes and the list block's size"}},
         Discover}};
}

}  // namespace korvane::cli
