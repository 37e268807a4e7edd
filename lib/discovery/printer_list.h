// SPDX-License-Identifier: MIT
// The printer list: one block from the platform heap, in native byte order,
//
//   bytes 0-3   capacity, slots in the block
//   bytes 4-7   count, filled slots (the first count)
//   bytes 8-    capacity slots of one PrinterInfo each, unfilled ones zero
//
// always 8 + 104 * capacity bytes. It starts with 10 slots and grows by 10
// whenever a new printer finds every slot filled; entries are appended in
// the order of their answers and never moved, rewritten or removed, and no
// two of them carry the same identity bytes (PrinterInfo bytes 14-27).
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane.h"

namespace korvane {

inline constexpr std::int32_t kListGrowth = 10;

constexpr std::size_t PrinterListBytes(std::int32_t capacity) {
    return 8 + sizeof(PrinterInfo) * static_cast<std::size_t>(capacity);
}

// A new empty block of kListGrowth slots, or null when it cannot be had.
PrinterList* NewPrinterList();

// Whether the block's capacity and count words fit the block: a list whose
// words were overwritten is not worked on.
bool PrinterListIntact(const PrinterList* list);

// 8 + 104 * capacity; the block's own size for a list that is not intact.
std::size_t PrinterListSize(const PrinterList* list);

// Whether a listed printer carries the identity bytes of `info`.
bool ListsPrinter(const PrinterList& list, const std::uint8_t* info);

// Appends `info` (104 bytes), growing the block by kListGrowth slots when
// every slot is filled; the block may move, and *list follows it. RC_OK; or
// RC_NO_MEMORY when the block could not grow, in which case it has been
// released and *list is null.
std::int32_t AppendPrinter(PrinterList** list, const std::uint8_t* info);

}  // namespace korvane
