// SPDX-License-Identifier: MIT
// The POSIX back end's namespace selection (platform/backend_namespace.h),
// which the POSIX back end's sources include.
#pragma once

#include "platform/backend_namespace.h"
