// SPDX-License-Identifier: MIT
#include "session/send_queue.h"

#include <cstring>

#include "korvane.h"
#include "session/session_io.h"

namespace korvane {

namespace {

// A block up to this size stays with the session once it is empty, so that
// a session sending commands does not allocate for each one; a larger one
// (a table's or a plane's) goes back as soon as it has gone out. The unit
// commands and the settings lists fit in it; it is kept small since a loop
// may hold thousands of sessions, each with its own.
constexpr std::size_t kKeptBlockSize = std::size_t{1} << 10;
static_assert(kKeptBlockSize >= REQUEST_LIST_SIZE, "a whole settings list fits in the kept block");

std::int32_t Refuse(std::int32_t* error, int number) {
    *error = number;
    return RC_SOCKET_ERROR;
}

void Empty(SendQueue& q) {
    q.start = q.end = 0;
    if (q.capacity > kKeptBlockSize) {
        platform::Release(q.bytes);
        q.bytes = nullptr;
        q.capacity = 0;
    }
}

// Room for `needed` kept bytes from the block's start, so that nothing can
// fail once a message has begun to go out.
bool Reserve(SendQueue& q, std::size_t needed) {
    if (q.start > 0 && q.end + (needed - KeptBytes(q)) > q.capacity) {
        std::memmove(q.bytes, q.bytes + q.start, KeptBytes(q));
        q.end -= q.start;
        q.start = 0;
    }
    if (needed <= q.capacity) return true;
    std::size_t grown = q.capacity < kKeptBlockSize ? kKeptBlockSize : q.capacity;
    while (grown < needed) grown *= 2;
    if (grown > kSendQueueLimit) grown = kSendQueueLimit;
    void* block = platform::Reallocate(q.bytes, grown);
    if (block == nullptr) return false;
    q.bytes = static_cast<std::uint8_t*>(block);
    q.capacity = grown;
    return true;
}

// Copies the pieces, from byte `skip` of the message on, behind what is kept.
void Append(SendQueue& q, const platform::SendPiece* pieces, int count, std::size_t skip) {
    for (int i = 0; i < count; ++i) {
        const platform::SendPiece& p = pieces[i];
        if (skip >= p.size) {
            skip -= p.size;
            continue;
        }
        std::memcpy(q.bytes + q.end, p.data + skip, p.size - skip);
        q.end += p.size - skip;
        skip = 0;
    }
}

// A failure with bytes kept: they are lost, and with them the step of the
// stream with the printer.
std::int32_t FailKept(SendQueue& q, std::int32_t* error) {
    *error = platform::LastError();
    q.outOfStep = true;
    q.start = q.end = 0;
    platform::Release(q.bytes);
    q.bytes = nullptr;
    q.capacity = 0;
    return RC_SOCKET_ERROR;
}

}  // namespace

std::int32_t SendKept(const PrinterSession& s, std::int32_t* error) {
    SendQueue& q = s.outgoing;
    if (q.outOfStep) return Refuse(error, platform::wsa::kConnectionAborted);
    if (KeptBytes(q) == 0) return RC_OK;
    const platform::SendPiece kept{q.bytes + q.start, KeptBytes(q)};
    const int took = platform::SendAvailable(s.sock, &kept, 1);
    if (took == platform::kSocketError) return FailKept(q, error);
    q.start += static_cast<std::size_t>(took);
    if (KeptBytes(q) > 0) return PL_IN_PROGRESS;
    Empty(q);
    return RC_OK;
}

std::int32_t QueueSend(const PrinterSession& s, std::int32_t* error, const platform::SendPiece* pieces, int count) {
    if (!IsOpen(s)) return Refuse(error, platform::wsa::kNotConnected);
    SendQueue& q = s.outgoing;
    if (q.outOfStep) return Refuse(error, platform::wsa::kConnectionAborted);
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].size;
    if (KeptBytes(q) > 0 && SendKept(s, error) == RC_SOCKET_ERROR) return RC_SOCKET_ERROR;
    if (KeptBytes(q) + total > kSendQueueLimit) return RC_SEND_QUEUE_FULL;
    if (!Reserve(q, KeptBytes(q) + total)) return RC_NO_MEMORY;
    std::size_t took = 0;
    if (KeptBytes(q) == 0) {
        const int rc = platform::SendAvailable(s.sock, pieces, count);
        if (rc == platform::kSocketError) {
            // Nothing of the message went out: the stream is still in step.
            *error = platform::LastError();
            Empty(q);
            return RC_SOCKET_ERROR;
        }
        took = static_cast<std::size_t>(rc);
    }
    Append(q, pieces, count, took);
    if (KeptBytes(q) == 0) Empty(q);
    return RC_OK;
}

std::int32_t SetNonBlockingSends(PrinterSession& s, std::int32_t* error, bool on) {
    SendQueue& q = s.outgoing;
    if (!on && KeptBytes(q) > 0) {
        int taken = 0;
        const int rc = platform::Send(s.sock, q.bytes + q.start, static_cast<int>(KeptBytes(q)), kSendStallMs, &taken);
        if (rc == platform::kSocketError) return FailKept(q, error);
        Empty(q);
    }
    q.nonBlocking = on;
    return RC_OK;
}

void ReleaseSendQueue(PrinterSession& s) {
    platform::Release(s.outgoing.bytes);
    s.outgoing = SendQueue{};
}

}  // namespace korvane
