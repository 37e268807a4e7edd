// SPDX-License-Identifier: MIT
// The POSIX back end's namespace selection, shared with the Windows one.
#pragma once

#include "platform/backend_namespace.h"
