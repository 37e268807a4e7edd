// The host's own platform, compiled under korvane::real for the tests: the
// fault-injecting platform forwards every call it does not fail to it.
#pragma once

#include "platform/platform.h"

namespace korvane::real {
using namespace korvane::platform;
#include "platform/platform_calls.inc"
}  // namespace korvane::real
