// SPDX-License-Identifier: MIT
// The security lock against the printer simulator on the secure stream
// channel: the message forms, the session key, and what the answers do.
#include <chrono>
#include <cstring>

#include "protocol/byte_order.h"
#include "secure/checksum.h"
#include "tests/support/loopback_placement.h"
#include "tests/support/secure_fixture.h"

namespace korvane::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
constexpr int kSecureChannel = 2;

int32_t DeviceError(std::uint32_t status) { return -static_cast<int32_t>(0x01000000u | (status & 0xFFFFFFu)); }

class SecurityLockTest : public PrinterTest<OnLoopback> {
    Answering PrinterAnswers() override { return Answering::kSecuredOnly; }

protected:
    int32_t Lock(int32_t function, const std::uint8_t* data, int32_t length) {
        return Px_SecurityLock(FAMILY_IPV4, address_.data(), function, data, length);
    }
    std::vector<sim::Bytes> Received() const { return ReceivedOn(*sim_, kSecureChannel); }
    void Script(sim::SecureFaults faults) { handlers_->SetFaults(std::move(faults)); }
};

TEST_F(SecurityLockTest, RefusedArgumentsOpenNothing) {
    const std::uint8_t data[9] = {};
    const struct {
        const char* what;
        int32_t function;
        const std::uint8_t* data;
        int32_t length;
    } cases[] = {
        {"length 9", 0x20, data, 9},      {"length 9 on 0x23", 0x23, data, 9},
        {"length -1", 0x21, data, -1},    {"function 0x1F", 0x1F, data, 0},
        {"function 0x24", 0x24, data, 0}, {"null data with a length", 0x22, nullptr, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(Lock(c.function, c.data, c.length), XRC_BAD_PARAMETER) << c.what;
    EXPECT_EQ(fault::Count(fault::Call::kAllocate), 0);
    EXPECT_EQ(fault::Count(fault::Call::kStartup), 0);
    EXPECT_EQ(Px_SecurityLock(FAMILY_IPV4, nullptr, 0x23, nullptr, 0), XRC_BAD_PARAMETER) << "null address";
    EXPECT_EQ(sim_->AcceptedConnections(kSecureChannel), 0u);
}

TEST_F(SecurityLockTest, NullDataIsFineWhereNoDataIsRead) {
    EXPECT_EQ(Lock(0x20, nullptr, 0), 0);
    EXPECT_EQ(Lock(0x23, nullptr, 5), 0) << "0x23 reads no data";
}

// The data-carrying functions: a key request, then the 48-byte lock message
// whose data the simulator deciphers with the session key that it issued.
TEST_F(SecurityLockTest, DataFunctionsFetchAKeyAndSendTheirDataEnciphered) {
    const std::uint8_t data[8] = {'P', 'I', 'N', '-', '2', '0', '2', '6'};
    const struct {
        int32_t function;
        std::uint8_t operation;
        int32_t length;
    } cases[] = {{0x20, 2, 0}, {0x20, 2, 1}, {0x21, 3, 8}, {0x22, 4, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "function " << c.function << ", " << c.length << " bytes");
        sim_->ClearJournal();
        ASSERT_EQ(Lock(c.function, data, c.length), 0);
        const sim::LockState state = handlers_->Lock();
        EXPECT_EQ(state.function, c.function);
        EXPECT_EQ(state.data, sim::Bytes(data, data + c.length)) << "the printer deciphered what was sent";

        const auto received = Received();
        ASSERT_EQ(received.size(), 2u);
        ExpectSecureCommand(received[0], 24, 1);
        ExpectSecureCommand(received[1], 48, c.operation);
        EXPECT_NE(GetBe32(&received[0][12]), GetBe32(&received[1][12]))
            << "the lock exchange starts from a number of its own, so no copy of the key's answer matches it";
        const sim::Bytes& m = received[1];
        EXPECT_EQ(m[24], 0);
        EXPECT_EQ(m[25], c.length);
        EXPECT_EQ(GetBe32(&m[26]), ComputeChecksum(data, static_cast<std::uint32_t>(c.length)));
        EXPECT_EQ(m[30] | m[31], 0);
        const sim::Bytes cipher(m.begin() + 32, m.end());
        if (c.length == 0) {
            EXPECT_EQ(GetBe32(&m[26]), 0xFFFFFFFFu);
            EXPECT_EQ(cipher, sim::Bytes(16, 0));
        } else {
            sim::Bytes padded(data, data + c.length);
            padded.resize(16, 0);
            EXPECT_NE(cipher, padded) << "the data does not travel in the clear";
        }
    }
    EXPECT_EQ(handlers_->Lock().keysIssued, 4u);
}

TEST_F(SecurityLockTest, EachCallFetchesAFreshKey) {
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(Lock(0x21, data, 8), 0);
    ASSERT_EQ(Lock(0x21, data, 8), 0);
    const auto received = Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_NE(sim::Bytes(received[1].begin() + 32, received[1].end()),
              sim::Bytes(received[3].begin() + 32, received[3].end()));
}

TEST_F(SecurityLockTest, FunctionClearSendsOnlyTheShortForm) {
    const std::uint8_t data[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(Lock(0x20, data, 8), 0);
    sim_->ClearJournal();
    ASSERT_EQ(Lock(0x23, data, 8), 0);
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u) << "no key request";
    ExpectSecureCommand(received[0], 24, 5);
    EXPECT_EQ(handlers_->Lock().function, 0x23);
    EXPECT_TRUE(handlers_->Lock().data.empty());
}

TEST_F(SecurityLockTest, MalformedSessionKeyAnswerEndsTheCallBeforeTheLock) {
    const std::uint8_t data[1] = {7};
    // Whole words on either side of the key answer's 28 bytes: a stream
    // message is as long as its length word says.
    for (std::size_t size : {24u, 32u, 0u}) {
        sim::SecureFaults f;
        f.target = sim::SecureRequest::kSessionKey;
        f.bodySize = size;
        Script(f);
        sim_->ClearJournal();
        EXPECT_EQ(Lock(0x20, data, 1), XRC_BAD_REPLY) << size << "-byte key answer";
        EXPECT_EQ(Received().size(), 1u) << "no lock message after a bad key";
    }

    sim::SecureFaults status;
    status.target = sim::SecureRequest::kSessionKey;
    status.answerStatus = 0x00000010;
    Script(status);
    EXPECT_EQ(Lock(0x20, data, 1), XRC_BAD_REPLY) << "a key answer with a status word";

    Script({});
    EditAnswers([](sim::Bytes& a) { a[2] = 6; });  // code 6: another reply kind, same size
    sim_->ClearJournal();
    EXPECT_EQ(Lock(0x20, data, 1), XRC_BAD_REPLY) << "a key answer of another kind";
    EXPECT_EQ(Received().size(), 1u);
}

TEST_F(SecurityLockTest, LockAnswerBodyIsCountedNotRead) {
    const struct {
        std::size_t body;
        int32_t result;
    } cases[] = {{0, 0}, {4, 4}, {256, 256}, {260, XRC_BAD_REPLY}};
    for (const auto& c : cases) {
        sim::SecureFaults f;
        f.target = sim::SecureRequest::kLock;
        f.bodySize = c.body;
        Script(f);
        EXPECT_EQ(Lock(0x23, nullptr, 0), c.result) << c.body << "-byte body";
        EXPECT_EQ(Lock(0x22, reinterpret_cast<const std::uint8_t*>("ab"), 2), c.result) << c.body << "-byte body";
    }
    sim::SecureFaults status;
    status.target = sim::SecureRequest::kLock;
    status.answerStatus = 0x00000200;
    Script(status);
    EXPECT_EQ(Lock(0x23, nullptr, 0), 1) << "an answer with a status word";
}

// A session key deciphered under another key than the printer's enciphers
// the data wrongly, and the printer refuses the lock message.
class ForeignKeyPrinterTest : public SecurityLockTest {
    sim::SecureSettings Settings() override {
        sim::SecureSettings s;
        s.fixedKey[0] ^= 0x01;
        return s;
    }
};

TEST_F(ForeignKeyPrinterTest, PrinterRefusesDataUnderAWrongKey) {
    const std::uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(Lock(0x21, data, 4), DeviceError(sim::kStatusBadChecksum));
    EXPECT_EQ(handlers_->Lock().locksRefused, 1u);
    EXPECT_EQ(handlers_->Lock().function, 0);
}

TEST_F(SecurityLockTest, SessionFailuresComeBackAsExtendedCodes) {
    sim::Faults faults;
    faults.acceptance = sim::AcceptanceMode::kRefuse;
    sim_->SetFaults(faults);
    EXPECT_EQ(Lock(0x20, nullptr, 0), XRC_NOT_ACCEPTED);
    faults.acceptance = sim::AcceptanceMode::kClose;
    sim_->SetFaults(faults);
    EXPECT_EQ(Lock(0x20, nullptr, 0), XRC_PEER_CLOSED);
    EXPECT_TRUE(Received().empty()) << "nothing is sent without a session";

    sim_->SetFaults({});
    fault::FailNth(fault::Call::kSend, 1, 10054);
    EXPECT_EQ(Lock(0x23, nullptr, 0), -(0x03000000 | 10054));
    fault::FailNth(fault::Call::kSend, 2, 10053);
    EXPECT_EQ(Lock(0x20, nullptr, 0), -(0x03000000 | 10053)) << "the lock message's send";
}

class NoSecureListenerTest : public SecurityLockTest {
    sim::SimulatorOptions Options() override {
        sim::SimulatorOptions o;
        o.printer.channels = {true, true, false, true};
        return o;
    }
};

TEST_F(NoSecureListenerTest, RefusedConnectIsASocketError) { EXPECT_EQ(Lock(0x23, nullptr, 0), -(0x03000000 | 10061)); }

TEST_F(SecurityLockTest, EveryAllocationFailingInTurnLeavesNothingHeld) {
    const std::uint8_t data[3] = {1, 2, 3};
    ASSERT_EQ(Lock(0x20, data, 3), 0);
    const int allocations = fault::Count(fault::Call::kAllocate);
    ASSERT_GT(allocations, 2);
    for (int n = 1; n <= allocations; ++n) {
        fault::Reset();
        fault::FailNth(fault::Call::kAllocate, n);
        EXPECT_EQ(Lock(0x20, data, 3), RC_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(fault::HeldNow(), baseline_) << "allocation " << n;
    }
}

// The confirmed exchange's answers that come one per request, on the lock
// function without data (one exchange per call).
TEST_F(SecurityLockTest, BusyAnswersAreResentUnderTheNextNumber) {
    const std::uint32_t busy[] = {0x0002D300, 0x0002D400, 0x0002D500, 0x00060000, 0x0006FFFF, 0x0004F800};
    for (std::uint32_t status : busy) {
        sim::SecureFaults f;
        f.busyStatuses = {status};
        Script(f);
        sim_->ClearJournal();
        const auto start = steady_clock::now();
        EXPECT_EQ(Lock(0x23, nullptr, 0), 0) << std::hex << status;
        EXPECT_GE(steady_clock::now() - start, milliseconds(100)) << "a pause before the resend";
        const auto received = Received();
        ASSERT_EQ(received.size(), 2u) << std::hex << status;
        EXPECT_EQ(GetBe32(&received[1][12]), GetBe32(&received[0][12]) + 1);
        EXPECT_EQ(sim::Bytes(received[1].begin() + 16, received[1].end()),
                  sim::Bytes(received[0].begin() + 16, received[0].end()));
    }
    // Busy answers spend no attempt and have no limit of their own.
    sim::SecureFaults many;
    many.busyStatuses = std::vector<std::uint32_t>(6, 0x0002D300);
    Script(many);
    sim_->ClearJournal();
    EXPECT_EQ(Lock(0x23, nullptr, 0), 0);
    EXPECT_EQ(Received().size(), 7u);
}

TEST_F(SecurityLockTest, ErrorAnswersEndTheExchange) {
    const struct {
        std::uint32_t status;
        std::size_t body;
        int32_t result;
    } cases[] = {
        {0x00070000, 0, DeviceError(0x00070000)}, {0x0002D600, 0, DeviceError(0x0002D600)},
        {0x0102D300, 0, DeviceError(0x0102D300)}, {0x12345678, 0, DeviceError(0x12345678)},
        {0x0002D300, 4, XRC_BAD_REPLY},  // an error answer with a body is malformed, busy or not
        {0x00070000, 8, XRC_BAD_REPLY},
    };
    for (const auto& c : cases) {
        sim::SecureFaults f;
        f.errorStatus = c.status;
        f.errorBodySize = c.body;
        Script(f);
        sim_->ClearJournal();
        EXPECT_EQ(Lock(0x23, nullptr, 0), c.result) << std::hex << c.status << " with " << c.body;
        EXPECT_EQ(Received().size(), 1u) << "no resend";
    }
}

TEST_F(SecurityLockTest, SilentPrinterIsNoAnswerAfterOneWait) {
    sim::SecureFaults f;
    f.silent = true;
    Script(f);
    const auto start = steady_clock::now();
    EXPECT_EQ(Lock(0x23, nullptr, 0), XRC_NO_ANSWER);
    const auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(2900));
    EXPECT_LT(waited, milliseconds(6000));
    EXPECT_EQ(Received().size(), 1u) << "a time-out is not resent";
}

}  // namespace
}  // namespace korvane::testing
