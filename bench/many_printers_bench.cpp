// SPDX-License-Identifier: MIT
// Many printers from one process, against one korvane-sim that plays them
// all (--printers N), measured side by side in one run and printed as a
// table:
//
// - round trips (P_TestUnitReady and its answer) to N printers at once,
//   from one thread that polls every session with the event-loop calls,
//   against N threads that each make blocking calls: round trips a second,
//   resident memory (also less what the side held when it began, before
//   its first session or thread), the median and 99th percentile of a
//   round trip. Each side runs in a child process of its own, so that its
//   memory is its own; the sides alternate, round by round;
// - head of line: the same loop over N - 1 printers while one more printer
//   takes a 16 MiB plane at 1 MiB/s (--read-rate), its sends non-blocking
//   and moved on with PL_Flush, in phases that alternate with phases
//   without it;
// - a connect in steps with the loop's own deadline, to a printer that
//   never sends its acceptance (--silent) and to an address that never
//   answers the connect (a listener whose accept queue is full): how long
//   after the deadline the loop has ended it and closed the session.
//
// A third side, `--loops K` loops (default 4) that share the printers out,
// shows what one loop's single core costs.
//
// many_printers_bench [--printers N] [--seconds S] [--rounds R] [--loops K]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench/latency_histogram.h"
#include "korvane.h"
#include "simulator/address_range.h"
#include "tests/support/descriptor_limit.h"
#include "tests/support/loop_connect.h"
#include "tests/support/simulator_process.h"

extern char** environ;

namespace korvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::LoopConnect;
using Address = std::array<std::uint8_t, 4>;

constexpr auto kConnectLimit = std::chrono::seconds(60);
constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr std::int32_t kAnswerWaitMs = 5000;
// The largest plane that the simulator takes whole: 16 MiB with its header.
constexpr std::size_t kSlowPlaneBytes = (16u << 20) - 28;
constexpr std::size_t kSlowReadRate = 1u << 20;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "many_printers_bench: %s\n", why.c_str());
    std::exit(1);
}

// The process's resident memory in KiB, counted from its page tables
// (smaps_rollup): VmRSS in /proc/self/status lags behind by what each
// thread has not yet handed to the process's counters, which for a
// thousand threads is megabytes.
long ResidentKiB() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
        if (line.rfind("Rss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    return -1;
}

Address Ipv4(const std::string& text) {
    Address a{};
    if (inet_pton(AF_INET, text.c_str(), a.data()) != 1) Fail("not an IPv4 address: " + text);
    return a;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Connects main-channel sessions to every address from one loop, each
// switched to non-blocking sends; fails the program unless all connect.
std::vector<PrinterSession*> ConnectAll(const std::vector<Address>& addresses) {
    std::vector<LoopConnect> connects(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i) connects[i].address = addresses[i];
    testing::ConnectInOneLoop(connects, Clock::now() + kConnectLimit);
    std::vector<PrinterSession*> sessions;
    for (LoopConnect& c : connects) {
        if (c.result != RC_OK) Fail("a connect ended with " + std::to_string(c.result));
        std::int32_t error = 0;
        if (PL_SetNonBlocking(c.session, &error, 1) != RC_OK) Fail("PL_SetNonBlocking failed");
        sessions.push_back(c.session);
    }
    return sessions;
}

// One thread's epoll loop over sessions that each keep one P_TestUnitReady
// under way, plus at most one session that only sends (a plane) and takes
// its answers. Round trips that start at or after `countFrom` and end by
// `until` are counted. epoll rather than poll: a poll over a thousand
// sockets costs the kernel a thousand socket checks each turn, however few
// are ready.
class RoundTripLoop {
public:
    explicit RoundTripLoop(std::vector<PrinterSession*> sessions)
        : sessions_(std::move(sessions)), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) Fail("epoll_create1 failed");
        sentAt_.resize(sessions_.size());
        sequence_.resize(sessions_.size(), 0);
        watchingOut_.resize(sessions_.size() + 1, false);
        for (std::size_t i = 0; i < sessions_.size(); ++i) {
            Control(EPOLL_CTL_ADD, sessions_[i], i, false);
            Send(i, Clock::now());
        }
    }
    ~RoundTripLoop() { ::close(epoll_); }
    RoundTripLoop(const RoundTripLoop&) = delete;
    RoundTripLoop& operator=(const RoundTripLoop&) = delete;

    // The session that takes a plane: watched, flushed and its answers
    // taken, no round trips of its own; null for none.
    void SetSender(PrinterSession* sender) {
        if (sender_) Control(EPOLL_CTL_DEL, sender_, sessions_.size(), false);
        sender_ = sender;
        if (sender_) {
            Control(EPOLL_CTL_ADD, sender_, sessions_.size(), false);
            WatchUnsent(sender_, sessions_.size());
        }
    }

    void Run(Clock::time_point countFrom, Clock::time_point until, LatencyHistogram* into) {
        std::array<epoll_event, 256> events{};
        for (Clock::time_point now = Clock::now(); now < until;) {
            const int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 100);
            if (ready < 0 && errno != EINTR) Fail("epoll_wait failed");
            const Clock::time_point woke = Clock::now();
            for (int e = 0; e < ready; ++e) {
                const std::size_t i = events[static_cast<std::size_t>(e)].data.u64;
                const std::uint32_t what = events[static_cast<std::size_t>(e)].events;
                PrinterSession* session = i < sessions_.size() ? sessions_[i] : sender_;
                if ((what & EPOLLOUT) != 0) Flush(session);
                if (i < sessions_.size()) TakeAnswers(i, countFrom, until, into);
                else DrainSender();
                WatchUnsent(session, i);
            }
            now = Clock::now();
            longestTurn_ = std::max(longestTurn_, now - woke);
        }
    }
    Clock::duration LongestTurn() const { return longestTurn_; }
    void ResetLongestTurn() { longestTurn_ = {}; }
    std::uint64_t Counted() const { return counted_; }

private:
    void Control(int op, PrinterSession* session, std::size_t i, bool out) {
        KorvaneSocket socket = 0;
        PL_Socket(session, &socket);
        epoll_event e{};
        e.events = EPOLLIN | (out ? EPOLLOUT : 0u);
        e.data.u64 = i;
        if (::epoll_ctl(epoll_, op, static_cast<int>(socket), &e) != 0) Fail("epoll_ctl failed");
        watchingOut_[i] = out;
    }
    // Watches for room while the session keeps unsent bytes, and only then.
    void WatchUnsent(PrinterSession* session, std::size_t i) {
        std::int64_t unsent = 0;
        PL_Unsent(session, &unsent);
        if ((unsent > 0) != watchingOut_[i]) Control(EPOLL_CTL_MOD, session, i, unsent > 0);
    }
    static void Flush(PrinterSession* session) {
        std::int32_t error = 0, wants = 0;
        if (PL_Flush(session, &error, &wants) == RC_SOCKET_ERROR)
            Fail("PL_Flush failed, error " + std::to_string(error));
    }
    void Send(std::size_t i, Clock::time_point now) {
        std::int32_t error = 0;
        const std::int32_t sequence = ++sequence_[i];
        sentAt_[i] = now;
        if (P_TestUnitReady(sessions_[i], &error, &sequence) != RC_OK)
            Fail("P_TestUnitReady failed, error " + std::to_string(error));
    }
    void TakeAnswers(std::size_t i, Clock::time_point countFrom, Clock::time_point until, LatencyHistogram* into) {
        std::int32_t held = 1;
        while (held > 0) {
            std::int32_t status = 0, sequence = 0, kind = 0, length = 0;
            std::uint8_t data[REPLY_DATA_CAPACITY];
            const std::int32_t rc = P_CheckReply(sessions_[i], &status, &sequence, &kind, data, &length, 0);
            if (rc == RC_TIMEOUT) return;
            if (rc != RC_OK || sequence != sequence_[i]) Fail("an answer went wrong: " + std::to_string(rc));
            const Clock::time_point now = Clock::now();
            if (sentAt_[i] >= countFrom && now <= until) {
                into->Add(now - sentAt_[i]);
                ++counted_;
            }
            Send(i, now);
            PL_HeldMessages(sessions_[i], &held);
        }
    }
    void DrainSender() {
        for (int take = 0; take < 16; ++take) {
            std::int32_t status = 0, sequence = 0, kind = 0, length = 0;
            std::uint8_t data[REPLY_DATA_CAPACITY];
            if (P_CheckReply(sender_, &status, &sequence, &kind, data, &length, 0) != RC_OK) return;
        }
    }

    std::vector<PrinterSession*> sessions_;
    std::vector<Clock::time_point> sentAt_;
    std::vector<std::int32_t> sequence_;
    std::vector<bool> watchingOut_;  // by index, the sender's last
    int epoll_;
    PrinterSession* sender_ = nullptr;
    Clock::duration longestTurn_{};
    std::uint64_t counted_ = 0;
};

struct Figures {
    double roundTripsPerSecond = 0;
    double p50Us = 0, p99Us = 0;
    long rssKiB = 0;  // sampled in the middle of the measured stretch
    // Sampled before the side opened a session or started a thread: what the
    // process holds of its own (the runtimes' and the library's pages).
    long startKiB = 0;
    double addedKiB() const { return static_cast<double>(rssKiB - startKiB); }
};

std::string Encode(const Figures& f) {
    char line[200];
    std::snprintf(line, sizeof line, "figures %.1f %.2f %.2f %ld %ld\n", f.roundTripsPerSecond, f.p50Us, f.p99Us,
                  f.rssKiB, f.startKiB);
    return line;
}

bool Decode(const std::string& text, Figures* f) {
    const std::size_t at = text.find("figures ");
    return at != std::string::npos &&
           std::sscanf(text.c_str() + at, "figures %lf %lf %lf %ld %ld", &f->roundTripsPerSecond, &f->p50Us, &f->p99Us,
                       &f->rssKiB, &f->startKiB) == 5;
}

// Samples the side's resident memory in the middle of the measured
// stretch, waits for its threads and sums up what they counted.
Figures Collect(std::vector<std::thread>& threads, Clock::time_point from, Clock::duration measured,
                const std::vector<std::uint64_t>& counted, const LatencyHistogram& latencies) {
    Figures f;
    std::this_thread::sleep_until(from + measured / 2);
    f.rssKiB = ResidentKiB();
    for (std::thread& t : threads) t.join();
    std::uint64_t total = 0;
    for (const std::uint64_t n : counted) total += n;
    f.roundTripsPerSecond = static_cast<double>(total) / std::chrono::duration<double>(measured).count();
    f.p50Us = latencies.PercentileUs(0.50);
    f.p99Us = latencies.PercentileUs(0.99);
    return f;
}

// `loops` threads, each with its own loop over its share of the printers
// (one loop: one thread for all of them).
Figures LoopSide(const std::vector<Address>& addresses, Clock::duration measured, std::size_t loops) {
    std::vector<std::vector<PrinterSession*>> shares;
    for (std::size_t k = 0; k < loops; ++k) {
        std::vector<Address> share;
        for (std::size_t i = k; i < addresses.size(); i += loops) share.push_back(addresses[i]);
        shares.push_back(ConnectAll(share));
    }
    LatencyHistogram latencies;
    const Clock::time_point from = Clock::now() + kWarmUp, until = from + measured;
    std::vector<std::uint64_t> counted(loops, 0);
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < loops; ++k) {
        threads.emplace_back([&, k] {
            RoundTripLoop loop(std::move(shares[k]));
            loop.Run(from, until, &latencies);
            counted[k] = loop.Counted();
        });
    }
    return Collect(threads, from, measured, counted, latencies);
}

// A thread per printer, each with its own blocking session: P_Connect, then
// a command and P_CheckReply with a long wait, again and again.
Figures ThreadSide(const std::vector<Address>& addresses, Clock::duration measured) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t ready = 0, failed = 0;
    bool go = false;
    Clock::time_point from, until;
    LatencyHistogram latencies;
    std::vector<std::uint64_t> counted(addresses.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        threads.emplace_back([&, i] {
            PrinterSession* session = nullptr;
            std::int32_t error = 0;
            PrinterInfo info;
            const bool connected = P_Connect(&session, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, addresses[i].data(),
                                             &info, 0) == RC_OK;
            Clock::time_point start, end;
            {
                std::unique_lock lock(mutex);
                ++(connected ? ready : failed);
                changed.notify_all();
                changed.wait(lock, [&] { return go; });
                start = from;
                end = until;
            }
            for (std::int32_t sequence = 1; connected && Clock::now() < end; ++sequence) {
                std::int32_t status = 0, answered = 0, kind = 0, length = 0;
                std::uint8_t data[REPLY_DATA_CAPACITY];
                const Clock::time_point sent = Clock::now();
                if (P_TestUnitReady(session, &error, &sequence) != RC_OK ||
                    P_CheckReply(session, &status, &answered, &kind, data, &length, kAnswerWaitMs) != RC_OK ||
                    answered != sequence)
                    Fail("a blocking round trip went wrong");
                const Clock::time_point now = Clock::now();
                if (sent >= start && now <= end) {
                    latencies.Add(now - sent);
                    ++counted[i];
                }
            }
            if (session) P_Close(session, &error);
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready + failed == addresses.size(); });
        if (failed != 0) Fail(std::to_string(failed) + " blocking connects failed");
        from = Clock::now() + kWarmUp;
        until = from + measured;
        go = true;
        changed.notify_all();
    }
    return Collect(threads, from, measured, counted, latencies);
}

// Runs one side in a child process (this program with --side) and reads
// its figures.
Figures RunSide(const std::string& side, const std::string& first, std::size_t printers, int seconds,
                std::size_t loops) {
    int out[2];
    if (::pipe(out) != 0) Fail("pipe failed");
    std::vector<std::string> words{"/proc/self/exe",
                                   "--side",
                                   side,
                                   "--first",
                                   first,
                                   "--printers",
                                   std::to_string(printers),
                                   "--seconds",
                                   std::to_string(seconds),
                                   "--loops",
                                   std::to_string(loops)};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) Fail("cannot run a side");
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Figures f;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !Decode(text, &f)) Fail("the " + side + " side failed");
    return f;
}

struct HeadOfLine {
    LatencyHistogram without, with;
    Clock::duration longestTurnWithout{}, longestTurnWith{};
    std::vector<double> planeMiBSent;  // of each phase with the slow printer
};

// Phases of `phase` each, without the slow printer and with it in turns;
// each phase with it opens a session to it, hands it the whole plane at
// once (non-blocking), and closes it at the phase's end.
void RunHeadOfLine(const std::vector<Address>& fast, const Address& slow, Clock::duration phase, int phases,
                   HeadOfLine* out) {
    RoundTripLoop loop(ConnectAll(fast));
    const std::vector<std::uint8_t> plane(kSlowPlaneBytes, 0x5A);
    for (int p = 0; p < phases; ++p) {
        const bool withSlow = p % 2 == 1;
        PrinterSession* sender = nullptr;
        if (withSlow) {
            std::int32_t error = 0, sequence = 1;
            PrinterInfo info;
            if (PL_ConnectWithin(&sender, SESSION_STREAM_MAIN, &error, FAMILY_IPV4, slow.data(), 0, &info, 5000) !=
                    RC_OK ||
                PL_SetNonBlocking(sender, &error, 1) != RC_OK ||
                P_ImageOut(sender, &error, &sequence, plane.data(), static_cast<std::int32_t>(plane.size()), PLANE_1,
                           0) != RC_OK)
                Fail("the slow printer's plane could not start, error " + std::to_string(error));
        }
        loop.SetSender(sender);
        loop.ResetLongestTurn();
        const Clock::time_point from = Clock::now() + kWarmUp / 2, until = from + phase;
        loop.Run(from, until, withSlow ? &out->with : &out->without);
        Clock::duration& longest = withSlow ? out->longestTurnWith : out->longestTurnWithout;
        longest = std::max(longest, loop.LongestTurn());
        if (sender) {
            std::int64_t unsent = 0;
            PL_Unsent(sender, &unsent);
            out->planeMiBSent.push_back(static_cast<double>(kSlowPlaneBytes - static_cast<std::size_t>(unsent)) /
                                        (1 << 20));
            std::int32_t error = 0;
            loop.SetSender(nullptr);
            P_Close(sender, &error);
        }
    }
}

// How long after its deadline a connect in steps had ended and its session
// was closed, over `tries` connects for each bound; in ms.
std::vector<double> ConnectOvershoots(const Address& address, const std::vector<int>& boundsMs, int tries,
                                      int* stillConnecting) {
    std::vector<double> late;
    for (const int bound : boundsMs) {
        for (int t = 0; t < tries; ++t) {
            std::vector<LoopConnect> one(1);
            one[0].address = address;
            const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound);
            testing::ConnectInOneLoop(one, deadline);
            *stillConnecting += one[0].result == PL_IN_PROGRESS;
            testing::CloseAll(one);
            late.push_back(Ms(Clock::now() - deadline));
        }
    }
    return late;
}

// A loopback listener whose accept queue one connection fills: every
// further SYN is dropped, so a connect to it never completes.
struct FullListener {
    int listener = -1, filler = -1;
    Address address{};
    FullListener() {
        for (int attempt = 0; attempt < 64 && listener < 0; ++attempt) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(50700);
            a.sin_addr.s_addr = htonl((127u << 24) | ((200u + static_cast<unsigned>(attempt % 50)) << 16) |
                                      (static_cast<unsigned>(::getpid() + attempt) & 0xFF00) | 0x2u);
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0) {
                ::close(listener);
                listener = -1;
                continue;
            }
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("the filler did not connect");
            pollfd queued{listener, POLLIN, 0};
            if (::poll(&queued, 1, 5000) != 1) Fail("the filler's connection was not queued");
            std::memcpy(address.data(), &a.sin_addr, 4);
        }
        if (listener < 0) Fail("no loopback listener could be bound");
    }
    ~FullListener() {
        ::close(filler);
        ::close(listener);
    }
};

std::string Spread(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", ms.front(), ms[ms.size() / 2], ms.back());
    return text;
}

std::string Machine() {
    std::ifstream cpu("/proc/cpuinfo");
    std::string line, model = "unknown";
    while (std::getline(cpu, line))
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    return std::to_string(std::thread::hardware_concurrency()) + " CPUs, " + model;
}

std::string LoadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string one;
    load >> one;
    return one;
}

int Main(int argc, char** argv) {
    std::size_t printers = 1000;
    std::size_t loopCount = 4;
    int seconds = 3, rounds = 2;
    std::string side, first;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i], value = argv[i + 1];
        if (name == "--printers") printers = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--seconds") seconds = std::atoi(value.c_str());
        else if (name == "--rounds") rounds = std::atoi(value.c_str());
        else if (name == "--loops") loopCount = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--side") side = value;
        else if (name == "--first") first = value;
        else Fail("usage: many_printers_bench [--printers N] [--seconds S] [--rounds R] [--loops K]");
    }
    if (printers < 2 || printers > 4000 || seconds < 1 || rounds < 1 || loopCount < 1 || loopCount > printers)
        Fail("--printers 2 to 4000, --seconds and --rounds at least 1, --loops 1 to the printers");
    if (!testing::RaiseDescriptorLimit(printers + 256)) Fail("cannot raise the limit of open files");

    std::vector<std::string> range;
    std::string error;
    if (!side.empty()) {
        if (!sim::ConsecutiveAddresses(first, printers, &range, &error)) Fail(error);
        std::vector<Address> addresses;
        for (const std::string& a : range) addresses.push_back(Ipv4(a));
        const auto measured = std::chrono::seconds(seconds);
        const long startKiB = ResidentKiB();
        Figures f = side == "threads" ? ThreadSide(addresses, measured)
                                      : LoopSide(addresses, measured, side == "loop" ? 1 : loopCount);
        f.startKiB = startKiB;
        std::fputs(Encode(f).c_str(), stdout);
        return 0;
    }

    // N printers, one that reads slowly and one that never sends its
    // acceptance, all of one korvane-sim process.
    std::string slow, silent;
    testing::SimulatorProcess simulator;
    const bool started = simulator.StartPrinterRange(
        KORVANE_SIM_PATH, printers,
        [&](const std::string& at) {
            const std::string net = at.substr(0, at.find('.', at.find('.') + 1));
            slow = net + ".255.1";
            silent = net + ".255.2";
            return std::vector<std::string>{"--quiet",
                                            "--no-journal",
                                            "--printer",
                                            "--address",
                                            slow,
                                            "--read-rate",
                                            std::to_string(kSlowReadRate),
                                            "--printer",
                                            "--address",
                                            silent,
                                            "--silent"};
        },
        &first, &error);
    if (!started) Fail(error);
    if (!sim::ConsecutiveAddresses(first, printers, &range, &error)) Fail(error);
    std::printf(
        "many_printers_bench: %zu printers of one korvane-sim from %s, %d s measured a side and round, %s, "
        "load average %s at the start\n",
        printers, first.c_str(), seconds, Machine().c_str(), LoadAverage().c_str());

    // One loop, `loops` loops and a thread per printer; which goes first
    // turns from round to round.
    const std::string sides[] = {"loop", "loops", "threads"};
    std::vector<Figures> figures[3];
    for (int r = 0; r < rounds; ++r) {
        for (int s = 0; s < 3; ++s) {
            const int which = (r + s) % 3;
            const Figures f = RunSide(sides[which], first, printers, seconds, loopCount);
            figures[which].push_back(f);
            std::printf("  round %d, %-7s: %9.0f round trips/s, p50 %8.1f us, p99 %8.1f us, resident %7ld KiB\n", r + 1,
                        sides[which].c_str(), f.roundTripsPerSecond, f.p50Us, f.p99Us, f.rssKiB);
        }
    }
    auto mean = [&](int which, auto field) {
        double sum = 0;
        for (const Figures& f : figures[which]) {
            if constexpr (std::is_member_function_pointer_v<decltype(field)>) sum += (f.*field)();
            else sum += static_cast<double>(f.*field);
        }
        return sum / static_cast<double>(figures[which].size());
    };
    auto row = [&](const char* what, auto field, double scale) {
        const double one = mean(0, field) / scale, many = mean(1, field) / scale, threads = mean(2, field) / scale;
        std::printf("| %s | %.1f | %.1f | %.1f | %.3f | %.3f |\n", what, one, many, threads, one / threads,
                    many / threads);
    };
    std::printf(
        "\n| What (means of %d rounds) | one loop | %zu loops | %zu threads | one loop / threads | %zu loops / "
        "threads |\n|---|---|---|---|---|---|\n",
        rounds, loopCount, printers, loopCount);
    row("round trips a second, all printers (goal: one loop / threads at least 0.9)", &Figures::roundTripsPerSecond, 1);
    row("resident memory mid-run, MiB (goal: one loop / threads below 0.25)", &Figures::rssKiB, 1024);
    row("of it, added since the side began, MiB", &Figures::addedKiB, 1024);
    row("round trip p50, us", &Figures::p50Us, 1);
    row("round trip p99, us", &Figures::p99Us, 1);

    std::vector<Address> fast;
    for (std::size_t i = 0; i + 1 < printers; ++i) fast.push_back(Ipv4(range[i]));
    HeadOfLine hol;
    RunHeadOfLine(fast, Ipv4(slow), std::chrono::seconds(seconds + 1), 4, &hol);

    int stillConnecting = 0;
    const std::vector<int> bounds{100, 500, 2000};
    const std::vector<double> silentLate = ConnectOvershoots(Ipv4(silent), bounds, 5, &stillConnecting);
    FullListener full;
    const std::vector<double> fullLate = ConnectOvershoots(full.address, bounds, 5, &stillConnecting);

    std::printf(
        "\n| Head of line, one loop over %zu printers | without the slow printer | with it | with / without |\n"
        "|---|---|---|---|\n",
        printers - 1);
    std::printf("| round trip p99, us (goal: ratio at most 2) | %.1f | %.1f | %.3f |\n", hol.without.PercentileUs(0.99),
                hol.with.PercentileUs(0.99), hol.with.PercentileUs(0.99) / hol.without.PercentileUs(0.99));
    std::printf("| round trip p50, us | %.1f | %.1f | %.3f |\n", hol.without.PercentileUs(0.5),
                hol.with.PercentileUs(0.5), hol.with.PercentileUs(0.5) / hol.without.PercentileUs(0.5));
    std::printf("| round trips counted | %llu | %llu | |\n", static_cast<unsigned long long>(hol.without.Count()),
                static_cast<unsigned long long>(hol.with.Count()));
    std::printf("| longest turn of the loop, ms | %.2f | %.2f | |\n", Ms(hol.longestTurnWithout),
                Ms(hol.longestTurnWith));
    std::string sent;
    for (const double mib : hol.planeMiBSent) sent += (sent.empty() ? "" : ", ") + std::to_string(mib).substr(0, 5);
    std::printf("| the slow printer's 16 MiB plane: MiB out of the session in each phase of %d s | | %s | |\n",
                seconds + 1, sent.c_str());

    std::printf(
        "\n| Connect in steps, ended and closed after the deadline (bounds 100, 500, 2000 ms, 5 each), ms | "
        "least / median / most |\n|---|---|\n");
    std::printf("| to a printer that never sends its acceptance (--silent) | %s |\n", Spread(silentLate).c_str());
    std::printf("| to an address that never answers (accept queue full) | %s |\n", Spread(fullLate).c_str());
    if (stillConnecting != static_cast<int>(silentLate.size() + fullLate.size()))
        std::printf("(%d of the connects were still under way at their deadline)\n", stillConnecting);
    simulator.Stop();
    return 0;
}

}  // namespace
}  // namespace korvane::bench

int main(int argc, char** argv) { return korvane::bench::Main(argc, argv); }
