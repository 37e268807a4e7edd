// SPDX-License-Identifier: MIT
// Every export, run once against the simulator while its platform calls are
// counted, then again with each of those calls failing in turn. Each run
// must give the code for that failure, write only what the call may write
// on it, and leave nothing held.
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/result_codes.h"
#include "session/printer_session.h"
#include "tests/support/network_placement.h"
#include "tests/support/loopback_placement.h"
#include "tests/support/scripted_peer.h"

namespace korvane::testing {
namespace {

using fault::Call;

constexpr int32_t kUnset = -77;
// The Winsock number that every failed call reports, so that a test sees
// where an error word came from.
constexpr int32_t kInjected = 10055;
constexpr int32_t kSequence = 0x4B;

// What a call can write, prefilled so that a run shows what it wrote.
struct Outputs {
    int32_t error = kUnset;
    int32_t words[4] = {kUnset, kUnset, kUnset, kUnset};
    std::uint8_t bytes[1024];
    Outputs() { std::memset(bytes, 0xEE, sizeof bytes); }
    bool SameBesidesError(const Outputs& o, unsigned freeWords) const {
        for (int i = 0; i < 4; ++i) {
            if ((freeWords & (1u << i)) == 0 && words[i] != o.words[i]) return false;
        }
        return std::memcmp(bytes, o.bytes, sizeof bytes) == 0;
    }
};

// What one run of a row works on.
struct Env {
    std::array<std::uint8_t, 4> printerV4{};
    PrinterSession* session = nullptr;  // a main-channel or datagram session, when the row asks for one
    PrinterList* list = nullptr;        // a printer list, when the row asks for one
    Outputs out;
};

enum class Needs { kNothing, kSession, kDatagramSession, kList };
enum class Family { kProtocol, kExtended };

struct Expected {
    int32_t result;
    int32_t error;  // the error word; kUnset: not written
};

struct Row {
    const char* name;
    Needs needs;
    Family family;
    std::function<int32_t(Env&)> call;
    // Runs before the counting starts (a command whose answer the call
    // takes, say).
    std::function<void(Env&)> prepare = nullptr;
    // Words of Outputs that a failing run may write (bit i: words[i]).
    unsigned writtenOnFailure = 0;
    // The expected outcome where the general rules do not give it; nullopt
    // falls back to them.
    std::function<std::optional<Expected>(Call, int nth, const Expected& clean)> rule = nullptr;
};

// The general rules: a failed allocation is RC_NO_MEMORY with the error
// word untouched; a failed socket call or start-up is RC_SOCKET_ERROR with
// its Winsock number; a bind is retried, so one failure costs a pause and
// leaves its error in the error word; a failed close has nothing left to
// undo.
Expected GeneralRule(Call call, int, const Expected& clean) {
    switch (call) {
        case Call::kAllocate:
        case Call::kReallocate: return {RC_NO_MEMORY, kUnset};
        case Call::kStartup:
        case Call::kOpenSocket:
        case Call::kConnect:
        case Call::kSend:
        case Call::kSendTo:
        case Call::kSendPieces:
        case Call::kReceive:
        case Call::kSetBroadcast:
        case Call::kSetMulticastHops:
        case Call::kSetNoDelay:
        case Call::kStartConnect:
        case Call::kConnectOutcome:
        case Call::kWaitSocket:
        case Call::kSendAvailable: return {RC_SOCKET_ERROR, kInjected};
        case Call::kCurrentLocalTime:
        case Call::kHostVersion: return {RC_NOT_SUPPORTED, kUnset};
        case Call::kBind: return {clean.result, kInjected};
        default: return clean;
    }
}

// The extended calls carry no error word: socket failures come back as the
// extended socket code with the Winsock number in it.
Expected ToExtended(const Expected& e, const Expected& clean) {
    if (e.result == clean.result) return clean;
    if (e.result == RC_NO_MEMORY) return {RC_NO_MEMORY, kUnset};
    const auto detail = static_cast<std::uint32_t>(e.error == kUnset ? 0 : e.error);
    return {ToExtendedResult(e.result, detail), kUnset};
}

// Close failures inside an extended call or a discovery leave its result
// as it was.
std::optional<Expected> CloseIgnored(Call call, int, const Expected& clean) {
    if (call == Call::kCloseSocket) return clean;
    return std::nullopt;
}

const std::uint8_t kTrack[] = {'1', '2', '3', '4'};
const std::uint8_t kPlane[64] = {1, 2, 3};
const std::uint8_t kPassword[PASSWORD_SHORT_SIZE] = {'s', 'e', 'c', 'r', 'e', 't'};
const std::uint8_t kLockData[] = {0x11, 0x22};

// A connect by `connect(&session, &info)`, its session (word 0) and the
// info that an accepted session brings; the session is closed again.
template <typename Connect>
int32_t OpenAndClose(Env& e, int32_t kind, Connect&& connect) {
    PrinterSession* s = nullptr;
    PrinterInfo info;
    const int32_t rc = connect(&s, &info);
    e.out.words[0] = s != nullptr ? 1 : 0;
    if (rc == RC_OK && kind != SESSION_DATAGRAM) std::memcpy(e.out.bytes, info.bytes, sizeof info.bytes);
    if (s != nullptr) {
        int32_t error = 0;
        P_Close(s, &error);
    }
    return rc;
}

int32_t ConnectAndClose(Env& e, int32_t kind) {
    return OpenAndClose(e, kind, [&](PrinterSession** s, PrinterInfo* info) {
        return P_Connect(s, kind, &e.out.error, FAMILY_IPV4, e.printerV4.data(), info, 0);
    });
}

int32_t ConnectWithinAndClose(Env& e, int32_t kind) {
    return OpenAndClose(e, kind, [&](PrinterSession** s, PrinterInfo* info) {
        return PL_ConnectWithin(s, kind, &e.out.error, FAMILY_IPV4, e.printerV4.data(), 0, info, 2000);
    });
}

// The session that a connect in steps gave (word 0) and the info of its
// acceptance; the session is closed again.
int32_t ConnectInSteps(Env& e) {
    PrinterSession* s = nullptr;
    int32_t rc = PL_ConnectStart(&s, SESSION_STREAM_MAIN, &e.out.error, FAMILY_IPV4, e.printerV4.data(), 0);
    e.out.words[0] = s != nullptr ? 1 : 0;
    if (rc != RC_OK) return rc;
    PrinterInfo info;
    int32_t wants = 0;
    rc = PL_IN_PROGRESS;
    for (int step = 0; step < 5 && rc == PL_IN_PROGRESS; ++step) rc = PL_ConnectPoll(s, &e.out.error, &info, &wants);
    if (rc == RC_OK) std::memcpy(e.out.bytes, info.bytes, sizeof info.bytes);
    int32_t error = 0;
    P_Close(s, &error);
    return rc;
}

int32_t CheckReplyOn(Env& e) {
    return P_CheckReply(e.session, &e.out.error, &e.out.words[0], &e.out.words[1], e.out.bytes, &e.out.words[2], 2000);
}

// A request whose answer P_CheckReply then takes.
void SendWhoAreYou(Env& e) {
    int32_t error = 0;
    ASSERT_EQ(P_WhoAreYou(e.session, &error, &kSequence), RC_OK);
}

// P_Close releases the session whatever happens; only a failed close of
// the socket shows in its result.
Row CloseRow(const char* name, Needs needs) {
    return {name,
            needs,
            Family::kProtocol,
            [](Env& e) {
                const int32_t rc = P_Close(e.session, &e.out.error);
                e.session = nullptr;
                return rc;
            },
            nullptr,
            0,
            [](Call call, int, const Expected&) -> std::optional<Expected> {
                if (call == Call::kCloseSocket) return Expected{RC_SOCKET_ERROR, kInjected};
                return std::nullopt;
            }};
}

std::vector<Row> StreamRows() {
    const int32_t* q = &kSequence;
    return {
        {"P_Connect", Needs::kNothing, Family::kProtocol,
         [](Env& e) { return ConnectAndClose(e, SESSION_STREAM_MAIN); }, nullptr, 1},
        CloseRow("P_Close", Needs::kSession),
        {"P_KeepAlive", Needs::kSession, Family::kProtocol,
         [](Env& e) { return P_KeepAlive(e.session, &e.out.error); }},
        {"P_CheckGoAhead", Needs::kSession, Family::kProtocol,
         [](Env& e) { return P_CheckGoAhead(e.session, &e.out.error, &e.out.words[0]); }},
        {"P_CheckReply", Needs::kSession, Family::kProtocol, CheckReplyOn, SendWhoAreYou},
        {"P_TestUnitReady", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_TestUnitReady(e.session, &e.out.error, q); }},
        {"P_ReadPosition", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_ReadPosition(e.session, &e.out.error, q); }},
        {"P_RezeroUnit", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_RezeroUnit(e.session, &e.out.error, q, 0); }},
        {"P_LoadCard", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_LoadCard(e.session, &e.out.error, q, 2, 0, 0, 0); }},
        {"P_MoveCard", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_MoveCard(e.session, &e.out.error, q, 1, 0, 0, 0); }},
        {"P_ICControl", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_ICControl(e.session, &e.out.error, q, 1, 0); }},
        {"P_PrintOnFilm", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_PrintOnFilm(e.session, &e.out.error, q, PRINT_PLANES_1_2_4, 0, 0); }},
        {"P_SecurityPrint", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_SecurityPrint(e.session, &e.out.error, q, PRINT_PLANE_8, 0, 0); }},
        {"P_PrintOnCard", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_PrintOnCard(e.session, &e.out.error, q, 0, 0, 0, 0, 0); }},
        {"P_ReadMG", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_ReadMG(e.session, &e.out.error, q, 0, MG_TRACK2_CODE36, 0); }},
        {"P_WriteMG", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             return P_WriteMG(e.session, &e.out.error, q, 0, 0, nullptr, MG_TRACK2_CODE36, sizeof kTrack, kTrack, 0, 0,
                              nullptr);
         }},
        {"Px_ReadMG", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             return Px_ReadMG(e.session, &e.out.error, q, 0, e.out.bytes, &e.out.words[0], MG_TRACK2_CODE36,
                              e.out.bytes + 256, &e.out.words[1], 0, e.out.bytes + 512, &e.out.words[2], 0);
         }},
        {"Px_WriteMG", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             return Px_WriteMG(e.session, &e.out.error, q, 0, 0, nullptr, MG_TRACK2_CODE36, sizeof kTrack, kTrack, 0, 0,
                               nullptr, 0);
         }},
        {"P_ImageOut", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_ImageOut(e.session, &e.out.error, q, kPlane, sizeof kPlane, PLANE_1, 0); }},
        {"P_LUTOut", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_LUTOut(e.session, &e.out.error, q, kPlane, 8, PLANE_2); }},
        {"Px_ImageOut", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return Px_ImageOut(e.session, &e.out.error, q, kPlane, sizeof kPlane, PLANE_1, 0, 0); }},
        {"U_Set1stPrinterInfo", Needs::kNothing, Family::kProtocol,
         [](Env& e) { return U_Set1stPrinterInfo(3, reinterpret_cast<InfoRequestList*>(e.out.bytes)); }},
        {"U_SetNextPrinterInfo", Needs::kNothing, Family::kProtocol,
         [](Env& e) {
             auto* list = reinterpret_cast<InfoRequestList*>(e.out.bytes);
             return U_Set1stPrinterInfo(3, list) == RC_OK ? U_SetNextPrinterInfo(4, list) : -100;
         }},
        {"U_InitializeSettingValue", Needs::kNothing, Family::kProtocol,
         [](Env& e) { return U_InitializeSettingValue(reinterpret_cast<SettingValueList*>(e.out.bytes)); }},
        {"U_Set1stSettingValue", Needs::kNothing, Family::kProtocol,
         [](Env& e) {
             return U_Set1stSettingValue(1, sizeof kTrack, kTrack, reinterpret_cast<SettingValueList*>(e.out.bytes));
         }},
        {"U_SetNextSettingValue", Needs::kNothing, Family::kProtocol,
         [](Env& e) {
             auto* list = reinterpret_cast<SettingValueList*>(e.out.bytes);
             return U_Set1stSettingValue(1, 1, kTrack, list) == RC_OK ? U_SetNextSettingValue(2, 2, kTrack, list)
                                                                      : -100;
         }},
        {"P_FlushSettingReq", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             InfoRequestList list;
             U_Set1stPrinterInfo(0x11, &list);
             return P_FlushSettingReq(e.session, &e.out.error, q, &list, 1, 0);
         }},
        {"P_FlushPropertyReq", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             InfoRequestList list;
             U_Set1stPrinterInfo(0x01, &list);
             return P_FlushPropertyReq(e.session, &e.out.error, q, &list, 0);
         }},
        {"P_FlushStatusReq", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             InfoRequestList list;
             U_Set1stPrinterInfo(0x03, &list);
             return P_FlushStatusReq(e.session, &e.out.error, q, &list, 0);
         }},
        {"P_FlushSettingValue", Needs::kSession, Family::kProtocol,
         [q](Env& e) {
             SettingValueList list;
             U_Set1stSettingValue(0x11, 1, kTrack, &list);
             return P_FlushSettingValue(e.session, &e.out.error, q, &list, 0, 0);
         }},
        {"P_SendPrintJob", Needs::kSession, Family::kProtocol,
         [](Env& e) { return P_SendPrintJob(e.session, &e.out.error, u"job", u"owner"); }},
        {"P_QueryQueueStatus", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_QueryQueueStatus(e.session, &e.out.error, q); }},
        {"P_WhoAreYou", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_WhoAreYou(e.session, &e.out.error, q); }},
        {"P_PasswordSet", Needs::kSession, Family::kProtocol,
         [q](Env& e) { return P_PasswordSet(e.session, &e.out.error, q, 0, kPassword, nullptr); }},
        {"U_OpenPrinterList", Needs::kNothing, Family::kProtocol,
         [](Env& e) {
             PrinterList* list = nullptr;
             const int32_t rc = U_OpenPrinterList(&list);
             e.out.words[0] = list != nullptr ? 1 : 0;
             if (list != nullptr) U_FreePrinterList(&list);
             return rc;
         },
         nullptr, 1},
        {"U_FreePrinterList", Needs::kList, Family::kProtocol, [](Env& e) { return U_FreePrinterList(&e.list); }},
        {"U_GetPrinterListSize", Needs::kList, Family::kProtocol,
         [](Env& e) { return U_GetPrinterListSize(&e.list, &e.out.words[0]); }},
        {"U_GetPrinterListData", Needs::kList, Family::kProtocol,
         [](Env& e) { return U_GetPrinterListData(&e.list, e.out.bytes, 8); }},
        {"Px_SecurityLock (with data)", Needs::kNothing, Family::kExtended,
         [](Env& e) { return Px_SecurityLock(FAMILY_IPV4, e.printerV4.data(), 0x20, kLockData, sizeof kLockData); },
         nullptr, 0, CloseIgnored},
        {"Px_SecurityLock (clear)", Needs::kNothing, Family::kExtended,
         [](Env& e) { return Px_SecurityLock(FAMILY_IPV4, e.printerV4.data(), 0x23, nullptr, 0); }, nullptr, 0,
         CloseIgnored},
    };
}

// Runs one row once cleanly and then once per counted platform call with
// that call failing. `run` wraps a run where it has to happen (inside the
// library's test host for the datagram rows).
class Sweeper {
public:
    Sweeper(std::array<std::uint8_t, 4> printer, std::function<void(const std::function<void()>&)> run)
        : printer_(printer), run_(std::move(run)) {}

    void Sweep(const Row& row) {
        SCOPED_TRACE(row.name);
        const fault::Held baseline = fault::HeldNow();
        Env clean;
        std::array<int, static_cast<int>(Call::kCount)> counts{};
        const int32_t cleanResult = RunOnce(row, clean, [&] {
            for (int c = 0; c < static_cast<int>(Call::kCount); ++c)
                counts[static_cast<std::size_t>(c)] = fault::Count(static_cast<Call>(c));
        });
        const Expected cleanExpected{cleanResult, clean.out.error};
        EXPECT_GE(cleanResult, 0) << "the clean run failed";
        EXPECT_EQ(fault::HeldNow(), baseline) << "after the clean run";

        for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
            const auto call = static_cast<Call>(c);
            for (int nth = 1; nth <= counts[static_cast<std::size_t>(c)]; ++nth) {
                SCOPED_TRACE(std::string(fault::Name(call)) + " #" + std::to_string(nth));
                Expected expected = GeneralRule(call, nth, cleanExpected);
                if (row.rule) {
                    if (auto special = row.rule(call, nth, cleanExpected)) expected = *special;
                }
                if (row.family == Family::kExtended) expected = ToExtended(expected, cleanExpected);

                ++failingRuns_;
                Env failing;
                const int32_t result = RunOnce(
                    row, failing, [] {}, call, nth);
                EXPECT_EQ(result, expected.result);
                EXPECT_EQ(failing.out.error, expected.error) << "the error word";
                if (expected.result == cleanExpected.result) {
                    EXPECT_TRUE(failing.out.SameBesidesError(clean.out, 0)) << "wrote other than the clean run";
                } else {
                    EXPECT_TRUE(failing.out.SameBesidesError(Env{}.out, row.writtenOnFailure))
                        << "a failing run wrote an output";
                }
                EXPECT_EQ(fault::HeldNow(), baseline) << "something is left held";
            }
        }
    }

private:
    int32_t RunOnce(const Row& row, Env& env, const std::function<void()>& counted, Call failing = Call::kCount,
                    int nth = 0) {
        int32_t result = kUnset;
        run_([&] {
            env.printerV4 = printer_;
            int32_t error = 0;
            PrinterInfo info;
            if (row.needs == Needs::kSession || row.needs == Needs::kDatagramSession) {
                const int32_t kind = row.needs == Needs::kSession ? SESSION_STREAM_MAIN : SESSION_DATAGRAM;
                ASSERT_EQ(P_Connect(&env.session, kind, &error, FAMILY_IPV4, printer_.data(), &info, 0), RC_OK);
            }
            if (row.needs == Needs::kList) {
                ASSERT_EQ(U_OpenPrinterList(&env.list), RC_OK);
            }
            if (row.prepare) row.prepare(env);
            fault::Reset();
            if (failing != Call::kCount) fault::FailNth(failing, nth, kInjected);
            result = row.call(env);
            counted();
            fault::Reset();
            if (env.session != nullptr) P_Close(env.session, &error);
            if (env.list != nullptr) U_FreePrinterList(&env.list);
        });
        return result;
    }

public:
    int failingRuns() const { return failingRuns_; }

private:
    int failingRuns_ = 0;
    std::array<std::uint8_t, 4> printer_;
    std::function<void(const std::function<void()>&)> run_;
};

class FailureSweepTest : public PrinterTest<OnLoopback> {
    Answering PrinterAnswers() override { return Answering::kEverything; }
};

TEST_F(FailureSweepTest, StreamExportsAndUtilities) {
    Sweeper sweeper(address_, [](const std::function<void()>& f) { f(); });
    for (const Row& row : StreamRows()) sweeper.Sweep(row);
    EXPECT_GT(sweeper.failingRuns(), 80);
}

// The datagram channel binds local port 50701, as the printer does: these
// rows run in a test network, the library in one host, the printer in
// another.
class DatagramSweepTest : public PrinterTest<OnTestNetwork> {
    Answering PrinterAnswers() override { return Answering::kEverything; }
    sim::SecureSettings Settings() override { return FixedLog("log"); }

protected:
    Sweeper InLibraryHost() {
        const std::string ns = library().ns;
        return Sweeper(printer().ipv4, [ns](const std::function<void()>& f) { testnet::RunInNamespace(ns, f); });
    }
};

TEST_F(DatagramSweepTest, DatagramSessionAndExtendedCalls) {
    const std::vector<Row> rows = {
        {"P_Connect (datagram)", Needs::kNothing, Family::kProtocol,
         [](Env& e) { return ConnectAndClose(e, SESSION_DATAGRAM); }, nullptr, 1},
        // On a datagram session requests go out with sendto, and answers
        // from other senders are passed over.
        {"P_FlushStatusReq (datagram)", Needs::kDatagramSession, Family::kProtocol,
         [](Env& e) {
             InfoRequestList list;
             U_Set1stPrinterInfo(0x03, &list);
             return P_FlushStatusReq(e.session, &e.out.error, &kSequence, &list, 0);
         }},
        {"P_WhoAreYou (datagram)", Needs::kDatagramSession, Family::kProtocol,
         [](Env& e) { return P_WhoAreYou(e.session, &e.out.error, &kSequence); }},
        {"P_CheckReply (datagram)", Needs::kDatagramSession, Family::kProtocol, CheckReplyOn, SendWhoAreYou},
        CloseRow("P_Close (datagram)", Needs::kDatagramSession),
        {"PL_ConnectWithin (datagram)", Needs::kNothing, Family::kProtocol,
         [](Env& e) { return ConnectWithinAndClose(e, SESSION_DATAGRAM); }, nullptr, 1},
        {"Px_GetVID", Needs::kNothing, Family::kExtended,
         [](Env& e) { return Px_GetVID(FAMILY_IPV4, e.printerV4.data(), 0x4B56, e.out.bytes, &e.out.words[0]); },
         nullptr, 0, CloseIgnored},
        {"Px_GetLogData", Needs::kNothing, Family::kExtended,
         [](Env& e) { return Px_GetLogData(FAMILY_IPV4, e.printerV4.data(), e.out.bytes, &e.out.words[0]); }, nullptr,
         0, CloseIgnored},
    };
    Sweeper sweeper = InLibraryHost();
    for (const Row& row : rows) sweeper.Sweep(row);
    EXPECT_GT(sweeper.failingRuns(), 20);
}

// A refresh into a list whose ten slots are filled, on a scripted link
// whose clock the sweep controls, so that every run sees the same datagrams
// in the same order: first the library's own broadcast, which its host
// delivers back to its own port at once, then one printer's answer 40 ms
// later, which makes the list grow. A receive that fails ends the search
// with what it found so far.
Row RefreshRow() {
    return {"P_RefreshPrinterList",
            Needs::kList,
            Family::kProtocol,
            [](Env& e) {
                const int32_t rc = P_RefreshPrinterList(0, &e.list, &e.out.error, 0);
                e.out.words[0] = e.list != nullptr ? e.list->count : -1;
                return rc;
            },
            [](Env& e) {
                for (int i = 0; i < e.list->capacity; ++i) {
                    e.list->entries[i].bytes[PRINTER_IDENTITY_OFFSET] = static_cast<std::uint8_t>(0xC0 + i);
                }
                e.list->count = e.list->capacity;
            },
            1,
            [](Call call, int nth, const Expected& clean) -> std::optional<Expected> {
                if (call == Call::kReceive) {
                    return Expected{nth <= 2 ? 0 : 1, kInjected};
                }
                return CloseIgnored(call, nth, clean);
            }};
}

// The datagrams of one refresh: the request as it comes back, then the
// answer.
std::vector<fault::ScriptedMessage> RefreshLink() {
    std::vector<std::uint8_t> request(16, 0);
    request[0] = 0xF2;  // MSG_CONTROL
    request[2] = 2;
    request[7] = 2;
    std::vector<std::uint8_t> answer(16 + PRINTER_INFO_SIZE, 0);
    answer[0] = 0xF3;  // MSG_CONTROL_REPLY
    answer[2] = 5;
    answer[7] = 28;
    answer[16 + PRINTER_IDENTITY_OFFSET] = 0x5A;
    return {{request, 0, SenderV4(127, 0, 0, 1)}, {answer, 40, SenderV4(127, 0, 0, 2)}};
}

// ---- The event-loop calls --------------------------------------------------
//
// On a scripted link, so that every run steps through the same calls: the
// printer accepts at once, and a send that does not wait finds room for
// 10 bytes the first time, then for all.

ScriptedPeer* StartEventLoopLink(std::unique_ptr<ScriptedPeer>* link) {
    sim::PrinterInfo info{};
    info[PRINTER_IDENTITY_OFFSET] = 0x5A;
    *link = std::make_unique<ScriptedPeer>(std::vector<fault::ScriptedMessage>{{sim::BuildAcceptance(2, info), 0, {}}});
    (*link)->SetSendRoom([first = true](int offered) mutable {
        const int room = first ? 10 : offered;
        first = false;
        return room;
    });
    return link->get();
}

std::vector<Row> EventLoopRows() {
    return {
        {"PL_ConnectStart and PL_ConnectPoll", Needs::kNothing, Family::kProtocol, ConnectInSteps, nullptr, 1},
        {"PL_ConnectWithin", Needs::kNothing, Family::kProtocol,
         [](Env& e) { return ConnectWithinAndClose(e, SESSION_STREAM_MAIN); }, nullptr, 1},
        {"P_Close while connecting", Needs::kNothing, Family::kProtocol,
         [](Env& e) {
             PrinterSession* s = nullptr;
             int32_t error = kUnset;
             const int32_t rc = PL_ConnectStart(&s, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, e.printerV4.data(), 0);
             if (rc != RC_OK) {
                 e.out.error = error;
                 return rc;
             }
             return P_Close(s, &e.out.error);
         },
         nullptr, 0,
         [](Call call, int, const Expected&) -> std::optional<Expected> {
             if (call == Call::kCloseSocket) return Expected{RC_SOCKET_ERROR, kInjected};
             return std::nullopt;
         }},
        {"PL_SetNonBlocking, P_ImageOut and PL_Flush", Needs::kSession, Family::kProtocol,
         [](Env& e) {
             int32_t rc = PL_SetNonBlocking(e.session, &e.out.error, 1);
             if (rc == RC_OK) rc = P_ImageOut(e.session, &e.out.error, &kSequence, kPlane, sizeof kPlane, PLANE_1, 0);
             int32_t wants = 0;
             if (rc == RC_OK) rc = PL_Flush(e.session, &e.out.error, &wants);
             return rc;
         }},
        {"PL_SetNonBlocking back with bytes kept", Needs::kSession, Family::kProtocol,
         [](Env& e) {
             int32_t rc = PL_SetNonBlocking(e.session, &e.out.error, 1);
             if (rc == RC_OK) rc = P_LoadCard(e.session, &e.out.error, &kSequence, 2, 0, 0, 0);
             if (rc == RC_OK) rc = PL_SetNonBlocking(e.session, &e.out.error, 0);
             return rc;
         }},
        {"PL_Socket", Needs::kSession, Family::kProtocol,
         [](Env& e) {
             KorvaneSocket handle = 0;
             const int32_t rc = PL_Socket(e.session, &handle);
             e.out.words[0] = handle == e.session->sock ? 1 : 0;
             return rc;
         }},
        {"PL_HeldMessages", Needs::kSession, Family::kProtocol,
         [](Env& e) { return PL_HeldMessages(e.session, &e.out.words[0]); }},
        {"PL_Unsent", Needs::kSession, Family::kProtocol,
         [](Env& e) {
             int64_t bytes = -1;
             const int32_t rc = PL_Unsent(e.session, &bytes);
             e.out.words[0] = static_cast<int32_t>(bytes);
             return rc;
         }},
    };
}

TEST(EventLoopSweepTest, EventLoopCallsOnAScriptedLink) {
    fault::Reset();
    Sweeper sweeper({127, 0, 0, 2}, [](const std::function<void()>& f) {
        std::unique_ptr<ScriptedPeer> link;
        StartEventLoopLink(&link);
        f();
    });
    for (const Row& row : EventLoopRows()) sweeper.Sweep(row);
    EXPECT_GT(sweeper.failingRuns(), 30);
}

TEST(DiscoverySweepTest, RefreshOnAScriptedLink) {
    fault::Reset();
    Sweeper sweeper({127, 0, 0, 2}, [](const std::function<void()>& f) {
        ScriptedPeer link(RefreshLink());
        f();
    });
    const Row row = RefreshRow();
    sweeper.Sweep(row);
    EXPECT_GT(sweeper.failingRuns(), 10);
}

}  // namespace
}  // namespace korvane::testing
