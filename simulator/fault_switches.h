// SPDX-License-Identifier: MIT
// Every fault switch of the simulated printer, in one place: the Faults
// record of its PrinterConfig (how its connections start, how its stream
// messages leave, how its answers are changed, with the scripts of the
// secured exchanges, SecureFaults, and of discovery, DiscoveryBehaviour),
// and how its mechanism answers the next command (NextAnswer).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::sim {

using Bytes = std::vector<std::uint8_t>;

// What the printer sends first on a new stream connection.
enum class AcceptanceMode {
    kAccept,     // the acceptance message, code 2
    kRefuse,     // the same message with code 1; the connection stays open
    kSilent,     // nothing; the connection stays open and is read
    kClose,      // close the connection at once
    kMalformed,  // Faults::malformedAcceptance, as it is
};

// A printer that misbehaves on purpose (simulator/hostile_peer.h): what it
// does to every answer that it gives.
enum class HostileMode {
    kOff,
    kGarbage,          // random bytes of random length, 1 to 512
    kTruncated,        // the answer cut short at a random point
    kOversized,        // the answer padded past 512 bytes, length word to match
    kSplit,            // the answer whole, but in pieces of a random size (streams)
    kForeignSequence,  // a sequence number that no request carried
    kFlood,            // the answer, then 64 datagrams or messages of noise
    kReset,            // part of the answer, then a reset of the connection
    kEmptyDatagram,    // an empty datagram ahead of every datagram answer (streams: as usual)
    kCount
};

struct Hostility {
    HostileMode mode = HostileMode::kOff;
    std::uint32_t seed = 1;
};

// How one message that a caller hands over leaves the simulator: after a
// delay, and in chunks of its own size with pauses between them (0: as the
// Faults say).
struct Delivery {
    std::chrono::milliseconds delay{0};
    std::size_t pieceSize = 0;
    std::chrono::milliseconds piecePause{5};
    // A stream connection is reset once its outbox is empty after this
    // message (a hostile printer's reset).
    bool resetAfter = false;
};

// How to answer the next command, whatever it is; the fields combine.
struct NextAnswer {
    std::optional<std::uint32_t> errorStatus;  // an error reply with this status word
    std::uint32_t status = 0;                  // else the answer's status word
    bool full = false;                         // the body padded with zeros to 512 bytes in all
    Delivery delivery;                         // late, or in pieces

    static NextAnswer Error(std::uint32_t status) {
        NextAnswer a;
        a.errorStatus = status;
        return a;
    }
    static NextAnswer WithStatus(std::uint32_t status) {
        NextAnswer a;
        a.status = status;
        return a;
    }
    static NextAnswer Full() {
        NextAnswer a;
        a.full = true;
        return a;
    }
    static NextAnswer Late(std::chrono::milliseconds delay) {
        NextAnswer a;
        a.delivery.delay = delay;
        return a;
    }
    static NextAnswer InPieces(std::size_t pieceSize, std::chrono::milliseconds pause) {
        NextAnswer a;
        a.delivery.pieceSize = pieceSize;
        a.delivery.piecePause = pause;
        return a;
    }
};

// Which requests a fault switch touches.
enum class SecureRequest { kAny, kSessionKey, kLock, kVendorId, kLogData };

struct SecureFaults {
    SecureRequest target = SecureRequest::kAny;
    // Each matching request takes the next status and gets only the bare
    // error answer with it; the real answer comes once the list is used up.
    std::vector<std::uint32_t> busyStatuses;
    // Each matching request, counted over its resends (the same request
    // from the same peer under the next sequence number), gets this many
    // busy answers with status `busyEachStatus` before its real answer.
    std::size_t busyEach = 0;
    std::uint32_t busyEachStatus = 0;
    // Stray answers: each matching request takes the next count and gets
    // that many clean bare answers numbered one below its own (a late
    // answer to the number before) ahead of its answer, busy or real.
    std::vector<int> foreignAnswers;
    // No answer at all.
    bool silent = false;
    // The real answer becomes the error answer with this status, carrying
    // `errorBodySize` body bytes.
    std::optional<std::uint32_t> errorStatus;
    std::size_t errorBodySize = 0;
    // Status word of the real answer.
    std::uint32_t answerStatus = 0;
    // The real answer's body cut, or zero-extended, to this many bytes.
    std::optional<std::size_t> bodySize;
    // The identification's checksum is off by one.
    bool wrongChecksum = false;
    // The log answer declares this length instead of the true one.
    std::optional<std::uint32_t> declaredLogLength;
    // The log answer carries this log instead of the settings' (a printer
    // whose log changes between two requests).
    std::optional<Bytes> logData;
};

// How the printer answers a discovery request that reaches it by broadcast
// or multicast (PrinterConfig::discovery).
enum class DiscoveryMode {
    kAnswer,     // one answer, at once
    kTwice,      // the same answer twice
    kLate,       // one answer, DiscoveryBehaviour::delay later
    kMalformed,  // DiscoveryBehaviour::malformed, as it is
    kSilent,     // no answer
};

struct DiscoveryBehaviour {
    DiscoveryMode mode = DiscoveryMode::kAnswer;
    std::chrono::milliseconds delay{0};
    Bytes malformed;
};

// Every fault of one printer: how its connections start and its stream
// messages leave, how its answers are changed, and the secured exchanges'
// and discovery's scripts.
struct Faults {
    AcceptanceMode acceptance = AcceptanceMode::kAccept;
    Bytes malformedAcceptance;
    // When non-zero, every outgoing stream message (the acceptance and every
    // reply) is sent in chunks of this many bytes, each chunk after a pause
    // of `piecePause` (the sockets have TCP_NODELAY, so each chunk leaves
    // as its own segment). Datagrams always go whole.
    std::size_t pieceSize = 0;
    std::chrono::milliseconds piecePause{5};
    Hostility hostile;
    // When non-zero, the printer stops reading a stream connection once it
    // has received at least this many bytes on it: the connection stays
    // open, the system's buffers fill and the window shuts, as on a printer
    // that hangs in the middle of a transfer. It reads on once the switch is
    // 0 again.
    std::size_t stopReadingAfter = 0;
    // When non-zero, the printer reads each stream connection at most this
    // many bytes a second, as a printer that takes a transfer slowly: the
    // sender's window fills and its sends wait.
    std::size_t readRate = 0;

    // Applied by the printer's answer stage (simulator/answer_faults.h): the
    // real answer of every device command and secured request becomes the
    // bare error reply with `errorStatus`, or carries `replyStatus`; the
    // device commands' answers go `late`.
    std::optional<std::uint32_t> errorStatus;
    std::uint32_t replyStatus = 0;
    std::chrono::milliseconds late{0};
    // When 3 or 4, a go-ahead answer of this code follows the answer of
    // every device command, as a printer that is ready for the next one
    // sends it.
    std::uint16_t goAhead = 0;
    // Off, the printer gives none of its own answers nor its mechanism's:
    // only the secured exchanges are answered.
    bool answerRequests = true;

    // Handed to the secured-exchange handlers and the discovery answers
    // when the printer is made.
    SecureFaults secure;
    DiscoveryBehaviour discovery;
};

}  // namespace korvane::sim
