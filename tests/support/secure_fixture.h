// A printer simulator that answers the secured exchanges, for the tests of
// the security lock, the vendor identification and the log data, on a
// loopback address.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/byte_order.h"
#include "simulator/printer.h"
#include "tests/support/session_fixture.h"

namespace korvane::testing {

// What the simulator received on one channel, oldest first.
inline std::vector<sim::Bytes> ReceivedOn(const sim::Simulator& sim, int channel) {
    std::vector<sim::Bytes> out;
    for (const sim::Traffic& t : sim.Journal()) {
        if (t.what == sim::Traffic::What::kReceived && t.channel == channel) out.push_back(t.bytes);
    }
    return out;
}

// A secured request's fixed fields: header, operation, data-block length.
inline void ExpectSecureCommand(const sim::Bytes& m, std::size_t size, std::uint8_t operation) {
    ASSERT_EQ(m.size(), size);
    EXPECT_EQ(m[0], 0xF0);
    EXPECT_EQ(GetBe16(&m[1]), 0x000B);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(GetBe32(&m[4]), (size - 8) / 4);
    EXPECT_EQ(GetBe32(&m[8]), 0u);
    EXPECT_EQ(m[16], operation);
    EXPECT_EQ(m[17] | m[18] | m[19], 0);
    EXPECT_EQ(GetBe32(&m[20]), size == 48 ? 24u : 0u);
}

// The secured-exchange handlers of one simulator's printer.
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

// A test fixture `Base` (with a simulator in sim_) whose printer answers
// the secured exchanges (and what `Base` has it answer besides).
template <class Base>
class WithSecurePrinter : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        if (this->sim_ && !::testing::Test::HasFatalFailure() && !::testing::Test::IsSkipped()) {
            handlers_.Attach(*this->sim_);
        }
    }
    Answering PrinterAnswers() override {
        const Answering base = Base::PrinterAnswers();
        return base == Answering::kNothing ? Answering::kSecuredOnly : base;
    }
    void AdjustPrinter(sim::PrinterConfig& config) override {
        Base::AdjustPrinter(config);
        config.secure = Settings();
    }
    virtual sim::SecureSettings Settings() { return {}; }
    void EditAnswers(std::function<void(sim::Bytes&)> edit) { handlers_.EditAnswers(std::move(edit)); }

    SecurePrinter handlers_;
};

using SecureSimulatorTest = WithSecurePrinter<SimulatorTest>;

// An output buffer and length word, prefilled so that a test sees whether
// a call wrote them.
template <std::size_t N>
struct PrefilledOutputs {
    std::array<std::uint8_t, N> bytes;
    int32_t length = -77;
    PrefilledOutputs() { bytes.fill(0xEE); }
    bool Untouched() const {
        return length == -77 && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xEE; });
    }
};

}  // namespace korvane::testing
