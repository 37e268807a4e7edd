// SPDX-License-Identifier: MIT
// What the host says of a socket's options, read with its own calls, so
// that a test sees what the library set on a socket it opened.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "platform/platform.h"

namespace korvane::testing {

// Whether TCP_NODELAY is on: each message leaves at once.
inline bool NoDelayOn(platform::Socket s) {
    int value = 0;
    socklen_t size = sizeof value;
#if defined(_WIN32)
    const SOCKET native = static_cast<SOCKET>(s);
#else
    const int native = static_cast<int>(s);
#endif
    return getsockopt(native, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&value), &size) == 0 && value != 0;
}

#if defined(_WIN32)
// Whether SO_EXCLUSIVEADDRUSE is on: no other socket may bind its port,
// whatever options that one sets. (Wine refuses such binds to every socket,
// so there only the option shows what real Windows would do.)
inline bool ExclusiveAddressUseOn(platform::Socket s) {
    int value = 0;
    int size = sizeof value;
    return getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&value),
                      &size) == 0 &&
           value != 0;
}
#endif

}  // namespace korvane::testing
