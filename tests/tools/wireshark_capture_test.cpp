// SPDX-License-Identifier: MIT
// The dissector (tools/wireshark/korvane.lua) read by tshark: captures that
// the simulator and the command-line program write with --capture, and
// captures taken with tcpdump in a test network, decode to the fields that
// the commands sent; malformed messages give expert information and never
// a Lua error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/byte_order.h"
#include "protocol/channels.h"
#include "protocol/status_words.inc"
#include "tests/support/test_network.h"
#include "tools/capture/capture_file.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

const std::string kLua = KORVANE_SOURCE_DIR "/tools/wireshark/korvane.lua";
const std::string kCli = KORVANE_CLI_PATH;
const std::string kSim = KORVANE_SIM_PATH;

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child process with its standard streams in files; killed and reaped
// when it goes out of scope.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& dir, const std::string& name,
          const std::string& input = "") {
        out_ = dir + "/" + name + ".out";
        err_ = dir + "/" + name + ".err";
        const std::string in = dir + "/" + name + ".in";
        std::ofstream(in, std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        spawned_ = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (running()) {
            kill(pid_, SIGKILL);
            Wait(10s);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool running() const { return spawned_ && !reaped_; }
    // The exit status, or -1 when it did not end in time (or was killed).
    int Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running()) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(10ms);
        }
        return status_;
    }
    void Signal(int signal) {
        if (running()) kill(pid_, signal);
    }
    std::string Output() const { return ReadFile(out_); }
    std::string Errors() const { return ReadFile(err_); }
    // True once `text` shows in the file of standard output (or error).
    bool WaitForText(const std::string& text, bool inErrors, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if ((inErrors ? Errors() : Output()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool spawned_ = false;
    bool reaped_ = false;
    int status_ = -1;
    std::string out_, err_;
};

// One decoded message (or frame, when a frame holds several): the values
// of each field, in order.
using Decoded = std::map<std::string, std::vector<std::string>>;

struct Decoding {
    std::vector<Decoded> frames;
    std::string errors;  // tshark's standard error
    bool ok = false;
};

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) parts.push_back(part);
    if (!text.empty() && text.back() == by) parts.emplace_back();
    return parts;
}

// Runs tshark with the dissector over `pcap` and takes `fields` of every
// frame that holds a message.
Decoding Decode(const std::string& pcap, const std::set<std::string>& fields, const std::string& dir,
                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "timeout", "120",         "tshark", "-n",     "-r", pcap,           "-X", "lua_script:" + kLua,
        "-Y",      "korvane",     "-T",     "fields", "-E", "separator=/t", "-E", "occurrence=a",
        "-E",      "aggregator=|"};
    for (const std::string& e : extra) args.push_back(e);
    std::vector<std::string> order(fields.begin(), fields.end());
    for (const std::string& field : order) {
        args.push_back("-e");
        args.push_back(field);
    }
    Child tshark(args, dir, "tshark");
    Decoding d;
    d.ok = tshark.Wait(150s) == 0;
    d.errors = tshark.Errors();
    for (const std::string& line : Split(tshark.Output(), '\n')) {
        if (line.empty()) continue;
        const std::vector<std::string> columns = Split(line, '\t');
        Decoded frame;
        for (std::size_t i = 0; i < order.size() && i < columns.size(); ++i)
            if (!columns[i].empty()) frame[order[i]] = Split(columns[i], '|');
        d.frames.push_back(std::move(frame));
    }
    return d;
}

// "*" stands for any value: the field is there.
bool Matches(const Decoded& frame, const Fields& expected) {
    for (const auto& [field, value] : expected) {
        auto it = frame.find(field);
        if (it == frame.end()) return false;
        bool found = false;
        for (const std::string& v : it->second) found = found || v == value || value == "*";
        if (!found) return false;
    }
    return true;
}

std::string Describe(const Fields& expected) {
    std::string text;
    for (const auto& [field, value] : expected) text += " " + field + "=" + value;
    return text;
}

// The number of decoded frames that carry every expected field value.
int Count(const Decoding& d, const Fields& expected) {
    int n = 0;
    for (const Decoded& frame : d.frames) n += Matches(frame, expected) ? 1 : 0;
    return n;
}

std::set<std::string> FieldsOf(const std::vector<Fields>& all) {
    std::set<std::string> fields = {"korvane.message", "korvane.internal"};
    for (const Fields& f : all)
        for (const auto& [field, value] : f) fields.insert(field);
    return fields;
}

// Every decoding of a run: tshark finished, no Lua error, no fault of the
// dissector, and every expectation met.
void ExpectDecoded(const std::string& what, const Decoding& d, const std::vector<Fields>& expectations) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(d.ok) << d.errors;
    EXPECT_EQ(d.errors.find("Lua"), std::string::npos) << d.errors;
    for (const Decoded& frame : d.frames) EXPECT_EQ(frame.count("korvane.internal"), 0u);
    for (const Fields& expected : expectations)
        EXPECT_GE(Count(d, expected), 1) << "no message with" << Describe(expected);
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/korvane-wireshark-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    // KORVANE_KEEP_CAPTURES=1 keeps the files for a look after a failure.
    ~TempDir() {
        if (std::getenv("KORVANE_KEEP_CAPTURES")) {
            std::fprintf(stderr, "captures kept in %s\n", path_.c_str());
        } else if (!path_.empty()) {
            std::system(("rm -rf '" + path_ + "'").c_str());
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A command of the command-line program and what its messages decode to.
struct Exchange {
    Exchange(std::vector<std::string> w, std::vector<Fields> e, std::string in = "", int status = 0)
        : words(std::move(w)), expected(std::move(e)), input(std::move(in)), exitStatus(status) {}
    std::vector<std::string> words;
    std::vector<Fields> expected;
    std::string input;  // standard input (the password prompt reads it)
    int exitStatus;
};

class CaptureDecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnPath("tshark")) GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
        ASSERT_FALSE(dir_.path().empty());
    }

    // Runs each exchange with --capture into a file of its own and decodes
    // it; `prefix` runs the program elsewhere (ip netns exec ...). Returns
    // the files, one per exchange.
    std::vector<std::string> RunExchanges(const std::vector<Exchange>& exchanges,
                                          const std::vector<std::string>& prefix, std::vector<Fields>* all) {
        std::vector<std::string> files;
        int n = 0;
        for (const Exchange& x : exchanges) {
            const std::string pcap = dir_.path() + "/cli-" + std::to_string(++n) + ".pcap";
            files.push_back(pcap);
            std::vector<std::string> args = prefix;
            args.push_back(kCli);
            args.insert(args.end(), x.words.begin(), x.words.end());
            args.push_back("--capture");
            args.push_back(pcap);
            std::string line;
            for (const std::string& w : x.words) line += " " + w;
            Child cli(args, dir_.path(), "cli", x.input);
            const int status = cli.Wait(60s);
            EXPECT_EQ(status, x.exitStatus) << "korvane" << line << "\n" << cli.Output() << cli.Errors();
            ExpectDecoded("korvane" + line + " --capture", Decode(pcap, FieldsOf(x.expected), dir_.path()), x.expected);
            all->insert(all->end(), x.expected.begin(), x.expected.end());
        }
        return files;
    }

    TempDir dir_;
};

// A 3 MiB image plane file: the transfer that reassembles from hundreds of
// segments.
constexpr std::size_t kPlaneBytes = 3u << 20;

std::string WritePlane(const std::string& dir) {
    const std::string path = dir + "/plane.bin";
    std::string bytes(kPlaneBytes, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The bundled simulator's identity bytes (PrinterInfo bytes 14-27) as
// tshark prints a byte field: "SIM0000001" and zero bytes.
const std::string kSimIdentity = "53494d3030303030303100000000";

Fields Answer(const std::string& to, const std::string& seq, const std::string& kind, const std::string& result) {
    return {{"korvane.message", to},
            {"korvane.seq", seq},
            {"korvane.reply_kind", kind},
            {"korvane.check_result_name", result}};
}

// The main channel: every stream message the program can send, each with
// its own sequence number, and the printer's answers.
std::vector<Exchange> StreamExchanges(const std::string& a, const std::string& planeFile, const std::string& lutFile) {
    return {
        {{"info", a},
         {{{"korvane.message", "ConnectionAccepted"},
           {"korvane.connect_result", "0"},
           {"korvane.info.identity", kSimIdentity}}}},
        {{"identify", a, "--sequence", "0x101"},
         {{{"korvane.message", "WhoAreYou"}, {"korvane.seq", "0x00000101"}},
          Answer("PrinterInfo to WhoAreYou", "0x00000101", "7", "RC_OK")}},
        {{"keepalive", a}, {{{"korvane.message", "KeepAlive"}, {"korvane.length", "0"}}}},
        {{"settings", a, "1", "0x10", "--sequence", "0x102"},
         {{{"korvane.message", "SettingRequest"},
           {"korvane.code", "4"},
           {"korvane.item.id", "0x01"},
           {"korvane.item.id", "0x10"},
           {"korvane.item.count", "2"}},
          Answer("SettingsAnswer to SettingRequest", "0x00000102", "1", "RC_OK")}},
        {{"settings", a, "2", "--factory", "--option", "--sequence", "0x103"},
         {{{"korvane.message", "SettingRequest (second form)"}, {"korvane.code", "10"}, {"korvane.option", "0x04"}}}},
        {{"properties", a, "1", "--sequence", "0x104"},
         {{{"korvane.message", "PropertyRequest"}, {"korvane.item.id", "0x01"}},
          Answer("PropertiesAnswer to PropertyRequest", "0x00000104", "2", "RC_OK")}},
        {{"status", a, "1", "4", "--sequence", "0x105"},
         {{{"korvane.message", "StatusRequest"}, {"korvane.item.id", "0x04"}},
          Answer("StatusAnswer to StatusRequest", "0x00000105", "3", "RC_OK")}},
        {{"set", a, "0x10=0x0102", "--option1", "--sequence", "0x106"},
         {{{"korvane.message", "SettingValues"},
           {"korvane.setting.id", "0x10"},
           {"korvane.setting.value", "0102"},
           {"korvane.option", "0x01"}}}},
        {{"card", "ready", a, "--sequence", "0x107"},
         {{{"korvane.message", "TestUnitReady"}, {"korvane.unit.op", "1"}},
          Answer("UnitAnswer to TestUnitReady", "0x00000107", "4", "RC_OK")}},
        // The library refuses the simulator's position data (a unit answer
        // whose body opens with operation 2), and the dissector says so.
        {{"card", "position", a, "--sequence", "0x108"},
         {{{"korvane.message", "ReadPosition"}, {"korvane.unit.op", "2"}},
          {{"korvane.message", "UnitAnswer to ReadPosition"},
           {"korvane.check_result_name", "RC_BAD_REPLY"},
           {"korvane.bad_reply", "*"}}},
         "",
         2},
        {{"card", "rezero", a, "--sequence", "0x109"}, {{{"korvane.message", "RezeroUnit"}, {"korvane.unit.op", "3"}}}},
        {{"card", "load", a, "2", "--bit4", "--option", "--sequence", "0x10A"},
         {{{"korvane.message", "LoadCard"},
           {"korvane.unit.position", "2"},
           {"korvane.unit.bit4", "1"},
           {"korvane.unit.bit7", "0"},
           {"korvane.option", "0x02"},
           {"korvane.seq", "0x0000010a"}},
          {{"korvane.message", "UnitAnswer to LoadCard"},
           {"korvane.check_result_name", "RC_OK"},
           {"korvane.request_in", "*"}}}},
        {{"card", "ic", a, "1", "0", "--sequence", "0x10B"},
         {{{"korvane.message", "ICControl"}, {"korvane.unit.ic_first", "1"}, {"korvane.unit.ic_second", "0"}}}},
        {{"image", a, "1", planeFile, "--flag", "--sequence", "0x10C"},
         {{{"korvane.message", "ImageOut"},
           {"korvane.transfer.plane", "1"},
           {"korvane.transfer.flag", "0x20"},
           {"korvane.transfer.data_length", std::to_string(kPlaneBytes)}},
          Answer("UnitAnswer to ImageOut", "0x0000010c", "0", "RC_OK")}},
        {{"lut", a, "2", lutFile, "--sequence", "0x10D"},
         {{{"korvane.message", "LUTOut"},
           {"korvane.transfer.plane", "2"},
           {"korvane.transfer.data_length", "5"},
           {"korvane.transfer.space_length", "12"}}}},
        {{"print", "film", a, "1-2-4", "8", "--mode", "2", "--sequence", "0x10E"},
         {{{"korvane.message", "PrintOnFilm"}, {"korvane.unit.planes", "0x0f"}, {"korvane.unit.film_field", "2"}}}},
        {{"print", "security", a, "--bit5", "--sequence", "0x10F"},
         {{{"korvane.message", "SecurityPrint"}, {"korvane.unit.planes", "0x08"}, {"korvane.unit.bit5", "1"}}}},
        {{"print", "card", a, "5", "--value", "200", "--sequence", "0x110"},
         {{{"korvane.message", "PrintOnCard"}, {"korvane.unit.position", "5"}, {"korvane.unit.value", "200"}}}},
        {{"card", "load", a, "0", "--sequence", "0x111"}, {}},
        {{"mag", "write", a, "--track1", "22:HELLO KORVANE", "--track2", "36:4242", "--sequence", "0x112"},
         {{{"korvane.message", "WriteMG"},
           {"korvane.mg.count", "2"},
           {"korvane.mg.track_code", "0x16"},
           {"korvane.mg.characters", "HELLO KORVANE"},
           {"korvane.mg.characters", "4242"}}}},
        {{"mag", "read", a, "--track1", "22", "--track2", "36", "--sequence", "0x113"},
         {{{"korvane.message", "ReadMG"},
           {"korvane.mg.track1_code", "0x16"},
           {"korvane.mg.track2_code", "0x24"},
           {"korvane.mg.track3_code", "0x00"}},
          {{"korvane.message", "UnitAnswer to ReadMG"},
           {"korvane.reply_kind", "5"},
           {"korvane.mg.characters", "HELLO KORVANE"},
           {"korvane.mg.characters", "4242"},
           {"korvane.check_result_name", "RC_OK"}}}},
        {{"card", "move", a, "5", "--bit7", "--sequence", "0x114"},
         {{{"korvane.message", "MoveCard"}, {"korvane.unit.position", "5"}, {"korvane.unit.bit7", "1"}}}},
        {{"job", a, "Badge 42", "Front desk"},
         {{{"korvane.message", "PrintJob"},
           {"korvane.seq", "0x99999999"},
           {"korvane.job.text1", "Badge 42"},
           {"korvane.job.text2", "Front desk"},
           {"korvane.option", "0x02"}}}},
        {{"queue", a, "--sequence", "0x115"},
         {{{"korvane.message", "QueryQueueStatus"}},
          Answer("ControlAnswer to QueryQueueStatus", "0x00000115", "6", "RC_OK")}},
        {{"password", a, "0", "--sequence", "0x116"},
         {{{"korvane.message", "PasswordSet"}, {"korvane.password.type", "0"}}},
         "ABCDEFGH\n"},
        {{"lock", a, "0x20", "0xC0FFEE"},
         {{{"korvane.message", "SecureCommand"}, {"korvane.secure.op", "1"}},
          {{"korvane.message", "SecuredAnswer to SecureCommand"}, {"korvane.reply_kind", "9"}},
          {{"korvane.message", "SecureCommand"},
           {"korvane.secure.op", "2"},
           {"korvane.secure.block_length", "24"},
           {"korvane.secure.plain_length", "3"}}}},
    };
}

}  // namespace

TEST_F(CaptureDecodeTest, EveryStreamMessageDecodesFromBothProgramsCaptures) {
    // A free loopback address of its own, so that parallel runs never meet.
    const std::string address = "127.77." + std::to_string(getpid() % 200 + 20) + "." +
                                std::to_string(getpid() / 200 % 200 + 20);
    const std::string simPcap = dir_.path() + "/sim.pcap";
    const std::string lut = dir_.path() + "/lut.bin";
    std::ofstream(lut, std::ios::binary) << std::string("\x01\x02\x03\x04\x05", 5);
    Child sim({kSim, "--address", address, "--channels", "0,2", "--capture", simPcap}, dir_.path(), "sim");
    ASSERT_TRUE(sim.WaitForText("ready", false, 10s)) << sim.Output() << sim.Errors();

    std::vector<Fields> all;
    const std::vector<Exchange> exchanges = StreamExchanges(address, WritePlane(dir_.path()), lut);
    const std::vector<std::string> files = RunExchanges(exchanges, {}, &all);
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(20s), 0) << sim.Errors();

    const Decoding fromSim = Decode(simPcap, FieldsOf(all), dir_.path());
    ExpectDecoded("korvane-sim --capture", fromSim, all);
    // The plane arrives in many receives and decodes as one message.
    EXPECT_EQ(Count(fromSim, {{"korvane.message", "ImageOut"}}), 1);

    // The password value is hidden unless the preference shows it; the
    // simulator's file holds it masked, the program's as it went.
    EXPECT_EQ(Count(fromSim, {{"korvane.message", "PasswordSet"}, {"korvane.password.value", "4142434445464748"}}), 0);
    std::string cliPassword;
    for (std::size_t i = 0; i < exchanges.size(); ++i)
        if (exchanges[i].words[0] == "password") cliPassword = files[i];
    const Decoding plain = Decode(cliPassword, {"korvane.message", "korvane.password.value", "korvane.password.hidden"},
                                  dir_.path());
    EXPECT_EQ(Count(plain, {{"korvane.message", "PasswordSet"}, {"korvane.password.value", "4142434445464748"}}), 0);
    EXPECT_EQ(Count(plain, {{"korvane.message", "PasswordSet"}, {"korvane.password.hidden", "*"}}), 1);
    const Decoding shown = Decode(cliPassword, {"korvane.message", "korvane.password.value"}, dir_.path(),
                                  {"-o", "korvane.show_passwords:TRUE"});
    EXPECT_EQ(Count(shown, {{"korvane.message", "PasswordSet"}, {"korvane.password.value", "4142434445464748"}}), 1);
}

// The test network: the program in host 0, the simulated printer in host 1,
// tcpdump on host 0's interface. The same exchanges decode alike from the
// wire, from the simulator's file and from the program's.
TEST_F(CaptureDecodeTest, TestNetworkExchangesDecodeFromTheWireAndFromBothPrograms) {
    KORVANE_REQUIRE_TEST_NETWORK();
    if (!OnPath("tcpdump")) GTEST_SKIP() << "tcpdump is not installed (scripts/install-deps installs it)";
    std::string error;
    auto net = korvane::testnet::TestNetwork::Create(2, &error);
    ASSERT_NE(net, nullptr) << error;
    const auto& host = net->host(0);
    const auto& printer = net->host(1);
    const std::string a = printer.ipv4Text;

    const std::string simPcap = dir_.path() + "/sim.pcap";
    const std::string wirePcap = dir_.path() + "/wire.pcap";
    Child sim({kSim, "--netns", printer.ns, "--address", a, "--address", printer.ipv6Text + "%" + printer.ifname,
               "--discovery", "--capture", simPcap},
              dir_.path(), "sim");
    ASSERT_TRUE(sim.WaitForText("ready", false, 10s)) << sim.Output() << sim.Errors();
    // Each packet handed over and written as it comes (--immediate-mode,
    // -U), so that stopping tcpdump loses none still in its buffers, and a
    // buffer of 64 MiB that the plane's burst of segments does not overrun.
    Child tcpdump({"ip", "netns", "exec", host.ns, "tcpdump", "-n", "--immediate-mode", "-U", "-B", "65536", "-i",
                   host.ifname, "-w", wirePcap},
                  dir_.path(), "tcpdump");
    ASSERT_TRUE(tcpdump.WaitForText("listening on", true, 10s)) << tcpdump.Errors();

    // Every stream message, as on loopback, then what needs a network: the
    // datagram channel, discovery and the exchanges over UDP.
    const std::string lut = dir_.path() + "/lut.bin";
    std::ofstream(lut, std::ios::binary) << std::string("\x01\x02\x03\x04\x05", 5);
    std::vector<Exchange> exchanges = StreamExchanges(a, WritePlane(dir_.path()), lut);
    const std::vector<Exchange> overUdp = {
        {{"status", a, "1", "4", "--channel", "datagram", "--sequence", "0x205"},
         {{{"korvane.message", "StatusRequest"}, {"korvane.seq", "0x00000205"}, {"korvane.item.id", "0x04"}},
          Answer("StatusAnswer to StatusRequest", "0x00000205", "3", "RC_OK")}},
        {{"settings", a, "1", "--channel", "datagram", "--sequence", "0x206"},
         {Answer("SettingsAnswer to SettingRequest", "0x00000206", "1", "RC_OK")}},
        {{"identify", a, "--channel", "datagram", "--sequence", "0x207"},
         {Answer("PrinterInfo to WhoAreYou", "0x00000207", "7", "RC_OK")}},
        {{"discover", "--time", "1500"},
         {{{"korvane.message", "Discovery request"}, {"korvane.seq", "0x88888888"}},
          {{"korvane.message", "PrinterInfo to Discovery request"},
           {"korvane.info.identity", kSimIdentity},
           {"korvane.reply_kind", "7"}}}},
        {{"discover", "--ipv6", "--time", "1500"},
         {{{"korvane.message", "Discovery request"}, {"korvane.seq", "0x88888888"}},
          {{"korvane.message", "PrinterInfo to Discovery request"},
           {"korvane.info.identity", kSimIdentity},
           {"korvane.reply_kind", "7"}}}},
        {{"vid", a},
         {{{"korvane.message", "SecureCommand"}, {"korvane.secure.op", "20"}},
          {{"korvane.message", "SecuredAnswer to SecureCommand"},
           {"korvane.secure.id_length", "15"},
           {"korvane.reply_kind", "9"}}}},
        {{"log", a},
         {{{"korvane.message", "LogDataRequest"}},
          {{"korvane.message", "LogDataAnswer to LogDataRequest"},
           {"korvane.reply_kind", "8"},
           {"korvane.log.length", "*"}}}},
        {{"lock", a, "0x21", "KEY"},
         {{{"korvane.message", "SecureCommand"}, {"korvane.secure.op", "3"}, {"korvane.secure.plain_length", "3"}}}},
    };
    exchanges.insert(exchanges.end(), overUdp.begin(), overUdp.end());
    std::vector<Fields> all;
    RunExchanges(exchanges, {"ip", "netns", "exec", host.ns}, &all);

    // Every exchange has ended; tcpdump has written the last packets once
    // its file stops growing (bounded: 5 s).
    off_t last = -1;
    for (int round = 0, stable = 0; round < 50 && stable < 5; ++round) {
        struct stat st {};
        const off_t size = stat(wirePcap.c_str(), &st) == 0 ? st.st_size : 0;
        stable = size == last ? stable + 1 : 0;
        last = size;
        std::this_thread::sleep_for(100ms);
    }
    tcpdump.Signal(SIGINT);
    EXPECT_EQ(tcpdump.Wait(20s), 0) << tcpdump.Errors();
    // A packet that the kernel dropped would fail the decoding below.
    EXPECT_NE(tcpdump.Errors().find("\n0 packets dropped by kernel"), std::string::npos) << tcpdump.Errors();
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(20s), 0) << sim.Errors();

    const std::set<std::string> fields = FieldsOf(all);
    const Decoding wire = Decode(wirePcap, fields, dir_.path());
    ExpectDecoded("tcpdump", wire, all);
    // Over a real link the plane comes in thousands of segments.
    EXPECT_EQ(Count(wire, {{"korvane.message", "ImageOut"}}), 1);
    ExpectDecoded("korvane-sim --capture", Decode(simPcap, fields, dir_.path()), all);
}

namespace {

std::vector<std::uint8_t> Hex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A capture file of made-up traffic between a host (198.18.0.1) and a
// printer (198.18.0.2), both on the datagram channel's port; false with the
// system's message when the file cannot be written.
bool OpenDatagramCapture(const std::string& path, korvane::capture::CaptureFile* file, korvane::capture::Endpoint* host,
                         korvane::capture::Endpoint* printer, std::string* error) {
    const std::uint16_t port = korvane::kChannelPorts[SESSION_DATAGRAM];
    return file->Open(path, error) && korvane::capture::ParseEndpoint("198.18.0.1", port, host) &&
           korvane::capture::ParseEndpoint("198.18.0.2", port, printer);
}

struct Malformed {
    const char* what;
    bool fromPrinter;
    const char* bytes;  // hex
    Fields expected;    // of its frame
};

}  // namespace

// Each malformed message gets the expert information that names its fault,
// and tshark reports no Lua error.
TEST_F(CaptureDecodeTest, MalformedMessagesGiveExpertInformation) {
    const std::vector<Malformed> table = {
        {"length word past the data",
         true,
         "F1000300 0000000A 00000000 00000001",
         {{"korvane.malformed.length", "*"}, {"korvane.seq", "0x00000001"}}},
        {"under 16 bytes",
         true,
         "F1000300 00000001 00000000",
         {{"korvane.malformed.short", "*"}, {"korvane.check_result_name", "RC_BAD_REPLY"}}},
        {"under 8 bytes", true, "F1000300", {{"korvane.malformed.short", "*"}}},
        {"unknown class", false, "F7000100 00000002 00000000 00000002", {{"korvane.malformed.class", "*"}}},
        {"unknown command code",
         false,
         "F0003300 00000002 00000000 00000003",
         {{"korvane.unknown_code", "*"}, {"korvane.seq", "0x00000003"}}},
        {"unknown unit operation",
         false,
         "F0000100 00000003 00000000 00000004 2A020000",
         {{"korvane.unknown_code", "*"}, {"korvane.unit.op", "42"}}},
        {"magnetic read entries past the payload",
         true,
         "F1000300 00000005 00000000 00000005 08000500 02240501 02000000",
         {{"korvane.malformed.tracks", "*"},
          {"korvane.reply_kind", "5"},
          {"korvane.check_result_name", "RC_BAD_REPLY"}}},
        {"magnetic read payload byte 3 not 0",
         true,
         "F1000300 00000004 00000000 00000006 08000501 00000000",
         {{"korvane.malformed.field", "*"}, {"korvane.check_result_name", "RC_BAD_REPLY"}}},
        {"magnetic write entries past the message",
         false,
         "F0000100 00000004 00000000 00000007 09060002 16090102",
         {{"korvane.malformed.tracks", "*"}, {"korvane.unit.op", "9"}}},
        {"error reply with a body",
         true,
         "F1000200 00000003 0002D300 00000008 00000000",
         {{"korvane.bad_reply", "*"}, {"korvane.check_result_name", "RC_BAD_REPLY"}}},
        {"setting item past the message",
         false,
         "F0000800 00000003 00000000 00000009 10400100",
         {{"korvane.malformed.field", "*"}}},
        {"transfer data length past the message",
         false,
         "F0000200 00000006 00000000 0000000A 01000000 00000008 00000010 AABBCCDD",
         {{"korvane.malformed.field", "*"}, {"korvane.transfer.data_length", "16"}}},
        {"log length over 256",
         true,
         "F1000700 00000004 00000000 0000000B 00000000 0000012C",
         {{"korvane.malformed.field", "*"}, {"korvane.log.length", "300"}}},
        {"acceptance of the wrong size",
         true,
         "F3000200 00000002 00000000 00000000",
         {{"korvane.malformed.length", "*"}}},
    };
    const std::string pcap = dir_.path() + "/malformed.pcap";
    {
        korvane::capture::CaptureFile file;
        korvane::capture::Endpoint host, printer;
        std::string error;
        ASSERT_TRUE(OpenDatagramCapture(pcap, &file, &host, &printer, &error)) << error;
        const auto now = std::chrono::system_clock::now();
        for (const Malformed& m : table)
            file.Datagram(m.fromPrinter ? printer : host, m.fromPrinter ? host : printer, Hex(m.bytes), now);
        // On a stream: a go-ahead and, in the same segment, a message of an
        // unknown class; then a length word past all reason.
        korvane::capture::Endpoint client, server;
        ASSERT_TRUE(korvane::capture::ParseEndpoint("198.18.0.1", 40000, &client));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("198.18.0.2", 50700, &server));
        file.StreamOpened(1, client, server, now);
        file.StreamData(1, false, Hex("F3000400 00000002 00000000 00000000 77000000 00000002 00000000 00000000"), now);
        file.StreamData(1, false, Hex("F1000300 7FFFFFFF 00000000 00000000"), now);
        file.StreamClosed(1, true, false, now);
    }
    std::vector<Fields> expected;
    for (const Malformed& m : table) expected.push_back(m.expected);
    expected.push_back({{"korvane.goahead", "1"}, {"korvane.malformed.class", "*"}});
    expected.push_back({{"korvane.malformed.length", "*"}, {"korvane.length", "2147483647"}});
    std::set<std::string> fields = FieldsOf(expected);
    fields.insert("frame.number");
    const Decoding d = Decode(pcap, fields, dir_.path());
    ExpectDecoded("malformed messages", d, {});
    ASSERT_EQ(d.frames.size(), table.size() + 2);
    for (std::size_t i = 0; i < table.size(); ++i)
        EXPECT_TRUE(Matches(d.frames[i], table[i].expected))
            << table[i].what << ": expected" << Describe(table[i].expected);
    EXPECT_TRUE(Matches(d.frames[table.size()], expected[table.size()])) << "go-ahead and unknown class in one segment";
    EXPECT_TRUE(Matches(d.frames[table.size() + 1], expected[table.size() + 1])) << "length word past all reason";

    // The whole tree, as a user sees it: no Lua error anywhere.
    Child verbose({"timeout", "120", "tshark", "-n", "-V", "-r", pcap, "-X", "lua_script:" + kLua}, dir_.path(),
                  "verbose");
    ASSERT_EQ(verbose.Wait(150s), 0) << verbose.Errors();
    EXPECT_EQ(verbose.Output().find("Lua Error"), std::string::npos);
    EXPECT_EQ(verbose.Errors().find("Lua"), std::string::npos) << verbose.Errors();
}

// Every status word of the table that the simulated printer's error replies
// and the library's busy test are made from reads by its meaning, and a
// word inside a masked busy range as busy: the dissector's names are that
// table's, not a copy that can lag behind it.
TEST_F(CaptureDecodeTest, EveryKnownStatusWordReadsByItsMeaning) {
    struct Word {
        std::uint32_t status;
        std::string meaning;
    };
    std::vector<Word> words;
#define KORVANE_PRINTER_WORD(constant, word, meaning) words.push_back({word, meaning});
    KORVANE_PRINTER_STATUSES(KORVANE_PRINTER_WORD)
#undef KORVANE_PRINTER_WORD
    // A masked row stands for its whole range: a word inside it, not the
    // row's own, shows the mask at work.
#define KORVANE_BUSY_WORD(word, mask) \
    words.push_back(                  \
        {(mask) == 0xFFFFFFFFu ? (word) : (word) | (~(mask)&0x1234u), "busy (the confirmed exchange resends)"});
    KORVANE_BUSY_STATUSES(KORVANE_BUSY_WORD)
#undef KORVANE_BUSY_WORD
    ASSERT_GT(words.size(), 10u);

    const std::string pcap = dir_.path() + "/statuses.pcap";
    {
        korvane::capture::CaptureFile file;
        korvane::capture::Endpoint host, printer;
        std::string error;
        ASSERT_TRUE(OpenDatagramCapture(pcap, &file, &host, &printer, &error)) << error;
        const auto now = std::chrono::system_clock::now();
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::vector<std::uint8_t> reply = Hex("F1000200 00000002 00000000 00000000");
            korvane::PutBe32(reply.data() + 8, words[i].status);
            korvane::PutBe32(reply.data() + 12, static_cast<std::uint32_t>(i + 1));
            file.Datagram(printer, host, reply, now);
        }
    }
    const Decoding d = Decode(pcap, {"korvane.status", "korvane.status_name", "korvane.internal"}, dir_.path());
    ExpectDecoded("status words", d, {});
    ASSERT_EQ(d.frames.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        char status[16];
        std::snprintf(status, sizeof status, "0x%08x", static_cast<unsigned>(words[i].status));
        EXPECT_TRUE(Matches(d.frames[i], {{"korvane.status", status}, {"korvane.status_name", words[i].meaning}}))
            << status << " should read \"" << words[i].meaning << "\"";
    }
}

// The ports are preferences: a main channel moved to another port decodes
// there, and the old port no longer does. Two messages in one segment
// decode as two.
TEST_F(CaptureDecodeTest, PortPreferenceMovesTheMainChannel) {
    const std::string pcap = dir_.path() + "/ports.pcap";
    {
        korvane::capture::CaptureFile file;
        std::string error;
        ASSERT_TRUE(file.Open(pcap, &error)) << error;
        korvane::capture::Endpoint client, moved, usual;
        ASSERT_TRUE(korvane::capture::ParseEndpoint("::1", 40001, &client));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("::1", 40000, &moved));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("::1", 50700, &usual));
        const auto now = std::chrono::system_clock::now();
        file.StreamOpened(1, client, moved, now);
        file.StreamData(1, true, Hex("F2000100 00000000"), now);
        file.StreamClosed(1, true, false, now);
        file.StreamOpened(2, client, usual, now);
        // Two messages in one segment.
        file.StreamData(2, true, Hex("F2000400 00000002 00000000 00000042 F2000200 00000002 00000000 00000043"), now);
        file.StreamClosed(2, true, false, now);
    }
    // Without the heuristics, which would find the session on any port.
    const std::vector<std::string> noHeuristics = {"--disable-heuristic", "korvane_tcp"};
    const Decoding usualPorts = Decode(pcap, {"korvane.message", "korvane.seq"}, dir_.path(), noHeuristics);
    EXPECT_EQ(Count(usualPorts, {{"korvane.message", "KeepAlive"}}), 0);
    EXPECT_EQ(Count(usualPorts, {{"korvane.message", "QueryQueueStatus"},
                                 {"korvane.message", "WhoAreYou"},
                                 {"korvane.seq", "0x00000042"},
                                 {"korvane.seq", "0x00000043"}}),
              1);
    const Decoding movedPorts = Decode(pcap, {"korvane.message"}, dir_.path(),
                                       {"-o", "korvane.main_port:40000", "--disable-heuristic", "korvane_tcp"});
    EXPECT_EQ(Count(movedPorts, {{"korvane.message", "KeepAlive"}}), 1);
    EXPECT_EQ(Count(movedPorts, {{"korvane.message", "QueryQueueStatus"}}), 0);
}

// Messages of random bytes behind a plausible header, in datagrams and on a
// stream, never make the dissector fail: no Lua error, no fault of its own.
namespace {

// 600 random messages, mostly of known classes and small codes, on one
// stream and as datagrams: every kind of decoding meets random bodies.
void WriteRandomCapture(const std::string& pcap) {
    korvane::capture::CaptureFile file;
    korvane::capture::Endpoint host, printer, client, server;
    std::string error;
    ASSERT_TRUE(OpenDatagramCapture(pcap, &file, &host, &printer, &error)) << error;
    ASSERT_TRUE(korvane::capture::ParseEndpoint("198.18.0.1", 40001, &client));
    ASSERT_TRUE(korvane::capture::ParseEndpoint("198.18.0.2", 50700, &server));
    std::mt19937 random(17);
    const auto now = std::chrono::system_clock::now();
    file.StreamOpened(1, client, server, now);
    for (int i = 0; i < 600; ++i) {
        std::vector<std::uint8_t> m(random() % 80);
        for (auto& b : m) b = static_cast<std::uint8_t>(random());
        // Mostly known classes and small codes, so that the decoding of
        // each message kind meets the random bodies.
        if (!m.empty()) m[0] = static_cast<std::uint8_t>(0xF0 + random() % 5);
        if (m.size() > 2) m[1] = 0, m[2] = static_cast<std::uint8_t>(random() % 13);
        if (m.size() > 7) m[4] = m[5] = m[6] = 0, m[7] = static_cast<std::uint8_t>((m.size() - 8) / 4 + random() % 3);
        if (m.size() > 16 && random() % 2) m[16] = static_cast<std::uint8_t>(random() % 12);
        const bool toHost = random() % 2;
        if (i % 3 == 0) file.StreamData(1, !toHost, m, now);
        else file.Datagram(toHost ? printer : host, toHost ? host : printer, m, now);
    }
    file.StreamClosed(1, true, false, now);
}

}  // namespace

TEST_F(CaptureDecodeTest, RandomMessagesNeverRaiseALuaError) {
    const std::string pcap = dir_.path() + "/random.pcap";
    WriteRandomCapture(pcap);
    if (HasFatalFailure()) return;
    const Decoding d = Decode(pcap, {"korvane.message", "korvane.internal"}, dir_.path());
    ExpectDecoded("random messages", d, {});
    EXPECT_GE(d.frames.size(), 300u);
    // Also with TCP's joining of segments turned off, when the stream code
    // is asked for the length of a tail shorter than a length word.
    for (const char* joining : {"tcp.desegment_tcp_streams:TRUE", "tcp.desegment_tcp_streams:FALSE"}) {
        Child verbose(
            {"timeout", "120", "tshark", "-2", "-n", "-V", "-o", joining, "-r", pcap, "-X", "lua_script:" + kLua},
            dir_.path(), "verbose");
        ASSERT_EQ(verbose.Wait(150s), 0) << verbose.Errors();
        EXPECT_EQ(verbose.Output().find("Lua Error"), std::string::npos) << joining;
        EXPECT_EQ(verbose.Output().find("Dissector fault"), std::string::npos) << joining;
        EXPECT_EQ(verbose.Errors().find("Lua"), std::string::npos) << joining << verbose.Errors();
    }
}

// Fields that nobody reads are not made (tshark's first pass, a run that
// only lists the frames), but the Info column, the links behind it and
// the expert information must be the same as when a filter reads them.
TEST_F(CaptureDecodeTest, UnreadFieldsChangeNeitherTheInfoColumnNorTheExperts) {
    const std::string pcap = dir_.path() + "/random.pcap";
    WriteRandomCapture(pcap);
    if (HasFatalFailure()) return;
    // The frame list and the expert statistics read no field (a field
    // output would show the tree); the filter reads one on every frame.
    const auto run = [&](const std::vector<std::string>& filter) {
        std::vector<std::string> args = {
            "timeout", "120", "tshark", "-2", "-n", "-r", pcap, "-X", "lua_script:" + kLua, "-z", "expert"};
        args.insert(args.end(), filter.begin(), filter.end());
        Child tshark(args, dir_.path(), "tshark");
        EXPECT_EQ(tshark.Wait(150s), 0) << tshark.Errors();
        return tshark.Output();
    };
    const std::string unread = run({});
    const std::string read = run({"-Y", "korvane.seq || !korvane.seq"});
    EXPECT_NE(unread.find("unsolicited"), std::string::npos) << unread;
    EXPECT_NE(unread.find("Length word announces"), std::string::npos) << unread;
    EXPECT_EQ(unread, read);
    // TCP's own item for each message's size, which a filter on TCP alone
    // may read.
    const std::string sizes = run({"-Y", "tcp.pdu.size"});
    EXPECT_NE(sizes.find("KORVANE"), std::string::npos) << sizes;
    EXPECT_EQ(sizes, run({"-Y", "tcp.pdu.size && (korvane.seq || !korvane.seq)"}));
}

// The guide's "Reading a capture": the card job example against a printer
// that captures, read back with the guide's tshark commands.
TEST_F(CaptureDecodeTest, CardJobReadsAsTheGuideShows) {
    const std::string address = "127.78." + std::to_string(getpid() % 200 + 20) + "." +
                                std::to_string(getpid() / 200 % 200 + 20);
    const std::string pcap = dir_.path() + "/job.pcap";
    Child sim({kSim, "--address", address, "--capture", pcap}, dir_.path(), "sim");
    ASSERT_TRUE(sim.WaitForText("ready", false, 10s)) << sim.Output() << sim.Errors();
    Child job({KORVANE_CARD_JOB_PATH, "--no-datagram", address}, dir_.path(), "job");
    ASSERT_EQ(job.Wait(60s), 0) << job.Output() << job.Errors();
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(20s), 0) << sim.Errors();

    Child lines({"timeout", "120", "tshark", "-X", "lua_script:" + kLua, "-r", pcap, "-Y", "korvane"}, dir_.path(),
                "lines");
    ASSERT_EQ(lines.Wait(150s), 0) << lines.Errors();
    for (const char* line : {"LoadCard (position 1) seq=0x00000007", "UnitAnswer to LoadCard seq=0x00000007",
                             "ImageOut (plane 1, 645656 bytes) seq=0x00000008", "ReadMG (tracks 0x16 0x24 0x34)",
                             "UnitAnswer to ReadMG (KORVANE CARD JOB 0001 | 1234567890123456=2912 | 0123456789)"})
        EXPECT_NE(lines.Output().find(line), std::string::npos) << line << "\n" << lines.Output();

    Child tree(
        {"timeout", "120", "tshark", "-2", "-X", "lua_script:" + kLua, "-r", pcap, "-V", "-Y", "korvane.seq == 0x10"},
        dir_.path(), "tree");
    ASSERT_EQ(tree.Wait(150s), 0) << tree.Errors();
    for (const char* line : {"KORVANE printer protocol, ReadMG, seq 0x00000010", "[Answered in frame:",
                             "[Answer to the command in frame:", "[ReplyKind: REPLY_KIND_MAGNETIC_READ (5)]",
                             "Characters: KORVANE CARD JOB 0001", "[P_CheckReply result name: RC_OK]"})
        EXPECT_NE(tree.Output().find(line), std::string::npos) << line << "\n" << tree.Output();

    Child tracks({"timeout", "120", "tshark", "-X", "lua_script:" + kLua, "-r", pcap, "-Y", "korvane.reply_kind == 5",
                  "-T", "fields", "-e", "korvane.mg.characters"},
                 dir_.path(), "tracks");
    ASSERT_EQ(tracks.Wait(150s), 0) << tracks.Errors();
    EXPECT_EQ(tracks.Output(), "KORVANE CARD JOB 0001,1234567890123456=2912,0123456789\n");
}

namespace {

// The decoded row (one per frame) whose frame number is `frame`.
const Decoded* FrameRow(const Decoding& d, const std::string& frame) {
    for (const Decoded& row : d.frames) {
        auto it = row.find("frame.number");
        if (it != row.end() && !it->second.empty() && it->second.front() == frame) return &row;
    }
    return nullptr;
}

std::vector<std::string> Values(const Decoded* row, const std::string& field) {
    if (!row) return {};
    auto it = row->find(field);
    return it == row->end() ? std::vector<std::string>{} : it->second;
}

// The frame number of the first row that carries every expected value, or "".
std::string FrameOf(const Decoding& d, const Fields& expected) {
    for (const Decoded& row : d.frames)
        if (Matches(row, expected)) return Values(&row, "frame.number").front();
    return "";
}

}  // namespace

// Hand-built captures of what goes wrong on real links: two messages in
// one segment, a message across segments, one sequence number used twice,
// two printers answering the same number, a reused host port, a resend, a
// message that never completes, discovery answered by two printers, an
// oversized datagram, an unknown code, a session on another port. Each
// answer links to its own request, by frame number.
TEST_F(CaptureDecodeTest, AnswersLinkToTheirOwnRequestsAndNotesShowTheSegments) {
    using korvane::capture::Endpoint;
    const std::string pcap = dir_.path() + "/links.pcap";
    {
        korvane::capture::CaptureFile file;
        std::string error;
        ASSERT_TRUE(file.Open(pcap, &error)) << error;
        Endpoint host, hostDatagram, one, two, oneDatagram, twoDatagram, silentDatagram, broadcast, other, otherHost;
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.1", 40000, &host));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.1", 50701, &hostDatagram));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.2", 50700, &one));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.3", 50700, &two));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.2", 50701, &oneDatagram));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.3", 50701, &twoDatagram));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.5", 50701, &silentDatagram));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("255.255.255.255", 50701, &broadcast));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.4", 40100, &other));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.1", 40001, &otherHost));
        auto when = std::chrono::system_clock::now();
        const auto next = [&when] { return when += 1ms; };
        std::vector<std::uint8_t> acceptance = Hex("F3000200 0000001C 00000000 00000000");
        std::vector<std::uint8_t> record(104, 0);
        const std::string id = "SIM0000001";
        std::copy(id.begin(), id.end(), record.begin() + 14);
        acceptance.insert(acceptance.end(), record.begin(), record.end());
        // A 184-byte UnitAnswer to TestUnitReady, seq 1.
        std::vector<std::uint8_t> longAnswer = Hex("F1000300 0000002C 00000000 00000001 01000000");
        longAnswer.resize(184, 0);

        // Connection 1: two commands with the same number in one segment;
        // the long answer in two pieces, the second shared with the bare
        // answer to the second command.
        file.StreamOpened(1, host, one, next());
        file.StreamData(1, false, acceptance, next());
        file.StreamData(1, true,
                        Hex("F0000100 00000003 00000000 00000001 01000000 "
                            "F0000100 00000003 00000000 00000001 02000000"),
                        next());
        std::vector<std::uint8_t> tail(longAnswer.begin() + 120, longAnswer.end());
        const std::vector<std::uint8_t> bare = Hex("F1000300 00000002 00000000 00000001");
        tail.insert(tail.end(), bare.begin(), bare.end());
        file.StreamData(1, false, std::span(longAnswer).first(120), next());
        file.StreamData(1, false, tail, next());
        file.StreamClosed(1, true, false, next());

        // Connection 2, from the same host port: an answer before any
        // command; then one command sent twice before its answer.
        file.StreamOpened(2, host, one, next());
        file.StreamData(2, false, acceptance, next());
        file.StreamData(2, false, bare, next());
        file.StreamData(2, true, Hex("F0000100 00000003 00000000 00000007 01000000"), next());
        file.StreamData(2, true, Hex("F0000100 00000003 00000000 00000007 01000000"), next());
        file.StreamData(2, false, Hex("F1000300 00000002 00000000 00000007"), next());
        // A stream answer larger than the library's 512-byte buffer.
        std::vector<std::uint8_t> large = Hex("F1000600 00000094 00000000 00000060");
        large.resize(600, 0);
        file.StreamData(2, false, large, next());
        // A message that announces more than the stream ever delivers.
        file.StreamData(2, false, Hex("F1000600 00000064 00000000 00000008"), next());
        file.StreamClosed(2, false, false, next());

        // Datagrams: the same number to two printers, answered in the other
        // order; discovery answered by both, with the same request also sent
        // to an address that never answers (Wireshark puts it and the
        // answers in the broadcast's UDP stream); a datagram over 512 bytes;
        // an unknown code.
        file.Datagram(hostDatagram, oneDatagram, Hex("F0000600 00000003 00000000 00000005 01000000"), next());
        file.Datagram(hostDatagram, twoDatagram, Hex("F0000600 00000003 00000000 00000005 03000000"), next());
        file.Datagram(twoDatagram, hostDatagram, Hex("F1000600 00000003 00000000 00000005 03000000"), next());
        file.Datagram(oneDatagram, hostDatagram, Hex("F1000600 00000003 00000000 00000005 01000000"), next());
        file.Datagram(hostDatagram, broadcast, Hex("F2000200 00000002 00000000 88888888"), next());
        file.Datagram(hostDatagram, silentDatagram, Hex("F2000200 00000002 00000000 88888888"), next());
        std::vector<std::uint8_t> found = Hex("F3000500 0000001C 00000000 88888888");
        found.insert(found.end(), record.begin(), record.end());
        file.Datagram(oneDatagram, hostDatagram, found, next());
        file.Datagram(twoDatagram, hostDatagram, found, next());
        std::vector<std::uint8_t> oversized = Hex("F3000600 0000007E 00000000 00000009");
        oversized.resize(512 + 8, 0);
        file.Datagram(oneDatagram, hostDatagram, oversized, next());
        file.Datagram(oneDatagram, hostDatagram, Hex("F1000900 00000002 00000000 0000004D"), next());

        // A session on a port that is none of the channels'.
        file.StreamOpened(3, otherHost, other, next());
        file.StreamData(3, true, Hex("F0000100 00000003 00000000 00000021 01000000"), next());
        file.StreamData(3, false, Hex("F1000300 00000002 00000000 00000021"), next());
        file.StreamClosed(3, true, false, next());
        Endpoint otherDatagram, otherHostDatagram;
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.4", 40200, &otherDatagram));
        ASSERT_TRUE(korvane::capture::ParseEndpoint("127.0.0.1", 40201, &otherHostDatagram));
        file.Datagram(otherHostDatagram, otherDatagram, Hex("F2000400 00000002 00000000 00000031"), next());
        file.Datagram(otherDatagram, otherHostDatagram, Hex("F3000600 00000003 00000000 00000031 01020304"), next());
    }

    const std::set<std::string> fields = {"frame.number",
                                          "_ws.col.Info",
                                          "_ws.malformed",
                                          "korvane.message",
                                          "korvane.seq",
                                          "korvane.request_in",
                                          "korvane.response_in",
                                          "korvane.retransmit_request_in",
                                          "korvane.unsolicited",
                                          "korvane.spans_segments",
                                          "korvane.shares_segment",
                                          "korvane.incomplete",
                                          "korvane.check_result_name",
                                          "korvane.receive_error",
                                          "korvane.receive_cut",
                                          "korvane.segment_length",
                                          "korvane.unknown_code",
                                          "korvane.connect_result",
                                          "korvane.info.identity",
                                          "korvane.info.serial",
                                          "korvane.internal"};
    const Decoding d = Decode(pcap, fields, dir_.path(), {"-2"});
    ExpectDecoded("hand-built links", d, {});

    // Two commands in one frame; their answers in the frame that completes
    // the long one, each to its own command, oldest first.
    const std::string commands = FrameOf(d, {{"korvane.message", "ReadPosition"}, {"korvane.seq", "0x00000001"}});
    ASSERT_NE(commands, "");
    EXPECT_EQ(Values(FrameRow(d, commands), "_ws.col.Info"),
              std::vector<std::string>{"TestUnitReady seq=0x00000001; ReadPosition seq=0x00000001"});
    const std::string answers = FrameOf(d, {{"korvane.message", "UnitAnswer to ReadPosition"}});
    ASSERT_NE(answers, "");
    const Decoded* a = FrameRow(d, answers);
    EXPECT_EQ(Values(a, "korvane.message"),
              (std::vector<std::string>{"UnitAnswer to TestUnitReady", "UnitAnswer to ReadPosition"}));
    EXPECT_EQ(Values(a, "korvane.request_in"), (std::vector<std::string>{commands, commands}));
    EXPECT_EQ(Values(FrameRow(d, commands), "korvane.response_in"), (std::vector<std::string>{answers, answers}));
    EXPECT_EQ(Values(a, "_ws.col.Info"),
              std::vector<std::string>{"UnitAnswer to TestUnitReady seq=0x00000001; UnitAnswer to ReadPosition "
                                       "seq=0x00000001"});
    // The long answer spans two segments and shares the second; the bare
    // one shares it. The acceptance has no P_CheckReply result.
    EXPECT_EQ(Values(a, "korvane.spans_segments").size(), 1u);
    EXPECT_EQ(Values(a, "korvane.shares_segment").size(), 2u);
    const Decoded* accepted = FrameRow(d, FrameOf(d, {{"korvane.message", "ConnectionAccepted"}}));
    EXPECT_EQ(Values(accepted, "korvane.connect_result"), std::vector<std::string>{"0"});
    EXPECT_TRUE(Values(accepted, "korvane.check_result_name").empty());
    EXPECT_TRUE(Values(accepted, "korvane.spans_segments").empty());
    EXPECT_EQ(Values(accepted, "korvane.info.identity"), std::vector<std::string>{kSimIdentity});

    // The reused host port: the answer before any command on the new
    // connection answers nothing; the resend is marked and the answer goes
    // to the first of the two.
    EXPECT_EQ(Count(d, {{"korvane.message", "UnitAnswer"}, {"korvane.unsolicited", "1"}}), 1);
    std::vector<std::string> sevens;
    for (const Decoded& row : d.frames)
        if (Matches(row, {{"korvane.message", "TestUnitReady"}, {"korvane.seq", "0x00000007"}}))
            sevens.push_back(Values(&row, "frame.number").front());
    ASSERT_EQ(sevens.size(), 2u);
    EXPECT_EQ(Values(FrameRow(d, sevens[1]), "korvane.retransmit_request_in"), std::vector<std::string>{sevens[0]});
    const std::string seven = FrameOf(
        d, {{"korvane.message", "UnitAnswer to TestUnitReady"}, {"korvane.seq", "0x00000007"}});
    EXPECT_EQ(Values(FrameRow(d, seven), "korvane.request_in"), std::vector<std::string>{sevens[0]});
    EXPECT_EQ(Count(d, {{"korvane.incomplete", "*"}}), 1);
    EXPECT_EQ(Count(d, {{"korvane.receive_cut", "*"}, {"korvane.check_result_name", "RC_BAD_REPLY"}}), 1);

    // Datagrams: each printer's answer to its own request.
    for (const char* item : {"0x01", "0x03"}) {
        SCOPED_TRACE(item);
        const std::string request = FrameOf(
            d, {{"_ws.col.Info", std::string("StatusRequest (items ") + item + ") seq=0x00000005"}});
        const std::string answer = FrameOf(
            d, {{"korvane.message", "StatusAnswer to StatusRequest"}, {"korvane.request_in", request}});
        ASSERT_NE(request, "");
        EXPECT_NE(answer, "");
        EXPECT_EQ(Values(FrameRow(d, request), "korvane.response_in"), std::vector<std::string>{answer});
    }
    const std::string discovery = FrameOf(d, {{"korvane.message", "Discovery request"}});
    std::vector<std::string> found;
    for (const Decoded& row : d.frames)
        if (Matches(row, {{"korvane.message", "PrinterInfo to Discovery request"}, {"korvane.request_in", discovery}}))
            found.push_back(Values(&row, "frame.number").front());
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(Values(FrameRow(d, discovery), "korvane.response_in"), found);
    const std::string silent = std::to_string(std::stoi(discovery) + 1);
    ASSERT_TRUE(Matches(*FrameRow(d, silent), {{"korvane.message", "Discovery request"}}));
    EXPECT_TRUE(Values(FrameRow(d, silent), "korvane.response_in").empty());
    EXPECT_EQ(Count(d, {{"korvane.check_result_name", "RC_SOCKET_ERROR"}, {"korvane.receive_error", "10040"}}), 1);
    const Decoded* unknown = FrameRow(d, FrameOf(d, {{"korvane.unknown_code", "*"}, {"korvane.seq", "0x0000004d"}}));
    ASSERT_NE(unknown, nullptr);
    EXPECT_TRUE(Values(unknown, "_ws.malformed").empty());
    // Found by the heuristics on port 40100, and linked there too.
    const std::string heuristic = FrameOf(d, {{"korvane.message", "TestUnitReady"}, {"korvane.seq", "0x00000021"}});
    EXPECT_EQ(Count(d, {{"korvane.message", "UnitAnswer to TestUnitReady"}, {"korvane.request_in", heuristic}}), 1);
    const std::string queue = FrameOf(d, {{"korvane.message", "QueryQueueStatus"}, {"korvane.seq", "0x00000031"}});
    EXPECT_EQ(Count(d, {{"korvane.message", "ControlAnswer to QueryQueueStatus"}, {"korvane.request_in", queue}}), 1);

    // Without reassembly each segment of the printer shows on its own: the
    // first piece of the long answer with no result (the library takes
    // nothing from a piece), the second as the rest of it and the bare
    // answer, which is whole and gets its result.
    const Decoding r = Decode(pcap, fields, dir_.path(), {"-2", "-o", "korvane.reassemble:FALSE"});
    ExpectDecoded("segment by segment", r, {});
    const std::string head = FrameOf(
        r, {{"korvane.message", "UnitAnswer to TestUnitReady"}, {"korvane.segment_length", "120"}});
    ASSERT_NE(head, "");
    EXPECT_TRUE(Values(FrameRow(r, head), "korvane.check_result_name").empty());
    const Decoded* rest = FrameRow(r, FrameOf(r, {{"korvane.segment_length", "64"}}));
    EXPECT_EQ(Values(rest, "korvane.segment_length"), (std::vector<std::string>{"64", "16"}));
    EXPECT_EQ(Values(rest, "korvane.check_result_name"), std::vector<std::string>{"RC_OK"});
    EXPECT_EQ(Values(rest, "_ws.col.Info"),
              std::vector<std::string>{"64 bytes of a message; UnitAnswer to ReadPosition seq=0x00000001"});
    // What the host sends is the printer's receive, not the library's: the
    // two commands of one segment still show as two.
    EXPECT_EQ(Count(r, {{"korvane.message", "TestUnitReady"}, {"korvane.message", "ReadPosition"}}), 1);

    // The simulator's own layout of the record, only when asked for.
    EXPECT_EQ(Count(d, {{"korvane.info.serial", "*"}}), 0);
    const Decoding sim = Decode(pcap, {"korvane.message", "korvane.info.serial", "korvane.internal"}, dir_.path(),
                                {"-o", "korvane.simulator_formats:TRUE"});
    ExpectDecoded("the simulator's formats", sim,
                  {{{"korvane.message", "ConnectionAccepted"}, {"korvane.info.serial", "SIM0000001"}}});

    // The response times by request.
    Child srt(
        {"timeout", "120", "tshark", "-q", "-2", "-n", "-r", pcap, "-X", "lua_script:" + kLua, "-z", "korvane,srt"},
        dir_.path(), "srt");
    ASSERT_EQ(srt.Wait(150s), 0) << srt.Errors();
    const std::string table = srt.Output();
    EXPECT_NE(table.find("KORVANE response times by request"), std::string::npos) << table;
    std::istringstream lines(table);
    std::map<std::string, std::pair<std::string, std::string>> counts;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, answered, unanswered;
        words >> name >> answered >> unanswered;
        counts[name] = {answered, unanswered};
    }
    // TestUnitReady: seq 1, the first of the resent pair, and on port 40100;
    // the resend stays unanswered.
    EXPECT_EQ(counts["TestUnitReady"], std::make_pair(std::string("3"), std::string("1"))) << table;
    EXPECT_EQ(counts["ReadPosition"], std::make_pair(std::string("1"), std::string("0"))) << table;
    EXPECT_EQ(counts["StatusRequest"], std::make_pair(std::string("2"), std::string("0"))) << table;
}

// A printer that sends every message in pieces of 120 bytes: the 184-byte
// status answer reaches the host in two segments, which the library joins.
// Both programs' captures show the two pieces and the note on the answer,
// and, without reassembly, each piece on its own.
TEST_F(CaptureDecodeTest, AnAnswerInPiecesIsJoinedAndShowsItsSegments) {
    const std::string address = "127.79." + std::to_string(getpid() % 200 + 20) + "." +
                                std::to_string(getpid() / 200 % 200 + 20);
    const std::string simPcap = dir_.path() + "/pieces-sim.pcap";
    const std::string cliPcap = dir_.path() + "/pieces-cli.pcap";
    Child sim({kSim, "--address", address, "--channels", "0", "--pieces", "120", "--capture", simPcap}, dir_.path(),
              "sim");
    ASSERT_TRUE(sim.WaitForText("ready", false, 10s)) << sim.Output() << sim.Errors();
    std::vector<std::string> args = {kCli, "status", address};
    for (int id = 1; id <= 40; ++id) args.push_back(std::to_string(id));
    args.insert(args.end(), {"--capture", cliPcap});
    Child cli(args, dir_.path(), "cli");
    // The whole answer, and nothing stray.
    EXPECT_EQ(cli.Wait(60s), 0) << cli.Output() << cli.Errors();
    EXPECT_NE(cli.Output().find("length: 168"), std::string::npos) << cli.Output();
    EXPECT_EQ(cli.Output().find("stray"), std::string::npos) << cli.Output();
    sim.Signal(SIGTERM);
    ASSERT_EQ(sim.Wait(20s), 0) << sim.Errors();

    const std::set<std::string> fields = {"korvane.message", "korvane.spans_segments", "korvane.segment_length",
                                          "korvane.check_result_name", "korvane.internal"};
    for (const std::string& pcap : {simPcap, cliPcap}) {
        SCOPED_TRACE(pcap);
        const Decoding whole = Decode(pcap, fields, dir_.path(), {"-2"});
        ExpectDecoded("reassembled", whole,
                      {{{"korvane.message", "StatusAnswer to StatusRequest"},
                        {"korvane.spans_segments", "*"},
                        {"korvane.check_result_name", "RC_OK"}}});
        const Decoding receives = Decode(pcap, fields, dir_.path(), {"-2", "-o", "korvane.reassemble:FALSE"});
        ExpectDecoded("segment by segment", receives,
                      {{{"korvane.message", "StatusAnswer to StatusRequest"}, {"korvane.segment_length", "120"}},
                       {{"korvane.segment_length", "64"}}});
        EXPECT_EQ(Count(receives, {{"korvane.check_result_name", "*"}}), 0);
    }
}

// A capture file that cannot be written stops both programs with a message
// before anything is sent, rather than running unrecorded.
TEST(CaptureFileTest, AFileThatCannotBeWrittenIsAnError) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string nowhere = dir.path() + "/no/such/dir/x.pcap";
    Child sim({kSim, "--address", "127.0.0.1", "--capture", nowhere}, dir.path(), "sim");
    EXPECT_EQ(sim.Wait(10s), 1);
    EXPECT_NE(sim.Errors().find("cannot write " + nowhere), std::string::npos) << sim.Errors();
    // No printer is needed: the file is opened before the session.
    Child cli({kCli, "card", "ready", "127.0.0.1", "--capture", nowhere}, dir.path(), "cli");
    EXPECT_EQ(cli.Wait(10s), 2);
    EXPECT_NE(cli.Errors().find("cannot write " + nowhere), std::string::npos) << cli.Errors();
    EXPECT_EQ(cli.Output().find("connection"), std::string::npos) << cli.Output();
}
