// SPDX-License-Identifier: MIT
// The Windows headers as the Windows back end uses them: Winsock 2 before
// windows.h, no min/max macros, and the Vista declarations of the adapter
// list, whose records carry the zone indices.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
