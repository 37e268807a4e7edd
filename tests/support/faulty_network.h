// SPDX-License-Identifier: MIT
// A test network with a printer on host 1 that answers everything and
// faults on the printer's link, for the cases of a misbehaving network. Each case prints what it measured on lines that
// begin with "faults:".
#pragma once

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/network_placement.h"
#include "tests/support/secure_fixture.h"
#include "tests/support/link_faults.h"

namespace korvane::testing {

using FaultClock = std::chrono::steady_clock;

inline long MsSince(FaultClock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(FaultClock::now() - start).count());
}

inline const char* FamilyName(int32_t family) { return family == FAMILY_IPV4 ? "IPv4" : "IPv6"; }

// Calls, results by code and the worst time of one case, printed as one row.
struct CaseTally {
    CaseTally(std::string caseName, std::string faultName, long bound)
        : name(std::move(caseName)), fault(std::move(faultName)), boundMs(bound) {}
    std::string name;
    std::string fault;
    long calls = 0;
    long worstMs = 0;
    long boundMs = 0;
    std::map<int32_t, long> results;

    // `againstBound` false: a call with a wait of its own, outside the
    // case's bound, counted but not timed.
    void Add(int32_t result, long ms, bool againstBound = true) {
        ++calls;
        ++results[result];
        if (againstBound && ms > worstMs) worstMs = ms;
    }
    void Print() const {
        std::string codes;
        for (const auto& [code, count] : results) {
            codes += (codes.empty() ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
        }
        std::printf("faults: | %s | %s | %ld | %s | %ld ms / %ld ms |\n", name.c_str(), fault.c_str(), calls,
                    codes.c_str(), worstMs, boundMs);
        std::fflush(stdout);
    }
};

class FaultyNetworkTest : public PrinterTest<OnTestNetwork> {
protected:
    void SetUp() override {
        KORVANE_REQUIRE_LINK_FAULTS();
        PrinterTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        faults_ = std::make_unique<testnet::LinkFaults>(*net_, 1);
    }
    void TearDown() override {
        if (faults_) {
            std::string error;
            EXPECT_TRUE(faults_->Clear(&error)) << error;
            faults_.reset();
        }
        PrinterTest::TearDown();
    }

    Answering PrinterAnswers() override { return Answering::kEverything; }
    sim::SecureSettings Settings() override { return FixedLog(kLog); }
    static constexpr std::string_view kLog = "KORVANE LOG FOR THE FAULTS";

    void ApplyFaults(const testnet::FaultPlan& plan) {
        std::string error;
        ASSERT_TRUE(faults_->Apply(plan, &error)) << error;
    }
    void SetDelay(int ms, int jitterMs, long bytesPerSecond = 0) {
        std::string error;
        ASSERT_TRUE(faults_->SetDelay(ms, jitterMs, &error, bytesPerSecond)) << error;
    }
    const std::uint8_t* PrinterAddress(int32_t family) const {
        return family == FAMILY_IPV4 ? printer().ipv4.data() : printer().ipv6LinkLocal.data();
    }

    sim::SecureHandlers& handlers() { return sim_->printer().secure(); }

    std::unique_ptr<testnet::LinkFaults> faults_;
};

}  // namespace korvane::testing
