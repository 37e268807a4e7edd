// SPDX-License-Identifier: MIT
// A korvane::session on a scripted peer (tests/support/scripted_peer.h):
// every byte the session sends is recorded whole, and the peer's messages
// are the test's. Messages from the printer are built here byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "korvane.hpp"
#include "protocol/message_header.h"
#include "simulator/simulator.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {

using Bytes = std::vector<std::uint8_t>;

// A printer-to-host message: class, code, status word, sequence and a
// body padded to whole words.
inline Bytes PrinterMessage(std::uint8_t cls, std::uint16_t code, std::uint32_t status, std::uint32_t sequence,
                            const Bytes& body = {}) {
    Bytes m(static_cast<std::size_t>(kHeaderSize + PaddedSize(static_cast<std::int64_t>(body.size()))), 0);
    const auto words = static_cast<std::uint32_t>((m.size() - 8) / 4);
    m[0] = cls;
    m[1] = static_cast<std::uint8_t>(code >> 8);
    m[2] = static_cast<std::uint8_t>(code);
    for (int i = 0; i < 4; ++i) {
        const int shift = 24 - 8 * i;
        m[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(words >> shift);
        m[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(status >> shift);
        m[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(sequence >> shift);
    }
    std::copy(body.begin(), body.end(), m.begin() + kHeaderSize);
    return m;
}
// A bare answer, as to a mechanism command.
inline Bytes BareAnswer(std::uint32_t sequence, std::uint32_t status = 0) {
    return PrinterMessage(MSG_COMMAND_REPLY, command_reply::kUnitAnswer, status, sequence);
}
// The answer to unit operation `operation` with a body.
inline Bytes UnitAnswer(std::uint32_t sequence, std::uint8_t operation, Bytes rest = {}, std::uint32_t status = 0) {
    rest.insert(rest.begin(), operation);
    return PrinterMessage(MSG_COMMAND_REPLY, command_reply::kUnitAnswer, status, sequence, rest);
}

class ScriptedSession : public PrinterTest<Scripted> {
protected:
    // Opens the session with the peer's acceptance first, then `answers`.
    void Open(std::vector<fault::ScriptedMessage> answers = {}) {
        answers.insert(answers.begin(), {sim::BuildAcceptance(2, Info()), 0, {}});
        peer_ = std::make_unique<ScriptedPeer>(std::move(answers));
        std::error_code ec;
        session_ = korvane::session::connect(korvane::address::v4({198, 18, 0, 2}), korvane::channel::main, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    void TearDown() override {
        session_ = korvane::session();
        peer_.reset();
        PrinterTest::TearDown();
    }
    static sim::PrinterInfo Info() {
        sim::PrinterInfo info{};
        for (std::size_t i = 0; i < info.size(); ++i) info[i] = static_cast<std::uint8_t>(i);
        return info;
    }
    const std::vector<Bytes>& Sent() const { return peer_->Sent(); }

    std::unique_ptr<ScriptedPeer> peer_;
    korvane::session session_;
};

}  // namespace korvane::testing
