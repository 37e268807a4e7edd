// SPDX-License-Identifier: MIT
// The flush calls: the header they complete in the caller's list, the bytes
// that reach the printer, and their refusals.
#include <cstring>
#include <functional>

#include "tests/support/printer_stream.h"

namespace korvane::testing {
namespace {

using fault::Call;

InfoRequestList RequestOf(std::initializer_list<int> ids) {
    InfoRequestList list;
    auto id = ids.begin();
    EXPECT_EQ(U_Set1stPrinterInfo(*id, &list), RC_OK);
    for (++id; id != ids.end(); ++id) EXPECT_EQ(U_SetNextPrinterInfo(*id, &list), RC_OK);
    return list;
}

sim::Bytes Head(const void* list, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(list);
    return sim::Bytes(p, p + n);
}

class FlushTest : public PrinterStreamTest {};

TEST_F(FlushTest, CodesAndOptionBytesFollowTheFlags) {
    using Flush = std::function<int32_t(PrinterSession*, int32_t*, const int32_t*, InfoRequestList*)>;
    const struct {
        const char* name;
        Flush flush;
        std::uint8_t code, option;
    } cases[] = {
        {"setting, selector 0", [](auto s, auto e, auto q, auto l) { return P_FlushSettingReq(s, e, q, l, 0, 0); }, 10,
         0},
        {"setting, selector 1", [](auto s, auto e, auto q, auto l) { return P_FlushSettingReq(s, e, q, l, 1, 1); }, 4,
         4},
        {"setting, selector -1", [](auto s, auto e, auto q, auto l) { return P_FlushSettingReq(s, e, q, l, -1, 2); }, 4,
         0},
        {"property, option 1", [](auto s, auto e, auto q, auto l) { return P_FlushPropertyReq(s, e, q, l, 1); }, 5, 4},
        {"property, option -1", [](auto s, auto e, auto q, auto l) { return P_FlushPropertyReq(s, e, q, l, -1); }, 5,
         0},
        {"status, option 1", [](auto s, auto e, auto q, auto l) { return P_FlushStatusReq(s, e, q, l, 1); }, 6, 4},
        {"status, option 2", [](auto s, auto e, auto q, auto l) { return P_FlushStatusReq(s, e, q, l, 2); }, 6, 0},
    };
    std::size_t sent = 0;
    int32_t sequence = static_cast<int32_t>(0xA1B2C3D0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InfoRequestList list = RequestOf({0x10, 0x20, 0x30});
        list.bytes[9] = 0x5E;  // bytes 3-10 are not the flush's: it leaves them
        int32_t error = -77;
        ASSERT_EQ(c.flush(session_, &error, &sequence, &list), RC_OK);
        const sim::Bytes header = {0xF0, 0x00, c.code, 0x00,     0x00, 0x00, 0x00, 0x05,
                                   0x00, 0x5E, 0x00,   c.option, 0xA1, 0xB2, 0xC3, static_cast<std::uint8_t>(sequence)};
        EXPECT_EQ(Head(&list, 16), header);
        const sim::Bytes wire = Received(sent + 28);
        ASSERT_EQ(wire.size(), sent + 28);
        EXPECT_EQ(sim::Bytes(wire.begin() + static_cast<std::ptrdiff_t>(sent), wire.end()), Head(&list, 28));
        EXPECT_EQ(error, -77);
        sent += 28;
        ++sequence;
    }
}

TEST_F(FlushTest, SettingValueOptionBitsAdd) {
    const struct {
        int32_t option4, option1;
        std::uint8_t option;
    } cases[] = {{1, 1, 5}, {1, 0, 4}, {0, 1, 1}, {2, -1, 0}, {-1, 1, 1}};
    const std::uint8_t value[] = {0xAB, 0xCD};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SettingValueList list;
        ASSERT_EQ(U_Set1stSettingValue(0x21, 2, value, &list), RC_OK);
        const int32_t sequence = 0x01020304;
        int32_t error = 0;
        ASSERT_EQ(P_FlushSettingValue(session_, &error, &sequence, &list, c.option4, c.option1), RC_OK);
        const sim::Bytes expected = {0xF0, 0, 8, 0, 0,    0, 0, 4,    0,    0, 0, c.option,
                                     1,    2, 3, 4, 0x21, 6, 2, 0xAB, 0xCD, 0, 0, 0};
        const sim::Bytes wire = Received(sent + 24);
        ASSERT_EQ(wire.size(), sent + 24);
        EXPECT_EQ(sim::Bytes(wire.begin() + static_cast<std::ptrdiff_t>(sent), wire.end()), expected)
            << c.option4 << " " << c.option1;
        sent += 24;
    }
}

TEST_F(FlushTest, ListSizesFromTheBareHeaderToTheWhole512Bytes) {
    const int32_t sequence = 7;
    int32_t error = 0;
    SettingValueList empty;
    ASSERT_EQ(U_InitializeSettingValue(&empty), RC_OK);
    ASSERT_EQ(P_FlushSettingValue(session_, &error, &sequence, &empty, 0, 0), RC_OK);
    EXPECT_EQ(Received(16).size(), 16u);

    InfoRequestList full;
    ASSERT_EQ(U_Set1stPrinterInfo(0, &full), RC_OK);
    for (int id = 1; id < 124; ++id) ASSERT_EQ(U_SetNextPrinterInfo(id, &full), RC_OK);
    ASSERT_EQ(P_FlushStatusReq(session_, &error, &sequence, &full, 0), RC_OK);
    const sim::Bytes wire = Received(16 + 512);
    ASSERT_EQ(wire.size(), 16u + 512u);
    EXPECT_EQ(sim::Bytes(wire.begin() + 16, wire.end()), Head(&full, 512));
}

TEST_F(FlushTest, LengthFieldsOutsideTwoTo126AreRefusedUntouched) {
    const int32_t sequence = 7;
    for (const std::uint8_t length : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{127}, std::uint8_t{200}}) {
        InfoRequestList list = RequestOf({1});
        list.bytes[7] = length;
        const InfoRequestList before = list;
        int32_t error = -77;
        EXPECT_EQ(P_FlushPropertyReq(session_, &error, &sequence, &list, 0), RC_BAD_PARAMETER) << int{length};
        EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0);
        EXPECT_EQ(error, -77);
    }
    InfoRequestList list = RequestOf({1});
    list.bytes[4] = 1;  // a length field of 0x01000003
    int32_t error = 0;
    EXPECT_EQ(P_FlushSettingReq(session_, &error, &sequence, &list, 0, 0), RC_BAD_PARAMETER);

    // Nothing of the refused calls went out: the first bytes the printer
    // sees are those of the next good flush.
    InfoRequestList marker = RequestOf({0x66});
    ASSERT_EQ(P_FlushStatusReq(session_, &error, &sequence, &marker, 0), RC_OK);
    EXPECT_EQ(Received(20), Head(&marker, 20));
}

TEST_F(FlushTest, ReflushRewritesOnlyTheHeaderFields) {
    InfoRequestList list = RequestOf({3, 4});
    int32_t sequence = 0x11111111;
    int32_t error = 0;
    ASSERT_EQ(P_FlushSettingReq(session_, &error, &sequence, &list, 1, 1), RC_OK);
    const InfoRequestList first = list;
    sequence = 0x22222222;
    ASSERT_EQ(P_FlushStatusReq(session_, &error, &sequence, &list, 0), RC_OK);
    for (int i = 0; i < REQUEST_LIST_SIZE; ++i) {
        const bool header = i == 2 || i == 11 || (i >= 12 && i <= 15);
        if (!header) {
            EXPECT_EQ(list.bytes[i], first.bytes[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(list.bytes[2], 6);
    EXPECT_EQ(list.bytes[11], 0);
    EXPECT_EQ(Head(list.bytes + 12, 4), (sim::Bytes{0x22, 0x22, 0x22, 0x22}));
}

TEST_F(FlushTest, ChecksComeInOrder) {
    InfoRequestList list = RequestOf({1});
    list.bytes[7] = 127;
    const InfoRequestList before = list;
    const int32_t sequence = 1;
    int32_t error = -77;
    EXPECT_EQ(P_FlushStatusReq(nullptr, &error, &sequence, &list, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_FlushStatusReq(session_, nullptr, &sequence, &list, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_FlushStatusReq(session_, &error, nullptr, &list, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_FlushStatusReq(session_, &error, &sequence, nullptr, 0), RC_BAD_PARAMETER);
    EXPECT_EQ(P_FlushSettingValue(session_, &error, &sequence, nullptr, 1, 1), RC_BAD_PARAMETER);

    // The session's kind is tested before the list's length field.
    for (const int32_t kind : {SESSION_STREAM_SECURE, SESSION_STREAM_AUX}) {
        PrinterSession* other = nullptr;
        PrinterInfo info{};
        ASSERT_EQ(Connect(kind, &other, &info, &error), RC_OK);
        EXPECT_EQ(P_FlushSettingReq(other, &error, &sequence, &list, 0, 0), RC_NOT_SUPPORTED) << kind;
        EXPECT_EQ(P_FlushPropertyReq(other, &error, &sequence, &list, 0), RC_NOT_SUPPORTED) << kind;
        EXPECT_EQ(P_FlushStatusReq(other, &error, &sequence, &list, 0), RC_NOT_SUPPORTED) << kind;
        EXPECT_EQ(P_FlushSettingValue(other, &error, &sequence, reinterpret_cast<SettingValueList*>(&list), 0, 0),
                  RC_NOT_SUPPORTED)
            << kind;
        EXPECT_EQ(P_Close(other, &error), RC_OK);
    }
    EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0);
    EXPECT_EQ(error, -77);
    for (int channel : {2, 3}) {
        for (const sim::Traffic& t : sim_->Journal()) {
            EXPECT_FALSE(t.what == sim::Traffic::What::kReceived && t.channel == channel) << "sent on " << channel;
        }
    }
}

TEST_F(FlushTest, SendFailureLeavesTheErrorAndTheSessionOpen) {
    InfoRequestList list = RequestOf({9});
    const int32_t sequence = 0x0000BEEF;
    int32_t error = 0;
    fault::FailNth(Call::kSend, 1, platform::wsa::kConnectionReset);
    EXPECT_EQ(P_FlushStatusReq(session_, &error, &sequence, &list, 1), RC_SOCKET_ERROR);
    EXPECT_EQ(error, platform::wsa::kConnectionReset);
    EXPECT_EQ(list.bytes[0], 0xF0) << "the header was completed before the send";
    EXPECT_EQ(list.bytes[15], 0xEF);
    ASSERT_EQ(P_FlushStatusReq(session_, &error, &sequence, &list, 1), RC_OK);
    EXPECT_EQ(Received(20), Head(&list, 20));
    EXPECT_EQ(fault::Count(Call::kAllocate), 0) << "a flush allocates nothing";
}

}  // namespace
}  // namespace korvane::testing
