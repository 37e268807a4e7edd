// SPDX-License-Identifier: MIT
#include "simulator/io_loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "protocol/message_header.h"
#include "simulator/network_namespace.h"
#include "simulator/secret_mask.h"

namespace korvane::sim::detail {

namespace {

constexpr std::size_t kReceiveBufferSize = 65536;
// A turn of the loop takes at most this many connections or datagrams from
// one socket, so that no peer can starve the others.
constexpr int kBurst = 16;
// poll() never sleeps longer than this, even with nothing scheduled.
constexpr int kLongestPollMs = 1000;
constexpr std::chrono::milliseconds kListenerRest{100};
// Receives a second at most on a connection under a read rate.
constexpr std::size_t kReadsPerSecond = 20;

bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

IoLoop::IoLoop(Shared& shared, LoopSettings settings)
    : shared_(shared), settings_(std::move(settings)), buffer_(kReceiveBufferSize) {}

void IoLoop::Run() {
    std::string error;
    int failedErrno = 0;
    // The namespace comes first, because a socket belongs to the network namespace that its thread
    // is in when it is created. A failure there skips the sockets.
    const bool ok = (settings_.netns.empty() || EnterNetworkNamespace(settings_.netns, &error, &failedErrno)) &&
                    OpenSockets(&error, &failedErrno);
    {
        // The outcome and its error are set together under the mutex, so a thread that waits on
        // `changed` never sees one without the other.
        std::lock_guard lock(shared_.mutex);
        shared_.startup = ok ? Startup::kListening : Startup::kFailed;
        shared_.startupError = error;
        shared_.startupErrno = failedErrno;
        shared_.changed.notify_all();
    }
    if (!ok) return;
    Serve();
    Shutdown();
}

bool IoLoop::OpenSockets(std::string* error, int* failedErrno) {
    for (const std::string& address : settings_.addresses) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (!settings_.channels[static_cast<std::size_t>(channel)]) continue;
            SocketAddress local;
            if (!ParseAddress(address, PortOfChannel(channel), &local, error)) {
                *failedErrno = EINVAL;
                return false;
            }
            BoundSocket bound;
            const bool ok = channel == kDatagramChannel
                                ? OpenDatagramSocket(local, channel, &bound, error, failedErrno)
                                : OpenStreamListener(local, channel, &bound, error, failedErrno);
            if (!ok) return false;
            (channel == kDatagramChannel ? datagrams_ : listeners_).push_back(std::move(bound));
        }
    }
    // Discovery comes last: its sockets answer through an index into datagrams_, which is complete
    // by now.
    return !settings_.discovery || OpenDiscoverySockets(error, failedErrno);
}

void IoLoop::Serve() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({shared_.wake.get(), POLLIN, 0});
        const Clock::time_point before = Clock::now();
        const short listenerEvents = before < listenersRestUntil_ ? 0 : POLLIN;
        for (const BoundSocket& s : listeners_) fds.push_back({s.fd.get(), listenerEvents, 0});
        for (const BoundSocket& s : datagrams_) fds.push_back({s.fd.get(), POLLIN, 0});
        for (const BoundSocket& s : discovery_) fds.push_back({s.fd.get(), POLLIN, 0});
        const std::size_t polledConnections = connections_.size();
        for (const auto& c : connections_) {
            short events = ReadsNow(*c, before) ? POLLIN : 0;
            if (!c->outbox.empty() && c->nextChunk <= before) events |= POLLOUT;
            fds.push_back({c->fd.get(), events, 0});
        }

        if (::poll(fds.data(), fds.size(), PollTimeoutMs(before)) < 0 && errno != EINTR) return;

        faults_ = settings_.printer->CurrentFaults();
        std::size_t at = 0;
        if (fds[at++].revents != 0 && !RunQueuedRequests()) return;
        for (const BoundSocket& s : listeners_)
            if (fds[at++].revents != 0) Accept(s);
        for (std::size_t i = 0; i < datagrams_.size(); ++i)
            if (fds[at++].revents != 0) ReceiveDatagrams(datagrams_[i], static_cast<int>(i), false);
        for (std::size_t i = 0; i < discovery_.size(); ++i)
            if (fds[at++].revents != 0) ReceiveDatagrams(discovery_[i], discoveryAnswerFrom_[i], true);
        for (std::size_t i = 0; i < polledConnections; ++i) {
            Connection& c = *connections_[i];
            const short revents = fds[at++].revents;
            if (c.closed || (revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            // A printer that stopped reading still notices a connection
            // that failed; anything else waits unread. One under a read
            // rate reads what a failed connection still holds at once.
            if (!StopsReading(c)) ReceiveStream(c);
            else if ((revents & (POLLERR | POLLHUP)) != 0) Close(c);
        }

        const Clock::time_point now = Clock::now();
        SendDueDatagrams(now);
        for (const auto& c : connections_)
            if (!c->closed) Flush(*c, now);
        std::erase_if(connections_, [](const auto& c) { return c->closed; });
    }
}

void IoLoop::Shutdown() {
    // Close fails the messages still in each outbox, so a caller waiting for one of them is
    // released.
    for (const auto& c : connections_) Close(*c);
    connections_.clear();
    listeners_.clear();
    datagrams_.clear();
    discovery_.clear();
    deferred_.clear();
    std::lock_guard lock(shared_.mutex);
    // When stopping, TakeRequests leaves the queue untouched, so what was never performed is
    // failed here.
    for (Request& r : shared_.requests) shared_.Complete(r.completion, false);
    shared_.requests.clear();
    shared_.haveDatagramPeer = false;
}

int IoLoop::PollTimeoutMs(Clock::time_point now) const {
    Clock::duration soonest = std::chrono::milliseconds(kLongestPollMs);
    if (listenersRestUntil_ > now) soonest = std::min(soonest, listenersRestUntil_ - now);
    // Connections whose next chunk is due wait for POLLOUT instead.
    for (const auto& c : connections_) {
        if (!c->outbox.empty() && c->nextChunk > now) soonest = std::min(soonest, c->nextChunk - now);
        if (c->nextRead > now && !StopsReading(*c)) soonest = std::min(soonest, c->nextRead - now);
    }
    for (const Deferred& d : deferred_) soonest = std::min(soonest, std::max(d.due - now, Clock::duration::zero()));
    // Round up, so that a chunk is never sent early.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(soonest).count());
}

bool IoLoop::RunQueuedRequests() {
    std::uint64_t counter = 0;
    while (::read(shared_.wake.get(), &counter, sizeof counter) > 0) {
    }
    std::deque<Request> requests;
    {
        std::lock_guard lock(shared_.mutex);
        if (shared_.stopping) return false;
        requests.swap(shared_.requests);
    }
    for (Request& r : requests) RunRequest(r);
    return true;
}

void IoLoop::RunRequest(Request& request) {
    bool ok = false;
    if (request.kind == Request::Kind::kSend && request.channel == kDatagramChannel) {
        int index = request.datagramSocket;
        if (index < 0 || index >= static_cast<int>(datagrams_.size())) {
            index = -1;
            for (std::size_t i = 0; i < datagrams_.size() && index < 0; ++i)
                if (datagrams_[i].local.family() == request.destination.family()) index = static_cast<int>(i);
        }
        if (index >= 0 && request.delivery.delay.count() > 0) {
            deferred_.push_back(
                {Clock::now() + request.delivery.delay, index, request.destination, std::move(request.bytes)});
            ok = true;
        } else {
            ok = index >= 0 && SendDatagram(index, request.destination, request.bytes);
        }
    } else if (Connection* c = Find(request.connection)) {
        if (request.kind == Request::Kind::kDisconnect) {
            Close(*c);
            ok = true;
        } else {
            // Completed by Flush once the kernel has the whole message.
            c->outbox.push_back({std::move(request.bytes), 0, std::move(request.completion), request.delivery,
                                 Clock::now() + request.delivery.delay});
            return;
        }
    }
    std::lock_guard lock(shared_.mutex);
    shared_.Complete(request.completion, ok);
}

void IoLoop::Accept(const BoundSocket& listener) {
    for (int i = 0; i < kBurst; ++i) {
        SocketAddress peer;
        peer.size = sizeof peer.storage;
        UniqueFd fd(::accept4(listener.fd.get(), peer.get(), &peer.size, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.valid()) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                listenersRestUntil_ = Clock::now() + kListenerRest;
            return;  // else nothing more is waiting, or the peer has gone already
        }
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        auto c = std::make_unique<Connection>();
        c->channel = listener.channel;
        c->fd = std::move(fd);
        c->peer = peer;
        c->local.size = sizeof c->local.storage;
        // Asks the kernel, because a listener bound to a wildcard address does not tell which
        // local address the peer reached.
        if (::getsockname(c->fd.get(), c->local.get(), &c->local.size) != 0) c->local = listener.local;
        Traffic accepted = Event(Traffic::What::kAccepted, c->channel, peer, 0, c->local);
        // Record assigns the connection's number, so it must run before the id is read, and before
        // a Close below reports that id.
        Record(accepted);
        c->id = accepted.connection;

        // Read for each connection: a test may switch the faults between
        // two connections that one turn of the loop accepts.
        faults_ = settings_.printer->CurrentFaults();
        switch (faults_.acceptance) {
            case AcceptanceMode::kAccept:
                // Queued without a delivery, so it is due at once and Flush sends it later in this
                // turn. It does not pass through Corrupt, so a hostile mode leaves it whole.
                c->outbox.push_back({BuildAcceptance(control_reply::kAccepted, settings_.info), 0, nullptr});
                break;
            case AcceptanceMode::kRefuse:
                c->outbox.push_back({BuildAcceptance(control_reply::kRefused, settings_.info), 0, nullptr});
                break;
            case AcceptanceMode::kMalformed: c->outbox.push_back({faults_.malformedAcceptance, 0, nullptr}); break;
            case AcceptanceMode::kSilent: break;
            // Never joins connections_, yet it is recorded as accepted and then closed, so the
            // counts stay balanced.
            case AcceptanceMode::kClose: Close(*c); continue;
        }
        connections_.push_back(std::move(c));
    }
}

// Zero means no limit. The test comes before a read, so the receive that crosses the limit is
// still answered: with a limit of 100 and 90 bytes received, a read of 50 is handled and reading
// stops at 140.
bool IoLoop::StopsReading(const Connection& c) const {
    return faults_.stopReadingAfter != 0 && c.received >= faults_.stopReadingAfter;
}

bool IoLoop::ReadsNow(const Connection& c, Clock::time_point now) const {
    return !StopsReading(c) && (faults_.readRate == 0 || c.nextRead <= now);
}

void IoLoop::ReceiveStream(Connection& c) {
    // Under a read rate, a twentieth of a second's worth at a time, so that
    // the rate holds over short spans too.
    std::size_t most = buffer_.size();
    if (faults_.readRate != 0) most = std::clamp<std::size_t>(faults_.readRate / kReadsPerSecond, 1, most);
    const ssize_t n = ::recv(c.fd.get(), buffer_.data(), most, 0);
    if (n < 0 && (WouldBlock(errno) || errno == EINTR)) return;
    if (n <= 0) {
        Close(c);  // the peer closed, or reset the connection
        return;
    }
    c.received += static_cast<std::size_t>(n);
    if (faults_.readRate != 0)
        c.nextRead = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                        static_cast<double>(n) / static_cast<double>(faults_.readRate)));
    Traffic received = Event(Traffic::What::kReceived, c.channel, c.peer, c.id, c.local);
    received.bytes.assign(buffer_.begin(), buffer_.begin() + n);
    for (Answer& a : Respond(received))
        c.outbox.push_back({std::move(a.bytes), 0, nullptr, a.delivery, Clock::now() + a.delivery.delay});
}

void IoLoop::ReceiveDatagrams(const BoundSocket& s, int answerFrom, bool discovery) {
    for (int i = 0; i < kBurst; ++i) {
        SocketAddress peer;
        peer.size = sizeof peer.storage;
        const ssize_t n = ::recvfrom(s.fd.get(), buffer_.data(), buffer_.size(), 0, peer.get(), &peer.size);
        if (n < 0) return;
        Traffic received = Event(Traffic::What::kReceived, s.channel, peer, 0, s.local);
        received.bytes.assign(buffer_.begin(), buffer_.begin() + n);
        received.discovery = discovery;
        {
            std::lock_guard lock(shared_.mutex);
            shared_.haveDatagramPeer = true;
            shared_.datagramPeer = peer;
            shared_.datagramPeerSocket = answerFrom;
        }
        AnswerDatagram(answerFrom, peer, Respond(received));
    }
}

void IoLoop::AnswerDatagram(int socketIndex, const SocketAddress& to, std::vector<Answer> answers) {
    for (Answer& a : answers) {
        if (a.delivery.delay.count() <= 0) {
            SendDatagram(socketIndex, to, a.bytes);
        } else {
            deferred_.push_back({Clock::now() + a.delivery.delay, socketIndex, to, std::move(a.bytes)});
        }
    }
}

void IoLoop::SendDueDatagrams(Clock::time_point now) {
    // In the order they fall due; what is not due yet stays.
    std::stable_sort(deferred_.begin(), deferred_.end(),
                     [](const Deferred& a, const Deferred& b) { return a.due < b.due; });
    std::size_t sent = 0;
    for (; sent < deferred_.size() && deferred_[sent].due <= now; ++sent) {
        SendDatagram(deferred_[sent].socketIndex, deferred_[sent].to, deferred_[sent].bytes);
    }
    // Removes what was tried, including sends that failed; they are not repeated.
    deferred_.erase(deferred_.begin(), deferred_.begin() + static_cast<std::ptrdiff_t>(sent));
}

bool IoLoop::SendDatagram(int socketIndex, const SocketAddress& to, const Bytes& bytes) {
    const BoundSocket& s = datagrams_[static_cast<std::size_t>(socketIndex)];
    if (::sendto(s.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL, to.get(), to.size) !=
        static_cast<ssize_t>(bytes.size()))
        return false;
    Traffic sent = Event(Traffic::What::kSent, s.channel, to, 0, s.local);
    sent.bytes = bytes;
    Record(sent);
    return true;
}

void IoLoop::Flush(Connection& c, Clock::time_point now) {
    while (!c.outbox.empty() && now >= c.nextChunk) {
        Outgoing& m = c.outbox.front();
        if (now < m.notBefore) {
            c.nextChunk = m.notBefore;
            return;
        }
        const bool ownPieces = m.delivery.pieceSize > 0;
        const std::size_t pieceSize = ownPieces ? m.delivery.pieceSize : faults_.pieceSize;
        const std::chrono::milliseconds piecePause = ownPieces ? m.delivery.piecePause : faults_.piecePause;
        std::size_t chunk = m.bytes.size() - m.sent;
        if (pieceSize > 0) chunk = std::min(chunk, pieceSize);
        if (chunk > 0) {
            const ssize_t n = ::send(c.fd.get(), m.bytes.data() + m.sent, chunk, MSG_NOSIGNAL);
            if (n < 0) {
                if (WouldBlock(errno) || errno == EINTR) return;  // poll() tells when there is room
                Close(c);
                return;
            }
            // Each piece is recorded as the kernel took it, so that a capture
            // shows the segments the host received, and the start of a message
            // that a close cut short.
            Traffic sent = Event(Traffic::What::kSent, c.channel, c.peer, c.id, c.local);
            sent.messageOffset = m.sent;
            sent.bytes.assign(m.bytes.begin() + static_cast<std::ptrdiff_t>(m.sent),
                              m.bytes.begin() + static_cast<std::ptrdiff_t>(m.sent) + n);
            m.sent += static_cast<std::size_t>(n);
            Record(sent);
        }
        if (m.sent == m.bytes.size()) {
            std::shared_ptr<Completion> completion = std::move(m.completion);
            c.resetWhenSent = c.resetWhenSent || m.delivery.resetAfter;
            c.outbox.pop_front();
            {
                std::lock_guard lock(shared_.mutex);
                shared_.Complete(completion, true);
            }
            if (c.outbox.empty() && c.resetWhenSent) {
                Reset(c);
                return;
            }
        }
        if (pieceSize > 0 && piecePause.count() > 0) {
            c.nextChunk = now + piecePause;
            return;
        }
    }
}

void IoLoop::Reset(Connection& c) {
    // A zero linger time makes close() send a reset.
    const linger abort{1, 0};
    ::setsockopt(c.fd.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close(c);
}

// May be called repeatedly; only the first call acts. It releases the socket and fails what was
// unsent, but leaves the object in place, since Serve may be walking connections_ and erases it at
// the end of the turn.
void IoLoop::Close(Connection& c) {
    if (c.closed) return;
    c.closed = true;
    c.fd.Reset();
    {
        std::lock_guard lock(shared_.mutex);
        for (Outgoing& m : c.outbox) shared_.Complete(m.completion, false);
    }
    c.outbox.clear();
    settings_.printer->ConnectionClosed(c.id);
    Traffic closed = Event(Traffic::What::kClosed, c.channel, c.peer, c.id, c.local);
    Record(closed);
}

IoLoop::Connection* IoLoop::Find(std::uint64_t id) {
    for (const auto& c : connections_)
        if (c->id == id && !c->closed) return c.get();
    return nullptr;
}

Traffic IoLoop::Event(Traffic::What what, int channel, const SocketAddress& peer, std::uint64_t connection,
                      const SocketAddress& local) const {
    Traffic event;
    event.what = what;
    event.time = Clock::now();
    event.channel = channel;
    event.peerAddress = HostOf(peer);
    event.peerPort = PortOf(peer);
    event.connection = connection;
    event.localAddress = HostOf(local);
    event.localPort = PortOf(local);
    return event;
}

void IoLoop::Record(Traffic& event) {
    Observer observer;
    {
        std::lock_guard lock(shared_.mutex);
        switch (event.what) {
            case Traffic::What::kAccepted:
                event.connection = ++shared_.lastConnection;
                shared_.openConnections[event.connection] = event.channel;
                ++shared_.accepted[static_cast<std::size_t>(event.channel)];
                break;
            case Traffic::What::kClosed:
                shared_.openConnections.erase(event.connection);
                ++shared_.closed[static_cast<std::size_t>(event.channel)];
                break;
            case Traffic::What::kReceived:
                ++shared_.receives;
                if (settings_.journal) shared_.journal.push_back(event);
                break;
            case Traffic::What::kMessage:
            case Traffic::What::kSent: break;
        }
        shared_.changed.notify_all();
        observer = shared_.observer;
    }
    if (observer) observer(event);
}

std::vector<Answer> IoLoop::Respond(const Traffic& received) {
    // The printer answers what arrived; the journal keeps no secrets.
    Traffic journaled = received;
    const std::vector<Traffic> messages = settings_.printer->Frame(received, &journaled.bytes);
    Record(journaled);
    Responder responder;
    bool observed = false;
    {
        std::lock_guard lock(shared_.mutex);
        responder = shared_.responder;
        observed = static_cast<bool>(shared_.observer);
    }
    std::vector<Answer> answers;
    for (const Traffic& message : messages) {
        if (observed) {
            Traffic shown = message;
            shown.what = Traffic::What::kMessage;
            MaskSecrets(&shown.bytes);
            Record(shown);
        }
        std::optional<std::vector<Bytes>> taken;
        if (responder && !message.passedOver) taken = responder(message);
        if (taken) {
            for (Bytes& reply : *taken) answers.push_back({std::move(reply)});
            continue;
        }
        for (Answer& a : settings_.printer->AnswerMessage(message)) answers.push_back(std::move(a));
    }
    return answers;
}

}  // namespace korvane::sim::detail
