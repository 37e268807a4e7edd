// The test hosts as the network connection of sim_wire.h carries them.
#pragma once

#include <algorithm>

#include "tests/support/test_network.h"
#include "tests/wine/sim_wire.h"

namespace korvane::sim::wire {

inline void Put(Writer& w, const testnet::TestHost& h) {
    w.Text(h.ns).Text(h.ifname).U32(h.ifindex).Blob(h.ipv4.data(), h.ipv4.size());
    w.Blob(h.ipv6LinkLocal.data(), h.ipv6LinkLocal.size()).Text(h.ipv4Text).Text(h.ipv6Text);
}
inline testnet::TestHost GetHost(Reader& r) {
    testnet::TestHost h;
    h.ns = r.Text();
    h.ifname = r.Text();
    h.ifindex = r.U32();
    const Bytes v4 = r.Data();
    const Bytes v6 = r.Data();
    if (v4.size() == h.ipv4.size()) std::copy(v4.begin(), v4.end(), h.ipv4.begin());
    if (v6.size() == h.ipv6LinkLocal.size()) std::copy(v6.begin(), v6.end(), h.ipv6LinkLocal.begin());
    h.ipv4Text = r.Text();
    h.ipv6Text = r.Text();
    return h;
}

}  // namespace korvane::sim::wire
