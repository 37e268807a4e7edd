// SPDX-License-Identifier: MIT
// The platform calls that a reply and a transfer cost, counted against a
// scripted printer (no socket, a virtual clock), and the gather send going
// on after a send that took only part of a message.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <vector>

#include "korvane.h"
#include "platform/send_pieces.h"
#include "simulator/simulator.h"
#include "tests/support/fault_platform.h"

namespace korvane::testing {
namespace {

using fault::Call;
using Bytes = std::vector<std::uint8_t>;

constexpr Call kSocketCalls[] = {Call::kStartup,      Call::kOpenSocket,       Call::kBind,       Call::kConnect,
                                 Call::kSend,         Call::kSendTo,           Call::kSendPieces, Call::kReceive,
                                 Call::kSetBroadcast, Call::kSetMulticastHops, Call::kSetNoDelay, Call::kCloseSocket};

// A main-channel session with a scripted printer that has accepted it; the
// counts start once it is open.
class ScriptedSession : public ::testing::Test {
protected:
    void SetUp() override {
        fault::Reset();
        baseline_ = fault::HeldNow();
        StartPeer({{sim::BuildAcceptance(2, sim::PrinterInfo{}), 0, {}}});
        const std::uint8_t printer[4] = {127, 0, 0, 1};
        PrinterInfo info;
        std::int32_t error = 0;
        ASSERT_EQ(P_Connect(&session_, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, printer, &info, 0), RC_OK);
        fault::Reset();
    }
    void TearDown() override {
        fault::Reset();
        std::int32_t error = 0;
        if (session_ != nullptr) {
            EXPECT_EQ(P_Close(session_, &error), RC_OK);
        }
        fault::ClearScript();
        EXPECT_EQ(fault::HeldNow(), baseline_);
    }

    // The printer from now on: it sends `messages`, then stays quiet (or, for
    // an empty message, closes the connection).
    void StartPeer(std::deque<fault::ScriptedMessage> messages) {
        toSend_ = std::move(messages);
        fault::Script script;
        script.next = [this](fault::ScriptedMessage* next) {
            if (toSend_.empty()) return false;
            *next = std::move(toSend_.front());
            toSend_.pop_front();
            return true;
        };
        script.sent = [this](const std::uint8_t* data, int count) { sent_.emplace_back(data, data + count); };
        fault::SetScript(std::move(script));
    }

    // The socket calls whose count since the counts started is not the one
    // that `expected` gives (0 for a call that it does not name).
    std::vector<const char*> OtherSocketCalls(std::initializer_list<std::pair<Call, int>> expected) const {
        std::vector<const char*> others;
        for (const Call call : kSocketCalls) {
            int want = 0;
            for (const auto& [c, n] : expected) {
                if (c == call) want = n;
            }
            if (fault::Count(call) != want) others.push_back(fault::Name(call));
        }
        return others;
    }

    PrinterSession* session_ = nullptr;
    std::deque<fault::ScriptedMessage> toSend_;
    std::vector<Bytes> sent_;
    fault::Held baseline_;
};

using NoStrings = std::vector<const char*>;

// The receive itself waits: one call, given the whole wait, whatever comes.
TEST_F(ScriptedSession, ACheckReplyIsOneReceiveGivenTheWholeWait) {
    const Bytes reply = {0xF1, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 7};
    const struct {
        const char* what;
        bool answers;
        Bytes bytes;
        std::uint32_t delayMs;
        std::int32_t result;
    } cases[] = {
        {"an answer that is there", true, reply, 0, 0},
        {"an answer that comes during the wait", true, reply, 1700, 0},
        {"the printer closing", true, {}, 300, RC_PEER_CLOSED},
        {"no answer", false, {}, 0, RC_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fault::Reset();
        StartPeer({});
        if (c.answers) toSend_.push_back({c.bytes, c.delayMs, {}});
        std::int32_t error = -77, sequence = -77, kind = -77, length = -77;
        std::uint8_t data[REPLY_DATA_CAPACITY];
        EXPECT_EQ(P_CheckReply(session_, &error, &sequence, &kind, data, &length, 2500), c.result);
        EXPECT_EQ(OtherSocketCalls({{Call::kReceive, 1}}), NoStrings{});
        const std::vector<std::int32_t> waits = fault::Waits();
        ASSERT_EQ(waits.size(), 1u);
        EXPECT_EQ(waits[0], 2500);
        if (c.result == 0) {
            EXPECT_EQ(sequence, 7);
        }
    }
}

// The wire form of a transfer, written out here byte by byte.
Bytes ExpectedTransfer(std::uint8_t code, std::uint8_t plane, std::uint8_t flagByte, const Bytes& data,
                       std::uint32_t sequence) {
    const auto n = static_cast<std::uint32_t>(data.size());
    const std::uint32_t size = (n + 31) & ~3u;
    auto be32 = [](Bytes& m, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    Bytes m = {0xF0, 0, code, 0};
    be32(m, size / 4 - 2);
    be32(m, 0);
    be32(m, sequence);
    m.insert(m.end(), {plane, flagByte, 0, 0});
    be32(m, size - 24);
    be32(m, n);
    m.insert(m.end(), data.begin(), data.end());
    m.resize(size, 0);
    return m;
}

TEST_F(ScriptedSession, ATransferIsOneSendFromTheCallersMemoryAndAllocatesNothing) {
    const struct {
        const char* what;
        bool image;
        std::size_t length;
        std::uint8_t plane;
        std::int32_t flag;
    } cases[] = {
        {"an image plane of one byte", true, 1, 1, 0},     {"an image plane of five bytes", true, 5, 4, 1},
        {"an image plane of 1 MiB", true, 1 << 20, 64, 1}, {"an empty look-up table", false, 0, 8, 0},
        {"a look-up table of 7 bytes", false, 7, 2, 0},
    };
    std::int32_t sequence = 0x0A0B0C0D;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fault::Reset();
        sent_.clear();
        Bytes data(c.length);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
        const auto n = static_cast<std::int32_t>(c.length);
        // An allocation would fail: there is none to make.
        fault::FailAlways(Call::kAllocate);
        std::int32_t error = -77;
        const std::uint8_t* bytes = data.empty() ? reinterpret_cast<const std::uint8_t*>("") : data.data();
        const std::int32_t rc = c.image ? P_ImageOut(session_, &error, &sequence, bytes, n, c.plane, c.flag)
                                        : P_LUTOut(session_, &error, &sequence, bytes, n, c.plane);
        EXPECT_EQ(rc, RC_OK);
        EXPECT_EQ(error, -77);
        EXPECT_EQ(OtherSocketCalls({{Call::kSendPieces, 1}}), NoStrings{});
        EXPECT_EQ(fault::Count(Call::kAllocate), 0);
        EXPECT_EQ(fault::Count(Call::kReallocate), 0);
        EXPECT_EQ(fault::LargestAllocation(), 0u);
        ASSERT_EQ(sent_.size(), 1u);
        const std::uint8_t flagByte = c.image && c.flag == 1 ? 0x20 : 0;
        EXPECT_TRUE(sent_[0] == ExpectedTransfer(c.image ? 2 : 3, c.plane, flagByte, data, 0x0A0B0C0D));
    }

    // A send that fails reports its error and holds nothing.
    fault::Reset();
    fault::FailNth(Call::kSendPieces, 1, platform::wsa::kConnectionAborted);
    std::int32_t error = -77;
    const std::uint8_t plane[8] = {};
    EXPECT_EQ(P_ImageOut(session_, &error, &sequence, plane, 8, 1, 0), RC_SOCKET_ERROR);
    EXPECT_EQ(error, platform::wsa::kConnectionAborted);
}

// ---- A gather send that the socket takes in parts ---------------------------

constexpr std::uint32_t kStallMs = 30000;
std::uint64_t StoppedClock() { return 0; }

// A socket that takes at most `cap` bytes per call, or fails on call
// `failAt`, and remembers everything it was offered and took.
struct PartialSocket {
    explicit PartialSocket(std::size_t most, int failing = 0) : cap(most), failAt(failing) {}
    std::size_t cap;
    int failAt;
    int calls = 0;
    bool offeredEmpty = false;
    Bytes taken;

    int operator()(const platform::SendPiece* offer, int n, std::uint32_t /*waitMs*/) {
        if (++calls == failAt) return platform::kSocketError;
        std::size_t left = cap;
        for (int i = 0; i < n && left > 0; ++i) {
            if (offer[i].size == 0) offeredEmpty = true;
            const std::size_t take = std::min(left, offer[i].size);
            taken.insert(taken.end(), offer[i].data, offer[i].data + take);
            left -= take;
        }
        return static_cast<int>(cap - left);
    }
};

TEST(GatherSend, GoesOnFromWhereEachPartialSendStopped) {
    Bytes head(28), data(5), padding(3, 0);
    std::iota(head.begin(), head.end(), std::uint8_t{1});
    std::iota(data.begin(), data.end(), std::uint8_t{0xA0});
    const platform::SendPiece pieces[] = {
        {head.data(), head.size()}, {nullptr, 0}, {data.data(), data.size()}, {padding.data(), padding.size()}};
    Bytes whole = head;
    whole.insert(whole.end(), data.begin(), data.end());
    whole.insert(whole.end(), padding.begin(), padding.end());

    // Every cut point: inside the head, at its end, inside the data, in the
    // padding, and all at once.
    for (std::size_t cap = 1; cap <= whole.size() + 1; ++cap) {
        SCOPED_TRACE("at most " + std::to_string(cap) + " bytes per send");
        PartialSocket socket(cap);
        int taken = -1;
        EXPECT_EQ(platform::SendAllPieces(pieces, 4, kStallMs, &taken, socket, StoppedClock), 36);
        EXPECT_EQ(taken, 36);
        EXPECT_TRUE(socket.taken == whole);
        EXPECT_EQ(socket.calls, static_cast<int>((whole.size() + cap - 1) / cap));
        EXPECT_FALSE(socket.offeredEmpty) << "an empty piece was offered";
    }

    // A failure after part of the message went out ends the send and tells
    // how much went; one at the first call tells that nothing did.
    for (const int failAt : {1, 2, 3}) {
        PartialSocket failing(10, failAt);
        int taken = -1;
        EXPECT_EQ(platform::SendAllPieces(pieces, 4, kStallMs, &taken, failing, StoppedClock), platform::kSocketError);
        EXPECT_EQ(failing.calls, failAt);
        EXPECT_EQ(taken, 10 * (failAt - 1));
        EXPECT_EQ(failing.taken, Bytes(whole.begin(), whole.begin() + taken));
    }
}

// A peer whose turn i takes `took` bytes after `us` microseconds
// (kWholeWait: the whole wait that it was offered), on a microsecond clock
// that the test reads. The clock starts past the 32-bit millisecond wrap.
constexpr std::uint64_t kWholeWait = ~std::uint64_t{0};
constexpr std::uint64_t kMs = 1000;
struct Turn {
    int took;
    std::uint64_t us;
};
struct StallingPeer {
    std::vector<Turn> turns;
    std::uint64_t clock = 0x100000000ull * kMs + 400;
    std::uint64_t lastTaken = clock;
    std::vector<std::uint32_t> offeredWaits;

    int operator()(const platform::SendPiece*, int, std::uint32_t waitMs) {
        offeredWaits.push_back(waitMs);
        const Turn turn = offeredWaits.size() <= turns.size() ? turns[offeredWaits.size() - 1] : Turn{0, kWholeWait};
        clock += turn.us == kWholeWait ? waitMs * kMs : turn.us;
        if (turn.took > 0) lastTaken = clock;
        return turn.took;
    }
};

TEST(GatherSend, GivesUpOnlyOnceTheStallBoundPassesWithNothingTaken) {
    Bytes message(100, 0x5A);
    const platform::SendPiece pieces[] = {{message.data(), message.size()}};
    const struct {
        const char* what;
        std::vector<Turn> turns;
        int result;
        std::vector<std::uint32_t> waits;  // what each call was offered
    } cases[] = {
        {"a peer that takes nothing", {{0, kWholeWait}}, platform::kSendStalled, {kStallMs}},
        {"taken whole at once", {{100, 5 * kMs}}, 100, {kStallMs}},
        // Each byte taken starts the bound afresh; a call that took nothing
        // leaves the rest of the bound to the next.
        {"stalls shorter than the bound",
         {{10, 0}, {0, 20000 * kMs}, {40, 0}, {0, (kStallMs - 1) * kMs}, {50, 0}},
         100,
         {kStallMs, kStallMs, kStallMs - 20000, kStallMs, 1}},
        {"bytes, then a peer that stops reading",
         {{60, 0}, {0, 10000 * kMs}, {0, kWholeWait}},
         platform::kSendStalled,
         {kStallMs, kStallMs, kStallMs - 10000}},
        // What is left of the bound is offered rounded up to whole
        // milliseconds, never cut short: 0.6 ms left is a wait of 1 ms.
        {"a stall that leaves part of a millisecond",
         {{60, 0}, {0, (kStallMs - 1) * kMs + 400}, {0, kWholeWait}},
         platform::kSendStalled,
         {kStallMs, kStallMs, 1}},
        // A wait that ends late (a send slice of the socket) ends it too.
        {"a wait that overshoots",
         {{30, 0}, {0, (kStallMs + 400) * kMs}},
         platform::kSendStalled,
         {kStallMs, kStallMs}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallingPeer peer;
        peer.turns = c.turns;
        int taken = -1;
        EXPECT_EQ(platform::SendAllPieces(pieces, 1, kStallMs, &taken, peer, [&] { return peer.clock; }), c.result);
        EXPECT_EQ(peer.offeredWaits, c.waits);
        int offered = 0;
        for (std::size_t i = 0; i < c.turns.size() && i < peer.offeredWaits.size(); ++i) offered += c.turns[i].took;
        EXPECT_EQ(taken, offered);
        if (c.result == platform::kSendStalled) {
            EXPECT_GE(peer.clock - peer.lastTaken, kStallMs * kMs) << "gave up before the bound";
        }
    }
}

}  // namespace
}  // namespace korvane::testing
