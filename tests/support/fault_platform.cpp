// SPDX-License-Identifier: MIT
#include "tests/support/fault_platform.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "tests/support/real_platform.h"

namespace korvane::fault {

namespace {

// The plan and count for one kind of call. `failAt` holds an absolute count, not a distance, so it
// is compared directly with `calls`; counting starts at 1, so the default 0 matches no call.
struct Plan {
    int calls = 0;
    int failAt = 0;  // 1-based call number to fail; 0: none
    bool always = false;
    int error = 0;
};

// What the fault layer keeps outside the script. `mutex` guards all of it and is not recursive:
// code that holds it must not call Fails, NoteSendBound or any other function that locks it.
struct State {
    std::mutex mutex;
    Plan plans[static_cast<int>(Call::kCount)];
    // Only `startups` and `blocks` are counted here; `sockets` stays 0, and HeldNow fills it in
    // from the size of `open`.
    Held held;
    // A set rather than a counter, so closing a number that is not in it leaves the socket count
    // unchanged.
    std::set<platform::Socket> open;
    std::vector<std::int32_t> waits;
    std::vector<std::uint32_t> sendBounds;
    std::size_t largestAllocation = 0;
    bool versionSet = false;
    platform::VersionResult version = platform::VersionResult::kNone;
    std::uint32_t major = 0, minor = 0;
    bool zoneSet = false;
    platform::ZoneResult zoneResult = platform::ZoneResult::kFound;
    std::uint32_t zone = 0;
    bool timeSet = false;
    platform::LocalTime time{};
};

// A function-local static is built on first use, so a platform call made while another file's
// globals are being initialised still finds it ready.
State& state() {
    static State s;
    return s;
}

// One per thread, so a failure planned for a call on one thread does not show up in LastError on
// another. 0 means that nothing was injected and the host's own error counts.
thread_local int injectedError = 0;

// The scripted peer's side: stand-in sockets and the virtual clock.
struct ScriptState {
    // Atomic because platform calls on any thread ask for it. The other fields have no lock, hence
    // the rule of one thread while a script is set.
    std::atomic<bool> active{false};
    Script script;
    // Set once the script has said it has no next message; after that it is not asked again until
    // SetScript.
    bool quiet = false;
    bool closed = false;  // a stream peer closed: every receive gives 0
    // At most one message is under way. Waits count its `delayMs` down in place, and partial
    // stream reads shorten its `bytes` in place.
    std::optional<ScriptedMessage> pending;
    std::uint32_t clock = 0;
    std::uint32_t start = 0;
    int startups = 0;  // start-ups taken while scripted: no host call behind them
    std::uint64_t microsecondReadings = 0;
    // The type is kept because a receive treats streams and datagrams differently when a message
    // is empty or larger than the buffer.
    std::map<platform::Socket, platform::SocketType> standIns;
    // Stand-ins whose connect goes on: the virtual time it still takes.
    std::map<platform::Socket, std::uint32_t> connecting;
    platform::Socket nextStandIn = platform::Socket{1} << 30;
};

ScriptState& script() {
    static ScriptState s;
    return s;
}

bool Scripted() { return script().active.load(); }
bool IsStandIn(platform::Socket s) { return Scripted() && script().standIns.count(s) != 0; }

// The message that the peer has on its way, asked of the script once.
ScriptedMessage* Pending() {
    ScriptState& st = script();
    if (!st.pending && !st.quiet && !st.closed) {
        ScriptedMessage m;
        // A script without a `next` function counts as a peer that is quiet from the start.
        if (st.script.next && st.script.next(&m)) {
            st.pending = std::move(m);
        } else {
            st.quiet = true;
        }
    }
    // The pointer leads into `pending` itself, so changes through it last, and it must not be used
    // after `pending` is reset.
    return st.pending ? &*st.pending : nullptr;
}

// Moves the virtual clock and returns 1 when there is something to receive within the wait, 0 when
// the wait runs out. With a message 300 ms away, a wait of 100 returns 0 and leaves 200; a
// following wait of 250 advances the clock by only 200 and returns 1. A negative wait counts as 0.
int ScriptedWait(std::int32_t waitMs) {
    ScriptState& st = script();
    const auto wait = static_cast<std::uint32_t>(waitMs > 0 ? waitMs : 0);
    // A closed stream stays readable: the receive that follows reports the end, and no time
    // passes.
    if (st.closed) return 1;
    ScriptedMessage* m = Pending();
    if (m != nullptr && m->delayMs <= wait) {
        st.clock += m->delayMs;
        m->delayMs = 0;
        return 1;
    }
    st.clock += wait;
    // Cannot wrap below zero: a delay no longer than the wait has already returned above.
    if (m != nullptr) m->delayMs -= wait;
    return 0;
}

// Does not wait itself. Receive runs ScriptedWait first, which brings the delay of a due message
// to 0; anything still on its way is answered as would-block.
int ScriptedReceive(platform::Socket s, std::uint8_t* buffer, int capacity, platform::SenderAddress* from) {
    ScriptState& st = script();
    if (st.closed) return 0;
    ScriptedMessage* m = Pending();
    if (m == nullptr || m->delayMs > 0) {
        injectedError = platform::wsa::kWouldBlock;
        return platform::kSocketError;
    }
    const bool stream = st.standIns[s] == platform::SocketType::kStream;
    if (from != nullptr) *from = m->from;
    const int size = static_cast<int>(m->bytes.size());
    // Only a stream reads an empty message as the end, and `closed` makes that last for later
    // receives. An empty datagram goes on below and is delivered with a length of 0.
    if (stream && size == 0) {
        st.closed = true;
        st.pending.reset();
        return 0;
    }
    // A datagram is not split: one larger than the buffer is dropped whole, with nothing copied,
    // and the next receive moves on to the message after it.
    if (!stream && size > capacity) {
        st.pending.reset();
        injectedError = platform::wsa::kMessageSize;
        return platform::kSocketError;
    }
    // A stream hands out what fits and keeps the rest for the next receive.
    const int n = std::min(size, capacity);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (n > 0) std::memcpy(buffer, m->bytes.data(), static_cast<std::size_t>(n));
    // Reached with bytes left over only on a stream. From a 100-byte message and a buffer of 8, 92
    // bytes stay pending, and as the delay is already 0 they are due at once.
    if (n < size) {
        m->bytes.erase(m->bytes.begin(), m->bytes.begin() + n);
    } else {
        st.pending.reset();
    }
    return n;
}

// Takes all the bytes offered. The callback runs without the state mutex held, so it may itself
// plan faults or read counts.
int ScriptedSend(const std::uint8_t* data, int count) {
    if (script().script.sent) script().script.sent(data, count);
    return count;
}

// A scripted stand-in's readiness within `waitMs` of virtual time: a
// connect under way turns it writable once the script's connect time has
// passed; after that it is writable at once, and readable when the script
// has a message due.
int ScriptedReadiness(platform::Socket s, int events, std::int32_t waitMs) {
    ScriptState& st = script();
    const auto wait = static_cast<std::uint32_t>(waitMs > 0 ? waitMs : 0);
    auto connecting = st.connecting.find(s);
    if (connecting != st.connecting.end()) {
        std::uint32_t& left = connecting->second;
        // With a connect time of 500, a wait of 200 returns 0 and leaves 300; a further wait of
        // 1000 advances the clock by 300 and reports the socket writable.
        if (left != kNeverMs && left <= wait) {
            st.clock += left;
            st.connecting.erase(connecting);
            // Masked with what was asked for: a caller that waits only for readability gets 0
            // here, although the connect is now complete.
            return events & platform::kWritable;
        }
        st.clock += wait;
        // kNeverMs is a marker and not a time; counting it down would turn it into an ordinary
        // delay that ends some day.
        if (left != kNeverMs) left -= wait;
        return 0;
    }
    // When both events are asked for, writable wins: no time passes and the script is not asked
    // for a message.
    if (events & platform::kWritable) return platform::kWritable;
    return ScriptedWait(waitMs) != 0 ? platform::kReadable : 0;
}

int DefaultError(Call call) {
    namespace wsa = platform::wsa;
    switch (call) {
        case Call::kStartup: return wsa::kSystemNotReady;
        case Call::kOpenSocket: return wsa::kTooManySockets;
        case Call::kBind: return wsa::kAddressInUse;
        case Call::kConnect:
        case Call::kStartConnect:
        case Call::kConnectOutcome: return wsa::kConnectionRefused;
        case Call::kSendAvailable: return wsa::kConnectionReset;
        case Call::kSend:
        case Call::kSendTo:
        case Call::kReceive: return wsa::kConnectionReset;
        case Call::kCloseSocket: return wsa::kNotSocket;
        default: return wsa::kInvalid;
    }
}

// Counts the call and tells whether it is to fail; sets the error that
// LastError reports for it.
bool Fails(Call call) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Plan& p = s.plans[static_cast<int>(call)];
    // Counted before the comparison, so that a plan for the first call from now on hits the very
    // next one.
    ++p.calls;
    // A FailNth plan matches one count only, so the calls after it work again; `always` holds
    // until Reset.
    const bool fail = p.always || p.calls == p.failAt;
    // Written on success too: a call that is not made to fail clears the error injected before it.
    // LastError therefore has to be read before the thread's next counted call.
    injectedError = fail ? (p.error != 0 ? p.error : DefaultError(call)) : 0;
    return fail;
}

}  // namespace

// Built from the same list as the Call enum, so both have the same order: a row marked FAULT(Bind)
// gives kBind there and "Bind" here. ALSO rows add nothing, as their kind is already named by
// another row.
#define KORVANE_FAULT_NAME_FAULT(kind) #kind,
#define KORVANE_FAULT_NAME_ALSO(kind)
#define KORVANE_FAULT_NAME_NONE
#define KORVANE_FAULT_NAME(result, name, parameters, arguments, fault, forward) KORVANE_FAULT_NAME_##fault
constexpr const char* kNames[] = {KORVANE_PLATFORM_CALLS(KORVANE_FAULT_NAME)};
static_assert(std::size(kNames) == static_cast<std::size_t>(Call::kCount), "one name for each kind of call");

const char* Name(Call call) { return kNames[static_cast<int>(call)]; }

void Reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    for (Plan& p : s.plans) p = Plan{};
    s.waits.clear();
    s.sendBounds.clear();
    s.largestAllocation = 0;
    s.versionSet = false;
    s.zoneSet = false;
    s.timeSet = false;
}

// Turns the distance into an absolute count: after 3 calls, n = 2 stores 5. A second FailNth for
// the same kind replaces the first, and a FailAlways already in force stays.
void FailNth(Call call, int n, int error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Plan& p = s.plans[static_cast<int>(call)];
    p.failAt = p.calls + n;
    p.error = error;
}

void FailAlways(Call call, int error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Plan& p = s.plans[static_cast<int>(call)];
    p.always = true;
    p.error = error;
}

int Count(Call call) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.plans[static_cast<int>(call)].calls;
}

// Copied under one lock, so the three numbers belong to the same moment.
Held HeldNow() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    Held h = s.held;
    h.sockets = static_cast<int>(s.open.size());
    return h;
}

// The numbers are handed out together with any result, even one that reports a failure;
// SetLinkLocalZone's zone is handed out only with kFound.
void SetHostVersion(platform::VersionResult result, std::uint32_t major, std::uint32_t minor) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.versionSet = true;
    s.version = result;
    s.major = major;
    s.minor = minor;
}

void SetLinkLocalZone(platform::ZoneResult result, std::uint32_t zone) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.zoneSet = true;
    s.zoneResult = result;
    s.zone = zone;
}

void SetLocalTime(const platform::LocalTime& time) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.timeSet = true;
    s.time = time;
}

std::vector<std::int32_t> Waits() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.waits;
}

// Takes the lock itself, so Send and SendPieces call it before they hold anything.
void NoteSendBound(std::uint32_t stallMs) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sendBounds.push_back(stallMs);
}

std::vector<std::uint32_t> SendBounds() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.sendBounds;
}

std::size_t LargestAllocation() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.largestAllocation;
}

void SetScript(Script s) {
    ScriptState& st = script();
    st.script = std::move(s);
    st.quiet = false;
    st.closed = false;
    st.pending.reset();
    st.microsecondReadings = 0;
    // Both start at the same reading, so the elapsed time begins at 0 whatever `clockStart` is.
    st.clock = st.start = st.script.clockStart;
    st.active = true;
}

// Leaves `startups` alone, so that a Cleanup that comes after the script still finds its scripted
// start-up.
void ClearScript() {
    ScriptState& st = script();
    st.active = false;
    st.script = Script{};
    st.pending.reset();
    st.connecting.clear();
}

// StartConnect copies the time, so connects already under way keep the one they began with; the
// send room is read anew at each SendAvailable.
void SetConnectTime(std::uint32_t ms) { script().script.connectMs = ms; }
void SetSendRoom(std::function<int(int offered)> room) { script().script.room = std::move(room); }

// Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32.
std::uint32_t ScriptElapsedMs() { return script().clock - script().start; }

}  // namespace korvane::fault

// ---- The platform calls ----------------------------------------------------

namespace korvane::platform {

using fault::Call;
using fault::Fails;
using fault::IsStandIn;
using fault::script;
using fault::Scripted;
using fault::state;

// The calls that the list marks OPTION or PASS; the others follow by hand.
#define KORVANE_FORWARD_OWN(result, name, parameters, arguments, kind)
// The generated body names the socket `s`, so a row marked OPTION must call its socket parameter
// that.
#define KORVANE_FORWARD_OPTION(result, name, parameters, arguments, kind) \
    result name parameters {                                              \
        if (Fails(kind)) return kSocketError;                             \
        return IsStandIn(s) ? 0 : real::name arguments;                   \
    }
// Goes straight to the host: not counted, not failed, and the same with a script set.
#define KORVANE_FORWARD_PASS(result, name, parameters, arguments, kind) \
    result name parameters { return real::name arguments; }
#define KORVANE_FAULT_CALL_FAULT(kind) Call::k##kind
#define KORVANE_FAULT_CALL_ALSO(kind) Call::k##kind
// Fit only for rows whose forwarding ignores the kind, as PASS does: kCount is one past the last
// plan, so it must not reach Fails.
#define KORVANE_FAULT_CALL_NONE Call::kCount
#define KORVANE_FORWARD(result, name, parameters, arguments, fault, forward) \
    KORVANE_FORWARD_##forward(result, name, parameters, arguments, KORVANE_FAULT_CALL_##fault)
KORVANE_PLATFORM_CALLS(KORVANE_FORWARD)

int Startup(std::uint16_t version) {
    // Startup reports its error as the return value, as WSAStartup does, instead of through
    // LastError.
    if (Fails(Call::kStartup)) return fault::injectedError;
    if (Scripted()) ++script().startups;
    const int rc = Scripted() ? 0 : real::Startup(version);
    if (rc == 0) {
        std::lock_guard lock(state().mutex);
        ++state().held.startups;
    }
    return rc;
}

void Cleanup() {
    // Asks for scripted start-ups still open, not whether a script is set, so a start-up taken
    // under a script does not lead to a host cleanup after ClearScript.
    if (script().startups > 0) {
        --script().startups;
    } else {
        real::Cleanup();
    }
    std::lock_guard lock(state().mutex);
    --state().held.startups;
}

Socket OpenSocket(bool ipv6, SocketType type) {
    if (Fails(Call::kOpenSocket)) return kInvalidSocket;
    Socket s;
    if (Scripted()) {
        s = script().nextStandIn++;
        script().standIns[s] = type;
    } else {
        s = real::OpenSocket(ipv6, type);
    }
    if (s != kInvalidSocket) {
        std::lock_guard lock(state().mutex);
        state().open.insert(s);
    }
    return s;
}

int Send(Socket s, const std::uint8_t* data, int count, std::uint32_t stallMs) {
    // Noted before the fault check, so sends that are made to fail are recorded too.
    fault::NoteSendBound(stallMs);
    if (Fails(Call::kSend)) return kSocketError;
    return IsStandIn(s) ? fault::ScriptedSend(data, count) : real::Send(s, data, count, stallMs);
}
int SendTo(Socket s, const std::uint8_t* data, int count, const SockAddrV4& peer) {
    if (Fails(Call::kSendTo)) return kSocketError;
    return IsStandIn(s) ? fault::ScriptedSend(data, count) : real::SendTo(s, data, count, peer);
}
int SendTo(Socket s, const std::uint8_t* data, int count, const SockAddrV6& peer) {
    if (Fails(Call::kSendTo)) return kSocketError;
    return IsStandIn(s) ? fault::ScriptedSend(data, count) : real::SendTo(s, data, count, peer);
}
int SendPieces(Socket s, const SendPiece* pieces, int count, std::uint32_t stallMs) {
    fault::NoteSendBound(stallMs);
    if (Fails(Call::kSendPieces)) return kSocketError;
    if (!IsStandIn(s)) return real::SendPieces(s, pieces, count, stallMs);
    // The scripted peer sees the message as one run of bytes.
    std::vector<std::uint8_t> whole;
    for (int i = 0; i < count; ++i) whole.insert(whole.end(), pieces[i].data, pieces[i].data + pieces[i].size);
    return fault::ScriptedSend(whole.data(), static_cast<int>(whole.size()));
}
int Receive(Socket s, SocketType type, std::uint8_t* buffer, int capacity, SenderAddress* from, std::int32_t waitMs) {
    {
        // The inner block ends the lock before Fails, which takes the same mutex and would
        // otherwise deadlock.
        std::lock_guard lock(state().mutex);
        state().waits.push_back(waitMs);
    }
    if (Fails(Call::kReceive)) return kSocketError;
    if (!IsStandIn(s)) return real::Receive(s, type, buffer, capacity, from, waitMs);
    if (fault::ScriptedWait(waitMs) == 0) return kNothingArrived;
    return fault::ScriptedReceive(s, buffer, capacity, from);
}

int StartConnect(Socket s, const SockAddrV4& peer) {
    if (Fails(Call::kStartConnect)) return kSocketError;
    if (!IsStandIn(s)) return real::StartConnect(s, peer);
    // Even with a connect time of 0 the connect is reported as pending; the next WaitSocket for
    // writability then succeeds without moving the clock.
    script().connecting[s] = script().script.connectMs;
    return kConnectPending;
}
int StartConnect(Socket s, const SockAddrV6& peer) {
    if (Fails(Call::kStartConnect)) return kSocketError;
    if (!IsStandIn(s)) return real::StartConnect(s, peer);
    script().connecting[s] = script().script.connectMs;
    return kConnectPending;
}
int ConnectOutcome(Socket s) {
    // A scripted connect that has ended counts as successful, so a test gets a refusal by planning
    // a fault for this call.
    if (Fails(Call::kConnectOutcome)) return kSocketError;
    return IsStandIn(s) ? 0 : real::ConnectOutcome(s);
}
int WaitSocket(Socket s, int events, std::int32_t waitMs) {
    {
        std::lock_guard lock(state().mutex);
        state().waits.push_back(waitMs);
    }
    if (Fails(Call::kWaitSocket)) return kSocketError;
    return IsStandIn(s) ? fault::ScriptedReadiness(s, events, waitMs) : real::WaitSocket(s, events, waitMs);
}
int SendAvailable(Socket s, const SendPiece* pieces, int count) {
    if (Fails(Call::kSendAvailable)) return kSocketError;
    if (!IsStandIn(s)) return real::SendAvailable(s, pieces, count);
    std::vector<std::uint8_t> offered;
    for (int i = 0; i < count; ++i) offered.insert(offered.end(), pieces[i].data, pieces[i].data + pieces[i].size);
    int took = static_cast<int>(offered.size());
    // Keeps the script's answer between 0 and what was offered: of 100 bytes, an answer of 40
    // takes 40, 150 takes 100 and -1 takes none.
    if (script().script.room) took = std::min(took, std::max(0, script().script.room(took)));
    if (took > 0) fault::ScriptedSend(offered.data(), took);
    return took;
}

int CloseSocket(Socket s) {
    // A failed close still closes, so that the test process does not run out
    // of descriptors; the library is told that it failed.
    const bool fail = Fails(Call::kCloseSocket);
    int rc = 0;
    if (IsStandIn(s)) {
        script().standIns.erase(s);
        script().connecting.erase(s);
    } else {
        rc = real::CloseSocket(s);
    }
    {
        std::lock_guard lock(state().mutex);
        // Done whatever the outcome, so a close that reports failure no longer counts as a held
        // socket.
        state().open.erase(s);
    }
    return fail ? kSocketError : rc;
}

// 0 can stand for "none" because Fails replaces a planned error of 0 with the call's default.
int LastError() { return fault::injectedError != 0 ? fault::injectedError : real::LastError(); }

namespace {
void NoteAllocation(std::size_t size) {
    std::lock_guard lock(state().mutex);
    state().largestAllocation = std::max(state().largestAllocation, size);
}
}  // namespace

void* Allocate(std::size_t size) {
    // Noted before the fault check, so the size counts even when the allocation is refused.
    NoteAllocation(size);
    if (Fails(Call::kAllocate)) return nullptr;
    void* p = real::Allocate(size);
    if (p != nullptr) {
        std::lock_guard lock(state().mutex);
        ++state().held.blocks;
    }
    return p;
}

void* Reallocate(void* block, std::size_t size) {
    NoteAllocation(size);
    if (Fails(Call::kReallocate)) return nullptr;
    void* p = real::Reallocate(block, size);
    // Only a null `block` makes this a new block. Resizing keeps the count, and so does a failure,
    // since the old block is then still held.
    if (p != nullptr && block == nullptr) {
        std::lock_guard lock(state().mutex);
        ++state().held.blocks;
    }
    return p;
}

void Release(void* block) {
    // A null block was not counted when handed out, so it must not lower the count.
    if (block == nullptr) return;
    real::Release(block);
    std::lock_guard lock(state().mutex);
    --state().held.blocks;
}

std::uint32_t TickCount() { return Scripted() ? script().clock : real::TickCount(); }
// On the virtual clock every reading is a microsecond after the one before,
// as a real clock moves on between two calls.
std::uint64_t MicrosecondCount() {
    if (!Scripted()) return real::MicrosecondCount();
    // At clock 5 the first two readings are 5001 and 5002. The clock is widened to 64 bits before
    // the multiplication, which would overflow 32 bits from 4294968 ms on.
    return std::uint64_t{script().clock} * 1000u + ++script().microsecondReadings;
}
void SleepMs(std::uint32_t ms) {
    if (Scripted()) {
        script().clock += ms;
    } else {
        real::SleepMs(ms);
    }
}

VersionResult HostVersion(std::uint32_t* major, std::uint32_t* minor) {
    // A planned failure comes before a version set by the test, and the outputs stay untouched.
    if (Fails(Call::kHostVersion)) return VersionResult::kFailed;
    {
        std::lock_guard lock(state().mutex);
        if (state().versionSet) {
            *major = state().major;
            *minor = state().minor;
            return state().version;
        }
    }
    return real::HostVersion(major, minor);
}

ZoneResult LinkLocalZoneIndex(std::uint32_t* zone) {
    if (Fails(Call::kLinkLocalZone)) return ZoneResult::kQueryFailed;
    {
        std::lock_guard lock(state().mutex);
        if (state().zoneSet) {
            // `zone` is written only when one was found; with any other result the caller's value
            // stays as it was.
            if (state().zoneResult == ZoneResult::kFound) *zone = state().zone;
            return state().zoneResult;
        }
    }
    return real::LinkLocalZoneIndex(zone);
}

bool CurrentLocalTime(LocalTime* out) {
    if (Fails(Call::kCurrentLocalTime)) return false;
    {
        std::lock_guard lock(state().mutex);
        if (state().timeSet) {
            *out = state().time;
            return true;
        }
    }
    return real::CurrentLocalTime(out);
}

}  // namespace korvane::platform
