// SPDX-License-Identifier: MIT
// Each back end of the platform layer is compiled twice: as
// korvane::platform for the shipped library, and under another namespace for
// the tests, whose fault-injecting platform forwards to it.
// KORVANE_PLATFORM_NS selects the namespace; the calls are declared in it
// before the back end defines them, so that a call from one back-end
// function to another binds to the same back end.
#pragma once

#ifndef KORVANE_PLATFORM_NS
#define KORVANE_PLATFORM_NS platform
#endif

#include "platform/platform.h"

namespace korvane::KORVANE_PLATFORM_NS {
using namespace korvane::platform;
KORVANE_PLATFORM_CALLS(KORVANE_PLATFORM_DECLARE)
}  // namespace korvane::KORVANE_PLATFORM_NS
