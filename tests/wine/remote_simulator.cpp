// SPDX-License-Identifier: MIT
// The printer simulator's interface for Windows test programs: every call
// goes to korvane-sim-host, which runs the real simulator natively on the
// same machine (its address in KORVANE_SIM_HOST, "127.0.0.1:PORT"). The
// library under test and the simulator then meet on loopback as they do in
// the native tests. The host runs the sockets and cuts the streams into
// messages; the printer (simulator/simulated_printer.h), the test's responder and
// the observer run here, on a thread that answers the host's hook events.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "simulator/simulated_printer.h"
#include "tests/wine/sim_wire.h"

namespace korvane::sim {

namespace detail {

using Clock = std::chrono::steady_clock;

// A work item that a responder asked for while it ran.
struct DeferredCall {
    wire::Deferred what;
    int channel;
    std::string address;
    std::uint16_t port;
    Bytes bytes;
    Delivery delivery{};
};

struct Shared {
    SOCKET call = INVALID_SOCKET;      // the test program's calls
    SOCKET nested = INVALID_SOCKET;    // calls made from inside a hook
    SOCKET callback = INVALID_SOCKET;  // the host's hook events
    std::uint32_t id = 0;
    std::mutex callMutex, nestedMutex, hooksMutex;
    Responder responder;
    Observer observer;
    std::thread hooks;
    bool winsock = false;
    Printer* printer = nullptr;  // the simulator's, which answers here

    ~Shared() {
        for (SOCKET* s : {&call, &nested, &callback}) {
            if (*s != INVALID_SOCKET) closesocket(*s);
        }
        if (hooks.joinable()) hooks.join();
        if (winsock) WSACleanup();
    }
};

// Set on the hook thread while a responder runs: the simulator whose
// responder it is, and where the calls that it defers go.
thread_local const Shared* responding = nullptr;
thread_local std::vector<DeferredCall>* deferredCalls = nullptr;
thread_local bool onHookThread = false;

SOCKET Dial(const std::string& host, std::string* error) {
    const auto colon = host.rfind(':');
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::atoi(host.c_str() + (colon == std::string::npos ? 0 : colon + 1))));
    if (colon == std::string::npos || inet_pton(AF_INET, host.substr(0, colon).c_str(), &to.sin_addr) != 1) {
        *error = "KORVANE_SIM_HOST must be IPv4-ADDRESS:PORT, not \"" + host + "\"";
        return INVALID_SOCKET;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        *error = "cannot reach the simulator host at " + host + ": Winsock error " + std::to_string(WSAGetLastError());
        if (s != INVALID_SOCKET) closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

// Opens a connection in `role` and returns the simulator's id (0: failed).
static std::uint32_t Hello(SOCKET s, wire::Role role, std::uint32_t id) {
    wire::Writer w;
    w.U8(static_cast<std::uint8_t>(wire::Op::kHello)).U8(static_cast<std::uint8_t>(role)).U32(id);
    w.U64(static_cast<std::uint64_t>(wire::SteadyNanoseconds()));
    Bytes reply;
    if (!wire::SendFrame(s, w.bytes()) || !wire::ReceiveFrame(s, &reply)) return 0;
    wire::Reader r(reply);
    return r.U32();
}

static void AnswerHooks(Shared* shared) {
    onHookThread = true;
    Bytes event;
    while (wire::ReceiveFrame(shared->callback, &event)) {
        wire::Reader r(event);
        const auto op = static_cast<wire::Op>(r.U8());
        const Traffic traffic = wire::GetTraffic(r, Clock::duration::zero());
        wire::Writer w;
        Responder responder;
        Observer observer;
        {
            std::lock_guard lock(shared->hooksMutex);
            responder = shared->responder;
            observer = shared->observer;
        }
        if (op == wire::Op::kRespond) {
            std::vector<DeferredCall> deferred;
            std::vector<Bytes> replies;
            responding = shared;
            deferredCalls = &deferred;
            // The test's responder first, then the printer; answers that go
            // late or in pieces leave as the host's sends.
            std::optional<std::vector<Bytes>> taken;
            if (responder) taken = responder(traffic);
            if (taken) {
                replies = std::move(*taken);
            } else {
                for (Answer& a : shared->printer->AnswerMessage(traffic)) {
                    if (a.delivery.delay.count() > 0 || a.delivery.pieceSize > 0 || a.delivery.resetAfter) {
                        deferred.push_back(
                            {wire::Deferred::kSendToClient, traffic.channel, {}, 0, std::move(a.bytes), a.delivery});
                    } else {
                        replies.push_back(std::move(a.bytes));
                    }
                }
            }
            deferredCalls = nullptr;
            responding = nullptr;
            w.U32(static_cast<std::uint32_t>(replies.size()));
            for (const Bytes& b : replies) w.Data(b);
            w.U32(static_cast<std::uint32_t>(deferred.size()));
            for (const DeferredCall& d : deferred) {
                w.U8(static_cast<std::uint8_t>(d.what)).U32(static_cast<std::uint32_t>(d.channel)).Text(d.address);
                w.U32(d.port).Data(d.bytes);
                wire::Put(w, d.delivery);
            }
        } else if (observer) {
            observer(traffic);
        }
        if (!wire::SendFrame(shared->callback, w.bytes())) break;
    }
}

// Connects the three connections of one simulator.
static bool Attach(Shared* shared, std::string* error) {
    if (shared->call != INVALID_SOCKET) return true;
    if (!shared->winsock) {
        WSADATA data;
        if (WSAStartup(0x0202, &data) != 0) {
            *error = "WSAStartup failed";
            return false;
        }
        shared->winsock = true;
    }
    const char* host = std::getenv("KORVANE_SIM_HOST");
    if (host == nullptr || *host == '\0') {
        *error =
            "KORVANE_SIM_HOST is not set: Windows test programs reach the printer simulator through "
            "korvane-sim-host (tests/wine/run-wine-tests.sh starts it)";
        return false;
    }
    shared->call = Dial(host, error);
    if (shared->call == INVALID_SOCKET) return false;
    shared->id = Hello(shared->call, wire::Role::kCall, 0);
    shared->nested = Dial(host, error);
    shared->callback = Dial(host, error);
    if (shared->id == 0 || shared->nested == INVALID_SOCKET || shared->callback == INVALID_SOCKET ||
        Hello(shared->nested, wire::Role::kCall, shared->id) != shared->id ||
        Hello(shared->callback, wire::Role::kCallback, shared->id) != shared->id) {
        if (error->empty()) *error = "the simulator host refused the connection";
        return false;
    }
    shared->hooks = std::thread(AnswerHooks, shared);
    return true;
}

// One request and its answer; an empty answer when the host is gone.
// The list for a call that the responder of `shared` makes, if it is one.
static std::vector<DeferredCall>* DeferredFor(const Shared& shared) {
    return responding == &shared ? deferredCalls : nullptr;
}

static Bytes Call(Shared& shared, const wire::Writer& request) {
    const bool nested = onHookThread;
    std::lock_guard lock(nested ? shared.nestedMutex : shared.callMutex);
    const SOCKET s = nested ? shared.nested : shared.call;
    Bytes reply;
    if (s == INVALID_SOCKET || !wire::SendFrame(s, request.bytes()) || !wire::ReceiveFrame(s, &reply)) return {};
    return reply;
}

static wire::Writer Request(wire::Op op) {
    wire::Writer w;
    w.U8(static_cast<std::uint8_t>(op));
    return w;
}

static bool Flag(Shared& shared, const wire::Writer& request) {
    const Bytes reply = Call(shared, request);
    return !reply.empty() && reply[0] != 0;
}

static std::uint64_t Number(Shared& shared, const wire::Writer& request) {
    const Bytes reply = Call(shared, request);
    wire::Reader r(reply);
    return r.U8() != 0 ? r.U64() : 0;
}

// The items of a list answer: a success flag, a count, then the items.
template <class Get>
auto ListOf(const Bytes& reply, Get get) {
    wire::Reader r(reply);
    std::vector<decltype(get(r))> items;
    if (r.U8() == 0) return items;
    for (std::uint32_t n = r.U32(); n > 0 && r.ok(); --n) items.push_back(get(r));
    return items;
}

}  // namespace detail

namespace {

// Reads the answer of a start: the addresses as the host chose them (the
// free loopback address) and the printer information.
bool ReadStarted(const Bytes& reply, std::vector<std::string>* addresses, PrinterInfo* info, std::string* error) {
    wire::Reader r(reply);
    const bool ok = r.U8() != 0;
    const std::string message = r.Text();
    if (!ok || !r.ok()) {
        if (error) *error = reply.empty() ? "the simulator host closed the connection" : message;
        return false;
    }
    *addresses = wire::GetOptions(r).addresses;
    const Bytes bytes = r.Data();
    if (bytes.size() != info->size()) {
        if (error) *error = "the simulator host sent a bad printer information record";
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), info->begin());
    return true;
}

}  // namespace

Simulator::Simulator(SimulatorOptions options)
    : options_(std::move(options)),
      ownPrinter_(std::make_unique<Printer>(options_.printer)),
      printer_(ownPrinter_.get()),
      shared_(std::make_shared<detail::Shared>()) {
    shared_->printer = printer_;
}

Simulator::Simulator(SimulatorOptions options, Printer& printer)
    : options_(std::move(options)), printer_(&printer), shared_(std::make_shared<detail::Shared>()) {
    options_.printer = printer.Config();
    shared_->printer = printer_;
}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start(std::string* error) {
    std::string why;
    if (!detail::Attach(shared_.get(), &why)) {
        if (error) *error = why;
        return false;
    }
    if (options_.addresses.empty()) {
        if (error) *error = "no address to listen on";
        return false;
    }
    int failedErrno = 0;
    return StartOnce(error, &failedErrno);
}

// Starts the host's side, which listens and frames (on a free loopback
// address when none is given), and then the printer here, which answers
// what the host hands over.
bool Simulator::StartOnce(std::string* error, int* /*failedErrno*/) {
    auto request = detail::Request(options_.addresses.empty() ? wire::Op::kStartOnFreeLoopback : wire::Op::kStart);
    wire::Put(request, options_);
    if (!ReadStarted(detail::Call(*shared_, request), &options_.addresses, &info_, error)) return false;
    const Simulator* self = this;
    if (printer_->Prepare(
            info_, [self] { return self->Journal(); }, error))
        return true;
    Stop();
    return false;
}

template <class Make>
std::unique_ptr<Simulator> Simulator::StartOnSomeLoopback(SimulatorOptions options, std::string* error, Make make) {
    options.addresses.clear();
    std::unique_ptr<Simulator> sim = make(options);
    std::string why;
    if (!detail::Attach(sim->shared_.get(), &why)) {
        if (error) *error = why;
        return nullptr;
    }
    int failedErrno = 0;
    if (!sim->StartOnce(error, &failedErrno)) return nullptr;
    return sim;
}

std::unique_ptr<Simulator> Simulator::StartOnFreeLoopback(SimulatorOptions options, std::string* error) {
    return StartOnSomeLoopback(std::move(options), error,
                               [](const SimulatorOptions& o) { return std::make_unique<Simulator>(o); });
}

std::unique_ptr<Simulator> Simulator::StartOnFreeLoopback(SimulatorOptions options, Printer& printer,
                                                          std::string* error) {
    return StartOnSomeLoopback(std::move(options), error, [&printer](const SimulatorOptions& o) {
        return std::make_unique<Simulator>(o, printer);
    });
}

const std::string& Simulator::Address() const {
    static const std::string none;
    return options_.addresses.empty() ? none : options_.addresses.front();
}

void Simulator::Stop() { detail::Call(*shared_, detail::Request(wire::Op::kStop)); }

bool Simulator::Running() const { return detail::Flag(*shared_, detail::Request(wire::Op::kRunning)); }

// The answer faults hold here, where the printer answers; the connection
// and delivery faults in the host, where its sockets are.
void Simulator::SetFaults(Faults faults) {
    auto request = detail::Request(wire::Op::kSetFaults);
    wire::Put(request, faults);
    detail::Call(*shared_, request);
    printer_->SetFaults(std::move(faults));
}

Faults Simulator::CurrentFaults() const { return printer_->CurrentFaults(); }

// The host hands every message over anyway, for the printer here.
void Simulator::SetResponder(Responder responder) {
    std::lock_guard lock(shared_->hooksMutex);
    shared_->responder = std::move(responder);
}

void Simulator::SetObserver(Observer observer) {
    const bool on = static_cast<bool>(observer);
    {
        std::lock_guard lock(shared_->hooksMutex);
        shared_->observer = std::move(observer);
    }
    detail::Call(*shared_, detail::Request(wire::Op::kSetObserver).U8(on ? 1 : 0));
}

std::vector<Traffic> Simulator::Journal() const {
    return detail::ListOf(detail::Call(*shared_, detail::Request(wire::Op::kJournal)), [](wire::Reader& r) {
        return wire::GetTraffic(r, std::chrono::steady_clock::duration::zero());
    });
}

void Simulator::ClearJournal() { detail::Call(*shared_, detail::Request(wire::Op::kClearJournal)); }

bool Simulator::WaitForMessages(std::size_t count, std::chrono::milliseconds timeout) const {
    return detail::Flag(
        *shared_,
        detail::Request(wire::Op::kWaitForMessages).U64(count).U64(static_cast<std::uint64_t>(timeout.count())));
}

std::size_t Simulator::AcceptedConnections(int channel) const {
    return static_cast<std::size_t>(detail::Number(
        *shared_, detail::Request(wire::Op::kAcceptedConnections).U32(static_cast<std::uint32_t>(channel))));
}

std::size_t Simulator::ClosedConnections(int channel) const {
    return static_cast<std::size_t>(detail::Number(
        *shared_, detail::Request(wire::Op::kClosedConnections).U32(static_cast<std::uint32_t>(channel))));
}

bool Simulator::WaitForClosedConnections(int channel, std::size_t count, std::chrono::milliseconds timeout) const {
    return detail::Flag(*shared_, detail::Request(wire::Op::kWaitForClosedConnections)
                                      .U32(static_cast<std::uint32_t>(channel))
                                      .U64(count)
                                      .U64(static_cast<std::uint64_t>(timeout.count())));
}

bool Simulator::SendToClient(int channel, std::span<const std::uint8_t> bytes) {
    return SendToClient(channel, bytes, Delivery{});
}

bool Simulator::SendToClient(int channel, std::span<const std::uint8_t> bytes, const Delivery& delivery) {
    if (auto* deferred = detail::DeferredFor(*shared_)) {
        deferred->push_back(
            {wire::Deferred::kSendToClient, channel, {}, 0, Bytes(bytes.begin(), bytes.end()), delivery});
        return true;
    }
    auto request = detail::Request(wire::Op::kSendToClient);
    request.U32(static_cast<std::uint32_t>(channel)).Blob(bytes.data(), bytes.size());
    wire::Put(request, delivery);
    return detail::Flag(*shared_, request);
}

bool Simulator::SendDatagram(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes) {
    if (auto* deferred = detail::DeferredFor(*shared_)) {
        deferred->push_back({wire::Deferred::kSendDatagram, 0, address, port, Bytes(bytes.begin(), bytes.end())});
        return true;
    }
    return detail::Flag(
        *shared_, detail::Request(wire::Op::kSendDatagram).Text(address).U32(port).Blob(bytes.data(), bytes.size()));
}

bool Simulator::DisconnectClient(int channel) {
    if (auto* deferred = detail::DeferredFor(*shared_)) {
        deferred->push_back({wire::Deferred::kDisconnectClient, channel, {}, 0, {}});
        return true;
    }
    return detail::Flag(*shared_,
                        detail::Request(wire::Op::kDisconnectClient).U32(static_cast<std::uint32_t>(channel)));
}

}  // namespace korvane::sim
