// SPDX-License-Identifier: MIT
// Moving the calling thread into a named network namespace.
#pragma once

#include <string>

namespace korvane::sim {

// Enters /var/run/netns/<name> for the calling thread only (setns affects
// the thread that calls it). False with a message and errno on failure.
bool EnterNetworkNamespace(const std::string& name, std::string* error, int* failedErrno);

}  // namespace korvane::sim
