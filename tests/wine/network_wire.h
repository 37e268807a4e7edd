// SPDX-License-Identifier: MIT
// The test hosts as the network connection of sim_wire.h carries them.
#pragma once

#include <algorithm>

#include "tests/support/link_faults.h"
#include "tests/support/test_network.h"
#include "tests/wine/sim_wire.h"

namespace korvane::sim::wire {

// GetHost reads these fields back purely by position, so a field added or moved here needs the
// same change there.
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
    // Both addresses are taken off the message before their lengths are checked. One of the wrong
    // length is ignored, and the texts after it are still read from the right place.
    if (v4.size() == h.ipv4.size()) std::copy(v4.begin(), v4.end(), h.ipv4.begin());
    if (v6.size() == h.ipv6LinkLocal.size()) std::copy(v6.begin(), v6.end(), h.ipv6LinkLocal.begin());
    h.ipv4Text = r.Text();
    h.ipv6Text = r.Text();
    return h;
}

// Signed fields cross as 32-bit patterns and GetPlan casts them back, so -1 travels as 0xFFFFFFFF
// and returns as -1. The count goes ahead of the dropFrom texts to tell the reader how many
// follow.
inline void Put(Writer& w, const testnet::FaultPlan& p) {
    w.U32(static_cast<std::uint32_t>(p.lossToHostPercent)).U32(static_cast<std::uint32_t>(p.lossFromHostPercent));
    w.U32(static_cast<std::uint32_t>(p.duplicatePercent)).U32(static_cast<std::uint32_t>(p.duplicatePeer));
    w.U32(p.seed).U8(p.partitioned ? 1 : 0).U32(static_cast<std::uint32_t>(p.dropFrom.size()));
    for (const std::string& a : p.dropFrom) w.Text(a);
}
inline testnet::FaultPlan GetPlan(Reader& r) {
    testnet::FaultPlan p;
    p.lossToHostPercent = static_cast<int>(r.U32());
    p.lossFromHostPercent = static_cast<int>(r.U32());
    p.duplicatePercent = static_cast<int>(r.U32());
    p.duplicatePeer = static_cast<int>(r.U32());
    p.seed = r.U32();
    p.partitioned = r.U8() != 0;
    // Checking r.ok() each round ends the loop once a read has failed, even if the count promised
    // more entries.
    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) p.dropFrom.push_back(r.Text());
    return p;
}

}  // namespace korvane::sim::wire
