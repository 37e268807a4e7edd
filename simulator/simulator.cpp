// SPDX-License-Identifier: MIT
#include "simulator/simulator.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>

#include "simulator/io_loop.h"
#include "simulator/simulated_printer.h"
#include "simulator/shared_state.h"

namespace korvane::sim {

namespace {

using detail::Completion;
using detail::Request;
using detail::Shared;
using detail::Startup;

// Start() gives up on an I/O thread that has neither listened nor failed by
// then; a request gives up on one that has not carried it out.
constexpr std::chrono::seconds kStartupLimit{10};
constexpr std::chrono::seconds kRequestLimit{5};

// Range and kind in one test: a number outside 0 to kChannelCount - 1 fails as the datagram
// channel does, so callers need no check of their own.
bool IsStreamChannel(int channel) { return channel >= 0 && channel < kChannelCount && channel != kDatagramChannel; }

// The newest open connection of a stream channel, 0 if none. Caller holds
// the mutex.
std::uint64_t NewestConnection(const Shared& shared, int channel) {
    // Walking from the back finds the highest connection number first, provided the container is
    // ordered by number. Connections count from 1, which leaves 0 free to mean none.
    for (auto it = shared.openConnections.rbegin(); it != shared.openConnections.rend(); ++it)
        if (it->second == channel) return it->first;
    return 0;
}

// Hands a request to the I/O thread and waits until it has been carried out.
// From the I/O thread itself (an observer, say) it cannot wait, and only
// queues.
bool Submit(Shared& shared, std::unique_lock<std::mutex>& lock, Request request) {
    // The caller holds the lock, so this check and the queueing below are one step: Stop cannot
    // set `stopping` between them.
    if (shared.startup != Startup::kListening || shared.stopping) return false;
    // Shared between this call and the request: if the wait below times out and the I/O thread
    // finishes later, it still has a live Completion to write to.
    auto completion = std::make_shared<Completion>();
    request.completion = completion;
    shared.requests.push_back(std::move(request));
    shared.Wake();
    // The I/O thread would be waiting for itself here, so true means queued, not carried out.
    if (shared.thread.get_id() == std::this_thread::get_id()) return true;
    // The wait releases the mutex while it sleeps. On a timeout the request stays in the queue, so
    // a false result does not prove that nothing was sent.
    shared.changed.wait_for(lock, kRequestLimit, [&] { return completion->done; });
    return completion->done && completion->ok;
}

}  // namespace

// Adds one to the eventfd's counter. Several wake-ups before a read merge into one, so a single
// wake-up can stand for several queued requests.
void detail::Shared::Wake() const {
    const std::uint64_t one = 1;
    if (::write(wake.get(), &one, sizeof one) < 0) {
        // The counter is full, so the I/O thread has a wake-up pending anyway.
    }
}

// Members are initialised in declaration order: options_ is filled first, then ownPrinter_ reads
// its printer description, then printer_ points at the result. Reordering the fields in the class
// would break this.
Simulator::Simulator(SimulatorOptions options)
    : options_(std::move(options)),
      ownPrinter_(std::make_unique<Printer>(options_.printer)),
      printer_(ownPrinter_.get()),
      shared_(std::make_shared<Shared>()) {}

Simulator::Simulator(SimulatorOptions options, Printer& printer)
    : options_(std::move(options)), printer_(&printer), shared_(std::make_shared<Shared>()) {
    // StartOnce takes identity, channels and discovery from options_.printer, so it has to
    // describe the printer that really runs.
    options_.printer = printer.Config();
}

// The I/O thread works with a raw pointer to the printer, so it must be joined before ownPrinter_
// is destroyed.
Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string* error) {
    int failedErrno = 0;
    return StartOnce(error, &failedErrno);
}

// Checks the options, prepares the printer, starts the I/O thread and waits for its verdict.
// `error` may be null, `failedErrno` may not; it gets an errno value that tells kinds of failure
// apart and is left alone on success.
bool Simulator::StartOnce(std::string* error, int* failedErrno) {
    std::string message;
    auto fail = [&](const std::string& why, int err) {
        if (error) *error = why;
        *failedErrno = err;
        return false;
    };
    // A joinable thread marks a started simulator. Assigning a new std::thread over it further
    // down would terminate the process.
    if (shared_->thread.joinable()) return fail("the simulator is running already", EBUSY);
    if (options_.addresses.empty()) return fail("no address to listen on", EINVAL);
    const PrinterConfig& printer = options_.printer;
    if (!CheckIdentity(printer.identity, &message)) return fail(message, EINVAL);

    // Scopes are resolved by the I/O thread, inside the namespace.
    SocketAddress first;
    // Every address is checked before a thread exists, so a malformed one fails at once with
    // EINVAL. Comparing element addresses picks out the first, which goes into the PrinterInfo.
    for (const std::string& text : options_.addresses) {
        SocketAddress address;
        if (!ParseAddressWithoutScope(text, &address, &message)) return fail(message, EINVAL);
        if (&text == &options_.addresses.front()) first = address;
    }
    // Bit n stands for channel n: with channels 0 and 2 switched on the mask is 1 | 4 = 5.
    std::uint16_t channelMask = 0;
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (printer.channels[static_cast<std::size_t>(channel)])
            channelMask |= static_cast<std::uint16_t>(1u << channel);
    if (channelMask == 0) return fail("every channel is switched off", EINVAL);
    info_ = BuildPrinterInfo(printer.identity, channelMask, SixteenBytesOf(first));
    // The printer gets a function that copies the journal under the mutex. It holds its own
    // reference to the shared state, and calling it with the mutex already held would deadlock.
    if (!printer_->Prepare(
            info_,
            [shared = shared_] {
                std::lock_guard lock(shared->mutex);
                return shared->journal;
            },
            &message))
        return fail(message, EINVAL);
    detail::LoopSettings settings;
    settings.addresses = options_.addresses;
    settings.channels = printer.channels;
    settings.netns = options_.netns;
    settings.journal = options_.journal;
    settings.info = info_;
    settings.printer = printer_;
    settings.discovery = printer.discovery;

    // The eventfd has to exist before the thread starts. Being non-blocking, it makes a Wake on a
    // full counter fail instead of hang.
    shared_->wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!shared_->wake.valid()) return fail(std::string("cannot create an eventfd: ") + std::strerror(errno), errno);
    {
        // An earlier Stop leaves `stopping` set, so a restart must clear it before the new thread
        // runs. Journal and counters are left as they were.
        std::lock_guard lock(shared_->mutex);
        shared_->startup = Startup::kPending;
        shared_->stopping = false;
    }
    shared_->thread = std::thread([shared = shared_, settings = std::move(settings)]() mutable {
        detail::IoLoop(*shared, std::move(settings)).Run();
    });

    std::unique_lock lock(shared_->mutex);
    const bool decided = shared_->changed.wait_for(lock, kStartupLimit,
                                                   [&] { return shared_->startup != Startup::kPending; });
    if (decided && shared_->startup == Startup::kListening) return true;
    // The texts are copied while the lock is held. It is then released because Stop takes the same
    // mutex.
    message = decided ? shared_->startupError : "the I/O thread did not start within 10 s";
    const int err = decided ? shared_->startupErrno : ETIMEDOUT;
    lock.unlock();
    Stop();
    return fail(message, err);
}

// The order matters: set the flag, wake the thread, join it, and only then close the eventfd that
// it was using. After the join the thread is no longer joinable, so a second call returns at once.
void Simulator::Stop() {
    if (!shared_->thread.joinable()) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->Wake();
    shared_->thread.join();
    shared_->wake.Reset();
    std::lock_guard lock(shared_->mutex);
    // With startup back at pending, Running reports false and Submit refuses requests until the
    // next successful Start.
    shared_->startup = Startup::kPending;
}

const std::string& Simulator::Address() const {
    // A static string, so that the returned reference stays valid after the call.
    static const std::string none;
    return options_.addresses.empty() ? none : options_.addresses.front();
}

bool Simulator::Running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->startup == Startup::kListening && !shared_->stopping;
}

void Simulator::SetFaults(Faults faults) { printer_->SetFaults(std::move(faults)); }

Faults Simulator::CurrentFaults() const { return printer_->CurrentFaults(); }

void Simulator::SetResponder(Responder responder) {
    std::lock_guard lock(shared_->mutex);
    shared_->responder = std::move(responder);
}

void Simulator::SetObserver(Observer observer) {
    std::lock_guard lock(shared_->mutex);
    shared_->observer = std::move(observer);
}

std::vector<Traffic> Simulator::Journal() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->journal;
}

void Simulator::ClearJournal() {
    std::lock_guard lock(shared_->mutex);
    shared_->journal.clear();
}

std::size_t Simulator::Receives() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receives;
}

// Counts entries now in the journal, not receives, so ClearJournal sets the count back to zero.
bool Simulator::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->journal.size() >= count; });
}

std::size_t Simulator::AcceptedConnections(int channel) const {
    if (channel < 0 || channel >= kChannelCount) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->accepted[static_cast<std::size_t>(channel)];
}

std::size_t Simulator::ClosedConnections(int channel) const {
    if (channel < 0 || channel >= kChannelCount) return 0;
    std::lock_guard lock(shared_->mutex);
    return shared_->closed[static_cast<std::size_t>(channel)];
}

// The count is a running total that ClearJournal does not reset: to wait for one more after 2 have
// closed, pass 3.
bool Simulator::WaitForClosedConnections(int channel, std::size_t count, std::chrono::milliseconds timeout) const {
    if (channel < 0 || channel >= kChannelCount) return false;
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout,
                                     [&] { return shared_->closed[static_cast<std::size_t>(channel)] >= count; });
}

bool Simulator::SendToClient(int channel, std::span<const std::uint8_t> bytes) {
    return SendToClient(channel, bytes, Delivery{});
}

bool Simulator::SendToClient(int channel, std::span<const std::uint8_t> bytes, const Delivery& delivery) {
    if (channel < 0 || channel >= kChannelCount) return false;
    Request request;
    request.channel = channel;
    request.delivery = delivery;
    // The bytes are copied because the request can outlive this call, and with it the caller's
    // span.
    request.bytes.assign(bytes.begin(), bytes.end());
    std::unique_lock lock(shared_->mutex);
    if (channel == kDatagramChannel) {
        if (!shared_->haveDatagramPeer) return false;
        request.destination = shared_->datagramPeer;
        request.datagramSocket = shared_->datagramPeerSocket;
    } else {
        // The connection is fixed by number under the lock that Submit goes on using, so one
        // accepted later does not get this message.
        request.connection = NewestConnection(*shared_, channel);
        if (request.connection == 0) return false;
    }
    return Submit(*shared_, lock, std::move(request));
}

bool Simulator::SendDatagram(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
    Request request;
    request.channel = kDatagramChannel;
    // The destination comes from the caller, so unlike SendToClient this needs no earlier datagram
    // from a peer.
    if (!ParseAddress(address, port, &request.destination, nullptr)) return false;
    request.bytes.assign(bytes.begin(), bytes.end());
    std::unique_lock lock(shared_->mutex);
    return Submit(*shared_, lock, std::move(request));
}

bool Simulator::DisconnectClient(int channel) {
    if (!IsStreamChannel(channel)) return false;
    Request request;
    request.kind = Request::Kind::kDisconnect;
    request.channel = channel;
    std::unique_lock lock(shared_->mutex);
    request.connection = NewestConnection(*shared_, channel);
    if (request.connection == 0) return false;
    return Submit(*shared_, lock, std::move(request));
}

}  // namespace korvane::sim
