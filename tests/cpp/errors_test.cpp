// SPDX-License-Identifier: MIT
// korvane.hpp's errors: the categories name every row of the library's
// result and Winsock tables, and every failure, provoked for real, comes
// the same from an operation's error_code form and from its throwing form.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "korvane.hpp"
#include "platform/winsock_errors.inc"
#include "protocol/result_names.inc"
#include "tests/support/loopback_placement.h"
#include "tests/support/network_placement.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// One row of a result table, flattened so that a loop can walk it. In kWinsockRows `code` holds
// the Winsock number; in the other tables it holds the result value.
struct NameRow {
    std::int32_t code;
    const char* name;
    const char* meaning;
};
// Each table macro applies the row macro it is given to its rows, and the trailing comma makes the
// expansion an initializer list. The Winsock rows carry the constant as well, which is dropped in
// favour of its number.
#define KORVANE_NAME_ROW(code, name, meaning) {code, name, meaning},
#define KORVANE_WINSOCK_ROW(constant, number, name, meaning) {number, name, meaning},
const NameRow kSessionRows[] = {KORVANE_SESSION_RESULTS(KORVANE_NAME_ROW)};
const NameRow kListRows[] = {KORVANE_LIST_RESULTS(KORVANE_NAME_ROW)};
const NameRow kExtendedRows[] = {KORVANE_EXTENDED_RESULTS(KORVANE_NAME_ROW)};
// The order of this table matters: the tests below take row 0 as the device error family and row 1
// as the socket error family.
const NameRow kFamilyRows[] = {KORVANE_EXTENDED_FAMILIES(KORVANE_NAME_ROW)};
const NameRow kWinsockRows[] = {KORVANE_WINSOCK_ERRORS(KORVANE_WINSOCK_ROW)};

// Builds the text that a category's message() must give for a row, "name: meaning". The tests wrap
// it further where a detail follows in parentheses.
std::string Named(const NameRow& row) { return std::string(row.name) + ": " + row.meaning; }

TEST(ErrorCategories, NameEveryResultOfTheLibrarysTables) {
    for (const NameRow& row : kSessionRows) EXPECT_EQ(korvane::error_category().message(row.code), Named(row));
    for (const NameRow& row : kListRows) EXPECT_EQ(korvane::list_error_category().message(row.code), Named(row));
    for (const NameRow& row : kExtendedRows) {
        // RC_OK, 1 and RC_NO_MEMORY are also session results, named by
        // that table's row.
        const std::string message = korvane::error_category().message(row.code);
        EXPECT_NE(message.find(row.name), std::string::npos) << message;
    }
    // A device error packs the printer's status into the code by subtracting it from the family's
    // base. The message must bring it back in hexadecimal after the family's own text.
    EXPECT_EQ(korvane::error_category().message(XRC_DEVICE_ERROR - 0xABCDEF),
              Named(kFamilyRows[0]) + " (status 0xABCDEF)");
    EXPECT_EQ(korvane::error_category().message(-12345), "unknown result -12345");
    EXPECT_STREQ(korvane::error_category().name(), "korvane");
    EXPECT_STREQ(korvane::list_error_category().name(), "korvane-list");
}

// Folds each Winsock number into an extended code and reads it back three ways: as the raw detail,
// as a winsock_error and in the message. For 10061, say, XRC_DETAIL must give 10061 again.
TEST(ErrorCategories, ASocketFailureCarriesItsWinsockNumberAsTheExtendedCallsDo) {
    for (const NameRow& row : kWinsockRows) {
        SCOPED_TRACE(row.name);
        const std::error_code code = korvane::result_code(RC_SOCKET_ERROR, row.code);
        ASSERT_TRUE(XRC_IS_SOCKET_ERROR(code.value()));
        EXPECT_EQ(XRC_DETAIL(code.value()), static_cast<std::uint32_t>(row.code));
        EXPECT_EQ(korvane::socket_error_of(code), static_cast<korvane::winsock_error>(row.code));
        EXPECT_EQ(code.message(), Named(kFamilyRows[1]) + " (" + Named(row) + ")");
        // The family decides which accessor answers: a code of the socket family must not also
        // yield a device status.
        EXPECT_FALSE(korvane::device_status_of(code));
    }
    // Comparing with std::errc asks the category for an equivalent portable condition, so codes
    // with different values, such as a Winsock 10060 and the library's own timeout, both equal
    // timed_out.
    EXPECT_EQ(korvane::result_code(RC_SOCKET_ERROR, 10061), std::errc::connection_refused);
    EXPECT_EQ(korvane::result_code(RC_SOCKET_ERROR, 10060), std::errc::timed_out);
    EXPECT_EQ(korvane::make_error_code(korvane::errc::timeout), std::errc::timed_out);
    EXPECT_EQ(korvane::make_error_code(korvane::xerrc::no_answer), std::errc::timed_out);
    EXPECT_NE(korvane::result_code(RC_SOCKET_ERROR, 10107), std::errc::timed_out)
        << "a number without a portable meaning stays the library's";
    // Other results keep their value; the list's -1 is not the session's.
    EXPECT_EQ(korvane::result_code(RC_PEER_CLOSED, 10054), korvane::errc::peer_closed);
    // Two error codes are equal when both value and category match, so the separate list category
    // keeps these apart although the number is the same.
    EXPECT_NE(korvane::make_error_code(korvane::list_errc::item_exists),
              korvane::make_error_code(korvane::errc::error_reply));
}

// One failure, provoked through korvane.hpp. `op` gets the error_code to
// fill, or none for the throwing form.
struct Env;
// `expected` holds for both forms, while `call` and `word` are checked on the exception alone.
// `op` does its own setup with throwing calls, and `prepare`, where given, sets the simulator's
// faults beforehand.
struct Row {
    const char* name;
    std::error_code expected;
    const char* call;                  // what the exception names
    std::optional<std::int32_t> word;  // the exception's error word, where one is told
    std::function<void(Env&, std::error_code*)> op;
    std::function<void(Env&)> prepare = nullptr;
};

// Calls op(*ec) when the error_code form is asked for, else op().
template <class Op>
void Either(std::error_code* ec, Op op) {
    // Callers pass a lambda taking `auto&... c` and expand the pack as the last argument of the
    // call under test. One body thus reaches the error_code overload with a pack of one, and the
    // throwing overload with an empty pack.
    if (ec != nullptr) {
        op(*ec);
    } else {
        op();
    }
}
// Chosen for an empty pack. In the throwing form a failed call would already have left the lambda,
// so reaching this point means that nothing failed.
inline bool Failed() { return false; }
inline bool Failed(const std::error_code& ec) { return static_cast<bool>(ec); }

// What a row may touch: the printer's address, the two places where faults are set, and the way to
// run code where the library has to run. The pointers are borrowed from the fixture, which must
// outlive the rows.
struct Env {
    korvane::address printer;
    sim::Simulator* sim = nullptr;
    SecurePrinter* secure = nullptr;
    std::function<void(std::function<void()>)> onLibraryHost;
};

// Runs each row in both forms, error_code first, and compares the outcome with the row. An
// operation has to be repeatable, since it runs twice against the same simulator.
void RunRows(Env& env, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        for (const bool coded : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (coded ? ", error_code form" : ", throwing form"));
            // Prepared once per form and not once per row, because the faults are cleared at the
            // end of each pass.
            if (row.prepare) row.prepare(env);
            std::error_code ec = make_error_code(std::errc::io_error);  // must be overwritten
            std::optional<korvane::error> thrown;
            // The exception is caught inside the function handed over, so it need not travel
            // through onLibraryHost; the outcome comes back in `ec` and `thrown`. Setup runs in
            // here too, so a korvane::error from it also lands in `thrown`.
            env.onLibraryHost([&] {
                try {
                    row.op(env, coded ? &ec : nullptr);
                } catch (const korvane::error& e) {
                    thrown = e;
                }
            });
            if (coded) {
                // The streamed text is evaluated when the expectation fails, which is when
                // `thrown` holds a value, so the dereference is sound.
                EXPECT_FALSE(thrown) << thrown->what();
                EXPECT_EQ(ec, row.expected) << ec.message();
            } else {
                ASSERT_TRUE(thrown) << "nothing thrown";
                EXPECT_EQ(thrown->code(), row.expected) << thrown->what();
                // rfind with position 0 can match at the very start alone, so this is a prefix
                // test: a failed close must read "P_Close: ...".
                EXPECT_EQ(std::string(thrown->what()).rfind(std::string(row.call) + ": ", 0), 0u) << thrown->what();
                EXPECT_NE(std::string(thrown->what()).find(row.expected.message()), std::string::npos);
                // A row without a word makes no claim about error_word(), rather than claiming
                // that it is absent.
                if (row.word) {
                    EXPECT_EQ(thrown->error_word(), *row.word);
                }
            }
            // Faults outlive the call they were meant for. Left in place, they would hit the setup
            // of the throwing form or of the next row.
            env.sim->SetFaults({});
            (*env.secure)->SetFaults({});
            fault::Reset();
        }
    }
}

std::error_code SocketFailure(std::int32_t winsock) { return korvane::result_code(RC_SOCKET_ERROR, winsock); }
// Mirrors the packing of a device status: the low 24 bits are kept, 0x01 is put above them and the
// sum is negated. 0x12345678 becomes 0x01345678, so the value is -20207224 and the top byte 0x12
// is lost.
std::error_code DeviceFailure(std::uint32_t status) {
    return {-static_cast<std::int32_t>(0x01000000u | (status & 0x00FFFFFFu)), korvane::error_category()};
}

class Errors : public PrinterTest<OnLoopback> {
protected:
    Answering PrinterAnswers() override { return Answering::kEverything; }
    // Printer and library share the loopback host here, so onLibraryHost simply calls the function
    // in place.
    Env Environment() {
        return {korvane::address::v4(address_), sim_.get(), &handlers_, [](std::function<void()> f) { f(); }};
    }
};

TEST_F(Errors, EveryFailureComesTheSameFromBothForms) {
    using korvane::session;
    // Opens with the throwing form, so a failed setup shows up as an exception and is not mistaken
    // for the failure under test.
    const auto open = [](Env& e, korvane::channel kind = korvane::channel::main) {
        return session::connect(e.printer, kind);
    };
    const auto refuse = [](Env& e) {
        sim::Faults f;
        f.acceptance = sim::AcceptanceMode::kRefuse;
        e.sim->SetFaults(f);
    };
    // A loopback address on which the rows expect no listener, so that a connect is refused with
    // 10061 instead of running into a timeout.
    const korvane::address nobody = korvane::address::v4({127, 1, 2, 3});
    const std::vector<Row> rows = {
        {"a refused argument", korvane::errc::bad_parameter, "P_ImageOut", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             Either(ec, [&](auto&... c) { s.send(korvane::image_out{korvane::plane::p8, Bytes{}}, c...); });
         }},
        {"a command on another channel", korvane::errc::not_supported, "P_LoadCard", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             session s = open(e, korvane::channel::aux);
             Either(ec, [&](auto&... c) { s.send(korvane::load_card{korvane::position::p1}, c...); });
         }},
        {"no answer in time", korvane::errc::timeout, "P_CheckReply", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             // No command of this session took the number 77777, so the wait can end in no way but
             // its 100 ms limit.
             Either(ec, [&](auto&... c) { s.wait(77777, 100ms, c...); });
         }},
        {"the printer closes", korvane::errc::peer_closed, "P_CheckReply", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             // Closing from the printer's side comes before the check, which must then report the
             // closed peer and not use up its 5 s as a timeout.
             ASSERT_TRUE(e.sim->DisconnectClient(0));
             Either(ec, [&](auto&... c) { s.check_reply(5s, c...); });
         }},
        {"a send fails", SocketFailure(10054), "P_TestUnitReady", 10054,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             // Armed after the session is open, so that the first send counted is the command's
             // and not one made while connecting.
             fault::FailNth(fault::Call::kSend, 1, 10054);
             Either(ec, [&](auto&... c) { s.send(korvane::test_unit_ready{}, c...); });
         }},
        {"a keep-alive fails", SocketFailure(10053), "P_KeepAlive", 10053,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             fault::FailNth(fault::Call::kSend, 1, 10053);
             Either(ec, [&](auto&... c) { s.keep_alive(c...); });
         }},
        {"no memory", korvane::errc::no_memory, "P_QueryQueueStatus", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             fault::FailNth(fault::Call::kAllocate, 1);
             Either(ec, [&](auto&... c) { s.send(korvane::query_queue{}, c...); });
         }},
        {"the printer refuses the session", std::error_code(1, korvane::error_category()), "P_Connect", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             Either(ec, [&](auto&... c) { session::connect(e.printer, korvane::channel::main, c...); });
         },
         refuse},
        {"nothing listens", SocketFailure(10061), "P_Connect", 10061,
         [&](Env&, std::error_code* ec) {
             Either(ec, [&](auto&... c) { session::connect(nobody, korvane::channel::main, c...); });
         }},
        {"a close fails", SocketFailure(10038), "P_Close", 10038,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             fault::FailNth(fault::Call::kCloseSocket, 1, 10038);
             Either(ec, [&](auto&... c) { s.close(c...); });
             EXPECT_FALSE(s.is_open()) << "the session is released all the same";
         }},
        {"an error reply", DeviceFailure(0x12345678u), "korvane::reply", 0x12345678,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             Either(ec, [&](auto&... c) {
                 // The send and the wait both succeed, as an error reply is still a reply; the
                 // failure appears in expect_clean. The code keeps the low 24 bits of the status,
                 // while the exception's error word carries all of 0x12345678.
                 const korvane::reply r = s.wait(s.send(korvane::load_card{korvane::position::p1}, c...), 5s, c...);
                 ASSERT_FALSE(Failed(c...));
                 EXPECT_EQ(r.outcome(), korvane::reply_outcome::error_reply);
                 r.expect_clean(c...);
             });
         },
         [](Env& e) {
             sim::Faults f;
             f.errorStatus = 0x12345678u;
             e.sim->SetFaults(f);
         }},
        {"a non-zero status word", std::error_code(1, korvane::error_category()), "korvane::reply", 5,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             Either(ec, [&](auto&... c) {
                 // A status word differs from an error reply: the code is plain 1 whatever the
                 // word was, and the 5 is told by the exception's error word.
                 const korvane::reply r = s.wait(s.send(korvane::load_card{korvane::position::p1}, c...), 5s, c...);
                 ASSERT_FALSE(Failed(c...));
                 EXPECT_EQ(r.status(), 5u);
                 r.expect_clean(c...);
             });
         },
         [](Env& e) {
             sim::Faults f;
             f.replyStatus = 5;
             e.sim->SetFaults(f);
         }},
        {"tracks of another kind of reply", korvane::errc::bad_reply, "korvane::reply::tracks", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             session s = open(e);
             // The reply itself is good and is fetched with throwing calls. What fails is asking a
             // unit_ready reply for tracks, which it does not have.
             const korvane::reply r = s.wait(s.send(korvane::test_unit_ready{}), 5s);
             ASSERT_EQ(r.kind(), korvane::reply_kind::unit_ready);
             Either(ec, [&](auto&... c) { r.tracks(c...); });
         }},
        {"not an address", korvane::errc::bad_parameter, "korvane::address::parse", std::nullopt,
         [&](Env&, std::error_code* ec) {
             Either(ec, [&](auto&... c) { korvane::address::parse("198.18.0.256", c...); });
         }},
        {"an identifier twice", korvane::list_errc::item_exists, "U_SetNextPrinterInfo", std::nullopt,
         [&](Env&, std::error_code* ec) {
             korvane::info_request_list list{1, 2};
             // The list already holds 1 and 2. The refused duplicate must leave it unchanged,
             // hence the size check in both forms.
             Either(ec, [&](auto&... c) { list.add(1, c...); });
             EXPECT_EQ(list.size(), 2u);
         }},
        {"a full list", korvane::list_errc::list_full, "U_SetNextPrinterInfo", std::nullopt,
         [&](Env&, std::error_code* ec) {
             korvane::info_request_list list;
             // The identifiers 0 to 123 fill the list. 200 is not among them, so the refusal is
             // due to the full list and not to a duplicate.
             for (int id = 0; id < 124; ++id) list.add(static_cast<std::uint8_t>(id));
             Either(ec, [&](auto&... c) { list.add(200, c...); });
         }},
        {"a setting value too long", korvane::list_errc::bad_parameter, "U_SetNextSettingValue", std::nullopt,
         [&](Env&, std::error_code* ec) {
             korvane::setting_value_list list;
             Either(ec, [&](auto&... c) { list.add(1, Bytes(SETTING_VALUE_MAX + 1), c...); });
         }},
        {"lock data too long", korvane::xerrc::bad_parameter, "Px_SecurityLock", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             // The secured calls take the printer's address and need no open session. Their
             // argument errors come from xerrc, unlike the session's bad_parameter further up.
             Either(ec, [&](auto&... c) { korvane::security_lock(e.printer, 0x20, Bytes(9), c...); });
         }},
        {"the printer refuses the secured session", korvane::xerrc::not_accepted, "Px_SecurityLock", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             Either(ec, [&](auto&... c) { korvane::security_lock(e.printer, 0x23, {}, c...); });
         },
         refuse},
        {"a secured error answer", DeviceFailure(0xC0FFEEu), "Px_SecurityLock", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             Either(ec, [&](auto&... c) { korvane::security_lock(e.printer, 0x23, {}, c...); });
         },
         [](Env& e) {
             sim::SecureFaults f;
             f.errorStatus = 0x00C0FFEEu;
             (*e.secure)->SetFaults(f);
         }},
        {"no secured answer", korvane::xerrc::no_answer, "Px_SecurityLock", std::nullopt,
         [&](Env& e, std::error_code* ec) {
             Either(ec, [&](auto&... c) { korvane::security_lock(e.printer, 0x23, {}, c...); });
         },
         [](Env& e) {
             sim::SecureFaults f;
             f.silent = true;
             (*e.secure)->SetFaults(f);
         }},
        {"no secured printer", SocketFailure(10061), "Px_SecurityLock", std::nullopt,
         [&](Env&, std::error_code* ec) {
             Either(ec, [&](auto&... c) { korvane::security_lock(nobody, 0x23, {}, c...); });
         }},
    };
    Env env = Environment();
    RunRows(env, rows);
}

// The datagram channel's secured calls bind UDP 50701, which a printer on
// the same host holds: they run between two hosts of a test network.
class DatagramErrors : public PrinterTest<OnTestNetwork> {
protected:
    Answering PrinterAnswers() override { return Answering::kSecuredOnly; }
};

TEST_F(DatagramErrors, EveryFailureComesTheSameFromBothForms) {
    // Turns a setter for one fault into a row's prepare step, starting from default faults. `set`
    // is captured by value because the returned function outlives this call.
    const auto secure = [](std::function<void(sim::SecureFaults&)> set) {
        return [set](Env& e) {
            sim::SecureFaults f;
            set(f);
            (*e.secure)->SetFaults(f);
        };
    };
    const std::vector<Row> rows = {
        {"a wrong code", korvane::xerrc::bad_reply, "Px_GetVID", std::nullopt,
         [](Env& e, std::error_code* ec) {
             Either(ec, [&](auto&... c) { korvane::get_vendor_id(e.printer, 0x1234, c...); });
         }},
        {"a log longer than it carries", korvane::xerrc::bad_data, "Px_GetLogData", std::nullopt,
         [](Env& e, std::error_code* ec) { Either(ec, [&](auto&... c) { korvane::get_log_data(e.printer, c...); }); },
         secure([](sim::SecureFaults& f) { f.declaredLogLength = 300; })},
        {"a log answer with a status word", std::error_code(1, korvane::error_category()), "Px_GetLogData",
         std::nullopt,
         [](Env& e, std::error_code* ec) { Either(ec, [&](auto&... c) { korvane::get_log_data(e.printer, c...); }); },
         secure([](sim::SecureFaults& f) { f.answerStatus = 7; })},
    };
    // Unlike on loopback, the operations have to run on the library's own host, so each goes
    // through OnLibraryHost while the faults are still set from the test itself.
    Env env{korvane::address::v4(printer().ipv4), sim_.get(), &handlers_,
            [this](std::function<void()> f) { OnLibraryHost(f); }};
    RunRows(env, rows);
}

}  // namespace
}  // namespace korvane::testing
