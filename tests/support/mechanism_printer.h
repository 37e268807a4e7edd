// A simulator on loopback that answers like a whole printer: its own
// answers, its mechanism on the main channel and the secured exchanges on
// the secure channel.
#pragma once

#include <memory>

#include "simulator/mechanism.h"
#include "tests/support/secure_fixture.h"

namespace korvane::testing {

class MechanismPrinterTest : public SecureSimulatorTest {
protected:
    sim::SimulatorOptions Options() override {
        sim::SimulatorOptions options;
        options.answers = true;
        options.journal = Journaled();
        return options;
    }
    // Long runs switch the journal off: it keeps every receive.
    virtual bool Journaled() { return true; }
    void SetUp() override {
        SecureSimulatorTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        mechanism_ = std::make_unique<sim::Mechanism>(*sim_);
        sim_->SetResponder(mechanism_->AsResponder(sim::WithSecureHandlers(*handlers_, nullptr)));
    }
    void TearDown() override {
        if (sim_) sim_->Stop();  // its I/O thread calls the mechanism
        mechanism_.reset();
        SecureSimulatorTest::TearDown();
    }

    std::unique_ptr<sim::Mechanism> mechanism_;
};

}  // namespace korvane::testing
