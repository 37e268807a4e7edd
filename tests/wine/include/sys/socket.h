// SPDX-License-Identifier: MIT
// The socket declarations that the tests take from <sys/socket.h>, from
// Winsock's headers in the Windows test programs.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
