// SPDX-License-Identifier: MIT
// discover: the printers on the local link, found by one broadcast or
// multicast search.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/connection.h"
#include "cli/result_names.h"

namespace korvane::cli {

namespace {

// Runs one search for printers and reports those that answered. The handler opens a printer list
// through the C interface, lets the library fill it while a second thread counts the seconds on
// the terminal, then copies the list out as one block and turns its records into rows of the
// report. The list pointer goes to these calls by address, so it is looked at again once the
// search has returned. A failed search still shows and frees the list if there is one.
int Discover(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(0, 0);
    const bool ipv6 = args.Has("--ipv6");
    // The upper bound keeps the cast to 32 bits lossless. time_ms reports the number asked for:
    // --time 500 shows 500, although the help below says that at least 1500 ms are used.
    const auto searchMs = static_cast<std::int32_t>(args.Number("--time", 0, 600000, 2000));
    Json& search = context.report().Set("search", Json::Object());
    search.Set("family", ipv6 ? "IPv6 (" DISCOVERY_GROUP ")" : "IPv4 (broadcast)");
    search.Set("time_ms", static_cast<std::int64_t>(searchMs));

    PrinterList* list = nullptr;
    std::int32_t result = U_OpenPrinterList(&list);
    if (result != RC_OK) {
        context.report().Set("result", DescribeResult(result, ResultFamily::kList));
        return kExitFailed;
    }
    // The search blocks for its whole time; a terminal sees it count.
    std::atomic<bool> searching{true};
    // The thread borrows this function's locals by reference, so it must be joined before they go
    // out of scope.
    std::thread progress([&] {
        const auto start = std::chrono::steady_clock::now();
        while (searching) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start);
            char line[64];
            std::snprintf(line, sizeof line, "searching for printers... %.1f s",
                          static_cast<double>(ms.count()) / 1000);
            context.Progress(line);
            // Ten naps of 10 ms redraw the line about every 100 ms, yet notice the end of the
            // search within about 10 ms, so the join is short.
            for (int i = 0; i < 10 && searching; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        context.EndProgress();
    });
    std::int32_t error = 0;
    result = P_RefreshPrinterList(ipv6 ? 1 : 0, &list, &error, searchMs);
    // The flag must be cleared before the join, or the join would wait forever. After it the
    // progress line is already erased.
    searching = false;
    progress.join();

    int status = kExitOk;
    // A negative result is an error code; zero or more is the number of printers added.
    if (result < 0) {
        Json outcome = DescribeResult(result, ResultFamily::kSession);
        if (result == RC_SOCKET_ERROR) outcome.Set("winsock", DescribeWinsock(error));
        context.report().Set("result", outcome);
        status = kExitFailed;
    } else {
        search.Set("added", static_cast<std::int64_t>(result));
        // A receive that failed after some answers still counts what came.
        if (error != 0) search.Set("receive_error", DescribeWinsock(error));
    }
    // Without a list there is nothing to read or to free.
    if (list == nullptr) return status;

    std::int32_t size = 0;
    U_GetPrinterListSize(&list, &size);
    Json& printers = context.report().Set("printers", Json::Array());
    // A negative size counts as zero. The block then stays empty, and the report keeps an empty
    // printers array, shown as "none" in the text.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(size > 0 ? size : 0));
    if (!block.empty() &&
        U_GetPrinterListData(&list, block.data(), static_cast<std::uint32_t>(block.size())) == RC_OK) {
        const std::int32_t count = list->count;
        for (std::int32_t i = 0; i < count; ++i) {
            // The records start 8 bytes into the block and lie end to end. With the 104-byte
            // records that --raw describes, record 0 is at offset 8 and record 2 at 8 + 2 * 104 =
            // 216.
            const std::uint8_t* entry = block.data() + 8 + static_cast<std::size_t>(i) * PRINTER_INFO_SIZE;
            Json row = DescribePrinterInfo(entry);
            if (args.Has("--raw")) row.Set("raw", HexBytes(entry, PRINTER_INFO_SIZE));
            printers.Push(std::move(row));
        }
        if (args.Has("--raw")) {
            search.Set("list_block_bytes", static_cast<std::int64_t>(size));
            search.Set("list_capacity", static_cast<std::int64_t>(list->capacity));
        }
    }
    U_FreePrinterList(&list);
    return status;
}

}  // namespace

std::vector<CommandSpec> DiscoverCommands() {
    return {{"discover",
             "",
             "find the printers on the local link and show their information",
             "Sends one discovery request from UDP port 50701 (IPv4 broadcast, or the\n"
             "IPv6 group " DISCOVERY_GROUP " with hop limit 1) and lists every printer that\n"
             "answers, once each. The search lasts at least 1500 ms. It binds UDP 50701,\n"
             "so it cannot run beside a printer simulator on the same host.",
             {{"--ipv6", nullptr, "search over IPv6 instead of IPv4"},
              {"--time", "MS", "how long to search (default 2000; at least 1500 is used)"},
              {"--raw", nullptr, "also show each record's 104 bytes and the list block's size"}},
             Discover}};
}

}  // namespace korvane::cli
