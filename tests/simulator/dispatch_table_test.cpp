// SPDX-License-Identifier: MIT
// The simulated printer's dispatch table and its answer stage, on a Printer
// without a transport: every row answers a well-formed request of its
// class, code and operation as the library classifies that answer, and
// each answer fault takes effect in the one stage for a sample of rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvane.h"
#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "secure/cipher_blocks.h"
#include "secure/secure_command.h"
#include "secure/xtea.h"
#include "session/reply_reception.h"
#include "simulator/dispatch_table.h"
#include "simulator/simulated_printer.h"

namespace korvane::sim {
namespace {

constexpr std::uint32_t kSequence = 0x1234;
constexpr int kMain = 0;

Bytes Message(std::uint8_t cls, std::uint16_t code, std::size_t size, int operation = -1,
              std::uint32_t sequence = kSequence) {
    // The keep-alive is a header's first 8 bytes alone.
    Bytes m(std::max<std::size_t>(size, kHeaderSize), 0);
    WriteHeader(m.data(), cls, code, static_cast<std::uint32_t>(size), 0, sequence);
    if (operation >= 0 && size > 16) m[16] = static_cast<std::uint8_t>(operation);
    m.resize(size);
    return m;
}

// A unit command of the form its operation takes, parameters zero but for
// byte 19 (a position, a count of track entries...).
Bytes Unit(int operation, std::uint8_t byte19 = 0, std::uint32_t sequence = kSequence) {
    const int form = UnitCommandSize(static_cast<std::uint8_t>(operation));
    const std::size_t size = static_cast<std::size_t>(form > 0 ? form : UnitCommandSize(unit_code::kTestUnitReady));
    Bytes m = Message(MSG_COMMAND, command::kUnit, size, operation, sequence);
    m[17] = static_cast<std::uint8_t>(size - kUnitFixedPart);
    m[19] = byte19;
    return m;
}

Bytes Transfer(std::uint16_t code, std::uint32_t length) {
    const std::size_t size = static_cast<std::size_t>((length + 31) & ~3u);
    Bytes m = Message(MSG_COMMAND, code, size, PLANE_1);
    PutBe32(m.data() + 20, static_cast<std::uint32_t>(size - 24));
    PutBe32(m.data() + 24, length);
    return m;
}

Bytes Secured(int operation, std::uint32_t sequence = kSequence) {
    Bytes m = Message(MSG_COMMAND, command::kSecured, kSecureCommandShort, operation, sequence);
    return m;
}

Traffic On(int channel, Bytes bytes, bool discovery = false) {
    Traffic t;
    t.channel = channel;
    t.peerAddress = "127.0.0.1";
    t.peerPort = 40000;
    t.connection = channel == kDatagramChannel ? 0 : 1;
    t.bytes = std::move(bytes);
    t.discovery = discovery;
    return t;
}

struct PreparedPrinter {
    explicit PreparedPrinter(PrinterConfig config = {}) : printer(std::move(config)) {
        std::string error;
        EXPECT_TRUE(printer.Prepare(PrinterInfo{}, {}, &error)) << error;
    }
    std::vector<Answer> Send(Bytes bytes, int channel = kMain) {
        return printer.AnswerMessage(On(channel, std::move(bytes)));
    }
    Printer printer;
};

// The 48-byte lock message of `operation`, with `length` bytes of data
// enciphered under the session key of `keyAnswer` (the printer's answer to a
// session key request).
Bytes LockMessage(int operation, const Bytes& keyAnswer, std::uint8_t length) {
    const SecureSettings settings;  // the printer's keys
    std::uint8_t raw[16];
    std::copy_n(keyAnswer.begin() + kHeaderSize + 9, 16, raw);
    XteaDecipher(64, raw, settings.fixedKey.data());
    XteaDecipher(64, raw + 8, settings.fixedKey.data());
    CipherKey key;
    key.valid = 1;
    std::copy_n(raw, 16, key.key);
    Bytes m = Message(MSG_COMMAND, command::kSecured, kSecureCommandLong, operation);
    PutBe32(m.data() + 20, kSecuredDataSize);
    std::uint8_t* block = m.data() + kSecuredDataAt;
    block[secured_data::kLength] = length;
    const std::uint8_t data[8] = {'K', 'V', '1', '2', '3', '4', '5', '6'};
    EXPECT_GT(EncipherBlocks(key, length, data, block + secured_data::kChecksum, block + secured_data::kCipher), 0);
    return m;
}

// What the library makes of an answer: its classification, from the
// protocol's table of reply kinds (protocol/reply_kinds.inc).
struct Taken {
    std::int32_t result = 0;
    std::int32_t kind = -1;
    std::uint16_t code = 0;
};

Taken Take(const Bytes& answer) {
    std::int32_t error = 0, sequence = 0, kind = -1, length = 0;
    std::uint8_t body[kReceiveCapacity];
    Taken t;
    t.result = ClassifyReply(answer.data(), static_cast<std::int32_t>(answer.size()),
                             {&error, &sequence, &kind, body, &length});
    t.kind = kind;
    t.code = HeaderCode(answer.data());
    EXPECT_EQ(static_cast<std::uint32_t>(sequence), kSequence) << "the answer carries the request's number";
    return t;
}

// A well-formed request of each row, and the answer the protocol gives it:
// the command reply that answers it and the kind the library sees (none: no
// kind, as for the position answer; no answer at all for the keep-alive).
struct RowCase {
    std::uint8_t cls;
    std::uint16_t code;
    int operation;
    std::function<Bytes(PreparedPrinter&)> request;
    std::optional<std::uint16_t> answerCode;  // nullopt: the row gives no answer
    std::int32_t result;
    std::int32_t kind;  // -1: the library stores none
};

std::vector<RowCase> RowCases() {
    auto unit = [](int op, std::uint8_t byte19 = 0) {
        return [op, byte19](PreparedPrinter&) { return Unit(op, byte19); };
    };
    auto plain = [](std::uint8_t cls, std::uint16_t code, std::size_t size) {
        return [cls, code, size](PreparedPrinter&) { return Message(cls, code, size); };
    };
    auto secured = [](int op) { return [op](PreparedPrinter&) { return Secured(op); }; };
    auto lock = [](int op) {
        return [op](PreparedPrinter& p) {
            const std::vector<Answer> key = p.Send(Secured(secure_operation::kSessionKey));
            EXPECT_EQ(key.size(), 1u);
            return LockMessage(op, key.at(0).bytes, 8);
        };
    };
    const std::uint16_t securedAnswer = SecuredAnswerCode(command::kSecured);
    const std::uint16_t logAnswer = SecuredAnswerCode(command::kLogDataRequest);
    using namespace unit_code;
    return {
        {MSG_CONTROL, control::kKeepAlive, kEveryOperation, plain(MSG_CONTROL, control::kKeepAlive, kKeepAliveSize),
         std::nullopt, 0, -1},
        {MSG_COMMAND, command::kUnit, kTestUnitReady, unit(kTestUnitReady), command_reply::kUnitAnswer, 0,
         REPLY_KIND_UNIT_READY},
        {MSG_COMMAND, command::kUnit, kReadPosition, unit(kReadPosition), command_reply::kUnitAnswer, RC_BAD_REPLY, -1},
        {MSG_COMMAND, command::kUnit, kRezero, unit(kRezero), command_reply::kUnitAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kLoadCard, unit(kLoadCard, 2), command_reply::kUnitAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kMoveCard, unit(kMoveCard, 3), command_reply::kUnitAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kPrintOnFilm, unit(kPrintOnFilm, 1), command_reply::kUnitAnswer, 0,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kPrintOnCard, unit(kPrintOnCard, 1), command_reply::kUnitAnswer, 0,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kReadMagnetic, unit(kReadMagnetic), command_reply::kUnitAnswer, 0,
         REPLY_KIND_MAGNETIC_READ},
        {MSG_COMMAND, command::kUnit, kWriteMagnetic, unit(kWriteMagnetic), command_reply::kUnitAnswer, 0,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kICControl, unit(kICControl), command_reply::kUnitAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kSecurityPrint, unit(kSecurityPrint, 8), command_reply::kUnitAnswer, 0,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kUnit, kOtherOperation, unit(0x7F), command_reply::kError, RC_ERROR_REPLY,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kImage, kEveryOperation, [](PreparedPrinter&) { return Transfer(command::kImage, 5); },
         command_reply::kUnitAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kLookUpTable, kEveryOperation,
         [](PreparedPrinter&) { return Transfer(command::kLookUpTable, 256); }, command_reply::kUnitAnswer, 0,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kSettingRequest, kEveryOperation, plain(MSG_COMMAND, command::kSettingRequest, 20),
         command_reply::kSettings, 0, REPLY_KIND_SETTINGS},
        {MSG_COMMAND, command::kSettingRequest2, kEveryOperation, plain(MSG_COMMAND, command::kSettingRequest2, 20),
         command_reply::kSettings, 0, REPLY_KIND_SETTINGS},
        {MSG_COMMAND, command::kPropertyRequest, kEveryOperation, plain(MSG_COMMAND, command::kPropertyRequest, 20),
         command_reply::kProperties, 0, REPLY_KIND_PROPERTIES},
        {MSG_COMMAND, command::kStatusRequest, kEveryOperation, plain(MSG_COMMAND, command::kStatusRequest, 20),
         command_reply::kStatus, 0, REPLY_KIND_STATUS},
        {MSG_COMMAND, command::kSettingValues, kEveryOperation, plain(MSG_COMMAND, command::kSettingValues, 16),
         command::kSettingValues, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kPassword, kEveryOperation,
         [](PreparedPrinter&) { return Message(MSG_COMMAND, command::kPassword, 48, 1); }, command::kPassword, 0,
         REPLY_KIND_BARE},
        {MSG_CONTROL, control::kIdentify, kEveryOperation, plain(MSG_CONTROL, control::kIdentify, 16),
         control_reply::kPrinterInfo, 0, REPLY_KIND_PRINTER_INFO},
        {MSG_CONTROL, control::kPrintJob, kEveryOperation, plain(MSG_CONTROL, control::kPrintJob, 124),
         control_reply::kControlAnswer, 0, REPLY_KIND_BARE},
        {MSG_CONTROL, control::kQueueStatus, kEveryOperation, plain(MSG_CONTROL, control::kQueueStatus, 16),
         control_reply::kControlAnswer, 0, REPLY_KIND_CONTROL_ANSWER},
        {MSG_COMMAND, command::kSecured, secure_operation::kSessionKey, secured(secure_operation::kSessionKey),
         securedAnswer, 0, REPLY_KIND_SECURED},
        {MSG_COMMAND, command::kSecured, secure_operation::kLockFirst, lock(secure_operation::kLockFirst),
         securedAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kSecured, secure_operation::kLockSecond, lock(secure_operation::kLockSecond),
         securedAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kSecured, secure_operation::kLockThird, lock(secure_operation::kLockThird),
         securedAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kSecured, secure_operation::kLockClear, secured(secure_operation::kLockClear),
         securedAnswer, 0, REPLY_KIND_BARE},
        {MSG_COMMAND, command::kSecured, secure_operation::kVendorId, secured(secure_operation::kVendorId),
         securedAnswer, 0, REPLY_KIND_SECURED},
        {MSG_COMMAND, command::kSecured, kOtherOperation, secured(0x33), command_reply::kError, RC_ERROR_REPLY,
         REPLY_KIND_BARE},
        {MSG_COMMAND, command::kLogDataRequest, kEveryOperation, plain(MSG_COMMAND, command::kLogDataRequest, 20),
         logAnswer, 0, REPLY_KIND_LOG_DATA},
    };
}

TEST(DispatchTable, EveryRowAnswersAWellFormedRequestWithTheKindItsReplyHas) {
    const std::vector<RowCase> cases = RowCases();
    for (const DispatchRow& row : DispatchRows()) {
        const std::string name = "row " + std::to_string(row.cls) + "/" + std::to_string(row.code) + "/" +
                                 std::to_string(row.operation);
        SCOPED_TRACE(name);
        const auto c = std::find_if(cases.begin(), cases.end(), [&](const RowCase& rc) {
            return rc.cls == row.cls && rc.code == row.code && rc.operation == row.operation;
        });
        ASSERT_NE(c, cases.end()) << "a row without a case";
        PreparedPrinter p;
        // Commands that need a card find one at position 1.
        ASSERT_EQ(p.Send(Unit(unit_code::kLoadCard, 1)).size(), 1u);
        const Traffic request = On(kMain, c->request(p));
        ASSERT_EQ(FindRow(request), &row) << "the request reaches its own row";
        const std::vector<Answer> answers = p.printer.AnswerMessage(request);
        if (!c->answerCode) {
            EXPECT_TRUE(answers.empty());
            continue;
        }
        ASSERT_EQ(answers.size(), 1u);
        const Taken taken = Take(answers[0].bytes);
        EXPECT_EQ(taken.code, *c->answerCode);
        EXPECT_EQ(taken.result, c->result);
        EXPECT_EQ(taken.kind, c->kind);
    }
    EXPECT_EQ(cases.size(), DispatchRows().size()) << "a case without a row";
}

TEST(DispatchTable, RowsServeOnlyTheirChannelsAndLengths) {
    // The mechanism is the main channel's; the controller answers on the
    // datagram channel too; the secured requests everywhere; shorter than a
    // row takes, nothing answers.
    EXPECT_EQ(FindRow(On(kDatagramChannel, Unit(unit_code::kTestUnitReady))), nullptr);
    EXPECT_NE(FindRow(On(kDatagramChannel, Message(MSG_COMMAND, command::kStatusRequest, 20))), nullptr);
    EXPECT_EQ(FindRow(On(2, Message(MSG_COMMAND, command::kStatusRequest, 20))), nullptr);
    for (int channel = 0; channel < kChannelCount; ++channel)
        EXPECT_NE(FindRow(On(channel, Secured(secure_operation::kVendorId))), nullptr) << channel;
    EXPECT_EQ(FindRow(On(kMain, Message(MSG_COMMAND, command::kSecured, 16))), nullptr);
    EXPECT_EQ(FindRow(On(kMain, Bytes{MSG_COMMAND, 0, 1})), nullptr);
    // A unit command too short to carry its operation still reaches the
    // unit rows, and is refused as malformed.
    PreparedPrinter p;
    const std::vector<Answer> answers = p.Send(Message(MSG_COMMAND, command::kUnit, 16));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(HeaderCode(answers[0].bytes.data()), command_reply::kError);
    EXPECT_EQ(HeaderStatus(answers[0].bytes.data()), kStatusInvalidField);
}

// One answer fault, the request it is tried on and what the answers show.
struct FaultCase {
    const char* name;
    std::function<void(PreparedPrinter&)> set;
    std::function<Traffic()> request;
    std::function<void(PreparedPrinter&, const std::vector<Answer>&)> check;
};

Faults With(const std::function<void(Faults&)>& edit) {
    Faults f;
    edit(f);
    return f;
}

void ExpectOne(const std::vector<Answer>& a, std::uint16_t code, std::uint32_t status, std::size_t size) {
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(HeaderCode(a[0].bytes.data()), code);
    EXPECT_EQ(HeaderStatus(a[0].bytes.data()), status);
    EXPECT_EQ(HeaderSequence(a[0].bytes.data()), kSequence);
    EXPECT_EQ(a[0].bytes.size(), size);
}

std::vector<FaultCase> FaultCases() {
    auto main = [](std::function<Bytes()> make) { return [make] { return On(kMain, make()); }; };
    auto faults = [](std::function<void(Faults&)> edit) {
        return [edit](PreparedPrinter& p) { p.printer.SetFaults(With(edit)); };
    };
    auto script = [](std::function<void(SecureFaults&)> edit) {
        return [edit](PreparedPrinter& p) {
            SecureFaults s;
            edit(s);
            p.printer.secure().SetFaults(s);
        };
    };
    const auto ready = main([] { return Unit(unit_code::kTestUnitReady); });
    const auto status = main([] { return Message(MSG_COMMAND, command::kStatusRequest, 20); });
    const auto key = main([] { return Secured(secure_operation::kSessionKey); });
    const auto vendor = main([] { return Secured(secure_operation::kVendorId); });
    const auto log = main([] { return Message(MSG_COMMAND, command::kLogDataRequest, 20); });
    return {
        {"error reply on a device command", faults([](Faults& f) { f.errorStatus = 0x00031100u; }),
         main([] { return Unit(unit_code::kRezero); }),
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kError, 0x00031100u, kHeaderSize);
         }},
        {"error reply on a secured request", faults([](Faults& f) { f.errorStatus = 0x00031100u; }), vendor,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kError, 0x00031100u, kHeaderSize);
         }},
        {"the printer's own answers take no error", faults([](Faults& f) { f.errorStatus = 0x00031100u; }), status,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 1u);
             EXPECT_EQ(HeaderCode(a[0].bytes.data()), command_reply::kStatus);
         }},
        {"reply status", faults([](Faults& f) { f.replyStatus = 0x00010000u; }), ready,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kUnitAnswer, 0x00010000u, 20);
         }},
        {"late device answer", faults([](Faults& f) { f.late = std::chrono::milliseconds(250); }), ready,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 1u);
             EXPECT_EQ(a[0].delivery.delay.count(), 250);
         }},
        {"go-ahead after a device answer", faults([](Faults& f) { f.goAhead = control_reply::kGoAhead1; }),
         main([] { return Transfer(command::kImage, 3); }),
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 2u);
             EXPECT_EQ(HeaderCode(a[0].bytes.data()), command_reply::kUnitAnswer);
             EXPECT_EQ(a[1].bytes, GoAheadAnswer(control_reply::kGoAhead1));
         }},
        {"answers off: no own answer, no mechanism", faults([](Faults& f) { f.answerRequests = false; }),
         main([] { return Unit(unit_code::kLoadCard, 2); }),
         [](PreparedPrinter& p, const std::vector<Answer>& a) {
             EXPECT_TRUE(a.empty());
             EXPECT_EQ(p.printer.mechanism().State().position, 0) << "the command did not run";
         }},
        {"answers off leaves the secured requests", faults([](Faults& f) { f.answerRequests = false; }), key,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kSecured, 0, kHeaderSize + secured_answer_body::kSessionKey);
         }},
        {"next answer full", [](PreparedPrinter& p) { p.printer.mechanism().AnswerNext(NextAnswer::Full()); }, ready,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kUnitAnswer, 0, kReceiveCapacity);
         }},
        {"next answer an error",
         [](PreparedPrinter& p) { p.printer.mechanism().AnswerNext(NextAnswer::Error(0x0002D300u)); },
         main([] { return Unit(unit_code::kLoadCard, 2); }),
         [](PreparedPrinter& p, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kError, 0x0002D300u, kHeaderSize);
             EXPECT_EQ(p.printer.mechanism().State().position, 2) << "the command ran; its answer changed";
         }},
        {"busy script: the request does not run", script([](SecureFaults& s) { s.busyStatuses = {0x0002D400u}; }), key,
         [](PreparedPrinter& p, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kError, 0x0002D400u, kHeaderSize);
             EXPECT_EQ(p.printer.secure().Lock().keysIssued, 0u);
         }},
        {"stray answers ahead", script([](SecureFaults& s) { s.foreignAnswers = {2}; }), log,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 3u);
             for (std::size_t i = 0; i < 2; ++i) {
                 EXPECT_EQ(HeaderSequence(a[i].bytes.data()), kSequence - 1);
                 EXPECT_EQ(a[i].bytes.size(), kHeaderSize);
             }
             EXPECT_EQ(HeaderCode(a[2].bytes.data()), command_reply::kLogData);
             EXPECT_EQ(HeaderSequence(a[2].bytes.data()), kSequence);
         }},
        {"silent script", script([](SecureFaults& s) { s.silent = true; }),
         main([] { return Secured(secure_operation::kLockClear); }),
         [](PreparedPrinter& p, const std::vector<Answer>& a) {
             EXPECT_TRUE(a.empty());
             EXPECT_EQ(p.printer.secure().Lock().function, 0);
         }},
        {"script error with a body", script([](SecureFaults& s) {
             s.errorStatus = 0x00050100u;
             s.errorBodySize = 3;
         }),
         vendor,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kError, 0x00050100u, kHeaderSize + 3);
         }},
        {"script body size and status", script([](SecureFaults& s) {
             s.bodySize = 5;
             s.answerStatus = 0x00000007u;
         }),
         key,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kSecured, 7, kHeaderSize + 5);
         }},
        {"script aimed elsewhere", script([](SecureFaults& s) {
             s.target = SecureRequest::kLogData;
             s.silent = true;
         }),
         vendor,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ExpectOne(a, command_reply::kSecured, 0, kHeaderSize + secured_answer_body::kVendorId);
         }},
        {"declared log length", script([](SecureFaults& s) { s.declaredLogLength = 999; }), log,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 1u);
             EXPECT_EQ(GetBe32(a[0].bytes.data() + kHeaderSize + 4), 999u);
         }},
        {"discovery answered twice",
         [](PreparedPrinter& p) {
             p.printer.controller().SetDiscovery({DiscoveryMode::kTwice, {}, {}});
         },
         [] { return On(kDatagramChannel, Message(MSG_CONTROL, control::kIdentify, 16), true); },
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 2u);
             EXPECT_EQ(a[0].bytes, a[1].bytes);
         }},
        {"discovery modes leave a direct request",
         [](PreparedPrinter& p) {
             p.printer.controller().SetDiscovery({DiscoveryMode::kSilent, {}, {}});
         },
         [] { return On(kDatagramChannel, Message(MSG_CONTROL, control::kIdentify, 16)); },
         [](PreparedPrinter&, const std::vector<Answer>& a) { EXPECT_EQ(a.size(), 1u); }},
        {"hostile: a foreign sequence", faults([](Faults& f) {
             f.hostile = {HostileMode::kForeignSequence, 3};
         }),
         status,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 1u);
             EXPECT_EQ(HeaderSequence(a[0].bytes.data()), kSequence ^ 0x40000000u);
         }},
        {"hostile: reset after a stream answer", faults([](Faults& f) {
             f.hostile = {HostileMode::kReset, 3};
         }),
         ready,
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 1u);
             EXPECT_TRUE(a[0].delivery.resetAfter);
             EXPECT_LT(a[0].bytes.size(), 20u) << "cut short";
         }},
        {"hostile: empty datagram ahead", faults([](Faults& f) {
             f.hostile = {HostileMode::kEmptyDatagram, 3};
         }),
         [] { return On(kDatagramChannel, Message(MSG_COMMAND, command::kStatusRequest, 20)); },
         [](PreparedPrinter&, const std::vector<Answer>& a) {
             ASSERT_EQ(a.size(), 2u);
             EXPECT_TRUE(a[0].bytes.empty());
             EXPECT_EQ(HeaderCode(a[1].bytes.data()), command_reply::kStatus);
         }},
    };
}

TEST(AnswerStage, EveryFaultTakesEffectInTheOneStage) {
    for (const FaultCase& c : FaultCases()) {
        SCOPED_TRACE(c.name);
        PreparedPrinter p;
        c.set(p);
        c.check(p, p.printer.AnswerMessage(c.request()));
    }
}

// A busy count runs over the request's resends: each request gets its own
// busy answers, however many requests there are.
TEST(AnswerStage, BusyEachCountsPerRequestOverItsResends) {
    PrinterConfig config;
    config.faults.secure.busyEach = 2;
    config.faults.secure.busyEachStatus = 0x0002D300u;
    PreparedPrinter p(config);
    for (const std::uint32_t first : {0x100u, 0x900u}) {
        for (std::uint32_t resend = 0; resend < 3; ++resend) {
            SCOPED_TRACE("request " + std::to_string(first) + ", send " + std::to_string(resend));
            const std::vector<Answer> a = p.Send(Secured(secure_operation::kVendorId, first + resend));
            ASSERT_EQ(a.size(), 1u);
            EXPECT_EQ(HeaderCode(a[0].bytes.data()), resend < 2 ? command_reply::kError : command_reply::kSecured);
            EXPECT_EQ(HeaderSequence(a[0].bytes.data()), first + resend);
        }
    }
    // Another request in between starts its own count.
    EXPECT_EQ(HeaderCode(p.Send(Secured(secure_operation::kVendorId, 0x50))[0].bytes.data()), command_reply::kError);
    EXPECT_EQ(HeaderCode(p.Send(Secured(secure_operation::kSessionKey, 0x51))[0].bytes.data()), command_reply::kError);
}

}  // namespace
}  // namespace korvane::sim
