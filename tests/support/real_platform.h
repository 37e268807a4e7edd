// SPDX-License-Identifier: MIT
// The host's own platform, compiled under korvane::real for the tests: the
// fault-injecting platform forwards every call it does not fail to it.
#pragma once

#define KORVANE_PLATFORM_NS real
#include "platform/backend_namespace.h"
