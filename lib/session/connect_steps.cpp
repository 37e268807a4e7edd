// SPDX-License-Identifier: MIT
#include "session/connect_steps.h"

#include "session/session_lifecycle.h"

namespace korvane {

namespace {

constexpr std::int32_t kAcceptanceWaitMs = 30000;

std::int32_t End(PrinterSession& s, std::int32_t result) {
    s.connect.stage = ConnectStage::kEnded;
    s.connect.ended = result;
    return result;
}

std::int32_t EndWithSocketError(PrinterSession& s, std::int32_t* error) {
    *error = platform::LastError();
    return End(s, RC_SOCKET_ERROR);
}

std::int32_t InProgress(std::int32_t* wants, std::int32_t what) {
    *wants = what;
    return PL_IN_PROGRESS;
}

// Ticks from `now` until `due`; 0 once it has passed. The tick count wraps,
// and the signed difference keeps the order right across the wrap.
std::uint32_t TicksUntil(std::uint32_t due, std::uint32_t now) {
    const auto left = static_cast<std::int32_t>(due - now);
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
}

// What is left of `span` ms that began at `start`.
std::uint32_t Left(std::uint32_t start, std::uint32_t span, std::uint32_t now) {
    const std::uint32_t elapsed = now - start;
    return elapsed >= span ? 0 : span - elapsed;
}

std::int32_t BindStep(PrinterSession& s, std::int32_t* error, std::int32_t* wants) {
    const std::uint32_t now = platform::TickCount();
    if (TicksUntil(s.connect.bindDue, now) > 0) return InProgress(wants, 0);
    if (TryBindDatagramPort(s, error) == RC_OK) {
        s.connect.stage = ConnectStage::kOpen;
        return RC_OK;
    }
    if (++s.connect.bindRetries == kBindRetries) return End(s, RC_SOCKET_ERROR);
    s.connect.bindDue = now + kBindPauseMs;
    return InProgress(wants, 0);
}

}  // namespace

std::int32_t StartSession(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                          const std::uint8_t* address, std::uint32_t interfaceIndex) {
    *handle = nullptr;
    SessionInMaking making;
    if (const std::int32_t rc = PrepareSession(&making, kind, error, family, address, interfaceIndex); rc != RC_OK) {
        return rc;
    }
    PrinterSession& s = *making.record.get();
    if (IsDatagram(s)) {
        if (TryBindDatagramPort(s, error) != RC_OK) {
            s.connect.stage = ConnectStage::kBindPause;
            s.connect.bindDue = platform::TickCount() + kBindPauseMs;
        }
    } else {
        const int rc = s.useIPv6 != 0 ? platform::StartConnect(s.sock, s.peerV6)
                                      : platform::StartConnect(s.sock, s.peerV4);
        if (rc == platform::kSocketError) {
            *error = platform::LastError();
            return RC_SOCKET_ERROR;
        }
        s.connect.stage = rc == platform::kConnectPending ? ConnectStage::kConnecting
                                                          : ConnectStage::kAwaitingAcceptance;
    }
    *handle = making.Keep();
    return RC_OK;
}

std::int32_t ConnectStep(PrinterSession& s, std::int32_t* error, PrinterInfo* info, std::int32_t* wants) {
    switch (s.connect.stage) {
        case ConnectStage::kOpen: return RC_OK;
        case ConnectStage::kEnded: return s.connect.ended;
        case ConnectStage::kBindPause: return BindStep(s, error, wants);
        case ConnectStage::kConnecting: {
            const int ready = platform::WaitSocket(s.sock, platform::kWritable, 0);
            if (ready == platform::kSocketError) return EndWithSocketError(s, error);
            if (ready == 0) return InProgress(wants, PL_WAIT_WRITABLE);
            if (platform::ConnectOutcome(s.sock) == platform::kSocketError) return EndWithSocketError(s, error);
            s.connect.stage = ConnectStage::kAwaitingAcceptance;
            // The acceptance may have come with the connect.
            [[fallthrough]];
        }
        case ConnectStage::kAwaitingAcceptance: {
            const std::int32_t rc = AwaitAcceptance(s, error, info, 0);
            if (rc == RC_TIMEOUT) return InProgress(wants, PL_WAIT_READABLE);
            if (rc != RC_OK) return End(s, rc);
            s.connect.stage = ConnectStage::kOpen;
            return RC_OK;
        }
    }
    return End(s, RC_BAD_PARAMETER);
}

std::int32_t ConnectWithin(PrinterSession** handle, std::int32_t kind, std::int32_t* error, std::int32_t family,
                           const std::uint8_t* address, std::uint32_t interfaceIndex, PrinterInfo* info,
                           std::int32_t boundMs) {
    *handle = nullptr;
    const std::uint32_t start = platform::TickCount();
    const auto bound = static_cast<std::uint32_t>(boundMs);
    PrinterSession* s = nullptr;
    std::int32_t rc = StartSession(&s, kind, error, family, address, interfaceIndex);
    if (rc != RC_OK) return rc;
    bool awaiting = false;
    std::uint32_t acceptanceStart = 0;
    for (;;) {
        std::int32_t wants = 0;
        rc = ConnectStep(*s, error, info, &wants);
        if (rc != PL_IN_PROGRESS) break;
        const std::uint32_t now = platform::TickCount();
        if (s->connect.stage == ConnectStage::kAwaitingAcceptance && !awaiting) {
            awaiting = true;
            acceptanceStart = now;
        }
        std::uint32_t left = Left(start, bound, now);
        // P_Connect's own limit on the acceptance holds within the bound.
        const std::uint32_t acceptanceLeft = awaiting ? Left(acceptanceStart, kAcceptanceWaitMs, now) : left + 1;
        if (acceptanceLeft <= left) {
            if (acceptanceLeft == 0) {
                rc = RC_TIMEOUT;
                break;
            }
            left = acceptanceLeft;
        } else if (left == 0) {
            *error = platform::wsa::kTimedOut;
            rc = RC_SOCKET_ERROR;
            break;
        }
        if (wants == 0) {
            const std::uint32_t pause = TicksUntil(s->connect.bindDue, now);
            platform::SleepMs(pause < left ? pause : left);
        } else if (platform::WaitSocket(s->sock, wants, static_cast<std::int32_t>(left)) == platform::kSocketError) {
            *error = platform::LastError();
            rc = RC_SOCKET_ERROR;
            break;
        }
    }
    if (rc == RC_OK) {
        *handle = s;
        return RC_OK;
    }
    std::int32_t ignored = 0;
    CloseSession(s, &ignored);
    return rc;
}

}  // namespace korvane
