// SPDX-License-Identifier: MIT
// Whole card jobs through the library against the simulated mechanism: the
// answers each command gets, what the printer keeps, tracks written and
// read back, and the mechanism's switches for the next answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "simulator/simulated_printer.h"
#include "tests/support/command_session.h"

namespace korvane::testing {
namespace {

struct Reply {
    std::int32_t result = 0;
    std::int32_t status = 0;
    std::int32_t sequence = 0;
    std::int32_t kind = -1;
    std::int32_t length = -1;
    Bytes data;
};

class CardMechanism : public CommandSession {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }
    void SetUp() override {
        CommandSession::SetUp();
        if (HasFatalFailure()) return;
        mechanism_ = &sim_->printer().mechanism();
    }

    Reply Collect(std::int32_t wait = 5000) {
        Reply r;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        r.result = P_CheckReply(session_, &r.status, &r.sequence, &r.kind, data, &r.length, wait);
        if (r.length > 0) r.data.assign(data, data + r.length);
        return r;
    }

    // Sends with the next sequence number and collects the answer to it.
    template <typename Send>
    Reply Exchange(Send send) {
        const std::int32_t sequence = ++sequence_;
        EXPECT_EQ(send(&sequence), RC_OK);
        Reply r = Collect();
        EXPECT_EQ(r.sequence, sequence);
        return r;
    }

    std::int32_t WriteTracks(const std::int32_t (&codes)[3], const std::string (&tracks)[3],
                             const std::int32_t* sequence) {
        auto chars = [&](int i) { return reinterpret_cast<const std::uint8_t*>(tracks[i].data()); };
        auto length = [&](int i) { return static_cast<std::int32_t>(tracks[i].size()); };
        return P_WriteMG(session_, &error_, sequence, codes[0], length(0), chars(0), codes[1], length(1), chars(1),
                         codes[2], length(2), chars(2));
    }

    sim::Mechanism* mechanism_ = nullptr;
};

TEST_F(CardMechanism, RunsAWholeCardJobAndKeepsWhatItReceived) {
    Reply r = Exchange([&](const std::int32_t* q) { return P_TestUnitReady(session_, &error_, q); });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.kind, REPLY_KIND_UNIT_READY);
    EXPECT_EQ(r.data, (Bytes{1, 0, 0, 0}));  // no card yet, position 0

    r = Exchange([&](const std::int32_t* q) { return P_MoveCard(session_, &error_, q, 2, 0, 0, 0); });
    EXPECT_EQ(r.result, RC_ERROR_REPLY);
    EXPECT_EQ(static_cast<std::uint32_t>(r.status), sim::kStatusNoCard);

    r = Exchange([&](const std::int32_t* q) { return P_LoadCard(session_, &error_, q, 1, 0, 0, 0); });
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.kind, REPLY_KIND_BARE);

    Bytes planes[4];
    const std::int32_t codes[4] = {PLANE_1, PLANE_2, PLANE_4, PLANE_8};
    for (std::size_t i = 0; i < 4; ++i) {
        planes[i].resize(100000 + i);  // the last plane's length needs padding
        for (std::size_t b = 0; b < planes[i].size(); ++b) planes[i][b] = static_cast<std::uint8_t>(b * (i + 3));
        r = Exchange([&](const std::int32_t* q) {
            return P_ImageOut(session_, &error_, q, planes[i].data(), static_cast<std::int32_t>(planes[i].size()),
                              codes[i], i == 3 ? 1 : 0);
        });
        EXPECT_EQ(r.result, 0);
    }
    const Bytes table = {0, 16, 32, 64, 128, 255};
    EXPECT_EQ(Exchange([&](const std::int32_t* q) {
                  return P_LUTOut(session_, &error_, q, table.data(), 6, PLANE_2);
              }).result,
              0);
    EXPECT_EQ(Exchange([&](const std::int32_t* q) { return P_PrintOnFilm(session_, &error_, q, 0x03, 1, 1); }).result,
              0);
    EXPECT_EQ(Exchange([&](const std::int32_t* q) { return P_SecurityPrint(session_, &error_, q, 2, 0, 0); }).result,
              0);
    EXPECT_EQ(
        Exchange([&](const std::int32_t* q) { return P_PrintOnCard(session_, &error_, q, 5, 1, 0x1AB, 0, 0); }).result,
        0);
    EXPECT_EQ(Exchange([&](const std::int32_t* q) { return P_ICControl(session_, &error_, q, 1, 0); }).result, 0);

    r = Exchange([&](const std::int32_t* q) { return P_ReadPosition(session_, &error_, q); });
    // The position answer is data the reply table has no kind for: refused,
    // with the status word and the sequence number already stored.
    EXPECT_EQ(r.result, RC_BAD_REPLY);
    EXPECT_EQ(r.status, 0);

    const sim::MechanismState s = mechanism_->State();
    EXPECT_TRUE(s.cardLoaded);
    EXPECT_EQ(s.position, 1);
    EXPECT_TRUE(s.icFirstSwitch);
    EXPECT_FALSE(s.icSecondSwitch);
    ASSERT_EQ(s.imagePlanes.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const sim::ReceivedPlane& p = s.imagePlanes.at(static_cast<std::uint8_t>(codes[i]));
        EXPECT_EQ(p.data, planes[i]) << "plane " << codes[i];
        EXPECT_EQ(p.flagByte, i == 3 ? 0x20 : 0);
    }
    ASSERT_EQ(s.lookUpTables.count(PLANE_2), 1u);
    EXPECT_EQ(s.lookUpTables.at(PLANE_2).data, table);
    ASSERT_EQ(s.filmPrints.size(), 2u);
    EXPECT_EQ(s.filmPrints[0].planes, 0x0F);
    EXPECT_EQ(s.filmPrints[0].mode, 0x20);
    EXPECT_TRUE(s.filmPrints[0].option);
    EXPECT_TRUE(s.filmPrints[1].security);
    EXPECT_EQ(s.filmPrints[1].planes, 8);
    ASSERT_EQ(s.cardTransfers.size(), 1u);
    EXPECT_EQ(s.cardTransfers[0].position, 5);
    EXPECT_EQ(s.cardTransfers[0].value, 0xAB);
    EXPECT_EQ(s.cardTransfers[0].flags, 0x10);

    EXPECT_EQ(Exchange([&](const std::int32_t* q) { return P_MoveCard(session_, &error_, q, 5, 0, 0, 0); }).result, 0);
    EXPECT_FALSE(mechanism_->State().cardLoaded);
    r = Exchange([&](const std::int32_t* q) { return P_TestUnitReady(session_, &error_, q); });
    EXPECT_EQ(r.data, (Bytes{1, 0, 5, 0}));
}

TEST_F(CardMechanism, TracksWrittenReadBackAsTheSameCharacters) {
    // Each code's whole round-trip range, cut to its maximum.
    auto range = [](int low, int high, std::size_t maximum) {
        std::string s;
        for (int c = low; c <= high && s.size() < maximum; ++c) s += static_cast<char>(c);
        return s;
    };
    const struct {
        std::int32_t codes[3];
        std::string tracks[3];
    } cases[] = {
        {{22, 36, 52}, {range(0x20, 0x5F, 76), range(0x30, 0x3F, 37), range(0x30, 0x3F, 104)}},
        {{24, 36, 54}, {range(0x30, 0x5F, 79), "=1234567890123456=", range(0x20, 0x5F, 79)}},
        {{7, 36, 55}, {range(0x00, 0x44, 69), "0", range(0x3B, 0x7F, 69)}},
        {{23, 0, 0}, {"HELLO, card", "", ""}},
    };
    ASSERT_EQ(Exchange([&](const std::int32_t* q) { return P_LoadCard(session_, &error_, q, 1, 0, 0, 0); }).result, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.codes));
        ASSERT_EQ(Exchange([&](const std::int32_t* q) { return WriteTracks(c.codes, c.tracks, q); }).result, 0);
        const Reply r = Exchange(
            [&](const std::int32_t* q) { return P_ReadMG(session_, &error_, q, c.codes[0], c.codes[1], c.codes[2]); });
        ASSERT_EQ(r.result, 0);
        ASSERT_EQ(r.kind, REPLY_KIND_MAGNETIC_READ);
        // 08, the blank-slot bits, the entries; then the word padding.
        std::size_t at = 3;
        int entries = 0;
        for (int slot = 0; slot < 3; ++slot) {
            if (c.codes[slot] == 0) continue;
            ASSERT_LE(at + 2, r.data.size());
            EXPECT_EQ(r.data[at], c.codes[slot]);
            const std::size_t count = r.data[at + 1];
            ASSERT_LE(at + 2 + count, r.data.size());
            EXPECT_EQ(std::string(r.data.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                  r.data.begin() + static_cast<std::ptrdiff_t>(at + 2 + count)),
                      c.tracks[slot]);
            at += 2 + count;
            ++entries;
        }
        EXPECT_EQ(r.data[0], 8);
        EXPECT_EQ(r.data[2], entries);
        EXPECT_LT(r.data.size() - at, 4u);
    }
}

TEST_F(CardMechanism, AnswersTheNextCommandAsItIsTold) {
    const auto sendReady = [&](const std::int32_t* q) { return P_TestUnitReady(session_, &error_, q); };

    mechanism_->AnswerNext(sim::NextAnswer::Error(0x0002D300u));
    Reply r = Exchange(sendReady);
    EXPECT_EQ(r.result, RC_ERROR_REPLY);
    EXPECT_EQ(r.status, 0x0002D300);
    EXPECT_EQ(r.kind, REPLY_KIND_BARE);

    mechanism_->AnswerNext(sim::NextAnswer::WithStatus(0x00010000u));
    r = Exchange(sendReady);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.kind, REPLY_KIND_UNIT_READY);

    mechanism_->AnswerNext(sim::NextAnswer::Full());
    r = Exchange(sendReady);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.length, 496);
    EXPECT_EQ(r.kind, REPLY_KIND_UNIT_READY);

    // Late: nothing yet at once, the answer within its wait.
    mechanism_->AnswerNext(sim::NextAnswer::Late(std::chrono::milliseconds(300)));
    std::int32_t sequence = ++sequence_;
    ASSERT_EQ(sendReady(&sequence), RC_OK);
    EXPECT_EQ(Collect(100).result, RC_TIMEOUT);
    r = Collect(5000);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.sequence, sequence);

    // In pieces: the stream is taken by the answer's length word, so the
    // pieces make one answer.
    mechanism_->AnswerNext(sim::NextAnswer::InPieces(10, std::chrono::milliseconds(50)));
    sequence = ++sequence_;
    ASSERT_EQ(sendReady(&sequence), RC_OK);
    r = Collect();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.kind, REPLY_KIND_UNIT_READY);
    EXPECT_EQ(r.sequence, sequence);

    // Only the next answer: the one after is plain again.
    r = Exchange(sendReady);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.length, 4);
}

TEST_F(CardMechanism, KeepAliveGetsNoAnswerAndGoAheadsArriveWhenSent) {
    ASSERT_EQ(P_KeepAlive(session_, &error_), RC_OK);
    int reserved = 0;
    ASSERT_TRUE(sim_->SendToClient(0, sim::GoAheadAnswer(3)));
    std::int32_t rc = 0;
    for (int i = 0; i < 200 && rc == 0; ++i) {
        rc = P_CheckGoAhead(session_, &error_, &reserved);
        if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, 2);  // the keep-alive's answer would have come first
    EXPECT_EQ(mechanism_->State().keepAlives, 1u);
    ASSERT_TRUE(sim_->SendToClient(0, sim::GoAheadAnswer(4)));
    rc = 0;
    for (int i = 0; i < 200 && rc == 0; ++i) {
        rc = P_CheckGoAhead(session_, &error_, &reserved);
        if (rc == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(mechanism_->State().commandsAnswered, 0u);
}

}  // namespace
}  // namespace korvane::testing
