// SPDX-License-Identifier: MIT
// The library's result codes and their translation into the extended codes
// that the self-contained Px_ calls return.
#pragma once

#include <cstdint>

#include "korvane.h"

namespace korvane {

// Extended result of an internal failure code. `detail` is the error word
// at the time of the failure: the reply's status word after RC_ERROR_REPLY,
// the Winsock error number after RC_SOCKET_ERROR; other codes ignore it.
// A code that is not in the table gives -1.
std::int32_t ToExtendedResult(std::int32_t code, std::uint32_t detail);

}  // namespace korvane
