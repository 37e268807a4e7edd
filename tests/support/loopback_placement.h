// SPDX-License-Identifier: MIT
// The placement of a printer on a free loopback address of its own
// (printer_fixture.h), with the library's view of it: the address bytes and
// a connect call.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "korvane.h"
#include "simulator/simulator.h"
#include "tests/support/printer_fixture.h"

namespace korvane::testing {

inline std::array<std::uint8_t, 4> Ipv4Bytes(const std::string& text) {
    std::array<std::uint8_t, 4> a{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), a.data()), 1) << text;
    return a;
}

inline std::array<std::uint8_t, 16> Ipv6Bytes(const std::string& text) {
    std::array<std::uint8_t, 16> a{};
    // inet_pton takes no zone, so "fe80::1%3" is cut to "fe80::1"; without a '%', find gives npos
    // and substr keeps the whole text.
    const std::string bare = text.substr(0, text.find('%'));
    EXPECT_EQ(inet_pton(AF_INET6, bare.c_str(), a.data()), 1) << text;
    return a;
}

class OnLoopback {
protected:
    static constexpr bool kHasPrinter = true;
    bool Ready(std::string* /*why*/) { return true; }
    bool Place(sim::SimulatorOptions options, bool /*answering*/, std::unique_ptr<sim::Simulator>* sim,
               std::string* error) {
        *sim = sim::Simulator::StartOnFreeLoopback(std::move(options), error);
        if (!*sim) return false;
        placed_ = sim->get();
        address_ = Ipv4Bytes(placed_->Address());
        return true;
    }
    void Unplace() {}

    // Needs a successful Place first: until then address_ is all zeros.
    int32_t Connect(int32_t kind, PrinterSession** session, PrinterInfo* info, int32_t* error) {
        return P_Connect(session, kind, error, FAMILY_IPV4, address_.data(), info, 0);
    }
    // Compares only as many bytes as the simulator's Info() holds; anything after them in `info`
    // goes unchecked.
    bool InfoMatches(const PrinterInfo& info) const {
        return std::equal(placed_->Info().begin(), placed_->Info().end(), info.bytes);
    }

    std::array<std::uint8_t, 4> address_{};

private:
    // Borrowed from the simulator that Place hands to its caller, so it is valid only while that
    // one lives.
    const sim::Simulator* placed_ = nullptr;
};

}  // namespace korvane::testing
