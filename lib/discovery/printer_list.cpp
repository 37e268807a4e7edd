// SPDX-License-Identifier: MIT
#include "discovery/printer_list.h"

#include <cstring>

#include "platform/platform.h"

namespace korvane {

PrinterList* NewPrinterList() {
    auto* list = static_cast<PrinterList*>(platform::Allocate(PrinterListBytes(kListGrowth)));
    if (list != nullptr) list->capacity = kListGrowth;
    return list;
}

bool PrinterListIntact(const PrinterList* list) {
    // A global memory block may be larger than was asked for, never smaller.
    return list->capacity >= 0 && list->count >= 0 && list->count <= list->capacity &&
           platform::BlockSize(list) >= PrinterListBytes(list->capacity);
}

std::size_t PrinterListSize(const PrinterList* list) {
    return PrinterListIntact(list) ? PrinterListBytes(list->capacity) : platform::BlockSize(list);
}

bool ListsPrinter(const PrinterList& list, const std::uint8_t* info) {
    for (std::int32_t i = 0; i < list.count; ++i) {
        if (std::memcmp(list.entries[i].bytes + PRINTER_IDENTITY_OFFSET, info + PRINTER_IDENTITY_OFFSET,
                        PRINTER_IDENTITY_SIZE) == 0) {
            return true;
        }
    }
    return false;
}

std::int32_t AppendPrinter(PrinterList** list, const std::uint8_t* info) {
    PrinterList* block = *list;
    if (block->count == block->capacity) {
        // The platform zero-fills what it adds, so the new slots start empty.
        void* grown = platform::Reallocate(block, PrinterListBytes(block->capacity + kListGrowth));
        if (grown == nullptr) {
            // Out of the caller's reach once its pointer is null: release it.
            platform::Release(block);
            *list = nullptr;
            return RC_NO_MEMORY;
        }
        block = static_cast<PrinterList*>(grown);
        *list = block;
        block->capacity += kListGrowth;
    }
    std::memcpy(block->entries[block->count].bytes, info, PRINTER_INFO_SIZE);
    ++block->count;
    return RC_OK;
}

}  // namespace korvane
