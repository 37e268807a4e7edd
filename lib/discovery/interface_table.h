// SPDX-License-Identifier: MIT
// The host's interface addresses for the length of one search: where its
// requests go out, and the names of the interfaces that answers arrive on.
#pragma once

#include <cstdint>

#include "korvane.h"
#include "platform/owned.h"
#include "platform/platform.h"

namespace korvane {

class InterfaceTable {
public:
    // Lists the host's interfaces: RC_OK; RC_SOCKET_ERROR with the Winsock
    // error in *error; RC_NO_MEMORY.
    std::int32_t Load(std::int32_t* error);

    int size() const { return count_; }
    const platform::InterfaceAddress& row(int i) const { return rows_.get()[i]; }

    // Copies the name of interface `index` into `name` (empty when the
    // table has no such interface).
    void NameOf(std::uint32_t index, char (&name)[PD_INTERFACE_NAME_SIZE]) const;

    // The index of the interface called `name`, or 0 when none is.
    std::uint32_t IndexOf(const char* name) const;

    // Whether row i is an interface that a search goes out on: up, not
    // loopback, of `family`.
    bool Searchable(int i, std::uint16_t family) const;

private:
    OwnedBlock<platform::InterfaceAddress> rows_;
    int count_ = 0;
};

}  // namespace korvane
