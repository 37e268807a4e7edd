// SPDX-License-Identifier: MIT
// Every command of korvane.hpp against the same C call, row for row: the
// peer must receive the same bytes from both, whole messages compared;
// and the numbers that the session's counter gives.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "tests/cpp/scripted_session.h"

namespace korvane::testing {
namespace {

using Call = fault::Call;
using korvane::session;

// Sends each command twice on one session, first through the C function and then through the C++
// wrapper, and compares the two recorded messages byte for byte. Rows pairs the two calls, and the
// table test walks the pairs with a given sequence number that both sides share, since the
// messages could not match otherwise. The C call uses the native handle of the same C++ session,
// so both messages land in one peer's record. The last test leaves the table aside and follows the
// session's own counter through refused, failed and wrapping sends.
struct Row {
    const char* name;
    // The sequence goes in by pointer and a failure is written to error; the table test requires
    // RC_OK as the result.
    std::function<std::int32_t(PrinterSession*, std::int32_t* error, const std::int32_t* sequence)> c;
    // Returns the number that the command carries.
    std::function<std::uint32_t(session&, std::uint32_t sequence)> cpp;
};

// Each byte equals its own index, so a part sent from the wrong offset or with the wrong length
// shows up as different values.
const std::array<std::uint8_t, 100> kData = [] {
    std::array<std::uint8_t, 100> d{};
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i);
    return d;
}();
const std::uint8_t kTrack1[] = {'K', 'O', 'R', 'V', 'A', 'N', 'E'};
const std::uint8_t kTrack2[] = {'1', '2', '3', '4'};
const std::string kLongTrack(120, '5');
// The listed letters spell the same text as the C++ row's string; elements beyond them, if the
// size leaves any, are zero.
const std::uint8_t kShortPassword[PASSWORD_SHORT_SIZE] = {'s', 'e', 'c', 'r', 'e', 't'};
const std::uint8_t kLongPassword[PASSWORD_LONG_SIZE] = {'a', 'l', 'o', 'n', 'g', 'e', 'r',
                                                        ' ', 's', 'e', 'c', 'r', 'e', 't'};
const std::u16string kLongText = u"a job text longer than both limits, cut by the library";

// Builds the table of command pairs. Within a row the C arguments and the C++ fields must mean the
// same, default for default, or the comparison fails. Lists and local buffers are made inside the
// lambda that uses them, so they live for exactly as long as the call that reads them.
std::vector<Row> Rows() {
    // The C side's lists, built as a C caller builds them.
    auto requests = [](std::initializer_list<std::int32_t> ids) {
        InfoRequestList list;
        bool first = true;
        for (std::int32_t id : ids) {
            // The first id starts the list and later ones extend it: {1, 3} makes one call of
            // U_Set1stPrinterInfo and then one of U_SetNextPrinterInfo.
            EXPECT_EQ(first ? U_Set1stPrinterInfo(id, &list) : U_SetNextPrinterInfo(id, &list), RC_OK);
            first = false;
        }
        return list;
    };
    return {
        {"TestUnitReady", [](auto s, auto e, auto q) { return P_TestUnitReady(s, e, q); },
         [](session& s, std::uint32_t q) { return s.send(test_unit_ready{}, q); }},
        {"ReadPosition", [](auto s, auto e, auto q) { return P_ReadPosition(s, e, q); },
         [](session& s, std::uint32_t q) { return s.send(read_position{}, q); }},
        {"RezeroUnit", [](auto s, auto e, auto q) { return P_RezeroUnit(s, e, q, 0x23); },
         [](session& s, std::uint32_t q) { return s.send(rezero_unit{0x23}, q); }},
        {"LoadCard", [](auto s, auto e, auto q) { return P_LoadCard(s, e, q, 2, 1, 0, 1); },
         [](session& s, std::uint32_t q) {
             // The position and the three flags stand in the order of the C arguments 2, 1, 0, 1.
             return s.send(load_card{position::p2, true, false, true}, q);
         }},
        {"MoveCard", [](auto s, auto e, auto q) { return P_MoveCard(s, e, q, 4, 0, 1, 0); },
         [](session& s, std::uint32_t q) {
             return s.send(move_card{position::p4, false, true}, q);
         }},
        {"ICControl", [](auto s, auto e, auto q) { return P_ICControl(s, e, q, 1, 0); },
         [](session& s, std::uint32_t q) {
             return s.send(ic_control{true, false}, q);
         }},
        {"PrintOnFilm",
         [](auto s, auto e, auto q) { return P_PrintOnFilm(s, e, q, PRINT_PLANES_1_2_4 | PRINT_MODE_2, 1, 0); },
         [](session& s, std::uint32_t q) {
             // The last flag is left at its default, which has to equal the 0 that the C call
             // passes.
             return s.send(print_on_film{print_selection::planes_1_2_4 | print_selection::mode_2, true}, q);
         }},
        {"SecurityPrint", [](auto s, auto e, auto q) { return P_SecurityPrint(s, e, q, PRINT_PLANE_8, 0, 1); },
         [](session& s, std::uint32_t q) {
             // The C call names PRINT_PLANE_8 explicitly; the C++ command takes no plane, so it
             // has to supply the same one itself.
             return s.send(security_print{false, true}, q);
         }},
        {"PrintOnCard", [](auto s, auto e, auto q) { return P_PrintOnCard(s, e, q, 5, 1, 0x1FF, 1, 0); },
         [](session& s, std::uint32_t q) {
             // The C call passes 0x1FF where this one passes 0xFF, so the row also requires that
             // the larger value goes out on the wire just as 0xFF does.
             return s.send(print_on_card{transfer_position::p5, true, 0xFF, true}, q);
         }},
        {"ReadMG", [](auto s, auto e, auto q) { return P_ReadMG(s, e, q, MG_TRACK1_CODE22, 0, MG_TRACK3_CODE52); },
         [](session& s, std::uint32_t q) {
             return s.send(read_magnetic{track1::code22, track2::none, track3::code52}, q);
         }},
        {"WriteMG",
         [](auto s, auto e, auto q) {
             // The lengths 7 and 4 are those of kTrack1 and kTrack2, and the unused third track is
             // code 0, length 0 and a null pointer.
             return P_WriteMG(s, e, q, MG_TRACK1_CODE22, 7, kTrack1, MG_TRACK2_CODE36, 4, kTrack2, 0, 0, nullptr);
         },
         [](session& s, std::uint32_t q) {
             // No lengths are given here: they come from the arrays themselves, and {} stands for
             // the unused track.
             return s.send(write_magnetic{{track1::code22, kTrack1}, {track2::code36, kTrack2}, {}}, q);
         }},
        {"WriteMG cut to the code's maximum",
         [](auto s, auto e, auto q) {
             const auto* chars = reinterpret_cast<const std::uint8_t*>(kLongTrack.data());
             return P_WriteMG(s, e, q, 0, 0, nullptr, 0, 0, nullptr, MG_TRACK3_CODE52, 120, chars);
         },
         [](session& s, std::uint32_t q) {
             // All 120 characters are handed over on both sides, so the row passes only if both
             // cut the track at the same place.
             return s.send(write_magnetic{{}, {}, {track3::code52, kLongTrack}}, q);
         }},
        {"ImageOut part", [](auto s, auto e, auto q) { return P_ImageOut(s, e, q, kData.data() + 3, 40, PLANE_4, 1); },
         [](session& s, std::uint32_t q) {
             // The part covers 40 bytes from index 3, that is the values 3 to 42.
             return s.send(image_out{plane::p4, {kData.data() + 3, 40}, true}, q);
         }},
        {"ImageOut whole", [](auto s, auto e, auto q) { return P_ImageOut(s, e, q, kData.data(), 100, PLANE_64, 0); },
         [](session& s, std::uint32_t q) {
             return s.send(image_out{plane::p64, kData}, q);
         }},
        {"LUTOut empty", [](auto s, auto e, auto q) { return P_LUTOut(s, e, q, kData.data() + 10, 0, PLANE_8); },
         [](session& s, std::uint32_t q) {
             // An empty range here matches the C call's length of 0, where the pointer is valid
             // but nothing is read through it.
             return s.send(lut_out{lut_plane::p8, {}}, q);
         }},
        {"LUTOut", [](auto s, auto e, auto q) { return P_LUTOut(s, e, q, kData.data() + 10, 12, PLANE_2); },
         [](session& s, std::uint32_t q) {
             // The 12 bytes from index 10 are the values 10 to 21.
             return s.send(lut_out{lut_plane::p2, {kData.data() + 10, 12}}, q);
         }},
        {"FlushSettingReq second form",
         [requests](auto s, auto e, auto q) {
             InfoRequestList list = requests({1, 3});
             return P_FlushSettingReq(s, e, q, &list, 0, 1);
         },
         [](session& s, std::uint32_t q) {
             info_request_list list{1, 3};
             // Form code10 pairs with the C argument 0, while the next row leaves the form at its
             // default and pairs it with 1.
             return s.send(request_settings{list, settings_form::code10, true}, q);
         }},
        {"FlushSettingReq",
         [requests](auto s, auto e, auto q) {
             InfoRequestList list = requests({7});
             return P_FlushSettingReq(s, e, q, &list, 1, 0);
         },
         [](session& s, std::uint32_t q) {
             info_request_list list{7};
             return s.send(request_settings{list}, q);
         }},
        {"FlushPropertyReq",
         [requests](auto s, auto e, auto q) {
             InfoRequestList list = requests({4});
             return P_FlushPropertyReq(s, e, q, &list, 0);
         },
         [](session& s, std::uint32_t q) {
             info_request_list list{4};
             return s.send(request_properties{list}, q);
         }},
        {"FlushStatusReq",
         [requests](auto s, auto e, auto q) {
             InfoRequestList list = requests({1, 2, 5});
             return P_FlushStatusReq(s, e, q, &list, 1);
         },
         [](session& s, std::uint32_t q) {
             info_request_list list{1, 2, 5};
             return s.send(request_status{list, true}, q);
         }},
        {"FlushSettingValue",
         [](auto s, auto e, auto q) {
             SettingValueList list;
             const std::uint8_t job[] = {'J', 'O', 'B'};
             EXPECT_EQ(U_Set1stSettingValue(0x10, 3, job, &list), RC_OK);
             // The length of 0 makes this an empty value even though a pointer to the job text is
             // passed.
             EXPECT_EQ(U_SetNextSettingValue(0x11, 0, job, &list), RC_OK);
             return P_FlushSettingValue(s, e, q, &list, 0, 1);
         },
         [](session& s, std::uint32_t q) {
             setting_value_list list;
             // The literal has to be added as three characters without its terminating zero,
             // because the C side gives a length of 3.
             list.add(0x10, "JOB").add(0x11, Bytes{});
             return s.send(write_settings{list, false, true}, q);
         }},
        {"SendPrintJob", [](auto s, auto e, auto) { return P_SendPrintJob(s, e, u"Card job", u"from C"); },
         [](session& s, std::uint32_t) {
             // Neither side is given a sequence number here, as a print job carries its own fixed
             // one.
             return s.send(print_job{u"Card job", u"from C"});
         }},
        {"SendPrintJob cut",
         [](auto s, auto e, auto) { return P_SendPrintJob(s, e, kLongText.c_str(), kLongText.c_str()); },
         [](session& s, std::uint32_t) {
             return s.send(print_job{kLongText, kLongText});
         }},
        {"QueryQueueStatus", [](auto s, auto e, auto q) { return P_QueryQueueStatus(s, e, q); },
         [](session& s, std::uint32_t q) { return s.send(query_queue{}, q); }},
        {"WhoAreYou", [](auto s, auto e, auto q) { return P_WhoAreYou(s, e, q); },
         [](session& s, std::uint32_t q) { return s.send(who_are_you{}, q); }},
        {"PasswordSet short", [](auto s, auto e, auto q) { return P_PasswordSet(s, e, q, 3, kShortPassword, nullptr); },
         [](session& s, std::uint32_t q) {
             // The C call has separate arguments for the short and the long password. Here one
             // string is given, so its length has to select the form: 6 characters for this row
             // and 14 for the long one.
             return s.send(set_password{3, "secret"}, q);
         }},
        {"PasswordSet none", [](auto s, auto e, auto q) { return P_PasswordSet(s, e, q, 1, nullptr, nullptr); },
         [](session& s, std::uint32_t q) {
             return s.send(set_password{1, {}}, q);
         }},
        {"PasswordSet long", [](auto s, auto e, auto q) { return P_PasswordSet(s, e, q, 7, nullptr, kLongPassword); },
         [](session& s, std::uint32_t q) {
             return s.send(set_password{7, "alonger secret"}, q);
         }},
        {"KeepAlive", [](auto s, auto e, auto) { return P_KeepAlive(s, e); },
         [](session& s, std::uint32_t q) {
             s.keep_alive();
             // keep_alive returns no number, so the row hands back the one it was given to satisfy
             // the check shared by the rows.
             return q;
         }},
    };
}

class Wire : public ScriptedSession {};

TEST_F(Wire, EachCommandSendsWhatTheCCallSends) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // The two sends of a row happen at different moments; a fixed clock keeps a message that
    // carries the time from differing between them.
    fault::SetLocalTime({2031, 12, 30, 23, 58, 7});
    std::uint32_t sequence = 100;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const std::size_t before = Sent().size();
        std::int32_t error = 0;
        // The counter is raised before use, so the first row sends 101 and the C++ call below
        // repeats that same number.
        const auto given = static_cast<std::int32_t>(++sequence);
        ASSERT_EQ(row.c(session_.native(), &error, &given), RC_OK);
        const std::uint32_t carried = row.cpp(session_, sequence);
        // The count is asserted first because the next line indexes both messages: the C one at
        // before and the C++ one right after it.
        ASSERT_EQ(Sent().size(), before + 2) << "one message from each side";
        EXPECT_EQ(Sent()[before + 1], Sent()[before]);
        // rfind with position 0 tests for a prefix, so this also covers the row named
        // \"SendPrintJob cut\".
        if (std::string(row.name).rfind("SendPrintJob", 0) == 0) {
            EXPECT_EQ(carried, PRINT_JOB_SEQUENCE);
        } else {
            EXPECT_EQ(carried, sequence);
        }
    }
    EXPECT_EQ(session_.next_sequence(), 1u) << "given numbers leave the counter as it was";
}

TEST_F(Wire, TheCounterNumbersWhatMayHaveBeenSentAndNothingRefused) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // Reads the sequence number from bytes 12 to 15, highest byte first: 0, 0, 1, 2 gives 258.
    auto sequenceOf = [](const Bytes& m) {
        return static_cast<std::uint32_t>(m[12] << 24 | m[13] << 16 | m[14] << 8 | m[15]);
    };
    EXPECT_EQ(session_.send(korvane::test_unit_ready{}), 1u);
    EXPECT_EQ(session_.send(korvane::load_card{korvane::position::p1}), 2u);

    std::error_code ec;
    // The call still returns 3, the number it would have used, but the counter stays there for the
    // next command.
    EXPECT_EQ(session_.send(korvane::image_out{korvane::plane::p8, Bytes{}}, ec), 3u);
    EXPECT_EQ(ec, korvane::errc::bad_parameter);
    EXPECT_EQ(session_.next_sequence(), 3u) << "a refused command sends nothing and takes no number";

    // Makes the next send fail with socket error 10054, which comes back below as
    // connection_reset.
    fault::FailNth(Call::kSend, 1, 10054);
    // Number 3 is used here after all, as the refused image left it free; this time the counter
    // moves on to 4.
    EXPECT_EQ(session_.send(korvane::read_position{}, ec), 3u);
    EXPECT_EQ(korvane::socket_error_of(ec), korvane::winsock_error::connection_reset);
    EXPECT_EQ(session_.next_sequence(), 4u) << "a failed send may have reached the printer in part";

    session_.set_next_sequence(0xFFFFFFFFu);
    EXPECT_EQ(session_.send(korvane::query_queue{}), 0xFFFFFFFFu);
    EXPECT_EQ(session_.send(korvane::who_are_you{}), 0u) << "the counter wraps as the wire's 32 bits do";
    // The counter went from 0xFFFFFFFF through 0 to 1, and the print job leaves it at 1.
    EXPECT_EQ(session_.send(korvane::print_job{u"a", u"b"}), PRINT_JOB_SEQUENCE);
    EXPECT_EQ(session_.next_sequence(), 1u);

    // Seven commands were tried, but the refused image and the failed read_position left no
    // record, so five messages remain.
    ASSERT_EQ(Sent().size(), 5u);
    const std::uint32_t expected[] = {1, 2, 0xFFFFFFFFu, 0, PRINT_JOB_SEQUENCE};
    for (std::size_t i = 0; i < Sent().size(); ++i) EXPECT_EQ(sequenceOf(Sent()[i]), expected[i]) << i;
}

}  // namespace
}  // namespace korvane::testing
