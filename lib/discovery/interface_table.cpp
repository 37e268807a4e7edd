// SPDX-License-Identifier: MIT
#include "discovery/interface_table.h"

#include <cstring>
#include <utility>

#include "korvane.h"

namespace korvane {

static_assert(PD_INTERFACE_NAME_SIZE == platform::kInterfaceNameSize, "the platform's names fit a place");

namespace {
// The host may gain addresses between the call that counts them and the
// one that reads them; a few more tries catch up with it.
constexpr int kListAttempts = 3;
}  // namespace

std::int32_t InterfaceTable::Load(std::int32_t* error) {
    int wanted = platform::ListInterfaces(nullptr, 0);
    for (int attempt = 1;; ++attempt) {
        if (wanted == platform::kSocketError) {
            *error = platform::LastError();
            return RC_SOCKET_ERROR;
        }
        if (wanted == 0) return RC_OK;
        OwnedBlock<platform::InterfaceAddress> rows(sizeof(platform::InterfaceAddress) *
                                                    static_cast<std::size_t>(wanted));
        if (!rows) return RC_NO_MEMORY;
        const int got = platform::ListInterfaces(rows.get(), wanted);
        // Still growing after the last try: the rows read serve.
        if (got != platform::kSocketError && (got <= wanted || attempt == kListAttempts)) {
            rows_ = std::move(rows);
            count_ = got < wanted ? got : wanted;
            return RC_OK;
        }
        wanted = got;
    }
}

void InterfaceTable::NameOf(std::uint32_t index, char (&name)[PD_INTERFACE_NAME_SIZE]) const {
    std::memset(name, 0, sizeof name);
    if (index == 0) return;
    for (int i = 0; i < count_; ++i) {
        if (row(i).index == index) {
            std::memcpy(name, row(i).name, sizeof name);
            name[sizeof name - 1] = '\0';
            return;
        }
    }
}

std::uint32_t InterfaceTable::IndexOf(const char* name) const {
    // A row whose index the host did not give names no interface to search.
    for (int i = 0; i < count_; ++i) {
        if (row(i).index != 0 && std::strncmp(row(i).name, name, sizeof row(i).name) == 0) return row(i).index;
    }
    return 0;
}

bool InterfaceTable::Searchable(int i, std::uint16_t family) const {
    const platform::InterfaceAddress& r = row(i);
    return r.up && !r.loopback && r.family == family && r.index != 0;
}

}  // namespace korvane
