// Shared pieces of the session tests: a simulator on a free loopback
// address, its address bytes, and a check that nothing is left held.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "korvane.h"
#include "simulator/printer.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"

namespace korvane::testing {

inline std::array<std::uint8_t, 4> Ipv4Bytes(const std::string& text) {
    std::array<std::uint8_t, 4> a{};
    EXPECT_EQ(inet_pton(AF_INET, text.c_str(), a.data()), 1) << text;
    return a;
}

inline std::array<std::uint8_t, 16> Ipv6Bytes(const std::string& text) {
    std::array<std::uint8_t, 16> a{};
    const std::string bare = text.substr(0, text.find('%'));
    EXPECT_EQ(inet_pton(AF_INET6, bare.c_str(), a.data()), 1) << text;
    return a;
}

// What a fixture's printer answers.
enum class Answering {
    kNothing,      // no request: the test sends what the library receives
    kSecuredOnly,  // the secured exchanges alone
    kEverything,   // every request, as korvane-sim's printers do
};

// Makes the printer of `simulator` answer as `answering` says: a responder
// that takes every message keeps it from answering at all.
inline void ApplyAnswering(Answering answering, sim::PrinterConfig& config) {
    if (answering == Answering::kSecuredOnly) config.faults.answerRequests = false;
}
inline void SilenceIfAsked(Answering answering, sim::Simulator& simulator) {
    if (answering == Answering::kNothing)
        simulator.SetResponder([](const sim::Traffic&) { return std::vector<sim::Bytes>{}; });
}

// A printer simulator on its own loopback address; every test starts with
// a clean fault plan and ends with nothing of the library's held.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fault::Reset();
        baseline_ = fault::HeldNow();
        std::string error;
        sim::SimulatorOptions options = Options();
        ApplyAnswering(PrinterAnswers(), options.printer);
        AdjustPrinter(options.printer);
        sim_ = sim::Simulator::StartOnFreeLoopback(options, &error);
        ASSERT_NE(sim_, nullptr) << error;
        SilenceIfAsked(PrinterAnswers(), *sim_);
        address_ = Ipv4Bytes(sim_->Address());
    }
    void TearDown() override {
        fault::Reset();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "the test left something of the library held";
    }
    virtual sim::SimulatorOptions Options() { return {}; }
    virtual Answering PrinterAnswers() { return Answering::kNothing; }
    // What a fixture changes in the printer's description before it starts.
    virtual void AdjustPrinter(sim::PrinterConfig& /*config*/) {}

    int32_t Connect(int32_t kind, PrinterSession** session, PrinterInfo* info, int32_t* error) {
        return P_Connect(session, kind, error, FAMILY_IPV4, address_.data(), info, 0);
    }
    bool InfoMatches(const PrinterInfo& info) const {
        return std::equal(sim_->Info().begin(), sim_->Info().end(), info.bytes);
    }

    std::unique_ptr<sim::Simulator> sim_;
    std::array<std::uint8_t, 4> address_{};
    fault::Held baseline_;
};

// The same, with a stream session on the main channel open for the test.
class StreamSessionTest : public SimulatorTest {
protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        PrinterInfo info{};
        int32_t error = 0;
        ASSERT_EQ(Connect(SESSION_STREAM_MAIN, &session_, &info, &error), RC_OK);
        fault::Reset();
    }
    void TearDown() override {
        int32_t error = 0;
        if (session_ != nullptr) {
            EXPECT_EQ(P_Close(session_, &error), RC_OK);
        }
        SimulatorTest::TearDown();
    }

    PrinterSession* session_ = nullptr;
};

}  // namespace korvane::testing
