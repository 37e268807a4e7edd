// SPDX-License-Identifier: MIT
#include "discovery/printer_places.h"

#include "discovery/printer_list.h"
#include "platform/platform.h"

namespace korvane {

PrinterPlaces* NewPrinterPlaces() {
    auto* places = static_cast<PrinterPlaces*>(platform::Allocate(PrinterPlacesBytes(kListGrowth)));
    if (places != nullptr) places->capacity = kListGrowth;
    return places;
}

bool PlacesInStep(const PrinterPlaces* places, const PrinterList* list) {
    return places->capacity >= 0 && places->count == list->count && places->count <= places->capacity &&
           platform::BlockSize(places) >= PrinterPlacesBytes(places->capacity);
}

bool RoomForPlace(PrinterPlaces** places) {
    PrinterPlaces* block = *places;
    if (block->count < block->capacity) return true;
    // The platform zero-fills what it adds, so the new slots start empty.
    void* grown = platform::Reallocate(block, PrinterPlacesBytes(block->capacity + kListGrowth));
    if (grown == nullptr) return false;
    block = static_cast<PrinterPlaces*>(grown);
    block->capacity += kListGrowth;
    *places = block;
    return true;
}

void AppendPlace(PrinterPlaces* places, const PrinterPlace& place) {
    places->entries[places->count] = place;
    ++places->count;
}

}  // namespace korvane
