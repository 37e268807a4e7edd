// SPDX-License-Identifier: MIT
// A whole simulated printer: the simulator with its own answers (the
// printer model), the card mechanism on the main channel and the responders
// of the secured exchanges, and their lifetime. korvane-sim, the tests'
// fixtures, the command-line program's tests and the benchmarks all build
// their printers with it.
#pragma once

#include <memory>
#include <optional>

#include "simulator/mechanism.h"
#include "simulator/secure_handlers.h"
#include "simulator/simulator.h"

namespace korvane::sim {

class WholePrinter {
public:
    // Answers for `simulator`, which may already listen, and stops it when
    // this goes: its I/O thread calls the mechanism and the handlers. The
    // mechanism answers only when the simulator's options let the printer
    // answer; the secured exchanges are always answered. With `everyAnswer`
    // the mechanism answers every command as it says.
    explicit WholePrinter(Simulator& simulator, SecureSettings secure = {},
                          std::optional<NextAnswer> everyAnswer = std::nullopt);
    ~WholePrinter();
    WholePrinter(const WholePrinter&) = delete;
    WholePrinter& operator=(const WholePrinter&) = delete;

    Simulator& simulator() const { return simulator_; }
    Mechanism& mechanism() const { return *mechanism_; }
    SecureHandlers& secure() const { return *secure_; }
    // The whole printer's answers, for a test that wraps them in its own.
    Responder Answers() const;

private:
    Simulator& simulator_;
    std::unique_ptr<SecureHandlers> secure_;
    std::unique_ptr<Mechanism> mechanism_;
    std::optional<NextAnswer> everyAnswer_;
};

}  // namespace korvane::sim
