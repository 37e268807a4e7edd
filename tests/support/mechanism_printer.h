// SPDX-License-Identifier: MIT
// A simulator on loopback that answers like a whole printer: its own
// answers, its mechanism on the main channel and the secured exchanges on
// the secure channel.
#pragma once

#include <memory>

#include "simulator/whole_printer.h"
#include "tests/support/session_fixture.h"

namespace korvane::testing {

class MechanismPrinterTest : public SimulatorTest {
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
        SimulatorTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        printer_ = std::make_unique<sim::WholePrinter>(*sim_);
    }
    void TearDown() override {
        printer_.reset();  // stops the simulator, whose I/O thread calls it
        SimulatorTest::TearDown();
    }

    std::unique_ptr<sim::WholePrinter> printer_;
};

}  // namespace korvane::testing
