// The tests' platform: the host's own, with any call made to fail at will
// and with counts of what is held, so that a test can prove that a failing
// call leaves nothing behind.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "platform/platform.h"

namespace korvane::fault {

enum class Call : int {
    kAllocate,
    kReallocate,
    kStartup,
    kOpenSocket,
    kBind,
    kConnect,
    kSend,
    kSendTo,
    kReceive,
    kWaitReadable,
    kSetNonBlocking,
    kSetBroadcast,
    kSetMulticastHops,
    kCloseSocket,
    kHostVersion,
    kLinkLocalZone,
    kCurrentLocalTime,
    kCount
};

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

// The time-outs of every WaitReadable since the last Reset.
struct WaitArgs {
    long seconds;
    long microseconds;
};
std::vector<WaitArgs> Waits();

// Sockets whose last SetNonBlocking call switched them on.
int NonBlockingSockets();

}  // namespace korvane::fault
