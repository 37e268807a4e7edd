// SPDX-License-Identifier: MIT
#include "tests/support/link_faults.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

// Disturbs the traffic of one host of a test network at its switch port. Drops and duplicates are
// nftables rules, which Apply replaces as a whole and which Counts and DroppedFrom read back by
// their comment text. Delay and bandwidth need a detour: SetDelay moves the port onto a small
// bridge and leads its frames through two taps, a vde_switch and a wirefilter to the main bridge,
// and StopWire undoes that. The two can be combined, because the rules hang on the port device,
// whichever bridge it belongs to. Clear, which the destructor also calls, removes both.
extern char** environ;

namespace korvane::testnet {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bounds the start of the wire and then, counted afresh, the wait for forwarding. Two error texts
// in SetDelay spell it out as 5 s and must change with it.
constexpr auto kWireReadyLimit = std::chrono::seconds(5);
constexpr auto kStopLimit = std::chrono::seconds(3);
constexpr auto kPoll = milliseconds(10);

// Passes a command's outcome on. Success leaves the error text untouched, so a run of several
// steps keeps the text of the latest failure.
bool Ran(const CommandResult& result, std::string* error) {
    if (!result.ok && error != nullptr) *error = result.error;
    return result.ok;
}

// Runs nft inside the namespace by way of "ip netns exec", as the tables belong to the switch's
// namespace.
CommandResult Nft(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> line{"netns", "exec", ns, ProgramPath("nft")};
    line.insert(line.end(), args.begin(), args.end());
    return RunIp(line);
}

// Writes the places as an nft set: 16, 49 and 83 become "{ 16, 49, 83 }".
std::string PlaceSet(const std::vector<int>& places) {
    std::string set = "{ ";
    for (std::size_t i = 0; i < places.size(); ++i) set += (i ? ", " : "") + std::to_string(places[i]);
    return set + " }";
}

// One rule that picks places of the pattern among UDP and TCP packets. An
// empty string when the percentage selects nothing.
std::string PatternRule(int percent, unsigned seed, const std::string& action, const std::string& name) {
    // The protocol match stands before numgen, so the counter moves on for UDP and TCP packets
    // only. ARP, neighbour discovery and other traffic neither use up a place nor get picked. Each
    // rule has a counter of its own.
    const std::vector<int> places = LinkFaults::PatternPlaces(percent, seed);
    if (places.empty()) return {};
    return "        meta l4proto { udp, tcp } numgen inc mod 100 " + PlaceSet(places) + " counter " + action +
           " comment \"" + name + "\"\n";
}

// A long-lived child in the switch namespace with its stdin on a pipe that
// this process holds open (it never sees a terminal or an end of input)
// and its output in a log file. It stays our child, so that it can be
// stopped and reaped by its pid.
pid_t SpawnInNamespace(const std::string& ns, const std::vector<std::string>& command, const std::string& log,
                       int* stdinWriteEnd, std::string* error) {
    // Both ends close on exec, so children started later do not inherit them. The dup2 onto
    // descriptor 0 makes the one copy that this child keeps.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
        *error = "cannot make a pipe";
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: stdin from the pipe, stdout to the log, stderr
    // onto stdout, then everything from descriptor 3 up is closed.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own: a terminal's signals do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    // The strings must all be in place before argv takes their pointers, since a growing vector
    // would move them.
    std::vector<std::string> storage{ProgramPath("ip"), "netns", "exec", ns};
    storage.insert(storage.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. Success here means only that
    // "ip" started; a command that "ip" cannot run shows later as an ended child, which ChildRuns
    // detects.
    const int failed = posix_spawn(&pid, storage[0].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child has its own copy of the read end. The write end goes to the caller, who must keep
    // it open for as long as the child should see no end of input.
    close(input[0]);
    if (failed != 0) {
        close(input[1]);
        *error = "cannot start " + command.front();
        return -1;
    }
    *stdinWriteEnd = input[1];
    return pid;
}

// SIGTERM, then SIGKILL when it has not ended within the limit; reaps it.
void StopChild(pid_t* pid, int* stdinWriteEnd) {
    if (*pid > 0) {
        kill(*pid, SIGTERM);
        const Clock::time_point deadline = Clock::now() + kStopLimit;
        int status = 0;
        pid_t done = 0;
        // waitpid gives 0 while the child still runs, so the loop ends when it is reaped or after
        // kStopLimit. Only a child that is still running then gets SIGKILL, and the second waitpid
        // blocks until it is gone.
        while ((done = waitpid(*pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(kPoll);
        }
        if (done == 0) {
            kill(*pid, SIGKILL);
            waitpid(*pid, &status, 0);
        }
    }
    if (*stdinWriteEnd >= 0) close(*stdinWriteEnd);
    *pid = -1;
    *stdinWriteEnd = -1;
}

// With WNOHANG, waitpid gives 0 only for a child that has not ended. A pid of -1, meaning never
// started, is false without a call, since waitpid would take -1 as "any child".
bool ChildRuns(pid_t pid) {
    int status = 0;
    return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
}

// A tap has carrier once a process holds it open.
bool TapAttached(const std::string& ns, const std::string& tap) {
    const CommandResult shown = RunIp({"-n", ns, "-o", "link", "show", "dev", tap});
    return shown.ok && shown.output.find("NO-CARRIER") == std::string::npos &&
           shown.output.find("LOWER_UP") != std::string::npos;
}

// Adds up the packet counters of all rules with this comment. "partition" and "duplicate" can each
// stand in two chains, so 4 packets in one and 3 in the other give 7.
std::uint64_t CounterOf(const std::string& listing, const std::string& comment) {
    std::uint64_t total = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("comment \"" + comment + "\"") == std::string::npos) continue;
        const std::size_t at = line.find("counter packets ");
        // 16 is the length of "counter packets ", so the number starts right there.
        if (at != std::string::npos) total += std::strtoull(line.c_str() + at + 16, nullptr, 10);
    }
    return total;
}

}  // namespace

// Tells whether this machine can run link faults: namespaces must work and all three programs must
// be found. The first one missing is named in `why`, which may be null.
bool LinkFaultsAvailable(std::string* why) {
    if (!NamespacesAvailable(why)) return false;
    for (const char* program : {"nft", "vde_switch", "wirefilter"}) {
        if (ProgramPath(program).empty()) {
            if (why != nullptr) {
                *why = std::string("link faults unavailable: `") + program +
                       "` is not installed (scripts/install-deps installs nftables, vde-switch, vde-wirefilter)";
            }
            return false;
        }
    }
    return true;
}

// Gives the places of a 100-packet cycle that a rule picks, in rising order. 0 percent or less
// gives none, and more than 100 counts as 100. The same arguments give the same places, so a
// test's losses repeat.
std::vector<int> LinkFaults::PatternPlaces(int percent, unsigned seed) {
    std::vector<int> places;
    if (percent <= 0) return places;
    if (percent > 100) percent = 100;
    // Place k is chosen when the running share k * percent / 100 steps up
    // at it: evenly spread, exactly `percent` of every 100.
    for (int k = 0; k < 100; ++k) {
        // With 3 percent the share steps up at k = 33 (99 / 100 is 0, 102 / 100 is 1), 66 and 99.
        // A seed of 50 turns these into 83, 16 and 49, which is why the places are sorted
        // afterwards.
        if ((k + 1) * percent / 100 != k * percent / 100)
            places.push_back(static_cast<int>((static_cast<unsigned>(k) + seed) % 100));
    }
    std::sort(places.begin(), places.end());
    return places;
}

LinkFaults::LinkFaults(const TestNetwork& net, int host)
    : net_(&net), host_(host), port_("swp" + std::to_string(host)) {}

// A destructor cannot return the failure, so it goes to stderr. After a successful Clear there is
// nothing left to undo.
LinkFaults::~LinkFaults() {
    std::string error;
    if (!Clear(&error)) std::fprintf(stderr, "link faults: %s\n", error.c_str());
}

std::string LinkFaults::Table() const { return "kvtfault" + std::to_string(host_); }

// Replaces the rules in force with those of `plan`; it does not add to them, and counters start
// again from zero. If nft refuses the rules, the earlier table, plan and counts stay as they were.
// A delay set by SetDelay is not touched.
bool LinkFaults::Apply(const FaultPlan& plan, std::string* error) {
    const std::string peerPort = "swp" + std::to_string(plan.duplicatePeer);
    // Directions are seen from the switch: what the host sends comes in at its port (ingress), and
    // what it is to receive goes out there (egress).
    std::string fromHost, toHost, fromPeer;
    if (plan.partitioned) {
        fromHost += "        counter drop comment \"partition\"\n";
        toHost += "        counter drop comment \"partition\"\n";
    }
    // These rules match every IP protocol and stand before the loss rule, so a packet dropped here
    // neither advances the loss pattern nor counts as loss.
    for (const std::string& source : plan.dropFrom) {
        const char* family = source.find(':') == std::string::npos ? "ip" : "ip6";
        toHost += std::string("        ") + family + " saddr " + source + " counter drop comment \"from " + source +
                  "\"\n";
    }
    // The other rules shift the seed by 50, 25 and 75, so that the patterns start at different
    // points of the cycle. With 3 percent and seed 0, the host's packets are lost at 33, 66 and
    // 99, and those sent to it at 16, 49 and 83.
    fromHost += PatternRule(plan.lossFromHostPercent, plan.seed, "drop", "loss from host");
    toHost += PatternRule(plan.lossToHostPercent, plan.seed + 50, "drop", "loss to host");
    // Duplication needs a second port. The copy goes straight out of the other side's port while
    // the original takes its normal way. In from_host the loss rule comes first, so a lost packet
    // is not duplicated.
    if (!plan.partitioned && plan.duplicatePeer != host_) {
        fromHost += PatternRule(plan.duplicatePercent, plan.seed + 25, "dup to \"" + peerPort + "\"", "duplicate");
        fromPeer += PatternRule(plan.duplicatePercent, plan.seed + 75, "dup to \"" + port_ + "\"", "duplicate");
    }

    const std::string table = Table();
    // Deleting a table that does not exist would fail the transaction, so it is added first. Add,
    // delete and the new definition then work the same on the first call and on later ones.
    std::string rules = "add table netdev " + table + "\ndelete table netdev " + table + "\n";
    rules += "table netdev " + table + " {\n";
    rules += "    chain from_host {\n        type filter hook ingress device \"" + port_ +
             "\" priority 0; policy accept;\n" + fromHost + "    }\n";
    rules += "    chain to_host {\n        type filter hook egress device \"" + port_ +
             "\" priority 0; policy accept;\n" + toHost + "    }\n";
    if (!fromPeer.empty()) {
        rules += "    chain from_peer {\n        type filter hook ingress device \"" + peerPort +
                 "\" priority 0; policy accept;\n" + fromPeer + "    }\n";
    }
    rules += "}\n";

    // nft reads the whole transaction from a file: all of it or nothing.
    char path[] = "/tmp/kvt-nft-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *error = "cannot make a rules file";
        return false;
    }
    const bool written = write(fd, rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
    close(fd);
    const CommandResult loaded = written ? Nft(net_->switchNamespace(), {"-f", path}) : CommandResult{};
    unlink(path);
    if (!loaded.ok) {
        *error = written ? loaded.error + "\nrules:\n" + rules : "cannot write the rules file";
        return false;
    }
    haveTable_ = true;
    // Counts needs the plan later to know which source addresses have a rule.
    plan_ = plan;
    return true;
}

bool LinkFaults::Counts(FaultCounts* counts, std::string* error) const {
    *counts = {};
    // Without a table nothing has been dropped, so zeros are a valid answer and not an error.
    if (!haveTable_) return true;
    const CommandResult listed = Nft(net_->switchNamespace(), {"list", "table", "netdev", Table()});
    if (!Ran(listed, error)) return false;
    counts->droppedToHost = CounterOf(listed.output, "loss to host");
    counts->droppedFromHost = CounterOf(listed.output, "loss from host");
    counts->duplicated = CounterOf(listed.output, "duplicate");
    counts->partitionDrops = CounterOf(listed.output, "partition");
    for (const std::string& source : plan_.dropFrom)
        counts->droppedFromListed += CounterOf(listed.output, "from " + source);
    return true;
}

// Packets dropped because of one address of the plan's dropFrom. The lookup is by text, so the
// address must be spelled as in the plan; one without a rule gives 0.
bool LinkFaults::DroppedFrom(const std::string& address, std::uint64_t* packets, std::string* error) const {
    *packets = 0;
    if (!haveTable_) return true;
    const CommandResult listed = Nft(net_->switchNamespace(), {"list", "table", "netdev", Table()});
    if (!Ran(listed, error)) return false;
    *packets = CounterOf(listed.output, "from " + address);
    return true;
}

// Puts a delaying wire between the host's port and the network, or takes it away when all three
// values are 0 or less. A wire already there is removed first, so values replace each other. It
// returns only once frames can pass, and a failure on the way puts the port back on br0.
bool LinkFaults::SetDelay(int ms, int jitterMs, std::string* error, long bytesPerSecond) {
    if (!StopWire(error)) return false;
    if (ms <= 0 && jitterMs <= 0 && bytesPerSecond <= 0) return true;
    const std::string& ns = net_->switchNamespace();
    const std::string index = std::to_string(host_);
    // StopWire builds the same three names again to delete the devices, so both places must agree.
    const std::string tapA = "tpa" + index, tapB = "tpb" + index, bridge = "brd" + index;

    static std::once_flag swept;
    std::call_once(swept, SweepStaleWireDirectories);
    // The pid in the name lets a later run see whether the owner still lives; see
    // SweepStaleWireDirectories.
    std::string dir = "/tmp/kvt-wire-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        *error = "cannot make a directory for the wire";
        return false;
    }
    wireDir_ = dir;
    spliced_ = true;  // from here on StopWire undoes whatever was made
    // The path becomes port, small bridge, tapA, vde_switch, wirefilter, tapB, br0. The port must
    // leave br0, or frames would also pass without delay. With snooping off, the small bridge
    // floods multicast to its ports.
    const std::vector<std::vector<std::string>> splice = {
        {"-n", ns, "tuntap", "add", "dev", tapA, "mode", "tap"},
        {"-n", ns, "tuntap", "add", "dev", tapB, "mode", "tap"},
        {"-n", ns, "link", "add", bridge, "type", "bridge", "mcast_snooping", "0"},
        {"-n", ns, "link", "set", "dev", bridge, "up"},
        {"-n", ns, "link", "set", "dev", port_, "nomaster"},
        {"-n", ns, "link", "set", "dev", port_, "master", bridge},
        {"-n", ns, "link", "set", "dev", tapA, "master", bridge},
        {"-n", ns, "link", "set", "dev", tapA, "up"},
        {"-n", ns, "link", "set", "dev", tapB, "master", "br0"},
        {"-n", ns, "link", "set", "dev", tapB, "up"},
    };
    for (const std::vector<std::string>& step : splice) {
        if (!Ran(RunIp(step), error)) {
            std::string ignored;
            StopWire(&ignored);
            return false;
        }
    }
    const std::string sock = wireDir_ + "/switch";
    switchPid_ = SpawnInNamespace(ns, {"vde_switch", "--hub", "--tap", tapA, "--sock", sock}, wireDir_ + "/switch.log",
                                  &switchStdin_, error);
    // A delay of 20 with a jitter of 5 gives "20+5U"; without jitter it is just "20".
    const std::string delay = std::to_string(ms) +
                              (jitterMs > 0 ? "+" + std::to_string(jitterMs) + "U" : std::string());
    // One deadline covers both waits below: if the switch takes 2 s, the taps have 3 s left.
    const Clock::time_point deadline = Clock::now() + kWireReadyLimit;
    // wirefilter connects to the switch through this control socket, so it must exist before
    // wirefilter starts.
    while (switchPid_ > 0 && !std::filesystem::exists(sock + "/ctl") && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    if (switchPid_ > 0) {
        std::vector<std::string> wire{"wirefilter", "-v", sock + ":tap://" + tapB, "-d", delay};
        if (bytesPerSecond > 0) {
            wire.push_back("-b");
            wire.push_back(std::to_string(bytesPerSecond));
        }
        wirePid_ = SpawnInNamespace(ns, wire, wireDir_ + "/wire.log", &wireStdin_, error);
    }
    // Carrier on tapA shows that the switch holds it, and on tapB that wirefilter does.
    while (wirePid_ > 0 && !(TapAttached(ns, tapA) && TapAttached(ns, tapB)) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    // Running out of time is not judged in the loops. This one check covers a failed spawn, a
    // child that ended early and a tap without carrier.
    if (wirePid_ <= 0 || !ChildRuns(switchPid_) || !ChildRuns(wirePid_) || !TapAttached(ns, tapA) ||
        !TapAttached(ns, tapB)) {
        // The logs must be read before StopWire, which removes their directory.
        std::ifstream switchLog(wireDir_ + "/switch.log"), wireLog(wireDir_ + "/wire.log");
        std::stringstream logs;
        logs << switchLog.rdbuf() << wireLog.rdbuf();
        *error = "the delaying wire did not come up within 5 s: " + *error + " " + logs.str();
        // The cleanup gets a string of its own, so that its failures do not overwrite the reason
        // for this one.
        std::string ignored;
        StopWire(&ignored);
        return false;
    }
    // The bridge port goes through listening and learning before it forwards.
    const Clock::time_point forwarding = Clock::now() + kWireReadyLimit;
    for (const std::string& port : {port_, tapA, tapB}) {
        for (;;) {
            // "-d" makes ip print the bridge port's state, which the plain listing leaves out.
            const CommandResult shown = RunIp({"-n", ns, "-o", "-d", "link", "show", "dev", port});
            if (shown.ok && shown.output.find("state forwarding") != std::string::npos) break;
            if (Clock::now() >= forwarding) {
                *error = port + " did not forward within 5 s";
                std::string ignored;
                StopWire(&ignored);
                return false;
            }
            std::this_thread::sleep_for(kPoll);
        }
    }
    return true;
}

// Undoes the splice, also a half-made one. Each step is tried even when an earlier one failed, so
// that as much as possible is restored; the result is then false and `error` holds the last
// failure.
bool LinkFaults::StopWire(std::string* error) {
    if (!spliced_) return true;
    // The processes go first, as they hold the taps open.
    StopChild(&wirePid_, &wireStdin_);
    StopChild(&switchPid_, &switchStdin_);
    const std::string& ns = net_->switchNamespace();
    const std::string index = std::to_string(host_);
    bool ok = true;
    // Back onto the network's bridge first, then the splice goes.
    ok &= Ran(RunIp({"-n", ns, "link", "set", "dev", port_, "nomaster"}), error);
    ok &= Ran(RunIp({"-n", ns, "link", "set", "dev", port_, "master", "br0"}), error);
    for (const std::string& device : {"tpa" + index, "tpb" + index, "brd" + index}) {
        // SetDelay may have stopped before making all devices, so a device that does not exist is
        // passed over and not counted as a failure.
        const CommandResult shown = RunIp({"-n", ns, "-o", "link", "show", "dev", device});
        if (shown.ok) ok &= Ran(RunIp({"-n", ns, "link", "del", "dev", device}), error);
    }
    std::error_code ignored;
    if (!wireDir_.empty()) std::filesystem::remove_all(wireDir_, ignored);
    wireDir_.clear();
    spliced_ = false;
    return ok;
}

// The rules are removed even when stopping the wire failed. A second call finds nothing to do and
// returns true.
bool LinkFaults::Clear(std::string* error) {
    bool ok = StopWire(error);
    if (haveTable_) {
        ok &= Ran(Nft(net_->switchNamespace(), {"delete", "table", "netdev", Table()}), error);
        haveTable_ = false;
    }
    return ok;
}

// The pids of the running wire, switch first; empty when no delay is set.
std::vector<pid_t> LinkFaults::WireProcesses() const {
    std::vector<pid_t> pids;
    for (const pid_t pid : {switchPid_, wirePid_}) {
        if (pid > 0) pids.push_back(pid);
    }
    return pids;
}

// Removes wire directories under /tmp whose owner has died, as after a crash that skipped
// StopWire. Those of this process and of living ones stay.
void SweepStaleWireDirectories() {
    const std::string prefix = "kvt-wire-";
    std::error_code error;
    for (std::filesystem::directory_iterator it("/tmp", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol stops at the next dash: "kvt-wire-4711-a1B2c3" gives 4711.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 only asks whether the process exists. Only ESRCH proves that it is gone; EPERM
        // means it lives under another user. errno is read right after the kill that failed.
        if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

std::string MacAddressOf(const TestHost& host) {
    const CommandResult shown = RunIp({"-n", host.ns, "-o", "link", "show", "dev", host.ifname});
    // 11 is the length of "link/ether " and 17 that of a MAC address in text, six pairs of digits
    // and five colons. A failed command or an interface without such an address gives an empty
    // string.
    const std::size_t at = shown.output.find("link/ether ");
    return shown.ok && at != std::string::npos ? shown.output.substr(at + 11, 17) : std::string();
}

// Ties each address to `mac` in the host's neighbour table. Permanent entries do not expire and
// need no ARP or neighbour discovery. "replace" also works where an entry exists. The first
// failure ends the call, and entries made before it stay.
bool PinNeighbours(const TestHost& at, const std::vector<std::string>& addresses, const std::string& mac,
                   std::string* error) {
    for (const std::string& address : addresses) {
        if (!Ran(RunIp({"-n", at.ns, "neigh", "replace", address, "lladdr", mac, "dev", at.ifname, "nud", "permanent"}),
                 error)) {
            return false;
        }
    }
    return true;
}

}  // namespace korvane::testnet
