// A test network of two hosts, the library in host 0 and a printer in host
// 1 that gives its own answers (identification, settings, status), answers
// discovery and, through WithSecurePrinter, the secured exchanges.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"
#include "tests/support/secure_fixture.h"
#include "tests/support/test_network.h"

namespace korvane::testing {

class AnsweringNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        KORVANE_REQUIRE_TEST_NETWORK();
        std::string error;
        net_ = testnet::TestNetwork::Create(2, &error);
        ASSERT_NE(net_, nullptr) << error;
        sim::SimulatorOptions options;
        options.netns = printer().ns;
        options.addresses = {printer().ipv4Text};
        options.answers = true;
        options.discovery = true;
        sim_ = std::make_unique<sim::Simulator>(options);
        ASSERT_TRUE(sim_->Start(&error)) << error;
        fault::Reset();
        baseline_ = fault::HeldNow();
    }
    void TearDown() override {
        if (sim_) sim_->Stop();
        fault::Reset();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "the test left something of the library held";
    }

    const testnet::TestHost& library() const { return net_->host(0); }
    const testnet::TestHost& printer() const { return net_->host(1); }

    std::unique_ptr<testnet::TestNetwork> net_;
    std::unique_ptr<sim::Simulator> sim_;
    fault::Held baseline_;
};

// The same printer with a fixed log: its default log is its journal, which
// grows from one call to the next.
class AnsweringSecureNetwork : public WithSecurePrinter<AnsweringNetwork> {
protected:
    sim::SecureSettings Settings() override {
        sim::SecureSettings settings;
        settings.logData = sim::Bytes{'l', 'o', 'g'};
        return settings;
    }
};

}  // namespace korvane::testing
