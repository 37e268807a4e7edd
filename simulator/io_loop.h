// SPDX-License-Identifier: MIT
// The I/O thread of one simulated printer: it owns every socket, waits on
// them with poll(), and does what arrives and what the public calls ask.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "simulator/bound_socket.h"
#include "simulator/simulated_printer.h"
#include "simulator/shared_state.h"
#include "simulator/simulator.h"

namespace korvane::sim::detail {

struct LoopSettings {
    // Parsed in the I/O thread, where the interfaces that scopes name are.
    std::vector<std::string> addresses;
    std::array<bool, kChannelCount> channels{};
    std::string netns;
    bool journal = true;
    PrinterInfo info{};
    Printer* printer = nullptr;
    bool discovery = false;
};

class IoLoop {
public:
    IoLoop(Shared& shared, LoopSettings settings);
    // The thread's body: enters the namespace, opens the sockets, reports
    // the outcome to Start() and serves until Stop().
    void Run();

private:
    using Clock = std::chrono::steady_clock;

    struct Outgoing {
        Bytes bytes;
        std::size_t sent = 0;
        std::shared_ptr<Completion> completion;
        Delivery delivery{};
        Clock::time_point notBefore{};
    };
    struct Connection {
        std::uint64_t id = 0;
        int channel = 0;
        UniqueFd fd;
        SocketAddress peer;
        SocketAddress local;
        std::deque<Outgoing> outbox;
        Clock::time_point nextChunk{};
        bool closed = false;
        bool resetWhenSent = false;    // reset once the outbox is empty (Delivery::resetAfter)
        std::size_t received = 0;      // bytes received on this connection
        Clock::time_point nextRead{};  // under a read rate, when the next receive is due
    };
    // A datagram answer that is due later.
    struct Deferred {
        Clock::time_point due;
        int socketIndex = 0;
        SocketAddress to;
        Bytes bytes;
    };

    bool OpenSockets(std::string* error, int* failedErrno);
    void Serve();
    void Shutdown();
    int PollTimeoutMs(Clock::time_point now) const;
    bool RunQueuedRequests();  // false once stopping
    // Carries out one public call's request.
    void RunRequest(Request& request);
    void Accept(const BoundSocket& listener);
    void ReceiveStream(Connection& connection);
    // Whether the faults have the printer leave this connection unread.
    bool StopsReading(const Connection& connection) const;
    // Whether the loop reads this connection now: it has not stopped
    // reading and, under a read rate, the next receive is due.
    bool ReadsNow(const Connection& connection, Clock::time_point now) const;
    // Takes the datagrams waiting on `s` and answers them from datagram
    // socket `answerFrom`; `discovery` marks a discovery socket's.
    void ReceiveDatagrams(const BoundSocket& s, int answerFrom, bool discovery);
    bool OpenDiscoverySockets(std::string* error, int* failedErrno);
    // Sends the answers to a datagram from `socketIndex`, now or when due.
    void AnswerDatagram(int socketIndex, const SocketAddress& to, std::vector<Answer> answers);
    void SendDueDatagrams(Clock::time_point now);
    bool SendDatagram(int socketIndex, const SocketAddress& to, const Bytes& bytes);
    void Flush(Connection& connection, Clock::time_point now);
    void Close(Connection& connection);
    // Closes with a reset instead of an orderly end.
    void Reset(Connection& connection);
    Connection* Find(std::uint64_t id);

    // Journals a receive, counts connections and tells the observer.
    void Record(Traffic& event);
    Traffic Event(Traffic::What what, int channel, const SocketAddress& peer, std::uint64_t connection,
                  const SocketAddress& local) const;
    // Journals a receive with its secrets masked, tells the observer of
    // each message that it completes, and answers each: a test's responder
    // first, else the printer (always the printer for a message passed over
    // for its size).
    std::vector<Answer> Respond(const Traffic& received);

    Shared& shared_;
    LoopSettings settings_;
    Faults faults_;  // snapshot taken once per turn of the loop
    std::vector<BoundSocket> listeners_;
    std::vector<BoundSocket> datagrams_;
    // Sockets that take discovery requests by broadcast or multicast; their
    // answers go out from the printer's own datagram socket of the family.
    std::vector<BoundSocket> discovery_;
    std::vector<int> discoveryAnswerFrom_;  // index into datagrams_, per discovery socket
    std::vector<Deferred> deferred_;
    std::vector<std::unique_ptr<Connection>> connections_;
    // After accept() ran out of descriptors or memory, the listeners rest
    // until then instead of waking poll() again and again.
    Clock::time_point listenersRestUntil_{};
    Bytes buffer_;
};

}  // namespace korvane::sim::detail
