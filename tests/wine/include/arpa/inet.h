// SPDX-License-Identifier: MIT
// The address conversions that the tests take from <arpa/inet.h>, from
// Winsock's header in the Windows test programs.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
