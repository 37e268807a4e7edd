// SPDX-License-Identifier: MIT
#include "simulator/whole_printer.h"

namespace korvane::sim {

WholePrinter::WholePrinter(Simulator& simulator, SecureSettings secure, std::optional<NextAnswer> everyAnswer)
    : simulator_(simulator),
      secure_(std::make_unique<SecureHandlers>(std::move(secure), [&simulator] { return simulator.Journal(); })),
      mechanism_(std::make_unique<Mechanism>(simulator)),
      everyAnswer_(std::move(everyAnswer)) {
    simulator_.SetResponder(Answers());
}

WholePrinter::~WholePrinter() { simulator_.Stop(); }

Responder WholePrinter::Answers() const {
    // The mechanism takes the main channel's messages whole and leaves the
    // secured exchanges to their handlers.
    Responder secured = WithSecureHandlers(*secure_, nullptr);
    if (!simulator_.Options().answers) return secured;
    Responder responder = mechanism_->AsResponder(std::move(secured));
    if (!everyAnswer_) return responder;
    // The mechanism's answer plan holds for one command: it is set again
    // before each receive of the main channel (a receive that carries
    // several commands gives it to the first).
    return [mechanism = mechanism_.get(), every = *everyAnswer_, inner = std::move(responder)](const Traffic& t) {
        if (t.channel == 0 && t.what == Traffic::What::kReceived) mechanism->AnswerNext(every);
        return inner(t);
    };
}

}  // namespace korvane::sim
