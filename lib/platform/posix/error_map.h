// SPDX-License-Identifier: MIT
// Maps the host's errno values onto Winsock error numbers.
#pragma once

namespace korvane::posix {
int WsaErrorFromErrno(int error);
}  // namespace korvane::posix
