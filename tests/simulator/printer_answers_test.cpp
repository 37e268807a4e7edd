// SPDX-License-Identifier: MIT
// The simulated printer's answers to settings, status and management
// messages sent by the library, and the masking of password values in what
// the simulator journals and shows.
#include <cstring>
#include <mutex>
#include <string>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "simulator/secret_mask.h"
#include "tests/support/printer_stream.h"

namespace korvane::testing {
namespace {

using Bytes = sim::Bytes;

// An item compares by identifier and value alone, so the tests can state whole answers as lists.
// Padding and the length byte are left to ItemsOf.
struct Item {
    std::uint8_t id;
    Bytes value;
    bool operator==(const Item&) const = default;
};

// The items of answer bodies, laid out as setting-value items.
std::vector<Item> ItemsOf(const Bytes& body) {
    // An item is an identifier, an item length, a value size n and n value bytes, followed by
    // padding. The bytes 01 02 01 05 give identifier 1 with the value {5}.
    std::vector<Item> items;
    for (std::size_t at = 0; at + 3 <= body.size();) {
        const std::size_t n = body[at + 2];
        items.push_back({body[at], Bytes(body.begin() + static_cast<std::ptrdiff_t>(at + 3),
                                         body.begin() + static_cast<std::ptrdiff_t>(at + 3 + n))});
        // The item length counts everything after itself, padding included, and makes the whole
        // item a multiple of four bytes. For n = 1 it is 2 (4 bytes in all), for n = 2 it is 6 (8
        // bytes), for n = 6 it is 10 (12 bytes).
        EXPECT_EQ(body[at + 1], 4 * ((n + 6) / 4) - 2) << "item length of identifier " << int{body[at]};
        // The step uses the item length, not n, so that the padding is skipped as well.
        at += 2u + body[at + 1];
    }
    return items;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PrinterAnswersTest : public PrinterStreamTest {
protected:
    // Builds the list through the library's own calls: the first identifier starts it and the
    // others are appended in order. The first one is read without a check, so at least one must be
    // given.
    InfoRequestList Request(std::initializer_list<int> ids) {
        InfoRequestList list;
        auto id = ids.begin();
        EXPECT_EQ(U_Set1stPrinterInfo(*id, &list), RC_OK);
        for (++id; id != ids.end(); ++id) EXPECT_EQ(U_SetNextPrinterInfo(*id, &list), RC_OK);
        return list;
    }
    // Sends the request and returns the items of its one answer, checking
    // the answer's header.
    std::vector<Item> Ask(int code, InfoRequestList list) {
        int32_t error = 0;
        // The code picks the library call. 4 and 10 make the same call and differ only in its
        // fifth argument, which selects the current settings (1) or the factory ones (0).
        switch (code) {
            case 4: EXPECT_EQ(P_FlushSettingReq(session_, &error, &sequence_, &list, 1, 0), RC_OK); break;
            case 10: EXPECT_EQ(P_FlushSettingReq(session_, &error, &sequence_, &list, 0, 0), RC_OK); break;
            case 5: EXPECT_EQ(P_FlushPropertyReq(session_, &error, &sequence_, &list, 0), RC_OK); break;
            default: EXPECT_EQ(P_FlushStatusReq(session_, &error, &sequence_, &list, 0), RC_OK); break;
        }
        const Bytes answer = ReadAnswer();
        EXPECT_GE(answer.size(), 16u);
        // A helper that returns a value cannot use ASSERT, so a short answer ends here with no
        // items. Reading the header fields below would run past its end.
        if (answer.size() < 16) return {};
        EXPECT_EQ(answer[0], 0xF1);
        // 10 exists only as a selector in these tests: factory settings are answered under code 4,
        // like the current ones.
        EXPECT_EQ(HeaderCode(answer.data()), code == 10 ? 4 : code);
        // The header's length counts four-byte words after the first 8 bytes, so a bare 16-byte
        // header says 2.
        EXPECT_EQ(HeaderLength(answer.data()), (answer.size() - 8) / 4);
        EXPECT_EQ(HeaderStatus(answer.data()), 0u);
        EXPECT_EQ(HeaderSequence(answer.data()), static_cast<std::uint32_t>(sequence_));
        // Moved on only after the check above, which needs the number just sent. The next request
        // then has a different one, and a leftover answer would not match it.
        ++sequence_;
        return ItemsOf(Bytes(answer.begin() + 16, answer.end()));
    }
    int32_t sequence_ = 0x100;
};

TEST_F(PrinterAnswersTest, RequestsAnswerOneItemPerIdentifierFromTheTable) {
    // Identifier 0x7F has no entry, yet it still gets an item, with an empty value. A caller can
    // therefore rely on one item per identifier asked for.
    EXPECT_EQ(Ask(4, Request({0x01, 0x02, 0x10, 0x7F})),
              (std::vector<Item>{{0x01, {2}}, {0x02, {0x00, 0xB4}}, {0x10, Text("DEFAULT")}, {0x7F, {}}}));
    // The identifiers are asked for out of numerical order to show that the answer keeps the order
    // of the request.
    EXPECT_EQ(Ask(5, Request({0x02, 0x04, 0x01})),
              (std::vector<Item>{{0x02, Text(sim_->Options().printer.identity.serial)},
                                 {0x04, {0x01, 0x2C}},
                                 {0x01, Text(sim_->Options().printer.identity.model)}}));
    EXPECT_EQ(Ask(6, Request({0x03, 0x05})), (std::vector<Item>{{0x03, {87}}, {0x05, {0, 0}}}));
}

TEST_F(PrinterAnswersTest, WrittenSettingsChangeLaterAnswersButNotTheFactoryOnes) {
    SettingValueList values;
    const std::uint8_t speed[] = {5};
    ASSERT_EQ(U_Set1stSettingValue(0x01, 1, speed, &values), RC_OK);
    ASSERT_EQ(U_SetNextSettingValue(0x10, 6, reinterpret_cast<const std::uint8_t*>("BADGES"), &values), RC_OK);
    int32_t error = 0;
    // The sequence number is not moved on after this write. The next Ask sends the same one, which
    // works because the write's answer is read first.
    ASSERT_EQ(P_FlushSettingValue(session_, &error, &sequence_, &values, 0, 0), RC_OK);
    const Bytes done = ReadAnswer();
    // A successful write is answered by a bare header under code 8, with no items behind it.
    ASSERT_EQ(done.size(), 16u);
    EXPECT_EQ(done[0], 0xF1);
    EXPECT_EQ(done[2], 8);
    EXPECT_EQ(HeaderStatus(done.data()), 0u);

    EXPECT_EQ(Ask(4, Request({0x01, 0x10})), (std::vector<Item>{{0x01, {5}}, {0x10, Text("BADGES")}}));
    // The same identifiers asked for as factory settings still give the starting values, so a
    // write must not touch the table that these come from.
    EXPECT_EQ(Ask(10, Request({0x01, 0x10})), (std::vector<Item>{{0x01, {2}}, {0x10, Text("DEFAULT")}}));
    EXPECT_EQ(sim_->printer().controller().Setting(0x01), Bytes{5});
}

TEST_F(PrinterAnswersTest, AWriteWithOneBadItemChangesNothing) {
    // A value that setting 0x01 would take. It goes first in each list below, so a printer that
    // applied items one by one would already have changed the setting when it met the bad one.
    const std::uint8_t one[] = {9};
    const struct {
        const char* why;
        int id;
        int32_t length;
    } bad[] = {{"no such setting", 0x7E, 1}, {"wrong size", 0x02, 1}, {"a property", 0x04, 1}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.why);
        SettingValueList values;
        ASSERT_EQ(U_Set1stSettingValue(0x01, 1, one, &values), RC_OK);
        // The library sends the bad item without complaint, so the refusal checked below is the
        // printer's. Setting 0x02 holds two bytes, which makes a length of 1 wrong for it.
        ASSERT_EQ(U_SetNextSettingValue(b.id, b.length, one, &values), RC_OK);
        int32_t error = 0;
        ASSERT_EQ(P_FlushSettingValue(session_, &error, &sequence_, &values, 0, 0), RC_OK);
        const Bytes answer = ReadAnswer();
        ASSERT_EQ(answer.size(), 16u);
        EXPECT_EQ(answer[0], 0xF1);
        EXPECT_EQ(answer[2], 2) << "the error reply";
        EXPECT_EQ(HeaderStatus(answer.data()), sim::kStatusBadSetting);
        // Still the starting value 2, not 9: the good first item was dropped together with the bad
        // second one.
        EXPECT_EQ(sim_->printer().controller().Setting(0x01), Bytes{2});
    }
}

TEST_F(PrinterAnswersTest, LongAnswersGoOnInFurtherReplies) {
    InfoRequestList list;
    ASSERT_EQ(U_Set1stPrinterInfo(0, &list), RC_OK);
    // Identifiers 0 to 123 make 124 items. Even with empty values they take 124 * 4 = 496 bytes,
    // which with the header is exactly 512. Items with longer values, such as identifier 2, push
    // the answer into a second reply.
    for (int id = 1; id < 124; ++id) ASSERT_EQ(U_SetNextPrinterInfo(id, &list), RC_OK);
    int32_t error = 0;
    ASSERT_EQ(P_FlushStatusReq(session_, &error, &sequence_, &list, 0), RC_OK);
    const std::vector<Bytes> answers = ReadAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    std::vector<Item> items;
    for (const Bytes& answer : answers) {
        EXPECT_LE(answer.size(), 512u);
        EXPECT_EQ(HeaderCode(answer.data()), 6);
        EXPECT_EQ(HeaderSequence(answer.data()), static_cast<std::uint32_t>(sequence_));
        // Each reply's body is parsed by itself, so an item split between two replies would fail
        // here. Both replies carry the sequence number of the one request.
        for (const Item& i : ItemsOf(Bytes(answer.begin() + 16, answer.end()))) items.push_back(i);
    }
    EXPECT_TRUE(ReadAnswer(100).empty()) << "two replies hold them all";
    ASSERT_EQ(items.size(), 124u);
    for (int id = 0; id < 124; ++id) EXPECT_EQ(items[static_cast<std::size_t>(id)].id, id);
    EXPECT_EQ(items[2].value, (Bytes{0, 0, 0, 0})) << "cards printed";
}

TEST_F(PrinterAnswersTest, IdentificationAnswersWithThePrinterInfo) {
    // Four different bytes, so that a wrong byte order would show in the answer's last header
    // bytes, 1 2 3 4.
    const int32_t sequence = 0x01020304;
    int32_t error = 0;
    ASSERT_EQ(P_WhoAreYou(session_, &error, &sequence), RC_OK);
    const Bytes answer = ReadAnswer();
    // 16 header bytes and 104 of printer information. The length byte is therefore (120 - 8) / 4 =
    // 28.
    ASSERT_EQ(answer.size(), 120u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 16), (Bytes{0xF3, 0, 5, 0, 0, 0, 0, 28, 0, 0, 0, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(std::equal(sim_->Info().begin(), sim_->Info().end(), answer.begin() + 16));
}

TEST_F(PrinterAnswersTest, PrintJobsAreRecordedAndQueued) {
    // The clock is fixed because the job carries a time stamp. It counts years from 1900 and
    // months from 0, so June 2025 is expected as 125, 5.
    fault::SetLocalTime({2025, 6, 30, 8, 15, 0});
    int32_t error = 0;
    ASSERT_EQ(P_SendPrintJob(session_, &error, u"Badge \u00e9", u"Batch 7"), RC_OK);
    // An empty first text is allowed, and the 40 characters of the second are cut to 32, as
    // checked below.
    ASSERT_EQ(P_SendPrintJob(session_, &error, u"", std::u16string(40, u'x').c_str()), RC_OK);
    const std::vector<Bytes> acks = ReadAnswers(2);
    ASSERT_EQ(acks.size(), 2u);
    for (const Bytes& ack : acks) {
        ASSERT_EQ(ack.size(), 16u);
        EXPECT_EQ(ack[0], 0xF3);
        EXPECT_EQ(HeaderSequence(ack.data()), PRINT_JOB_SEQUENCE);
    }
    const auto jobs = sim_->printer().controller().PrintJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].firstText, u"Badge \u00e9");
    EXPECT_EQ(jobs[0].secondText, u"Batch 7");
    EXPECT_EQ(Bytes(jobs[0].stamp, jobs[0].stamp + 6), (Bytes{125, 5, 30, 8, 15, 0}));
    EXPECT_EQ(jobs[1].secondText, std::u16string(32, u'x'));
    EXPECT_LE(jobs[0].received, jobs[1].received);

    const int32_t sequence = 77;
    ASSERT_EQ(P_QueryQueueStatus(session_, &error, &sequence), RC_OK);
    const Bytes queue = ReadAnswer();
    ASSERT_EQ(queue.size(), 24u);
    EXPECT_EQ(Bytes(queue.begin(), queue.begin() + 16), (Bytes{0xF3, 0, 6, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 77}));
    EXPECT_EQ(queue[16], 2) << "jobs queued";
    EXPECT_EQ(GetBe32(queue.data() + 20), 2u) << "jobs announced";
    // The queue length is also visible as status 0x04, so the queue answer and the status table
    // must agree.
    EXPECT_EQ(sim_->printer().controller().Status(0x04), Bytes{2});
}

TEST_F(PrinterAnswersTest, PasswordFormsReachThePrinterAsRawBytes) {
    // The zero and the 0xFF show that the value is handled as eight raw bytes: treating it as a
    // string would stop after "secret".
    const std::uint8_t shortValue[8] = {'s', 'e', 'c', 'r', 'e', 't', 0, 0xFF};
    std::uint8_t longValue[16];
    for (int i = 0; i < 16; ++i) longValue[i] = static_cast<std::uint8_t>(0xA0 + i);
    const Bytes shortBytes(shortValue, shortValue + 8), longBytes(longValue, longValue + 16);
    // Types 0 and 3 carry the short value, 7 the long one, and 1 and 4 neither. Some cases pass
    // both arguments to show that the type, not the pointers, decides what goes into the message.
    const struct {
        int32_t type;
        const std::uint8_t* shortArg;
        const std::uint8_t* longArg;
        bool shortInMessage, longInMessage;
    } cases[] = {
        {0, shortValue, nullptr, true, false}, {3, shortValue, longValue, true, false},
        {1, nullptr, nullptr, false, false},   {4, shortValue, longValue, false, false},
        {7, nullptr, longValue, false, true},  {7, shortValue, longValue, false, true},
    };
    const int32_t sequence = 0x00010203;
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A marker value: a call that succeeds must leave the error untouched.
        int32_t error = -77;
        ASSERT_EQ(P_PasswordSet(session_, &error, &sequence, c.type, c.shortArg, c.longArg), RC_OK);
        EXPECT_EQ(error, -77);
        // The printer takes the values as raw bytes...
        const Bytes answer = ReadAnswer();
        ASSERT_EQ(answer.size(), 16u);
        EXPECT_EQ(answer[0], 0xF1);
        EXPECT_EQ(answer[2], 9);
        const sim::PasswordRecord got = sim_->printer().controller().PasswordOperations().back();
        EXPECT_EQ(got.type, c.type);
        EXPECT_EQ(got.sequence, 0x00010203u);
        EXPECT_EQ(got.shortValue, c.shortInMessage ? shortBytes : Bytes{});
        EXPECT_EQ(got.longValue, c.longInMessage ? longBytes : Bytes{});
        // ...the rest of the message is as laid out, and nothing of the
        // value fields shows in the journal.
        Bytes expected(48, 0);
        const Bytes head = {0xF0, 0,  9, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 1, 2, 3, static_cast<std::uint8_t>(c.type),
                            30,   28, 0};
        std::copy(head.begin(), head.end(), expected.begin());
        // Both value fields are masked for every type, even when they carry nothing, so the
        // journal does not tell which of them was filled.
        std::fill(expected.begin() + 20, expected.begin() + 28, sim::kMaskByte);
        std::fill(expected.begin() + 30, expected.begin() + 46, sim::kMaskByte);
        // The journal grows over all cases. `sent` marks where this case's 48 bytes start, and the
        // size check makes sure that no others came with them.
        const Bytes wire = Received(sent + 48);
        ASSERT_EQ(wire.size(), sent + 48);
        EXPECT_EQ(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(sent), wire.end()), expected);
        sent += 48;
    }
}

// A password message that arrives in pieces, behind another message, is
// masked in the journal and in what the observer (korvane-sim's output) gets,
// while the printer takes the values whole.
TEST_F(PrinterAnswersTest, PasswordValuesAreMaskedWhereverTheStreamCutsThem) {
    // The observer and the test both use `seen`, so each takes this lock first.
    std::mutex seenMutex;
    Bytes seen;
    sim_->SetObserver([&](const sim::Traffic& t) {
        if (t.what != sim::Traffic::What::kReceived) return;
        std::lock_guard lock(seenMutex);
        seen.insert(seen.end(), t.bytes.begin(), t.bytes.end());
    });
    Bytes stream = {0xF2, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1};  // a queue-status query first
    Bytes password(48, 0);
    const Bytes head = {0xF0, 0, 9, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 30, 28, 0};
    std::copy(head.begin(), head.end(), password.begin());
    for (std::size_t i = 20; i < 28; ++i) password[i] = static_cast<std::uint8_t>('0' + i - 20);
    stream.insert(stream.end(), password.begin(), password.end());
    // Pieces that cut the header and the value field.
    const std::size_t cuts[] = {0, 21, 40, 64};
    for (int piece = 0; piece < 3; ++piece) {
        int32_t error = 0;
        ASSERT_EQ(SessionSend(*session_, &error, stream.data() + cuts[piece],
                              static_cast<int32_t>(cuts[piece + 1] - cuts[piece])),
                  RC_OK);
        // Waits until the piece has been read. Without this, TCP could join the pieces and the
        // cuts would not be tested.
        Received(cuts[piece + 1]);  // each piece its own receive
    }
    const std::vector<Bytes> answers = ReadAnswers(2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].size(), 24u) << "the queue answer";
    EXPECT_EQ(answers[1].size(), 16u) << "the password answer";
    EXPECT_EQ(answers[1][2], 9);
    Bytes masked = stream;
    std::fill(masked.begin() + 16 + 20, masked.begin() + 16 + 28, sim::kMaskByte);
    std::fill(masked.begin() + 16 + 30, masked.begin() + 16 + 46, sim::kMaskByte);
    EXPECT_EQ(Received(64), masked);
    {
        std::lock_guard lock(seenMutex);
        EXPECT_EQ(seen, masked);
    }
    EXPECT_EQ(sim_->printer().controller().PasswordOperations().back().shortValue,
              Bytes(password.begin() + 20, password.begin() + 28));
    // The observer refers to locals of this test, so it is taken off before they go out of scope.
    sim_->SetObserver(nullptr);
}

}  // namespace
}  // namespace korvane::testing
