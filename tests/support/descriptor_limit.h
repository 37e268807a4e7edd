// SPDX-License-Identifier: MIT
// Tests that hold many sessions at once need more descriptors than a
// process gets by default: both ends of every session live in the test.
#pragma once

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

namespace korvane::testing {

// Raises this process's descriptor limit to `wanted` if the hard limit
// allows it. Windows has no such limit to raise: its sockets are no
// descriptors.
#if defined(_WIN32)
inline bool RaiseDescriptorLimit(long /*wanted*/) { return true; }
#else
inline bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        limit.rlim_max = wanted;  // only root may raise the hard limit
    }
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
#endif

}  // namespace korvane::testing
