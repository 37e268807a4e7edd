// SPDX-License-Identifier: MIT
// What a command costs after whatever the stream carried before it, against
// the simulated mechanism over loopback TCP, each pair timed in turns on the
// library's own connection (same socket, same load, which goes first
// alternating):
//
// - a command and its answer shortly after a keep-alive, against one that
//   follows nothing: a small message behind another small one that is not
//   yet acknowledged must not wait for the acknowledgement;
// - 1, 10 or 100 image planes of 1 MiB and then a command and all the
//   answers, against the same messages sent directly (one gather send per
//   plane) on that socket, which carries TCP_NODELAY;
// - the guide's whole card job, against a plain program that sends the
//   same bytes, message by message, and reads each answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/bench_peer.h"
#include "bench/direct_transfer.h"
#include "bench/in_turns.h"
#include "protocol/byte_order.h"
#include "session/printer_session.h"

namespace korvane::bench {
namespace {

// P_TestUnitReady and its answer; false when it did not come.
bool CommandRoundTrip(PrinterSession* session, std::int32_t* sequence) {
    std::int32_t error = 0, answered = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    ++*sequence;
    return P_TestUnitReady(session, &error, sequence) == RC_OK &&
           P_CheckReply(session, &error, &answered, &kind, data, &length, 5000) == RC_OK && answered == *sequence;
}

// The plain program's command and keep-alive: the same bytes as
// P_TestUnitReady's and P_KeepAlive's.
void PlainCommand(std::uint8_t (&command)[20], std::uint32_t sequence) {
    const std::uint8_t bytes[20] = {0xF0, 0, 1, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0};
    std::memcpy(command, bytes, sizeof bytes);
    PutBe32(command + 12, sequence);
}
constexpr std::uint8_t kKeepAlive[8] = {0xF2, 0, 1, 0, 0, 0, 0, 0};

// Argument 0: the library's calls; 1: a plain program's sends of the same
// bytes on the same socket, for what the network stack itself adds.
void BM_CommandAfterKeepAlive_Paired(benchmark::State& state) {
    const bool plain = state.range(0) != 0;
    PrinterSession* session = AnsweringPeer().Session();
    const int fd = static_cast<int>(session->sock);
    std::int32_t sequence = 0, error = 0;
    // The keep-alive itself is not timed: what is measured is the command
    // that follows it, as a caller sends it, while the keep-alive is still
    // unacknowledged (the printer holds its acknowledgement back for up to
    // 40 ms). The pause, in both turns, lets the printer finish reading the
    // keep-alive, so that its own work on it is not counted against the
    // command.
    auto command = [&](bool afterKeepAlive, Clock::time_point& start) {
        bool ok = true;
        if (afterKeepAlive) {
            ok = plain ? SendAll(fd, kKeepAlive, sizeof kKeepAlive) : P_KeepAlive(session, &error) == RC_OK;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        start = Clock::now();
        if (!plain) return ok && CommandRoundTrip(session, &sequence);
        std::uint8_t bytes[20];
        std::uint32_t last = 0;
        PlainCommand(bytes, static_cast<std::uint32_t>(++sequence));
        return ok && SendAll(fd, bytes, sizeof bytes) && ReceiveMessages(fd, 1, &last) &&
               last == static_cast<std::uint32_t>(sequence);
    };
    Clock::duration after{}, alone{};
    InTurns(
        state, [&](Clock::time_point& start) { return command(true, start); },
        [&](Clock::time_point& start) { return command(false, start); }, &after, &alone, "no answer");
    if (alone.count() > 0) state.counters["after_keep_alive_over_alone"] = Ratio(after, alone);
}

// `planes` planes and a command through the library: every answer taken,
// the command's last. False when one did not come.
bool LibraryBatch(PrinterSession* session, int planes, std::int32_t* sequence) {
    std::int32_t error = 0;
    for (int i = 0; i < planes; ++i) {
        ++*sequence;
        if (P_ImageOut(session, &error, sequence, Plane().data(), kPlaneBytes, PLANE_1, 0) != RC_OK) return false;
    }
    ++*sequence;
    if (P_TestUnitReady(session, &error, sequence) != RC_OK) return false;
    std::int32_t answered = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    for (int i = 0; i <= planes; ++i) {
        if (P_CheckReply(session, &error, &answered, &kind, data, &length, 5000) < 0) return false;
    }
    return answered == *sequence;
}

// The same messages sent directly, and the same answers read.
bool DirectBatch(int fd, int planes, std::int32_t* sequence) {
    for (int i = 0; i < planes; ++i) {
        if (!DirectSend(fd, static_cast<std::uint32_t>(++*sequence))) return false;
    }
    std::uint8_t command[20];
    PlainCommand(command, static_cast<std::uint32_t>(++*sequence));
    std::uint32_t last = 0;
    return SendAll(fd, command, sizeof command) && ReceiveMessages(fd, planes + 1, &last) &&
           last == static_cast<std::uint32_t>(*sequence);
}

void BM_PlanesThenCommand_Paired(benchmark::State& state) {
    const int planes = static_cast<int>(state.range(0));
    PrinterSession* session = AnsweringPeer().Session();
    const int fd = static_cast<int>(session->sock);
    std::int32_t sequence = 0;
    Clock::duration library{}, direct{};
    InTurns(
        state, [&](Clock::time_point&) { return LibraryBatch(session, planes, &sequence); },
        [&](Clock::time_point&) { return DirectBatch(fd, planes, &sequence); }, &library, &direct,
        "an answer did not come");
    if (library.count() > 0) state.counters["library_over_direct"] = Ratio(direct, library);
}

// ---- The guide's card job -------------------------------------------------

constexpr std::int32_t kGuidePlaneBytes = 1012 * 638;

const std::vector<std::uint8_t>& GuidePlane() {
    static const std::vector<std::uint8_t> plane = [] {
        std::vector<std::uint8_t> p(kGuidePlaneBytes);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i % 1012 < 506 ? 0xFF : 0x00);
        return p;
    }();
    return plane;
}

// The card job of the guide's "A complete card job", without its printing:
// each command sent and its answer awaited before the next.
bool LibraryCardJob(PrinterSession* s, std::int32_t* n) {
    static const char track1[] = "KORVANE GUIDE 0001", track2[] = "1234567890=2912";
    std::int32_t e = 0, answered = 0, kind = 0, length = 0;
    std::uint8_t data[REPLY_DATA_CAPACITY];
    auto await = [&](std::int32_t sent) {
        const std::int32_t sequence = (*n)++;
        return sent == RC_OK && P_CheckReply(s, &e, &answered, &kind, data, &length, 10000) == RC_OK &&
               answered == sequence;
    };
    return await(P_TestUnitReady(s, &e, n)) && await(P_LoadCard(s, &e, n, 1, 0, 0, 0)) &&
           await(P_ImageOut(s, &e, n, GuidePlane().data(), kGuidePlaneBytes, PLANE_8, 0)) &&
           await(P_PrintOnFilm(s, &e, n, PRINT_PLANE_8, 0, 0)) && await(P_PrintOnCard(s, &e, n, 0, 0, 0, 0, 0)) &&
           await(P_WriteMG(s, &e, n, MG_TRACK1_CODE22, static_cast<std::int32_t>(std::strlen(track1)),
                           reinterpret_cast<const std::uint8_t*>(track1), MG_TRACK2_CODE36,
                           static_cast<std::int32_t>(std::strlen(track2)),
                           reinterpret_cast<const std::uint8_t*>(track2), 0, 0, nullptr)) &&
           await(P_ReadMG(s, &e, n, MG_TRACK1_CODE22, MG_TRACK2_CODE36, 0)) && await(P_MoveCard(s, &e, n, 5, 0, 0, 0));
}

// The job's messages as the library sends them, recorded once by a printer
// that keeps a journal.
const std::vector<sim::Bytes>& CardJobMessages() {
    static const std::vector<sim::Bytes> messages = [] {
        Peer recorder(true, true);
        std::int32_t sequence = 1;
        if (!LibraryCardJob(recorder.Session(), &sequence)) return std::vector<sim::Bytes>{};
        return recorder.ReceivedMessages();
    }();
    return messages;
}

// A plain program's card job: the same bytes, one message at a time, each
// answer read before the next message.
bool PlainCardJob(int fd) {
    std::uint32_t last = 0;
    for (const sim::Bytes& m : CardJobMessages()) {
        if (!SendAll(fd, m.data(), m.size()) || !ReceiveMessages(fd, 1, &last)) return false;
    }
    return true;
}

void BM_CardJob_Paired(benchmark::State& state) {
    if (CardJobMessages().size() != 8) {
        state.SkipWithError("the card job could not be recorded");
        return;
    }
    PrinterSession* session = AnsweringPeer().Session();
    const int fd = static_cast<int>(session->sock);
    std::int32_t sequence = 1;
    Clock::duration library{}, plain{};
    InTurns(
        state, [&](Clock::time_point&) { return LibraryCardJob(session, &sequence); },
        [&](Clock::time_point&) { return PlainCardJob(fd); }, &library, &plain, "a card job failed");
    if (plain.count() > 0) {
        state.counters["library_over_plain"] = Ratio(library, plain);
        state.counters["job_us"] = std::chrono::duration<double, std::micro>(library).count() /
                                   static_cast<double>(state.iterations());
    }
}

BENCHMARK(BM_CommandAfterKeepAlive_Paired)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlanesThenCommand_Paired)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CardJob_Paired)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace korvane::bench
