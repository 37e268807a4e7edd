// SPDX-License-Identifier: MIT
// One fixture for every test that runs the library against simulated
// printers. Its parameter is where the printer stands:
//
//   OnLoopback        a printer on a free loopback address of its own
//                     (loopback_placement.h)
//   OnTestNetwork     a printer in host 1 of a test network of three hosts,
//                     the library in host 0 (network_placement.h)
//   OnPrinterNetwork  printers on test hosts of their own, started by the
//                     test (printer_network.h)
//   Scripted          no printer: the library's sockets are a scripted
//                     peer's (scripted_peer.h)
//
// A placement has kHasPrinter; Ready(why), false with the reason to skip;
// Place(options, answering, sim, error), which starts the printer (an
// answering one in a test network also takes discovery requests); and
// Unplace(), which releases what it built once the printer has stopped.
// A test says what its printer answers (PrinterAnswers) and changes its
// description before it starts (AdjustPrinter, Settings); every test starts
// with a clean fault plan and ends with nothing of the library's held.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "simulator/simulated_printer.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"

namespace korvane::testing {

// What a fixture's printer answers.
enum class Answering {
    kNothing,      // no request: the test sends what the library receives
    kSecuredOnly,  // the secured exchanges alone
    kEverything,   // every request, as korvane-sim's printers do
};

// The secured-exchange handlers of the fixture's printer, and a way to
// change the printer's answers on their way out.
class SecurePrinter {
public:
    void Attach(sim::Simulator& sim) { sim_ = &sim; }
    // Answers with the printer's own answers, changed by `edit`.
    void EditAnswers(std::function<void(sim::Bytes&)> edit) {
        sim::Simulator* sim = sim_;
        sim_->SetResponder([sim, edit](const sim::Traffic& received) {
            std::vector<sim::Bytes> answers;
            for (sim::Answer& a : sim->printer().AnswerMessage(received)) answers.push_back(std::move(a.bytes));
            for (auto& a : answers) edit(a);
            return answers;
        });
    }
    sim::SecureHandlers& operator*() { return sim_->printer().secure(); }
    sim::SecureHandlers* operator->() { return &sim_->printer().secure(); }

private:
    sim::Simulator* sim_ = nullptr;
};

template <class Placement>
class PrinterTest : public ::testing::Test, public Placement {
protected:
    void SetUp() override {
        std::string why;
        if (!this->Ready(&why)) GTEST_SKIP() << why;
        if constexpr (Placement::kHasPrinter) {
            sim::SimulatorOptions options = Options();
            const Answering answers = PrinterAnswers();
            if (answers == Answering::kSecuredOnly) options.printer.faults.answerRequests = false;
            options.printer.secure = Settings();
            AdjustPrinter(options.printer);
            std::string error;
            ASSERT_TRUE(this->Place(std::move(options), answers == Answering::kEverything, &sim_, &error)) << error;
            // A responder that takes every message keeps the printer quiet.
            if (answers == Answering::kNothing)
                sim_->SetResponder([](const sim::Traffic&) { return std::vector<sim::Bytes>{}; });
            handlers_.Attach(*sim_);
        }
        fault::Reset();
        baseline_ = fault::HeldNow();
    }
    void TearDown() override {
        if (IsSkipped()) return;
        if (sim_) sim_->Stop();
        this->Unplace();
        fault::Reset();
        EXPECT_EQ(fault::HeldNow(), baseline_) << "the test left something of the library held";
    }

    virtual Answering PrinterAnswers() { return Answering::kNothing; }
    // Where the printer listens is the placement's; the rest of its
    // simulator's options may be a test's.
    virtual sim::SimulatorOptions Options() {
        sim::SimulatorOptions options;
        options.journal = Journaled();
        return options;
    }
    // What a test changes in the printer's description before it starts.
    virtual void AdjustPrinter(sim::PrinterConfig& /*config*/) {}
    virtual sim::SecureSettings Settings() { return {}; }
    // Long runs switch the journal off: it keeps every receive.
    virtual bool Journaled() { return true; }

    // Settings whose log is `text`: the default log is the journal, which
    // grows from one call to the next.
    static sim::SecureSettings FixedLog(std::string_view text) {
        sim::SecureSettings settings;
        settings.logData = sim::Bytes(text.begin(), text.end());
        return settings;
    }
    void EditAnswers(std::function<void(sim::Bytes&)> edit) { handlers_.EditAnswers(std::move(edit)); }

    std::unique_ptr<sim::Simulator> sim_;
    SecurePrinter handlers_;
    fault::Held baseline_;
};

}  // namespace korvane::testing
