// The test network of network_fixture.h with a printer that gives its own
// answers (identification, settings, status), answers discovery and,
// through WithSecurePrinter, the secured exchanges.
#pragma once

#include "tests/support/network_fixture.h"
#include "tests/support/secure_fixture.h"

namespace korvane::testing {

class AnsweringNetwork : public NetworkTest {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }
    void AdjustPrinter(sim::PrinterConfig& config) override { config.discovery = true; }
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
