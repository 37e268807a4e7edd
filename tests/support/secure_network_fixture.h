// SPDX-License-Identifier: MIT
// The simulator of secure_fixture.h in the test network, for the datagram
// channel, whose local port 50701 a printer on the same host would hold.
#pragma once

#include "tests/support/network_fixture.h"
#include "tests/support/secure_fixture.h"

namespace korvane::testing {

using SecureNetworkTest = WithSecurePrinter<NetworkTest>;

}  // namespace korvane::testing
