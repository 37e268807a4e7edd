// SPDX-License-Identifier: MIT
// The host's back end of the platform layer, called directly: the same
// test runs on POSIX hosts and on Windows (under Wine in CI), so that both
// back ends show the Winsock behaviour that the library relies on.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/real_platform.h"
#include "tests/support/socket_options.h"

namespace korvane {
namespace {

namespace plat = korvane::real;
namespace wsa = korvane::platform::wsa;
using platform::SockAddrV4;
using platform::SockAddrV6;
using platform::Socket;
using platform::SocketType;

#if defined(_WIN32)
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A socket number that no socket has: every call on it must fail cleanly.
constexpr Socket kNoSuchSocket = 0x7FFFFF00;

class PlatformBackend : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(plat::Startup(0x0002), 0); }
    void TearDown() override {
        for (const Socket s : sockets_) plat::CloseSocket(s);
        plat::Cleanup();
    }

    Socket Open(bool ipv6, SocketType type) {
        const Socket s = plat::OpenSocket(ipv6, type);
        EXPECT_NE(s, platform::kInvalidSocket) << "error " << plat::LastError();
        sockets_.push_back(s);
        return s;
    }

    // Binds a datagram socket to loopback on a random free port.
    template <typename Addr>
    std::uint16_t BindLoopback(Socket s, Addr* addr) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 64; ++attempt) {
            const auto port = static_cast<std::uint16_t>(20000 + random() % 30000);
            *addr = Loopback<Addr>(port);
            if (plat::Bind(s, *addr) == 0) return port;
            EXPECT_EQ(plat::LastError(), wsa::kAddressInUse);
        }
        ADD_FAILURE() << "no free loopback port";
        return 0;
    }

    template <typename Addr>
    static Addr Loopback(std::uint16_t port) {
        Addr a{};
        if constexpr (std::is_same_v<Addr, SockAddrV4>) {
            a.family = platform::kFamilyV4;
            a.addr[0] = 127;
            a.addr[3] = 1;
        } else {
            a.family = platform::kFamilyV6;
            a.addr[15] = 1;
        }
        platform::SetPort(a.port, port);
        return a;
    }

    std::vector<Socket> sockets_;
};

TEST_F(PlatformBackend, StartupAcceptsVersionTwoAndRefusesVersionZero) {
    // One more reference on top of the fixture's, given back at once.
    EXPECT_EQ(plat::Startup(0x0002), 0);
    plat::Cleanup();
    EXPECT_EQ(plat::Startup(0x0101), 0) << "Winsock 2 also serves 1.1";
    plat::Cleanup();
    EXPECT_EQ(plat::Startup(0x0000), wsa::kVersionNotSupported);
}

TEST_F(PlatformBackend, DatagramCarriesItsSenderForBothFamilies) {
    for (const bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
        const Socket receiver = Open(ipv6, SocketType::kDatagram);
        const Socket sender = Open(ipv6, SocketType::kDatagram);
        const std::uint8_t message[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::uint8_t buffer[512];
        platform::SenderAddress from{};
        int sent;
        if (ipv6) {
            SockAddrV6 to{}, self{};
            BindLoopback(receiver, &to);
            BindLoopback(sender, &self);
            sent = plat::SendTo(sender, message, 8, to);
        } else {
            SockAddrV4 to{}, self{};
            BindLoopback(receiver, &to);
            BindLoopback(sender, &self);
            sent = plat::SendTo(sender, message, 8, to);
        }
        ASSERT_EQ(sent, 8) << "error " << plat::LastError();
        ASSERT_EQ(plat::Receive(receiver, SocketType::kDatagram, buffer, sizeof buffer, &from, 2000), 8);
        EXPECT_EQ(std::memcmp(buffer, message, 8), 0);
        EXPECT_EQ(from.family, ipv6 ? platform::kFamilyV6 : platform::kFamilyV4);
        const std::uint8_t v4[4] = {127, 0, 0, 1};
        std::uint8_t v6[16] = {};
        v6[15] = 1;
        EXPECT_EQ(std::memcmp(from.addr, ipv6 ? v6 : v4, ipv6 ? 16 : 4), 0);
    }
}

TEST_F(PlatformBackend, DatagramLargerThanTheBufferFailsWithMessageSizeAndIsGone) {
    const Socket receiver = Open(false, SocketType::kDatagram);
    const Socket sender = Open(false, SocketType::kDatagram);
    SockAddrV4 to{}, self{};
    BindLoopback(receiver, &to);
    BindLoopback(sender, &self);
    std::uint8_t big[600];
    std::memset(big, 0x5A, sizeof big);
    const std::uint8_t small[4] = {9, 9, 9, 9};
    ASSERT_EQ(plat::SendTo(sender, big, sizeof big, to), 600);
    ASSERT_EQ(plat::SendTo(sender, small, sizeof small, to), 4);

    std::uint8_t buffer[512];
    platform::SenderAddress from{};
    EXPECT_EQ(plat::Receive(receiver, SocketType::kDatagram, buffer, sizeof buffer, &from, 2000),
              platform::kSocketError);
    EXPECT_EQ(plat::LastError(), wsa::kMessageSize);
    // Its sender is reported all the same, so that the caller can tell
    // whose datagram it was.
    EXPECT_EQ(from.family, platform::kFamilyV4);
    EXPECT_EQ(std::memcmp(from.addr, self.addr, 4), 0);
    // The cut datagram is consumed; the next one arrives whole.
    EXPECT_EQ(plat::Receive(receiver, SocketType::kDatagram, buffer, sizeof buffer, nullptr, 2000), 4);
    EXPECT_EQ(buffer[0], 9);
}

TEST_F(PlatformBackend, PortHeldByOneDatagramSocketIsRefusedToASecondOfTheSameFamily) {
    const Socket first = Open(false, SocketType::kDatagram);
    SockAddrV4 local{};
    const std::uint16_t port = BindLoopback(first, &local);
    const Socket second = Open(false, SocketType::kDatagram);
    EXPECT_EQ(plat::Bind(second, local), platform::kSocketError);
    EXPECT_EQ(plat::LastError(), wsa::kAddressInUse);
    // An IPv6 socket carries IPv6 only, so the same port number is free there.
    const Socket v6 = Open(true, SocketType::kDatagram);
    EXPECT_EQ(plat::Bind(v6, Loopback<SockAddrV6>(port)), 0) << "error " << plat::LastError();
}

TEST_F(PlatformBackend, AReceiveWaitsItsWholeWaitWhenNothingComesAndLeavesTheSocketBlocking) {
    const Socket s = Open(false, SocketType::kDatagram);
    SockAddrV4 local{};
    BindLoopback(s, &local);
    std::uint8_t buffer[16];
    // No wait; short waits, kept by poll or select; a long one, taken partly
    // in the receive itself. None ends before its time on the monotonic
    // clock that the library keeps its deadlines on.
    for (const std::int32_t wait : {0, 1, 3, 20, 200, 700}) {
        const std::uint64_t start = plat::MicrosecondCount();
        EXPECT_EQ(plat::Receive(s, SocketType::kDatagram, buffer, sizeof buffer, nullptr, wait),
                  platform::kNothingArrived)
            << wait;
        const std::uint64_t waitedUs = plat::MicrosecondCount() - start;
        EXPECT_GE(waitedUs, std::uint64_t(wait) * 1000u) << wait;
        EXPECT_LT(waitedUs, std::uint64_t(wait + 1000) * 1000u) << wait;
    }
#if !defined(_WIN32)
    const int flags = fcntl(static_cast<int>(s), F_GETFL);
    EXPECT_TRUE(flags >= 0 && (flags & O_NONBLOCK) == 0);
#endif
}

TEST_F(PlatformBackend, AMessageThatComesLateInALongWaitIsTaken) {
    const Socket receiver = Open(false, SocketType::kDatagram);
    const Socket sender = Open(false, SocketType::kDatagram);
    SockAddrV4 to{}, self{};
    BindLoopback(receiver, &to);
    BindLoopback(sender, &self);
    // Sent after the receive has begun waiting, most likely after some of
    // its slices are spent; the outcome is the same whenever it comes
    // within the wait.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
        const std::uint8_t message[3] = {7, 8, 9};
        plat::SendTo(sender, message, 3, to);
    });
    std::uint8_t buffer[16];
    const int n = plat::Receive(receiver, SocketType::kDatagram, buffer, sizeof buffer, nullptr, 10000);
    late.join();
    ASSERT_EQ(n, 3) << "error " << plat::LastError();
    EXPECT_EQ(buffer[2], 9);
}

TEST_F(PlatformBackend, ConnectToALoopbackPortWithoutListenerIsRefused) {
    // A datagram socket holds the port number so that no stream listens
    // there by chance; TCP and UDP ports are separate.
    const Socket holder = Open(false, SocketType::kDatagram);
    SockAddrV4 local{};
    BindLoopback(holder, &local);
    const Socket s = Open(false, SocketType::kStream);
    EXPECT_EQ(plat::Connect(s, local), platform::kSocketError);
    EXPECT_EQ(plat::LastError(), wsa::kConnectionRefused);
}

// A loopback listener made with the host's own socket calls, for stream
// tests that need the other end: it accepts one connection and reads
// nothing from it, a printer that stopped reading.
class SilentListener {
public:
#if defined(_WIN32)
    using Native = SOCKET;
    static constexpr Native kNone = INVALID_SOCKET;
    static void CloseNative(Native s) { closesocket(s); }
#else
    using Native = int;
    static constexpr Native kNone = -1;
    static void CloseNative(Native s) { close(s); }
#endif
    SilentListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (listener_ == kNone) return;
        // A small window, inherited by the accepted connection, so that the
        // sender's buffer fills after little data.
        const int small = 4096;
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (accepted_ != kNone) CloseNative(accepted_);
        if (listener_ != kNone) CloseNative(listener_);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::uint16_t port() const { return port_; }
    bool Accept() {
        accepted_ = accept(listener_, nullptr, nullptr);
        return accepted_ != kNone;
    }
    Native accepted() const { return accepted_; }

private:
    Native listener_ = kNone;
    Native accepted_ = kNone;
    std::uint16_t port_ = 0;
};

TEST_F(PlatformBackend, AStreamSendThatThePeerStopsTakingEndsAfterItsStallBoundTimedOut) {
    SilentListener printer;
    ASSERT_NE(printer.port(), 0);
    const Socket s = Open(false, SocketType::kStream);
    ASSERT_EQ(plat::Connect(s, Loopback<SockAddrV4>(printer.port())), 0) << "error " << plat::LastError();
    ASSERT_TRUE(printer.Accept());
    EXPECT_FALSE(testing::NoDelayOn(s)) << "a new stream socket waits with small messages";
    EXPECT_EQ(plat::SetNoDelay(s), 0) << "error " << plat::LastError();
    EXPECT_TRUE(testing::NoDelayOn(s)) << "SetNoDelay switches the small-message wait off";

    // Far more than the two ends' buffers hold: the send fills them, then
    // waits for room that never comes. Once the stream is out of step it
    // takes nothing more either.
    constexpr std::uint32_t kStallMs = 300;
    const std::vector<std::uint8_t> plane(32u << 20, 0x5A);
    for (const bool gather : {false, true}) {
        SCOPED_TRACE(gather ? "SendPieces" : "Send");
        const auto start = std::chrono::steady_clock::now();
        const platform::SendPiece pieces[] = {{plane.data(), 16}, {plane.data() + 16, plane.size() - 16}};
        int taken = -1;
        const int rc = gather ? plat::SendPieces(s, pieces, 2, kStallMs, &taken)
                              : plat::Send(s, plane.data(), static_cast<int>(plane.size()), kStallMs, &taken);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(rc, platform::kSocketError);
        EXPECT_EQ(plat::LastError(), wsa::kTimedOut);
        // Each send tells how much of the plane went: the first filled the
        // buffers; the second may find some room that the system made
        // (Wine's does), never room for the whole plane.
        EXPECT_GE(taken, gather ? 0 : 1);
        EXPECT_LT(taken, static_cast<int>(plane.size()));
        EXPECT_GE(took, std::chrono::milliseconds(kStallMs));
        // Not a figure: a send that never gave up would hang here instead.
        EXPECT_LT(took, std::chrono::seconds(20));
    }
}

TEST_F(PlatformBackend, CallsOnSomethingThatIsNotASocketFailWithNotSocket) {
    const struct {
        const char* call;
        int (*run)();
    } calls[] = {
        {"SendPieces",
         [] {
             const std::uint8_t b[4] = {};
             const platform::SendPiece pieces[2] = {{b, 2}, {b + 2, 2}};
             int taken = -1;
             const int rc = plat::SendPieces(kNoSuchSocket, pieces, 2, 30000, &taken);
             return taken == 0 ? rc : 0;
         }},
        {"Send",
         [] {
             const std::uint8_t b[4] = {};
             int taken = -1;
             const int rc = plat::Send(kNoSuchSocket, b, 4, 30000, &taken);
             return taken == 0 ? rc : 0;
         }},
        {"Receive without waiting",
         [] {
             std::uint8_t b[4];
             return plat::Receive(kNoSuchSocket, SocketType::kDatagram, b, 4, nullptr, 0);
         }},
        {"Receive with a short wait",
         [] {
             std::uint8_t b[4];
             return plat::Receive(kNoSuchSocket, SocketType::kStream, b, 4, nullptr, 50);
         }},
        {"Receive with a long wait",
         [] {
             std::uint8_t b[4];
             return plat::Receive(kNoSuchSocket, SocketType::kStream, b, 4, nullptr, 5000);
         }},
        {"CloseSocket", [] { return plat::CloseSocket(kNoSuchSocket); }},
    };
    for (const auto& c : calls) {
        ASSERT_EQ(c.run(), platform::kSocketError) << c.call;
        EXPECT_EQ(plat::LastError(), wsa::kNotSocket) << c.call;
    }
}

#if !defined(_WIN32)
// A gather send that signals cut short, on a stream whose reader is slow:
// each send that a signal ends after part of the message returns early, and
// the rest must follow from the byte where it stopped. Whatever the signals
// hit, the reader must get every byte in order.
TEST(PlatformBackendPosix, AGatherSendCutShortBySignalsArrivesWholeAndInOrder) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    std::vector<std::uint8_t> head(28), data(3 << 20), padding(3, 0);
    for (std::size_t i = 0; i < head.size(); ++i) head[i] = static_cast<std::uint8_t>(0xF0 + i);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    // Built by index: GCC 12 at -O3 warns falsely on a vector insert here.
    std::vector<std::uint8_t> whole(head.size() + data.size() + padding.size());
    std::copy(head.begin(), head.end(), whole.begin());
    std::copy(data.begin(), data.end(), whole.begin() + static_cast<std::ptrdiff_t>(head.size()));
    std::copy(padding.begin(), padding.end(), whole.begin() + static_cast<std::ptrdiff_t>(head.size() + data.size()));

    // A handler without SA_RESTART, so that a blocked send returns early.
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &previous), 0);
    itimerval every{{0, 500}, {0, 500}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        // Reads in small bites, so that the sender blocks again and again.
        std::uint8_t bite[8192];
        while (received.size() < whole.size()) {
            const ssize_t n = read(pair[1], bite, sizeof bite);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.insert(received.end(), bite, bite + n);
        }
    });
    const platform::SendPiece pieces[] = {
        {head.data(), head.size()}, {data.data(), data.size()}, {padding.data(), padding.size()}};
    int taken = -1;
    const int sent = plat::SendPieces(static_cast<Socket>(pair[0]), pieces, 3, 30000, &taken);
    const int error = sent == platform::kSocketError ? plat::LastError() : 0;
    close(pair[0]);  // the reader ends at the end of the stream
    reader.join();
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    close(pair[1]);

    ASSERT_EQ(sent, static_cast<int>(whole.size())) << "error " << error;
    EXPECT_EQ(taken, sent);
    ASSERT_EQ(received.size(), whole.size());
    EXPECT_TRUE(received == whole);
}
#endif

TEST(PlatformBackendMemory, BlocksAreZeroFilledKnowTheirSizeAndKeepTheirBytesWhenTheyGrow) {
    auto* block = static_cast<std::uint8_t*>(plat::Allocate(100));
    ASSERT_NE(block, nullptr);
    const std::size_t size = plat::BlockSize(block);
    EXPECT_GE(size, 100u);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    std::memset(block, 0xC3, 100);

    // A block grows in place or not at all on Windows; either way the bytes
    // it held stay, and what is added is zero.
    auto* grown = static_cast<std::uint8_t*>(plat::Reallocate(block, 1040));
    if (grown != nullptr) block = grown;
    const std::size_t now = plat::BlockSize(block);
    EXPECT_GE(now, grown != nullptr ? 1040u : 100u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0xC3) << "byte " << i;
    for (std::size_t i = 100; i < now; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    plat::Release(block);
    EXPECT_EQ(plat::BlockSize(nullptr), 0u);
    plat::Release(nullptr);
}

TEST(PlatformBackendTime, TheMicrosecondClockFollowsSleepAndNeverGoesBack) {
    const std::uint64_t start = plat::MicrosecondCount();
    plat::SleepMs(100);
    const std::uint64_t elapsed = plat::MicrosecondCount() - start;
    // Windows' Sleep keeps its own, coarser timer.
    EXPECT_GE(elapsed, 80000u);
    EXPECT_LT(elapsed, 2000000u);
    std::uint64_t last = plat::MicrosecondCount();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = plat::MicrosecondCount();
        ASSERT_GE(now, last);
        last = now;
    }
}

TEST(PlatformBackendTime, LocalTimeIsAPlausibleDate) {
    platform::LocalTime t{};
    ASSERT_TRUE(plat::CurrentLocalTime(&t));
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12) << t.month;
    EXPECT_TRUE(t.day >= 1 && t.day <= 31) << t.day;
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23) << t.hour;
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59) << t.minute;
    EXPECT_TRUE(t.second >= 0 && t.second <= 60) << t.second;
}

TEST(PlatformBackendHost, VersionAndZoneLookupAreThoseOfTheHost) {
    std::uint32_t major = 99, minor = 99;
    const auto version = plat::HostVersion(&major, &minor);
    std::uint32_t zone = 0;
    const auto lookup = plat::LinkLocalZoneIndex(&zone);
    if (kWindows) {
        EXPECT_EQ(version, platform::VersionResult::kKnown);
        EXPECT_GE(major, 5u);
        // iphlpapi and its entry are there on every Windows with IPv6, and
        // its adapter list has at least the loopback adapter.
        EXPECT_EQ(lookup, platform::ZoneResult::kFound);
    } else {
        EXPECT_EQ(version, platform::VersionResult::kNone);
        EXPECT_NE(lookup, platform::ZoneResult::kUnavailable) << "the host's interface list is always there";
    }
}

}  // namespace
}  // namespace korvane
