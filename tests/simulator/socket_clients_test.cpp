// SPDX-License-Identifier: MIT
// The printer simulator seen from plain client sockets on loopback. Every
// test runs its own simulator on a free 127.x.y.z address, so the tests may
// run in parallel.
#include "simulator/simulator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "simulator/network_namespace.h"
#include "simulator/unique_fd.h"
#include "tests/support/message_builders.h"

namespace korvane::sim {
namespace {

using namespace std::chrono_literals;

// The limit for things that should happen. Waits that must end with nothing use 50 to 150 ms
// instead, since they take their full time on every run.
constexpr auto kWait = 3000ms;

// A simulator whose printer answers nothing unless `answering`: these
// tests look at the transport, and send what a client receives.
std::unique_ptr<Simulator> StartSimulator(SimulatorOptions options = {}, bool answering = false) {
    std::string error;
    auto simulator = Simulator::StartOnFreeLoopback(std::move(options), &error);
    EXPECT_NE(simulator, nullptr) << error;
    // An empty list of replies means no answer. The acceptance is still sent, as it does not come
    // from the responder.
    if (simulator && !answering) simulator->SetResponder([](const Traffic&) { return std::vector<Bytes>{}; });
    return simulator;
}

sockaddr_in V4(const std::string& address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &a.sin_addr), 1) << address;
    return a;
}

// Returns an invalid descriptor when the connection fails. Some tests read errno straight after to
// tell a refusal from other failures, so nothing that could change it belongs between.
UniqueFd Connect(const std::string& address, std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = V4(address, port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return UniqueFd();
    return fd;
}

UniqueFd DatagramSocket() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the system choose a free port. LocalAddress finds out which one it was.
    const sockaddr_in local = V4("127.0.0.1", 0);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    return fd;
}

sockaddr_in LocalAddress(int fd) {
    sockaddr_in a{};
    socklen_t size = sizeof a;
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
    return a;
}

// One receive, as the library makes it.
struct Reception {
    // kNothing is also the starting value, so a wait that runs out needs no assignment of its own.
    enum { kData, kClosed, kNothing } outcome = kNothing;
    Bytes bytes;
};

Reception ReceiveOnce(int fd, std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    Reception r;
    // Anything but one ready descriptor, whether the time ran out or poll failed, is reported as
    // kNothing.
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1) return r;
    std::uint8_t buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A connection reset counts as closed too, because recv then returns -1.
    r.outcome = n > 0 ? Reception::kData : Reception::kClosed;
    if (n > 0) r.bytes.assign(buffer, buffer + n);
    return r;
}

// Receives until `count` bytes have come, the peer closes or a receive
// waits in vain.
Bytes ReceiveBytes(int fd, std::size_t count, std::chrono::milliseconds wait = kWait) {
    Bytes all;
    // The wait applies to each receive, not to the whole. More than `count` bytes may come back,
    // since a receive takes what is there, so comparing the result also catches surplus bytes. A
    // count of 0 returns at once.
    while (all.size() < count) {
        const Reception r = ReceiveOnce(fd, wait);
        if (r.outcome != Reception::kData) break;
        all.insert(all.end(), r.bytes.begin(), r.bytes.end());
    }
    return all;
}

void Send(int fd, const Bytes& bytes) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error that the check reports,
    // instead of a signal that would end the test program.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

Bytes Message(std::uint8_t cls, std::uint8_t code, std::uint32_t sequence, std::size_t size = 16) {
    return testing::SizedMessage(cls, code, size, 0, sequence);
}

Bytes Field(const PrinterInfo& info, std::size_t offset, std::size_t size) {
    return Bytes(info.begin() + offset, info.begin() + offset + size);
}

Bytes Padded(const std::string& text, std::size_t size) {
    Bytes b(text.begin(), text.end());
    // Zeros fill the field up to its size, and a text longer than that would be cut.
    b.resize(size, 0);
    return b;
}

TEST(SimulatorAcceptance, EveryStreamChannelSendsTheExactAcceptance) {
    SimulatorOptions options;
    options.printer.identity = {"KV-TEST 7", "SN-0042", "2.01.0007"};
    auto sim = StartSimulator(options);
    ASSERT_NE(sim, nullptr);

    // The PrinterInfo, field by field as simulator.h lays it out.
    const PrinterInfo& info = sim->Info();
    // The fields checked here follow each other without gaps: 14 + 14 + 16 + 4 + 16 + 40 = 104
    // bytes.
    EXPECT_EQ(Field(info, 0, 14), Padded("KV-TEST 7", 14));
    EXPECT_EQ(Field(info, 14, 14), Padded("SN-0042", 14));
    EXPECT_EQ(Field(info, 28, 16), Padded("2.01.0007", 16));
    EXPECT_EQ(Field(info, 44, 4), (Bytes{0x00, 0x01, 0x00, 0x0F}));
    Bytes address(16, 0);
    // IPv4 addresses appear in their IPv6-mapped form: ten zero bytes, two of 0xFF, then the four
    // address bytes. These are already in network order and can be copied as they are.
    address[10] = address[11] = 0xFF;
    const sockaddr_in v4 = V4(sim->Address(), 0);
    std::memcpy(address.data() + 12, &v4.sin_addr, 4);
    EXPECT_EQ(Field(info, 48, 16), address);
    EXPECT_EQ(Field(info, 64, 40), Bytes(40, 0));

    // The header, then the information (built in place: GCC 12 at -O3
    // warns, -Warray-bounds, about inserting behind a short vector).
    Bytes expected(16 + info.size(), 0);
    expected[0] = 0xF3;
    expected[2] = 0x02;
    // 0x1C is 28 words of four bytes after the first 8 bytes, which gives 8 + 112 = 120 in all.
    expected[7] = 0x1C;
    std::copy(info.begin(), info.end(), expected.begin() + 16);
    // Channel 1 is left out because it takes datagrams and so has no connection to accept.
    for (int channel : {0, 2, 3}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        UniqueFd client = Connect(sim->Address(), PortOfChannel(channel));
        ASSERT_TRUE(client.valid());
        EXPECT_EQ(ReceiveBytes(client.get(), 120), expected);
        // The acceptance must be all that an idle client gets, so a short silence is part of the
        // check.
        EXPECT_EQ(ReceiveOnce(client.get(), 100ms).outcome, Reception::kNothing);
        EXPECT_EQ(sim->AcceptedConnections(channel), 1u);
    }
}

TEST(SimulatorAcceptance, IdentityBytesFollowTheSerial) {
    const std::array<std::uint8_t, 16> address{};
    // Builds the information without running a simulator and cuts out the identity field alone.
    auto identity = [&](const std::string& model, const std::string& serial) {
        return Field(BuildPrinterInfo({model, serial, "1"}, 0xF, address), kIdentityOffset, kIdentitySize);
    };
    EXPECT_NE(identity("KV", "SIM0000001"), identity("KV", "SIM0000002"));
    // One serial is the start of the other, so only the zero padding tells the two fields apart.
    EXPECT_NE(identity("KV", "AB"), identity("KV", "ABC"));
    EXPECT_EQ(identity("KV-A", "SIM0000001"), identity("KV-B", "SIM0000001"));

    // A serial that does not fit the 14 identity bytes would be cut and could
    // collide with another, so it is refused.
    std::string error;
    // Fourteen characters fill the field exactly, and fifteen are one too many. An empty serial
    // and one with a line break are refused as well.
    EXPECT_TRUE(CheckIdentity({"KV", "12345678901234", ""}, &error));
    EXPECT_FALSE(CheckIdentity({"KV", "123456789012345", ""}, &error));
    EXPECT_NE(error.find("serial"), std::string::npos) << error;
    EXPECT_FALSE(CheckIdentity({"KV", "", ""}, &error));
    EXPECT_FALSE(CheckIdentity({"KV", "SN\n1", ""}, &error));
}

// Each acceptance fault as a plain client meets it. One simulator serves the
// whole table, its faults switched while it runs.
TEST(SimulatorFaults, AcceptanceFaultsAsAClientSeesThem) {
    auto sim = StartSimulator();
    ASSERT_NE(sim, nullptr);
    // An acceptance of code 1 is a refusal and one of code 2 grants the connection. The malformed
    // ones below each differ from a good one in a single respect: size, class or code.
    Bytes refused = BuildAcceptance(1, sim->Info());
    Bytes sixteen = Message(0xF3, 2, 0);
    Bytes short119 = BuildAcceptance(2, sim->Info());
    short119.pop_back();
    Bytes long121 = BuildAcceptance(2, sim->Info());
    long121.push_back(0);
    Bytes commandReply = BuildAcceptance(2, sim->Info());
    commandReply[0] = 0xF1;
    Bytes code3 = BuildAcceptance(3, sim->Info());

    struct Case {
        const char* name;
        AcceptanceMode mode;
        Bytes malformed;
        Bytes expected;  // what arrives before the connection goes quiet
        bool closes;
    };
    const Case cases[] = {
        {"refuse", AcceptanceMode::kRefuse, {}, refused, false},
        {"silent", AcceptanceMode::kSilent, {}, {}, false},
        {"close", AcceptanceMode::kClose, {}, {}, true},
        {"16 bytes", AcceptanceMode::kMalformed, sixteen, sixteen, false},
        {"119 bytes", AcceptanceMode::kMalformed, short119, short119, false},
        {"121 bytes", AcceptanceMode::kMalformed, long121, long121, false},
        {"class F1", AcceptanceMode::kMalformed, commandReply, commandReply, false},
        {"code 3", AcceptanceMode::kMalformed, code3, code3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Faults for each case, so that nothing set for one carries over into the next.
        Faults faults;
        faults.acceptance = c.mode;
        faults.malformedAcceptance = c.malformed;
        // Set before connecting, because the client meets the fault as soon as the simulator
        // accepts it.
        sim->SetFaults(faults);
        UniqueFd client = Connect(sim->Address(), PortOfChannel(0));
        ASSERT_TRUE(client.valid());
        EXPECT_EQ(ReceiveBytes(client.get(), c.expected.size()), c.expected);
        // A close is waited for up to 3 s and ends the wait when it comes. Where the connection
        // should stay open, 150 ms without bytes or a close is the proof.
        EXPECT_EQ(ReceiveOnce(client.get(), c.closes ? kWait : 150ms).outcome,
                  c.closes ? Reception::kClosed : Reception::kNothing);
    }
    // A connection that stays open is still read: the silent printer hears.
    Faults silent;
    silent.acceptance = AcceptanceMode::kSilent;
    sim->SetFaults(silent);
    UniqueFd client = Connect(sim->Address(), PortOfChannel(0));
    ASSERT_TRUE(client.valid());
    Send(client.get(), Message(0xF2, 1, 0, 8));
    ASSERT_TRUE(sim->WaitForMessages(1, kWait));
    EXPECT_EQ(sim->Journal().back().bytes, Message(0xF2, 1, 0, 8));
}

TEST(SimulatorFaults, RefusalSetInTheOptionsHoldsFromTheStart) {
    SimulatorOptions options;
    options.printer.faults.acceptance = AcceptanceMode::kRefuse;
    auto sim = StartSimulator(options);
    ASSERT_NE(sim, nullptr);
    UniqueFd client = Connect(sim->Address(), PortOfChannel(2));
    ASSERT_TRUE(client.valid());
    // The client still connects at the TCP level. The refusal is a whole 120-byte acceptance with
    // code 1, not a failed connect.
    EXPECT_EQ(ReceiveBytes(client.get(), 120), BuildAcceptance(1, sim->Info()));
}

TEST(SimulatorFaults, PiecesArriveOneReceiveEach) {
    SimulatorOptions options;
    options.printer.faults.pieceSize = 10;
    // The pause lets the client take one piece before the next arrives. Without it TCP could
    // deliver several in one receive, and the count of pieces below would not hold.
    options.printer.faults.piecePause = 25ms;
    auto sim = StartSimulator(options);
    ASSERT_NE(sim, nullptr);
    const Bytes reply = Message(0xF1, 3, 7, 20);
    sim->SetResponder([&](const Traffic&) { return std::vector<Bytes>{reply}; });

    UniqueFd client = Connect(sim->Address(), PortOfChannel(0));
    ASSERT_TRUE(client.valid());
    auto receivePieces = [&](std::size_t total) {
        Bytes all;
        std::vector<std::size_t> sizes;
        while (all.size() < total) {
            const Reception r = ReceiveOnce(client.get(), kWait);
            if (r.outcome != Reception::kData) break;
            sizes.push_back(r.bytes.size());
            all.insert(all.end(), r.bytes.begin(), r.bytes.end());
        }
        for (std::size_t s : sizes) EXPECT_LE(s, 10u);
        // Both totals divide evenly: 120 bytes come in 12 receives and the 20-byte reply in 2.
        // Together with the limit of 10 this means that every piece was full.
        EXPECT_EQ(sizes.size(), total / 10);
        return all;
    };
    EXPECT_EQ(receivePieces(120), BuildAcceptance(2, sim->Info()));
    // Replies come in pieces too: the first receive holds half the answer.
    Send(client.get(), Message(0xF0, 6, 7));
    // The pieces are joined again before comparing, so order and content are checked as well as
    // sizes.
    EXPECT_EQ(receivePieces(20), reply);
}

TEST(SimulatorJournal, RecordsChannelPeerAndBytesOfEachReceive) {
    auto sim = StartSimulator();
    ASSERT_NE(sim, nullptr);
    UniqueFd stream = Connect(sim->Address(), PortOfChannel(2));
    ASSERT_TRUE(stream.valid());
    ASSERT_EQ(ReceiveBytes(stream.get(), 120).size(), 120u);
    const auto before = std::chrono::steady_clock::now();
    const Bytes first = Message(0xF0, 0x0B, 0x11223344, 24);
    const Bytes second = Message(0xF2, 1, 0, 8);
    Send(stream.get(), first);
    // Waiting here keeps the two messages apart. Sent back to back, they could be taken in by one
    // receive and make one journal entry.
    ASSERT_TRUE(sim->WaitForMessages(1, kWait));
    Send(stream.get(), second);
    ASSERT_TRUE(sim->WaitForMessages(2, kWait));

    UniqueFd datagram = DatagramSocket();
    const Bytes request = Message(0xF2, 2, 0x88888888);
    const sockaddr_in printer = V4(sim->Address(), PortOfChannel(1));
    ASSERT_EQ(::sendto(datagram.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&printer),
                       sizeof printer),
              16);
    ASSERT_TRUE(sim->WaitForMessages(3, kWait));

    const std::vector<Traffic> journal = sim->Journal();
    ASSERT_EQ(journal.size(), 3u);
    const sockaddr_in streamLocal = LocalAddress(stream.get());
    const sockaddr_in datagramLocal = LocalAddress(datagram.get());
    struct Expected {
        int channel;
        std::uint16_t port;
        Bytes bytes;
    };
    // The peer ports are the clients' own, read back with LocalAddress, as the system chose them.
    const Expected expected[] = {{2, ntohs(streamLocal.sin_port), first},
                                 {2, ntohs(streamLocal.sin_port), second},
                                 {1, ntohs(datagramLocal.sin_port), request}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(journal[i].what, Traffic::What::kReceived);
        EXPECT_EQ(journal[i].channel, expected[i].channel);
        EXPECT_EQ(journal[i].peerAddress, "127.0.0.1");
        EXPECT_EQ(journal[i].peerPort, expected[i].port);
        EXPECT_EQ(journal[i].bytes, expected[i].bytes);
        EXPECT_GE(journal[i].time, before);
        if (i > 0) {
            EXPECT_GE(journal[i].time, journal[i - 1].time);
        }
    }
    // Entries from one stream share a connection number that is not 0. Datagrams have no
    // connection and carry 0.
    EXPECT_NE(journal[0].connection, 0u);
    EXPECT_EQ(journal[1].connection, journal[0].connection);
    EXPECT_EQ(journal[2].connection, 0u);

    sim->ClearJournal();
    EXPECT_TRUE(sim->Journal().empty());
    // After clearing, the count starts from nothing, so the three earlier messages do not satisfy
    // this wait.
    EXPECT_FALSE(sim->WaitForMessages(1, 50ms));
}

// A responder that answers every request with a command reply of the same
// sequence number, as the printer does.
std::vector<Bytes> EchoSequence(const Traffic& received) {
    // Anything shorter than a full header has no sequence number to copy and gets no answer.
    if (received.bytes.size() < 16) return {};
    Bytes reply = Message(0xF1, 3, 0, 20);
    std::copy_n(received.bytes.begin() + 12, 4, reply.begin() + 12);
    // The channel number goes into the first body byte, so a test can see which channel the
    // request came in on.
    reply[16] = static_cast<std::uint8_t>(received.channel);
    return {reply};
}

TEST(SimulatorReplies, ResponderAnswersOnTheSameConnectionAndToTheDatagramSender) {
    auto sim = StartSimulator();
    ASSERT_NE(sim, nullptr);
    sim->SetResponder(EchoSequence);

    UniqueFd stream = Connect(sim->Address(), PortOfChannel(0));
    ASSERT_TRUE(stream.valid());
    ASSERT_EQ(ReceiveBytes(stream.get(), 120).size(), 120u);
    Send(stream.get(), Message(0xF0, 6, 0x01020304));
    // Channel 0 leaves body byte 16 at zero, so this needs no change. The datagram answer further
    // down has a 1 there.
    Bytes expected = Message(0xF1, 3, 0x01020304, 20);
    EXPECT_EQ(ReceiveBytes(stream.get(), 20), expected);

    UniqueFd datagram = DatagramSocket();
    const sockaddr_in printer = V4(sim->Address(), PortOfChannel(1));
    const Bytes request = Message(0xF0, 5, 0xCAFE0001);
    ASSERT_EQ(::sendto(datagram.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&printer),
                       sizeof printer),
              16);
    // Takes the first answer off the socket, so that the recvfrom below gets the answer to the
    // second request.
    ASSERT_EQ(ReceiveOnce(datagram.get(), kWait).outcome, Reception::kData);
    // recvfrom once more, to see the sender: the printer's own address and port.
    ASSERT_EQ(::sendto(datagram.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&printer),
                       sizeof printer),
              16);
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    std::uint8_t buffer[64];
    // The socket blocks, so poll bounds the wait. Without it a missing answer would hang the test
    // at recvfrom.
    pollfd p{datagram.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, static_cast<int>(kWait.count())), 1);
    const ssize_t n = ::recvfrom(datagram.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                                 &fromSize);
    expected = Message(0xF1, 3, 0xCAFE0001, 20);
    expected[16] = 1;
    // A failed receive returns -1. It is raised to 0 here, so the comparison fails on an empty
    // message instead of building a range that ends before it starts.
    EXPECT_EQ(Bytes(buffer, buffer + std::max<ssize_t>(n, 0)), expected);
    EXPECT_EQ(from.sin_addr.s_addr, printer.sin_addr.s_addr);
    EXPECT_EQ(ntohs(from.sin_port), 50701);
}

// The printer cuts every stream channel into messages the same way: a
// request split over two receives gets one answer, two requests in one
// receive get two. The session-key request is answered on every channel.
TEST(SimulatorReplies, EveryStreamChannelAnswersSplitAndJoinedRequests) {
    // The second argument leaves the printer's own answers on, which the other replies tests
    // mostly switch off.
    auto sim = StartSimulator({}, true);
    ASSERT_NE(sim, nullptr);
    auto sessionKeyRequest = [](std::uint32_t sequence) {
        Bytes m = Message(0xF0, 0x0B, sequence, 24);
        m[16] = 1;
        return m;
    };
    constexpr std::size_t kAnswerSize = 16 + 28;
    for (const int channel : {0, 2, 3}) {
        SCOPED_TRACE("channel " + std::to_string(channel));
        UniqueFd client = Connect(sim->Address(), PortOfChannel(channel));
        ASSERT_TRUE(client.valid());
        ASSERT_EQ(ReceiveBytes(client.get(), kAcceptanceSize).size(), kAcceptanceSize);

        // Split after 10 bytes: the second part is sent only once the
        // first has been journaled, so they are two receives.
        const Bytes split = sessionKeyRequest(0x100 + static_cast<std::uint32_t>(channel));
        // Cleared so that the wait for one message below means this first part and not something
        // from an earlier channel.
        sim->ClearJournal();
        Send(client.get(), Bytes(split.begin(), split.begin() + 10));
        ASSERT_TRUE(sim->WaitForMessages(1, kWait));
        Send(client.get(), Bytes(split.begin() + 10, split.end()));
        const Bytes one = ReceiveBytes(client.get(), kAnswerSize);
        ASSERT_EQ(one.size(), kAnswerSize);
        EXPECT_EQ(Bytes(one.begin(), one.begin() + 3), (Bytes{0xF1, 0, 8}));
        // The sequence number lies across the cut at byte 10, in bytes 12 to 15. An answer
        // carrying it shows that the two parts were put together.
        EXPECT_EQ(Bytes(one.begin() + 12, one.begin() + 16), Bytes(split.begin() + 12, split.begin() + 16));
        EXPECT_EQ(ReceiveOnce(client.get(), 150ms).outcome, Reception::kNothing) << "one answer only";

        // Two requests in one send, taken in by one receive.
        sim->ClearJournal();
        Bytes joined = sessionKeyRequest(0x200);
        const Bytes second = sessionKeyRequest(0x201);
        joined.insert(joined.end(), second.begin(), second.end());
        Send(client.get(), joined);
        const Bytes two = ReceiveBytes(client.get(), 2 * kAnswerSize);
        ASSERT_EQ(two.size(), 2 * kAnswerSize);
        const std::vector<Traffic> journal = sim->Journal();
        // One entry proves that both requests came in by a single receive. With two entries the
        // joined case would not have been tested.
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].bytes, joined);
        // The low sequence bytes show the order: 0x200 ends in 00 and is answered first, 0x201
        // ends in 01 and follows it.
        EXPECT_EQ(two[15], 0x00);
        EXPECT_EQ(two[kAnswerSize + 15], 0x01);
        EXPECT_EQ(Bytes(two.begin() + 12, two.begin() + 15), (Bytes{0, 0, 2}));
    }
}

// With the go-ahead switch a device command's answer is followed by a
// go-ahead answer of the code asked for; other requests get none.
TEST(SimulatorReplies, GoAheadFollowsEveryDeviceCommandsAnswer) {
    SimulatorOptions options;
    options.printer.faults.goAhead = 4;
    auto sim = StartSimulator(options, true);
    ASSERT_NE(sim, nullptr);
    UniqueFd client = Connect(sim->Address(), PortOfChannel(0));
    ASSERT_TRUE(client.valid());
    ASSERT_EQ(ReceiveBytes(client.get(), kAcceptanceSize).size(), kAcceptanceSize);

    Bytes ready = Message(0xF0, 1, 0x31, 20);
    ready[16] = 1;  // test unit ready
    Send(client.get(), ready);
    // Eight bytes are enough to reach the length byte at index 7, from which the size of the whole
    // answer is worked out. A length of 5, for example, means 8 + 20 = 28 bytes.
    Bytes got = ReceiveBytes(client.get(), 8);
    ASSERT_GE(got.size(), 8u);
    const std::size_t answerSize = 8 + 4 * std::size_t{got[7]};
    // The first read may already have brought part or all of the go-ahead, so only what is still
    // missing is asked for.
    if (got.size() < answerSize + 16) {
        const Bytes rest = ReceiveBytes(client.get(), answerSize + 16 - got.size());
        got.insert(got.end(), rest.begin(), rest.end());
    }
    ASSERT_EQ(got.size(), answerSize + 16);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), (Bytes{0xF1, 0}));
    EXPECT_EQ(got[15], 0x31) << "the command's answer comes first";
    // The go-ahead is a bare header with the code set in the options and sequence number 0, not
    // that of the command.
    EXPECT_EQ(Bytes(got.end() - 16, got.end()), Message(0xF3, 4, 0));

    Send(client.get(), Message(0xF0, 6, 0x32, 16));  // a status request
    const Bytes status = ReceiveBytes(client.get(), 16);
    ASSERT_EQ(status.size(), 16u);
    EXPECT_EQ(Bytes(status.begin(), status.begin() + 3), (Bytes{0xF1, 0, 6}));
    EXPECT_EQ(ReceiveOnce(client.get(), 150ms).outcome, Reception::kNothing) << "no go-ahead after a status answer";
}

TEST(SimulatorReplies, PushesToTheNewestClientOfAChannel) {
    auto sim = StartSimulator();
    ASSERT_NE(sim, nullptr);
    const Bytes push = Message(0xF3, 3, 0x55);
    // With nobody to send to, a push reports false: no stream client on channel 0, no datagram
    // sender heard on channel 1, and no channel 4 at all.
    EXPECT_FALSE(sim->SendToClient(0, push));  // nobody there yet
    EXPECT_FALSE(sim->SendToClient(1, push));
    EXPECT_FALSE(sim->SendToClient(4, push));

    UniqueFd older = Connect(sim->Address(), PortOfChannel(0));
    UniqueFd newer = Connect(sim->Address(), PortOfChannel(0));
    ASSERT_TRUE(older.valid() && newer.valid());
    // Reading both acceptances shows that the simulator has taken both connections. Before that, a
    // push could still go to the older one.
    ASSERT_EQ(ReceiveBytes(older.get(), 120).size(), 120u);
    ASSERT_EQ(ReceiveBytes(newer.get(), 120).size(), 120u);
    ASSERT_TRUE(sim->SendToClient(0, push));
    EXPECT_EQ(ReceiveBytes(newer.get(), 16), push);
    EXPECT_EQ(ReceiveOnce(older.get(), 100ms).outcome, Reception::kNothing);

    // Once the newest has gone, the older one is the newest.
    ASSERT_TRUE(sim->DisconnectClient(0));
    EXPECT_EQ(ReceiveOnce(newer.get(), kWait).outcome, Reception::kClosed);
    // The simulator must have finished with the closed connection before the next push, or that
    // push could still be aimed at it.
    EXPECT_TRUE(sim->WaitForClosedConnections(0, 1, kWait));
    ASSERT_TRUE(sim->SendToClient(0, push));
    EXPECT_EQ(ReceiveBytes(older.get(), 16), push);

    UniqueFd datagram = DatagramSocket();
    const sockaddr_in printer = V4(sim->Address(), PortOfChannel(1));
    const Bytes hello = Message(0xF2, 2, 1);
    ASSERT_EQ(::sendto(datagram.get(), hello.data(), hello.size(), 0, reinterpret_cast<const sockaddr*>(&printer),
                       sizeof printer),
              16);
    // A datagram client is known only by what it has sent, so its message must have been read
    // before anything can be pushed to it.
    ASSERT_TRUE(sim->WaitForMessages(1, kWait));
    ASSERT_TRUE(sim->SendToClient(1, push));
    EXPECT_EQ(ReceiveOnce(datagram.get(), kWait).bytes, push);

    const sockaddr_in local = LocalAddress(datagram.get());
    // This names its target outright and does not depend on who wrote last.
    ASSERT_TRUE(sim->SendDatagram("127.0.0.1", ntohs(local.sin_port), hello));
    EXPECT_EQ(ReceiveOnce(datagram.get(), kWait).bytes, hello);
}

TEST(SimulatorLifecycle, StartFailuresAreReadable) {
    auto taken = StartSimulator();
    ASSERT_NE(taken, nullptr);
    struct Case {
        const char* name;
        SimulatorOptions options;
        const char* needle;
    };
    SimulatorOptions tcpTaken;
    // Takes the address of the simulator that is already running. Cases copied from this one have
    // a fault of their own that must be reported instead.
    tcpTaken.addresses = {taken->Address()};
    SimulatorOptions udpTaken = tcpTaken;
    // Only the datagram channel is left on. Otherwise the taken TCP ports could fail first and
    // hide the UDP error.
    udpTaken.printer.channels = {false, true, false, false};
    SimulatorOptions badAddress;
    badAddress.addresses = {"127.0.0.300"};
    SimulatorOptions longSerial = tcpTaken;
    // Fifteen characters, one more than the identity field holds.
    longSerial.printer.identity.serial = "SERIAL-TOO-LONG";
    SimulatorOptions noNamespace = tcpTaken;
    noNamespace.netns = "kvsim-no-such-namespace";
    SimulatorOptions noChannel = tcpTaken;
    noChannel.printer.channels = {false, false, false, false};
    const Case cases[] = {
        {"TCP port taken", tcpTaken, "TCP 127."},
        {"UDP port taken", udpTaken, "UDP 127."},
        {"bad address", badAddress, "127.0.0.300"},
        {"long serial", longSerial, "serial"},
        {"no namespace", noNamespace, "/var/run/netns/kvsim-no-such-namespace"},
        {"no channel", noChannel, "channel"},
        {"no address", SimulatorOptions{}, "address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Simulator sim(c.options);
        std::string error;
        // A failed start must also leave the object not running, and the message must name what
        // was wrong.
        EXPECT_FALSE(sim.Start(&error));
        EXPECT_FALSE(sim.Running());
        EXPECT_NE(error.find(c.needle), std::string::npos) << error;
    }
    // The first case again, now for the details: the message gives the system's reason and the
    // port, so a user can find what holds it.
    Simulator again(tcpTaken);
    std::string error;
    ASSERT_FALSE(again.Start(&error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_NE(error.find(":50700"), std::string::npos) << error;
}

TEST(SimulatorLifecycle, StopClosesEverythingAndTheAddressCanBeReused) {
    auto sim = StartSimulator();
    ASSERT_NE(sim, nullptr);
    UniqueFd client = Connect(sim->Address(), PortOfChannel(3));
    ASSERT_TRUE(client.valid());
    ASSERT_EQ(ReceiveBytes(client.get(), 120).size(), 120u);

    sim->Stop();
    EXPECT_FALSE(sim->Running());
    // The client sees its connection end instead of a silent peer.
    EXPECT_EQ(ReceiveOnce(client.get(), kWait).outcome, Reception::kClosed);
    EXPECT_FALSE(Connect(sim->Address(), PortOfChannel(3)).valid());
    // Refused at once, which shows that the listening socket is gone too and not merely
    // unattended.
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_FALSE(sim->SendToClient(3, Message(0xF3, 3, 0)));
    sim->Stop();  // twice is harmless

    // The simulator closed first, so its port has connections in TIME_WAIT.
    std::string error;
    // The same object is started again on the same address, without waiting for the old
    // connections to time out.
    ASSERT_TRUE(sim->Start(&error)) << error;
    UniqueFd again = Connect(sim->Address(), PortOfChannel(3));
    ASSERT_TRUE(again.valid());
    EXPECT_EQ(ReceiveBytes(again.get(), 120), BuildAcceptance(2, sim->Info()));
    // The count goes on across the restart: one connection before it and one after. The refused
    // attempt in between does not count.
    EXPECT_EQ(sim->AcceptedConnections(3), 2u);
}

// A namespace made for one test with ip(8) and removed after it. It holds
// lo and a veth pair d0-d1 with the link-local address fe80::5 on d0, whose
// scope name "d0" exists only inside the namespace.
class TestNamespace {
public:
    // The process number in the name keeps test programs that run at the same time from using the
    // same namespace.
    TestNamespace() : name_("kvsim-" + std::to_string(::getpid())) {
        made_ = Ip("netns add " + name_);
        const std::string in = "-n " + name_ + " ";
        // The chain stops at the first step that fails. `nodad` skips duplicate address detection,
        // so fe80::5 can be used at once. Both ends of the pair are brought up because a veth link
        // carries nothing while its peer is down.
        ready_ = made_ && Ip(in + "link set lo up") && Ip(in + "link add d0 type veth peer name d1") &&
                 Ip(in + "addr add fe80::5/64 dev d0 nodad") && Ip(in + "link set d1 up") && Ip(in + "link set d0 up");
    }
    ~TestNamespace() {
        // Depends on made_, not ready_: a namespace whose set-up failed halfway must still be
        // removed.
        if (made_ && !Ip("netns del " + name_)) ADD_FAILURE() << "could not remove namespace " << name_;
    }
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }

private:
    static bool Ip(const std::string& arguments) {
        // Error output is dropped because a failure here leads to a skipped test. Only an exit
        // status of 0 counts as success.
        return std::system(("ip " + arguments + " 2>/dev/null").c_str()) == 0;
    }

    std::string name_;
    bool made_ = false;
    bool ready_ = false;
};

// Linux keeps the network namespace per thread, so the link is read for the calling thread and not
// for the whole process.
std::string ThreadNamespace() { return std::filesystem::read_symlink("/proc/thread-self/ns/net").string(); }

UniqueFd ConnectV6(const std::string& address, std::uint16_t port, std::uint32_t scope = 0) {
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    // A link-local address means nothing without its interface, so connecting to fe80::5 needs the
    // scope. For ::1 it stays 0.
    to.sin6_scope_id = scope;
    if (inet_pton(AF_INET6, address.c_str(), &to.sin6_addr) != 1) return UniqueFd();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return UniqueFd();
    return fd;
}

// Inside its own namespace a simulator may take ::1, which the host's tests
// share, so this is also where IPv6 is tried: on ::1 and on a link-local
// address whose scope names an interface that only the namespace has.
TEST(SimulatorNamespace, ListensInsideTheNamespaceOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    TestNamespace ns;
    if (!ns.ready()) GTEST_SKIP() << "could not set up a network namespace with ip(8)";
    // Noted before the start, to check afterwards that starting the simulator did not leave this
    // thread in the other namespace.
    const std::string host = ThreadNamespace();

    SimulatorOptions options;
    options.netns = ns.name();
    options.addresses = {"127.31.41.59", "::1", "fe80::5%d0"};
    Simulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    EXPECT_EQ(ThreadNamespace(), host);

    // Outside the namespace nothing listens there.
    EXPECT_FALSE(Connect("127.31.41.59", PortOfChannel(0)).valid());
    // The host has the whole 127 network on its own loopback, so the connect gets a clear refusal
    // there, not a timeout.
    EXPECT_EQ(errno, ECONNREFUSED);

    // These stay empty when a step in the thread fails, and the comparisons after the join then
    // report it.
    Bytes overV4, overV6, overLinkLocal;
    // Entering a namespace changes only the calling thread. A thread of its own keeps the test's
    // main thread on the host side, and the change ends with it.
    std::thread inside([&] {
        int err = 0;
        std::string why;
        if (!EnterNetworkNamespace(ns.name(), &why, &err)) return;
        if (UniqueFd c = Connect("127.31.41.59", PortOfChannel(0)); c.valid()) overV4 = ReceiveBytes(c.get(), 120);
        if (UniqueFd c = ConnectV6("::1", PortOfChannel(2)); c.valid()) overV6 = ReceiveBytes(c.get(), 120);
        // The interface index is looked up in this thread because d0 exists only inside the
        // namespace.
        if (UniqueFd c = ConnectV6("fe80::5", PortOfChannel(3), if_nametoindex("d0")); c.valid())
            overLinkLocal = ReceiveBytes(c.get(), 120);
        UniqueFd datagram(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(PortOfChannel(1));
        to.sin6_addr = in6addr_loopback;
        const Bytes request = Message(0xF2, 2, 0x88888888);
        ::sendto(datagram.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
    // The results are read only after the join, so they need no lock.
    inside.join();
    EXPECT_EQ(overV4, BuildAcceptance(2, sim.Info()));
    EXPECT_EQ(overV6, BuildAcceptance(2, sim.Info()));
    EXPECT_EQ(overLinkLocal, BuildAcceptance(2, sim.Info()));
    // Stream clients only received, so the datagram to ::1 is the one message in the journal.
    ASSERT_TRUE(sim.WaitForMessages(1, kWait));
    EXPECT_EQ(sim.Journal()[0].channel, 1);
    EXPECT_EQ(sim.Journal()[0].peerAddress, "::1");
    sim.Stop();
}

}  // namespace
}  // namespace korvane::sim
