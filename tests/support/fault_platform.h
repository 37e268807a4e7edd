// SPDX-License-Identifier: MIT
// The tests' platform: the host's own, with any call made to fail at will
// and with counts of what is held, so that a test can prove that a failing
// call leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "platform/platform.h"

namespace korvane::fault {

// One kind for each row of the platform's list that the layer can fail
// (platform/platform_calls.inc); overloads share theirs.
#define KORVANE_FAULT_KIND_FAULT(kind) k##kind,
#define KORVANE_FAULT_KIND_ALSO(kind)
#define KORVANE_FAULT_KIND_NONE
#define KORVANE_FAULT_KIND(result, name, parameters, arguments, fault, forward) KORVANE_FAULT_KIND_##fault
enum class Call : int { KORVANE_PLATFORM_CALLS(KORVANE_FAULT_KIND) kCount };

const char* Name(Call call);

// Forgets every plan, count and recorded wait, and gives the host version,
// zone lookup and clock back to the host. What is held is not reset: it is the state
// of the process.
void Reset();

// The n-th call of this kind from now on (1-based) fails with `error`, or
// with a typical Winsock number for that call when `error` is 0.
void FailNth(Call call, int n, int error = 0);
// Every call of this kind from now on fails.
void FailAlways(Call call, int error = 0);

// Calls of this kind since the last Reset, failed ones included.
int Count(Call call);

struct Held {
    int startups = 0;
    int sockets = 0;
    int blocks = 0;
    bool operator==(const Held&) const = default;
};
Held HeldNow();
inline void PrintTo(const Held& h, std::ostream* os) {
    *os << "{startups " << h.startups << ", sockets " << h.sockets << ", blocks " << h.blocks << "}";
}

// What HostVersion and LinkLocalZoneIndex report until the next Reset.
void SetHostVersion(platform::VersionResult result, std::uint32_t major, std::uint32_t minor);
void SetLinkLocalZone(platform::ZoneResult result, std::uint32_t zone);
// A fixed clock: what CurrentLocalTime reports until the next Reset.
void SetLocalTime(const platform::LocalTime& time);

// The waits (ms) that every Receive and WaitSocket was given since the last
// Reset.
std::vector<std::int32_t> Waits();

// The stall bound (ms) that every stream send was given since the last
// Reset; NoteSendBound records one.
std::vector<std::uint32_t> SendBounds();
void NoteSendBound(std::uint32_t stallMs);

// The largest block that Allocate or Reallocate was asked for since the
// last Reset, failed calls included.
std::size_t LargestAllocation();

// ---- A scripted peer --------------------------------------------------------
//
// While a script is set, no socket call reaches the host: sockets are
// stand-ins (counted as held like real ones), start-ups, binds, connects and
// options succeed, sends go to the script, and each Receive delivers the
// script's next message. Waits and sleeps move a virtual clock, which
// TickCount reports, instead of passing: a call that would wait its whole
// wait returns at once, and the script can tell how long it would have
// taken. Fault plans and counts apply as without a script. For one thread.

struct ScriptedMessage {
    std::vector<std::uint8_t> bytes;  // empty: a stream peer closes
    std::uint32_t delayMs = 0;        // virtual time before it arrives
    platform::SenderAddress from{};   // the sender that a datagram carries
};

struct Script {
    // The next message, asked for when the library waits; false: the peer
    // stays quiet from then on.
    std::function<bool(ScriptedMessage* next)> next;
    // Told of every message that the library sends.
    std::function<void(const std::uint8_t* data, int count)> sent;
    std::uint32_t clockStart = 0;  // the virtual clock's first reading
    // Virtual time that a connect started with StartConnect takes before
    // the socket turns writable; kNeverMs: the address never answers.
    std::uint32_t connectMs = 0;
    // How many of the `offered` bytes a send that does not wait
    // (SendAvailable) takes; unset: all of them.
    std::function<int(int offered)> room;
};

inline constexpr std::uint32_t kNeverMs = 0xFFFFFFFFu;

void SetScript(Script script);
void ClearScript();
// Change the set script's connect time and send room from now on.
void SetConnectTime(std::uint32_t ms);
void SetSendRoom(std::function<int(int offered)> room);
// Virtual milliseconds since SetScript.
std::uint32_t ScriptElapsedMs();

}  // namespace korvane::fault
