// A simulator on loopback that answers like a whole printer: its own
// answers, its mechanism on the main channel and the secured exchanges on
// the secure channel.
#pragma once

#include "tests/support/session_fixture.h"

namespace korvane::testing {

class MechanismPrinterTest : public SimulatorTest {
protected:
    sim::SimulatorOptions Options() override {
        sim::SimulatorOptions options;
        options.journal = Journaled();
        return options;
    }
    Answering PrinterAnswers() override { return Answering::kEverything; }
    // Long runs switch the journal off: it keeps every receive.
    virtual bool Journaled() { return true; }
};

}  // namespace korvane::testing
