// SPDX-License-Identifier: MIT
// The vendor identification and the log data over the datagram channel,
// between two hosts of the test network, and the confirmed exchange's
// handling of stray answers, which only datagrams deliver one by one.
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>

#include "protocol/byte_order.h"
#include "tests/support/host_socket.h"
#include "tests/support/network_placement.h"
#include "tests/support/secure_fixture.h"

namespace korvane::testing {
namespace {

constexpr int kDatagramChannel = 1;
constexpr std::int32_t kCode = 0x4B56;  // the simulator's default code

using VidOutputs = PrefilledOutputs<16>;
using LogOutputs = PrefilledOutputs<256>;

class SecureDatagramTest : public PrinterTest<OnTestNetwork> {
    Answering PrinterAnswers() override { return Answering::kSecuredOnly; }

protected:
    // The library's calls run inside the library's host.
    int32_t GetVid(int32_t code, std::uint8_t* id, int32_t* length, int32_t family = FAMILY_IPV4) {
        int32_t rc = 0;
        OnLibraryHost([&] {
            const auto v4 = printer().ipv4;
            const auto v6 = printer().ipv6LinkLocal;
            rc = Px_GetVID(family, family == FAMILY_IPV4 ? v4.data() : v6.data(), code, id, length);
        });
        return rc;
    }
    int32_t GetLog(std::uint8_t* log, int32_t* length) {
        int32_t rc = 0;
        OnLibraryHost([&] { rc = Px_GetLogData(FAMILY_IPV4, printer().ipv4.data(), log, length); });
        return rc;
    }
    std::vector<sim::Bytes> Received() const { return ReceivedOn(*sim_, kDatagramChannel); }
    void Script(sim::SecureFaults faults) { handlers_->SetFaults(std::move(faults)); }
};

TEST_F(SecureDatagramTest, VendorIdentificationDeciphersUnderTheCodeKey) {
    const std::string vid = handlers_->Settings().vendorId;
    for (const int32_t family : {FAMILY_IPV4, FAMILY_IPV6}) {
        SCOPED_TRACE(family == FAMILY_IPV4 ? "IPv4" : "IPv6");
        sim_->ClearJournal();
        VidOutputs out;
        ASSERT_EQ(GetVid(kCode, out.bytes.data(), &out.length, family), RC_OK);
        EXPECT_EQ(out.length, static_cast<int32_t>(vid.size()));
        EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + out.length), vid);
        for (std::size_t i = vid.size(); i < 16; ++i) EXPECT_EQ(out.bytes[i], 0) << "all 16 bytes are written";

        const auto received = Received();
        ASSERT_EQ(received.size(), 1u);
        ExpectSecureCommand(received[0], 24, 0x14);
    }
    VidOutputs high;
    EXPECT_EQ(GetVid(kCode | 0x7FFF0000, high.bytes.data(), &high.length), RC_OK) << "bits above 15 play no part";
}

TEST_F(SecureDatagramTest, VendorIdentificationFailuresLeaveTheOutputsUntouched) {
    const auto expectBadReply = [&](const char* what, int32_t code = kCode) {
        VidOutputs out;
        EXPECT_EQ(GetVid(code, out.bytes.data(), &out.length), XRC_BAD_REPLY) << what;
        EXPECT_TRUE(out.Untouched()) << what;
    };
    expectBadReply("another code: the checksum does not match", kCode + 1);

    sim::SecureFaults f;
    f.wrongChecksum = true;
    Script(f);
    expectBadReply("a wrong checksum");

    for (std::size_t size : {31u, 33u}) {
        f = {};
        f.bodySize = size;
        Script(f);
        expectBadReply(size == 31 ? "a 31-byte body" : "a 33-byte body");
    }
    f = {};
    f.answerStatus = 0x20;
    Script(f);
    expectBadReply("an answer with a status word");

    Script({});
    EditAnswers([](sim::Bytes& a) { a[2] = 7; });  // the log answer's code: another reply kind
    expectBadReply("an answer of another kind");
    EditAnswers([](sim::Bytes& a) { a[16 + 9] = 17; });
    expectBadReply("an identification length above 16");

    int32_t length = 0;
    std::uint8_t id[16];
    EXPECT_EQ(Px_GetVID(FAMILY_IPV4, printer().ipv4.data(), kCode, nullptr, &length), XRC_BAD_PARAMETER);
    EXPECT_EQ(Px_GetVID(FAMILY_IPV4, printer().ipv4.data(), kCode, id, nullptr), XRC_BAD_PARAMETER);
    EXPECT_EQ(Px_GetVID(FAMILY_IPV4, nullptr, kCode, id, &length), XRC_BAD_PARAMETER);
}

class ShortVendorIdTest : public SecureDatagramTest {
    sim::SecureSettings Settings() override {
        sim::SecureSettings s;
        s.vendorId = "ABCDE";
        return s;
    }
};

TEST_F(ShortVendorIdTest, LengthWordTellsTheLengthAndAllSixteenBytesAreWritten) {
    VidOutputs out;
    ASSERT_EQ(GetVid(kCode, out.bytes.data(), &out.length), RC_OK);
    EXPECT_EQ(out.length, 5);
    EXPECT_EQ(std::string(out.bytes.begin(), out.bytes.begin() + 5), "ABCDE");
    for (std::size_t i = 5; i < 16; ++i) EXPECT_EQ(out.bytes[i], 0);
}

TEST_F(SecureDatagramTest, LogDataComesFromThePrintersJournal) {
    LogOutputs out;
    ASSERT_EQ(GetLog(out.bytes.data(), &out.length), RC_OK);
    ASSERT_GT(out.length, 0);
    ASSERT_LE(out.length, 256);
    const std::string text(out.bytes.begin(), out.bytes.begin() + out.length);
    EXPECT_EQ(text.rfind("ch1 ", 0), 0u) << text;
    EXPECT_NE(text.find("F0/0007"), std::string::npos) << "the request itself is in the journal: " << text;
    EXPECT_EQ(out.bytes[static_cast<std::size_t>(out.length)], 0xEE) << "nothing past the length";

    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    const sim::Bytes& m = received[0];
    ASSERT_EQ(m.size(), 20u);
    EXPECT_EQ(GetBe32(&m[0]), 0xF0000700u);
    EXPECT_EQ(GetBe32(&m[4]), 3u);
    EXPECT_EQ(GetBe32(&m[8]), 0u);
    EXPECT_EQ(GetBe32(&m[16]), 0u);
}

class FixedLogTest : public SecureDatagramTest {
    sim::SecureSettings Settings() override {
        sim::SecureSettings s;
        s.logData = sim::Bytes(256);
        for (std::size_t i = 0; i < 256; ++i) (*s.logData)[i] = static_cast<std::uint8_t>(i);
        return s;
    }
};

TEST_F(FixedLogTest, DeclaredLengthDecides) {
    LogOutputs full;
    ASSERT_EQ(GetLog(full.bytes.data(), &full.length), RC_OK);
    EXPECT_EQ(full.length, 256) << "256 bytes are accepted";
    for (int i = 0; i < 256; ++i) ASSERT_EQ(full.bytes[static_cast<std::size_t>(i)], i);

    const struct {
        const char* what;
        std::optional<std::uint32_t> declared;
        std::optional<std::size_t> body;
        int32_t result;
        int32_t length;
    } cases[] = {
        {"declared 0 in an 8-byte body", 0, 8, RC_OK, 0},
        {"declared 10 of 256 carried", 10, std::nullopt, RC_OK, 10},
        {"a 7-byte body", 0, 7, XRC_BAD_DATA, -77},
        {"declared 257", 257, std::nullopt, XRC_BAD_DATA, -77},
        {"declared with the top bit set", 0x80000010u, std::nullopt, XRC_BAD_DATA, -77},
        {"declared 100 of 50 carried", 100, 58, XRC_BAD_DATA, -77},
        {"declared 50 of 50 carried", 50, 58, RC_OK, 50},
        {"a bare matching answer", std::nullopt, 0, XRC_BAD_DATA, -77},
    };
    for (const auto& c : cases) {
        sim::SecureFaults f;
        f.declaredLogLength = c.declared;
        f.bodySize = c.body;
        Script(f);
        LogOutputs out;
        EXPECT_EQ(GetLog(out.bytes.data(), &out.length), c.result) << c.what;
        EXPECT_EQ(out.length, c.length) << c.what;
        if (c.result != RC_OK) {
            EXPECT_TRUE(out.Untouched()) << c.what;
        } else {
            for (int i = 0; i < c.length; ++i) EXPECT_EQ(out.bytes[static_cast<std::size_t>(i)], i) << c.what;
            EXPECT_EQ(out.bytes[static_cast<std::size_t>(c.length)], 0xEE) << c.what;
        }
    }

    sim::SecureFaults status;
    status.answerStatus = 0x00000400;
    Script(status);
    LogOutputs out;
    EXPECT_EQ(GetLog(out.bytes.data(), &out.length), 1);
    EXPECT_TRUE(out.Untouched());

    Script({});
    EditAnswers([](sim::Bytes& a) { a[2] = 8; });  // a secured answer instead of a log answer
    EXPECT_EQ(GetLog(out.bytes.data(), &out.length), XRC_BAD_DATA);
    EXPECT_TRUE(out.Untouched());

    EXPECT_EQ(Px_GetLogData(FAMILY_IPV4, printer().ipv4.data(), nullptr, &out.length), XRC_BAD_PARAMETER);
    EXPECT_EQ(Px_GetLogData(FAMILY_IPV4, printer().ipv4.data(), out.bytes.data(), nullptr), XRC_BAD_PARAMETER);
}

// Stray answers: four of them, over all sends of one exchange, end it; a
// busy answer spends none. The simulator numbers its strays one below the
// request: after a resend that is the number before, whose late answers are
// passed over without spending an attempt.
TEST_F(FixedLogTest, StrayAnswersSpendTheBudget) {
    const struct {
        const char* what;
        std::vector<int> foreign;
        std::vector<std::uint32_t> busy;
        int32_t result;
        std::size_t sends;
    } cases[] = {
        {"three strays", {3}, {}, RC_OK, 1},
        {"four strays, even with the answer next", {4}, {}, XRC_NO_ANSWER, 1},
        {"two strays, a busy resend, two late answers to the first number", {2, 2}, {0x0002D300}, RC_OK, 2},
        {"two strays, a busy resend, one late answer", {2, 1}, {0x0002D300}, RC_OK, 2},
        {"three late answers to the first number", {0, 3}, {0x0004F800}, RC_OK, 2},
        {"four late answers to the first number cost nothing", {0, 4}, {0x0004F800}, RC_OK, 2},
        {"strays around busy answers", {1, 1, 1, 0}, {0x0002D300, 0x00061234, 0x0002D500}, RC_OK, 4},
    };
    for (const auto& c : cases) {
        sim::SecureFaults f;
        f.foreignAnswers = c.foreign;
        f.busyStatuses = c.busy;
        Script(f);
        sim_->ClearJournal();
        LogOutputs out;
        EXPECT_EQ(GetLog(out.bytes.data(), &out.length), c.result) << c.what;
        EXPECT_EQ(Received().size(), c.sends) << c.what << ": strays cause no resend";
    }
}

TEST_F(SecureDatagramTest, HeldPortIsASocketErrorAfterTheBindRetries) {
    int32_t rc = 0;
    OnLibraryHost([&] {
        testnet::HostSocket holder(library().ns, AF_INET);
        ASSERT_TRUE(holder.Bind(50701));
        std::uint8_t log[256];
        int32_t length = 0;
        rc = Px_GetLogData(FAMILY_IPV4, printer().ipv4.data(), log, &length);
    });
    EXPECT_EQ(rc, -(0x03000000 | 10048));
    EXPECT_TRUE(Received().empty());
}

}  // namespace
}  // namespace korvane::testing
