// SPDX-License-Identifier: MIT
// The places of a printer list: one block from the platform heap, in native
// byte order,
//
//   bytes 0-3   capacity, slots in the block
//   bytes 4-7   count, filled slots: always the list's count
//   bytes 8-    capacity slots of one PrinterPlace (96 bytes) each
//
// always 8 + 96 * capacity bytes. Slot i says where list entry i answered
// from. It grows by kListGrowth slots whenever a newcomer finds every slot
// filled, as the list does, and is released with the list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane.h"

namespace korvane {

static_assert(sizeof(PrinterPlace) == 96, "the public layout of a place");

constexpr std::size_t PrinterPlacesBytes(std::int32_t capacity) {
    return 8 + sizeof(PrinterPlace) * static_cast<std::size_t>(capacity);
}

// A new empty block of kListGrowth slots, or null when it cannot be had.
PrinterPlaces* NewPrinterPlaces();

// Whether the block's words fit the block and its count is the list's:
// places out of step with their list are not worked on.
bool PlacesInStep(const PrinterPlaces* places, const PrinterList* list);

// Makes room for one more place, growing the block by kListGrowth slots
// when every slot is filled; the block may move, and *places follows it.
// False when it could not grow (the block is then as it was).
bool RoomForPlace(PrinterPlaces** places);

// Appends `place` into the room that RoomForPlace made.
void AppendPlace(PrinterPlaces* places, const PrinterPlace& place);

}  // namespace korvane
