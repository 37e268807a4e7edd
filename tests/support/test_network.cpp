// SPDX-License-Identifier: MIT
#include "tests/support/test_network.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <system_error>

// Builds small networks out of Linux network namespaces, veth pairs and bridges by running `ip`
// and `sysctl` as child processes, and takes them down again. A Create function goes through
// MadeNetwork, which checks that namespaces can be made, sweeps those of dead processes, installs
// the cleanup handlers and then calls Build; Build returns once the links carry traffic. A
// namespace is recorded in its network's owned_ list, which the destructor undoes in reverse, and
// in a global slot table, which the exit and signal handlers read. NamespaceScope moves the
// calling thread into a namespace for as long as the object lives.
extern char** environ;

namespace korvane::testnet {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// `ip netns` keeps one file per named namespace here; the cleanup and NamespaceScope use these
// files directly.
constexpr const char* kNetnsDir = "/var/run/netns";
// OwnerPid accepts only names with this prefix, so the sweep leaves namespaces of other origin
// alone.
constexpr const char* kNamePrefix = "kvt-";
constexpr const char* kHostInterface = "veth0";
constexpr const char* kBridge = "br0";
// RunProgram's message spells this limit out as "10 s"; change both together.
constexpr auto kCommandLimit = std::chrono::seconds(10);
// WaitUntilAttached's message spells this limit out as "3 s"; change both together.
constexpr auto kReadyLimit = std::chrono::seconds(3);
constexpr auto kReadyPoll = milliseconds(20);
// Output past this size is still read, but dropped, so that a talkative child does not block on a
// full pipe.
constexpr std::size_t kOutputCap = 64 * 1024;

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string NamespacePath(const std::string& name) { return std::string(kNetnsDir) + "/" + name; }

// ---- Running programs ------------------------------------------------------

std::string FindProgram(const char* name) {
    // PATH's directories come first, then the fixed ones; the first executable match wins, and an
    // empty string means that there is none.
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            dirs.emplace_back(rest.substr(0, colon));
            // For "/a:/b" the first pass takes "/a" and leaves "/b"; the second finds no colon,
            // takes the whole rest and ends the loop.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // Administration tools often live outside an ordinary user's PATH.
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        dirs.emplace_back(dir);
    }
    for (const std::string& dir : dirs) {
        // An empty PATH entry, which a shell reads as the current directory, would give "/ip" for
        // "ip" here.
        if (dir.empty()) {
            continue;
        }
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Looked up once per process: a later change of PATH has no effect. Empty when the program is not
// found, which RunProgram reports.
const std::string& IpProgram() {
    static const std::string path = FindProgram("ip");
    return path;
}

const std::string& SysctlProgram() {
    static const std::string path = FindProgram("sysctl");
    return path;
}

// For messages only: the words are joined without quoting, and no shell sees the result.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
    std::string line = program.empty() ? std::string("(not found)") : program;
    for (const std::string& arg : args) {
        line += ' ';
        line += arg;
    }
    return line;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// Reads the child's stdout and stderr until it closes both or the deadline
// passes. Returns false when the deadline passed first.
bool CollectOutput(int outFd, int errFd, Clock::time_point deadline, std::string* out, std::string* err) {
    // An entry's descriptor turns to -1 when its stream ends, and the loop runs until both have.
    pollfd entries[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    char buffer[4096];
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        // The cast cuts off fractions, so less than 1 ms left counts as the deadline passed.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        const int ready = poll(entries, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll that fails for another reason ends the collecting without calling the child late:
        // ReapChild still waits for its status.
        if (ready < 0) {
            return true;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].fd < 0 || entries[i].revents == 0) {
                continue;
            }
            // A hang-up also sets revents; read then returns what is left in the pipe, and 0 after
            // that.
            const ssize_t got = read(entries[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                entries[i].fd = -1;  // poll skips negative descriptors
                continue;
            }
            // With 65000 bytes stored, room is 65536 - 65000 = 536, so 536 bytes of a 4096-byte
            // read are kept. Once the sink is full, room is 0.
            const std::size_t room = kOutputCap - std::min(kOutputCap, sinks[i]->size());
            sinks[i]->append(buffer, std::min(room, static_cast<std::size_t>(got)));
        }
    }
    return true;
}

// Waits for the child until the deadline, then kills it. Returns the wait
// status, or nullopt when the child had to be killed or cannot be waited for.
std::optional<int> ReapChild(pid_t pid, Clock::time_point deadline, bool alreadyLate) {
    int status = 0;
    // A child that kept its output open past the deadline gets no more time: alreadyLate skips the
    // loop and goes straight to the kill.
    while (!alreadyLate && Clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait has no time limit; it repeats only when a
    // signal interrupts it. Without it the child would stay a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

// Spawns the program, drains its two pipes, then reaps it. ok is set for exit status 0 alone.
// Stdout is kept in output even on failure, while stderr shows up only in the error text.
CommandResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    CommandResult result;
    const std::string line = CommandLine(program, args);
    if (program.empty()) {
        result.error = line + ": program not found";
        return result;
    }
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of children that other threads start meanwhile. The copies
    // made by dup2 as descriptors 1 and 2 do not carry the flag, so the child keeps those.
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        result.error = line + ": cannot make a pipe: " + ErrnoText(errno);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = line + ": cannot make a pipe: " + ErrnoText(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once instead of waiting on the test's own
    // stdin.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // The tests' own sockets must not live on in a child (a bound port
    // would stay taken while it runs).
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    // argv points into storage's strings, so storage must not change between here and posix_spawn.
    std::vector<char*> argv;
    for (std::string& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write ends: while it held them, the read ends would never report
    // end of file, and CollectOutput would run into the deadline.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawnError != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        result.error = line + ": cannot start: " + ErrnoText(spawnError);
        return result;
    }

    // One deadline covers both the reading and the reaping, so a slow child does not get 10 s for
    // each.
    const Clock::time_point deadline = Clock::now() + kCommandLimit;
    std::string errors;
    const bool finishedOutput = CollectOutput(outPipe[0], errPipe[0], deadline, &result.output, &errors);
    close(outPipe[0]);
    close(errPipe[0]);
    const std::optional<int> status = ReapChild(pid, deadline, !finishedOutput);

    if (!status) {
        result.error = line + ": did not finish within 10 s (killed) or could not be waited for";
    } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
        result.ok = true;
    } else if (WIFEXITED(*status)) {
        result.error = line + ": exit status " + std::to_string(WEXITSTATUS(*status)) + ": " +
                       Trimmed(errors + result.output);
    } else {
        result.error = line + ": ended by signal " + std::to_string(WTERMSIG(*status)) + ": " +
                       Trimmed(errors + result.output);
    }
    return result;
}

// Runs `sysctl` inside the namespace, because the net settings used here are kept per namespace.
// One process writes the whole list.
CommandResult Sysctl(const std::string& ns, const std::vector<std::string>& settings) {
    std::vector<std::string> args{"netns", "exec", ns, SysctlProgram(), "-q", "-w"};
    args.insert(args.end(), settings.begin(), settings.end());
    return RunIp(args);
}

// ---- Last-resort cleanup ---------------------------------------------------
//
// A network's namespaces are also listed here, so that an exit or a fatal
// signal that skips the destructors still removes them. The handlers may
// only use async-signal-safe calls, so they do by hand what `ip netns del`
// does: detach the namespace's bind mount and remove its file. The kernel
// then frees the namespace with its interfaces once nothing uses it.

constexpr int kCleanupSlots = 128;
// This counts the terminating zero, so the longest path that fits has 127 characters.
constexpr std::size_t kPathCapacity = 128;
// Real pids are positive, so neither 0 nor -1 can be mistaken for an owner.
constexpr int kSlotFree = 0;
constexpr int kSlotWriting = -1;

struct CleanupSlot {
    // The pid that made the namespace (a forked child must not remove its
    // parent's), kSlotFree, or kSlotWriting while the path is filled in.
    std::atomic<int> owner{kSlotFree};
    char path[kPathCapacity]{};
};

// A fixed static table, because a signal handler may neither allocate memory nor take a lock.
CleanupSlot gCleanupSlots[kCleanupSlots];

// MNT_DETACH takes the mount away even while something still uses it. The unmount comes first, as
// the file is a mount point until then. Errors are ignored: a namespace that was never made has
// nothing to remove.
void RemoveNamespaceFile(const char* path) {
    umount2(path, MNT_DETACH);
    unlink(path);
}

// Runs at exit and from the fatal-signal handler. The acquire load pairs with the release store in
// ClaimCleanupSlot, so a slot that shows this pid also shows its complete path.
void RemoveRegisteredNamespaces() {
    const int self = static_cast<int>(getpid());
    for (CleanupSlot& slot : gCleanupSlots) {
        if (slot.owner.load(std::memory_order_acquire) == self) {
            RemoveNamespaceFile(slot.path);
            // Freeing the slot keeps a later run, such as the exit after a signal, from removing
            // the same path again.
            slot.owner.store(kSlotFree, std::memory_order_release);
        }
    }
}

// Takes a free slot in three steps: mark it as being written, fill in the path, publish the pid. A
// handler that interrupts this sees kSlotWriting, which is no pid, and passes over the
// half-written path. Returns -1 when the path is too long or no slot is free.
int ClaimCleanupSlot(const std::string& path) {
    if (path.size() >= kPathCapacity) {
        return -1;
    }
    for (int i = 0; i < kCleanupSlots; ++i) {
        int expected = kSlotFree;
        if (gCleanupSlots[i].owner.compare_exchange_strong(expected, kSlotWriting, std::memory_order_acq_rel)) {
            std::copy(path.begin(), path.end(), gCleanupSlots[i].path);
            gCleanupSlots[i].path[path.size()] = '\0';
            // The owner is stored last, with release order, so that the path is complete before a
            // handler may act on it.
            gCleanupSlots[i].owner.store(static_cast<int>(getpid()), std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void ReleaseCleanupSlot(int slot) {
    if (slot >= 0) {
        gCleanupSlots[slot].owner.store(kSlotFree, std::memory_order_release);
    }
}

// By default these signals end the process without running destructors or exit handlers. SIGKILL
// cannot be caught; what it leaves behind is for a later process's sweep.
constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// Same order as kFatalSignals: entry i holds the action that signal i had before.
struct sigaction gPreviousActions[std::size(kFatalSignals)];

// Removes this process's namespaces, then puts back the action that the signal had before, so that
// its next arrival goes there and not here again.
void OnFatalSignal(int signal, siginfo_t* info, void*) {
    // The system calls below may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    RemoveRegisteredNamespaces();
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == signal) {
            sigaction(signal, &gPreviousActions[i], nullptr);
        }
    }
    // A fault raised by the kernel recurs when the handler returns and then
    // reaches the previous handler with its real details; a signal sent by
    // a process has to be sent again.
    if (info == nullptr || info->si_code <= 0) {
        // The signal is blocked while its handler runs, so the one raised here stays pending and
        // meets the restored action after the return.
        raise(signal);
    }
    errno = savedErrno;
}

void InstallCleanupHandlers() {
    // A second installation would record OnFatalSignal itself as the previous action, and
    // restoring that would lead back here.
    static std::once_flag installed;
    std::call_once(installed, [] {
        std::atexit(RemoveRegisteredNamespaces);
        for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
            struct sigaction action {};
            action.sa_sigaction = OnFatalSignal;
            // SA_SIGINFO passes the details that OnFatalSignal looks at. SA_ONSTACK uses the
            // thread's alternate stack, if it has one, so that the handler can run even after a
            // stack overflow.
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            // One call installs the handler and returns the old action. A program started under
            // nohup, for instance, has SIGHUP ignored, and gets that back.
            if (sigaction(kFatalSignals[i], &action, &gPreviousActions[i]) == 0 &&
                gPreviousActions[i].sa_handler == SIG_IGN) {
                // A signal the process ignores does not end it.
                sigaction(kFatalSignals[i], &gPreviousActions[i], nullptr);
            }
        }
    });
}

// ---- Names -----------------------------------------------------------------

// The pid in a name of the form kvt-<pid>-<anything>, if it has that form.
std::optional<pid_t> OwnerPid(const std::string& name) {
    const std::string_view prefix(kNamePrefix);
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    long long pid = 0;
    const auto [end, status] = std::from_chars(first, last, pid);
    // "kvt-4321-0-sw" gives 4321. "kvt-4321" and "kvt-4321-" give nothing, as text must follow the
    // second dash. "kvt--5-x" parses as -5 and is turned down by the check for positive pids, and
    // the upper bound keeps the cast to pid_t from cutting off digits.
    if (status != std::errc() || end == first || end == last || *end != '-' || end + 1 == last || pid <= 0 ||
        pid > 0x7fffffffLL) {
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

// A killed process that its parent has not yet reaped still has its pid,
// but it will never remove its namespaces.
bool ProcessRuns(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the pid exists.
    if (kill(pid, 0) != 0 && errno == ESRCH) {
        return false;  // EPERM would also mean that it exists
    }
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (stat == nullptr) {
        // ENOENT means that the process ended since the check above. After another error it counts
        // as running: in doubt its namespaces stay.
        return errno != ENOENT;
    }
    char text[512];
    const std::size_t got = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    const std::string_view line(text, got);
    // "<pid> (<command>) <state> ...": the command may itself hold ") ".
    const std::size_t close = line.rfind(") ");
    if (close == std::string_view::npos || close + 2 >= line.size()) {
        return true;
    }
    // For "42 (a) b) S 1" the last ") " is the one before S, so the state is S. The first one
    // would have given b.
    const char state = line[close + 2];
    // Z is a zombie and X a dead process.
    return state != 'Z' && state != 'X';
}

// Writes no leading zeros (254 gives "fe", 3 gives "3"), because WaitUntilAttached searches for
// this text in what `ip` prints.
std::string SixteenBitHex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value) & 0xffffU);
    return text;
}

struct Availability {
    bool available = false;
    std::string why;
};

// Goes from cheap checks to a real trial: uid 0 alone does not prove that the kernel lets this
// process make namespaces, bridges and veth pairs, in a container for example.
Availability ProbeAvailability() {
    const std::string unavailable = "test network unavailable: ";
    // A package build runs the suite as root, but must touch no network
    // beyond its own loopback.
    if (std::getenv("KORVANE_NO_TEST_NETWORK") != nullptr) {
        return {false, unavailable + "KORVANE_NO_TEST_NETWORK is set"};
    }
    if (geteuid() != 0) {
        return {false, unavailable + "creating network namespaces needs effective uid 0, this process has " +
                           std::to_string(geteuid())};
    }
    if (IpProgram().empty()) {
        return {false, unavailable + "the `ip` program (iproute2) is not in PATH, /usr/sbin or /sbin"};
    }
    if (SysctlProgram().empty()) {
        return {false, unavailable + "the `sysctl` program (procps) is not in PATH, /usr/sbin or /sbin"};
    }
    // The name has the form that OwnerPid reads, so a later process can sweep a probe that was
    // left behind.
    const std::string probe = kNamePrefix + std::to_string(getpid()) + "-probe";
    const CommandResult added = RunIp({"netns", "add", probe});
    if (!added.ok) {
        return {false, unavailable + "cannot create a network namespace: " + added.error};
    }
    const CommandResult bridge = RunIp({"-n", probe, "link", "add", "br0", "type", "bridge"});
    const CommandResult veth = RunIp({"-n", probe, "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    // The probe is deleted before the two results are looked at, so a failed bridge or veth does
    // not leave it behind. What was made inside goes with it.
    const CommandResult removed = RunIp({"netns", "del", probe});
    if (!bridge.ok) {
        return {false, unavailable + "cannot create a bridge: " + bridge.error};
    }
    if (!veth.ok) {
        return {false, unavailable + "cannot create a veth pair: " + veth.error};
    }
    if (!removed.ok) {
        return {false, unavailable + "cannot remove a network namespace: " + removed.error};
    }
    return {true, {}};
}

// Writes *error only on failure, so that calls can be chained with && and the first message
// survives.
bool Succeeded(const CommandResult& result, std::string* error) {
    if (!result.ok) {
        *error = result.error;
    }
    return result.ok;
}

// Stops at the first failure and undoes nothing: the caller's network removes whole namespaces
// later.
bool RunAll(const std::vector<std::vector<std::string>>& steps, std::string* error) {
    for (const std::vector<std::string>& step : steps) {
        if (!Succeeded(RunIp(step), error)) {
            return false;
        }
    }
    return true;
}

// A host's interface with its fixed addresses: "<a>.<b>.<c>.<d>" and
// fe80::<high>:<low> (fe80::<low> when high is 0).
TestHost MakeHost(const std::string& ns, const std::string& ifname, std::array<std::uint8_t, 4> ipv4, int high,
                  int low) {
    // Only fills in the description; Plug and AddressAndRaise create what it describes.
    TestHost host;
    host.ns = ns;
    host.ifname = ifname;
    host.ipv4 = ipv4;
    host.ipv4Text = std::to_string(ipv4[0]) + "." + std::to_string(ipv4[1]) + "." + std::to_string(ipv4[2]) + "." +
                    std::to_string(ipv4[3]);
    host.ipv6LinkLocal[0] = 0xfe;
    host.ipv6LinkLocal[1] = 0x80;
    // high and low fill the last two 16-bit groups: high 3 and low 0xfe give the bytes 00 03 00 fe
    // and the text fe80::3:fe; high 0 and low 1 give fe80::1.
    host.ipv6LinkLocal[12] = static_cast<std::uint8_t>(high >> 8);
    host.ipv6LinkLocal[13] = static_cast<std::uint8_t>(high);
    host.ipv6LinkLocal[14] = static_cast<std::uint8_t>(low >> 8);
    host.ipv6LinkLocal[15] = static_cast<std::uint8_t>(low);
    host.ipv6Text = "fe80::" + (high != 0 ? SixteenBitHex(high) + ":" : std::string()) + SixteenBitHex(low);
    return host;
}

// Puts the host's interface on the switch: both ends of the veth pair are
// made inside their namespaces, so that nothing appears in the caller's
// namespace even for a moment. Automatic link-local addresses and address
// checks are switched off before the link goes up: the fixed addresses are
// then the only ones, and usable at once.
bool Plug(const std::string& sw, const std::string& port, const TestHost& host, std::string* error) {
    const std::string& ns = host.ns;
    const std::string& ifname = host.ifname;
    // The host's end stays down until AddressAndRaise, which must therefore come second. The
    // sysctl comes after the link is made, since the setting under the interface's own name exists
    // only from then on.
    return RunAll({{"-n", sw, "link", "add", port, "type", "veth", "peer", "name", ifname, "netns", ns},
                   {"-n", sw, "link", "set", "dev", port, "master", kBridge},
                   {"-n", sw, "link", "set", "dev", port, "up"},
                   {"-n", ns, "link", "set", "dev", ifname, "addrgenmode", "none"}},
                  error) &&
           Succeeded(Sysctl(ns, {"net.ipv6.conf.all.accept_dad=0", "net.ipv6.conf.default.accept_dad=0",
                                 "net.ipv6.conf." + ifname + ".accept_dad=0"}),
                     error);
}

// The interface's two addresses, and the interface and loopback up.
bool AddressAndRaise(const TestHost& host, int prefixLength, std::string* error) {
    const std::string& ns = host.ns;
    return RunAll({{"-n", ns, "addr", "add", host.ipv4Text + "/" + std::to_string(prefixLength), "broadcast", "+",
                    "dev", host.ifname},
                   {"-n", ns, "addr", "add", host.ipv6Text + "/64", "dev", host.ifname, "nodad"},
                   {"-n", ns, "link", "set", "dev", "lo", "up"},
                   {"-n", ns, "link", "set", "dev", host.ifname, "up"}},
                  error);
}

// Makes the namespace and guards it against an exit that skips the
// destructors.
bool AddNamespace(std::vector<OwnedNamespace>& owned, const std::string& name, std::string* error) {
    // The slot is claimed before the namespace exists: a signal in between then finds nothing to
    // remove. The other way round, it would leave an unguarded namespace.
    const int slot = ClaimCleanupSlot(NamespacePath(name));
    if (slot < 0) {
        *error = "too many test namespaces alive at once to guard " + name;
        return false;
    }
    // Listed before the command runs, so that RemoveNamespaces also clears up after an `ip netns
    // add` that failed halfway.
    owned.push_back({name, slot});
    return Succeeded(RunIp({"netns", "add", name}), error);
}

// Removes them in the reverse of the order of making: hosts before their
// switches.
void RemoveNamespaces(std::vector<OwnedNamespace>& owned) noexcept {
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
        const std::string path = NamespacePath(it->name);
        // When `ip` fails or cannot start, the file is removed by hand, as the signal handler does
        // it.
        if (!RunIp({"netns", "del", it->name}).ok) {
            RemoveNamespaceFile(path.c_str());
        }
        // What counts is whether the file is gone, not what the commands said: a namespace that
        // was never made gives no message.
        if (access(path.c_str(), F_OK) == 0) {
            std::fprintf(stderr, "test network: could not remove namespace %s\n", it->name.c_str());
        }
        // Given back only after the removal, so that a signal during it still finds the path.
        ReleaseCleanupSlot(it->cleanupSlot);
    }
    owned.clear();
}

// A switch namespace with its bridge. Without IPv6 of its own it puts no
// neighbour discovery or listener reports of its own on the segment;
// snooping off makes the bridge flood every multicast to every port.
bool AddSwitch(std::vector<OwnedNamespace>& owned, const std::string& sw, std::string* error) {
    // IPv6 is switched off before the bridge is made, because a new interface starts with the
    // namespace's default settings.
    return AddNamespace(owned, sw, error) &&
           Succeeded(Sysctl(sw, {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}), error) &&
           RunAll({{"-n", sw, "link", "add", kBridge, "type", "bridge", "mcast_snooping", "0"},
                   {"-n", sw, "link", "set", "dev", kBridge, "up"}},
                  error);
}

// One host interface on a switch port, waited for until it can be used.
struct Attachment {
    // WaitUntilAttached writes the interface index through this pointer, so the host must not move
    // in memory until it has returned.
    TestHost* host;
    std::string switchNs;
    std::string port;
};

// Waits until every interface is up with its IPv6 address usable and its
// switch port forwards, and reads each interface's index.
bool WaitUntilAttached(const std::vector<Attachment>& attachments, std::string* error) {
    // Polls with `ip` until each attachment has passed its three checks once. A pass stops at the
    // first one that is not ready and starts over after kReadyPoll; the ready flags spare those
    // already done.
    const Clock::time_point deadline = Clock::now() + kReadyLimit;
    std::vector<bool> ready(attachments.size(), false);
    for (;;) {
        std::string waitingFor;
        for (std::size_t i = 0; i < attachments.size() && waitingFor.empty(); ++i) {
            if (ready[i]) {
                continue;
            }
            TestHost& host = *attachments[i].host;
            const std::string& sw = attachments[i].switchNs;
            const std::string& portName = attachments[i].port;
            const CommandResult link = RunIp({"-n", host.ns, "-o", "link", "show", "dev", host.ifname});
            // The address is looked for together with its "/64", so fe80::1 is not found in
            // fe80::12/64.
            const CommandResult address = RunIp({"-n", host.ns, "-6", "-o", "addr", "show", "dev", host.ifname});
            // With -d, `ip` also prints the bridge port's details, among them the forwarding state
            // looked for below.
            const CommandResult port = RunIp({"-n", sw, "-o", "-d", "link", "show", "dev", portName});
            // A command that fails ends the wait at once; only an interface that is not ready yet
            // is worth another try.
            if (!link.ok || !address.ok || !port.ok) {
                *error = !link.ok ? link.error : !address.ok ? address.error : port.error;
                return false;
            }
            // The spaces and the word "state" matter: the flag LOWER_UP in the same line must not
            // count.
            if (link.output.find(" state UP ") == std::string::npos) {
                waitingFor = host.ns + " " + host.ifname + " to come up: " + Trimmed(link.output);
            } else if (address.output.find("inet6 " + host.ipv6Text + "/64") == std::string::npos ||
                       address.output.find("tentative") != std::string::npos) {
                waitingFor = host.ns + " " + host.ipv6Text + " to be usable: " + Trimmed(address.output);
            } else if (port.output.find("state forwarding") == std::string::npos) {
                waitingFor = sw + " " + portName + " to forward: " + Trimmed(port.output);
            } else {
                // `ip -o link` lines begin with "<ifindex>: ".
                std::uint32_t ifindex = 0;
                const char* text = link.output.data();
                const auto [end, status] = std::from_chars(text, text + link.output.size(), ifindex);
                // A std::string's data ends in a zero, so *end can be read even when the output
                // holds nothing but digits.
                if (status != std::errc() || *end != ':' || ifindex == 0) {
                    *error = "cannot read the interface index of " + host.ns + " from: " + link.output;
                    return false;
                }
                host.ifindex = ifindex;
                ready[i] = true;
            }
        }
        if (waitingFor.empty()) {
            return true;
        }
        // Checked after a pass, so at least one full look is taken however slow the commands are.
        if (Clock::now() >= deadline) {
            *error = "test network not ready within 3 s, still waiting for " + waitingFor;
            return false;
        }
        std::this_thread::sleep_for(kReadyPoll);
    }
}

// The name prefix of one network: kvt-<pid>-<k>, k counting the networks
// this process made.
std::string NextNetworkPrefix() {
    // Atomic, so that threads that build networks at the same time get different names: process
    // 4321 makes kvt-4321-0, then kvt-4321-1.
    static std::atomic<int> networksMade{0};
    return kNamePrefix + std::to_string(getpid()) + "-" + std::to_string(networksMade.fetch_add(1));
}

// What every network does before its first namespace: the sweep of stale
// ones (once per process) and the last-resort cleanup.
bool PrepareNetworks(std::string* error) {
    if (!NamespacesAvailable(error)) {
        return false;
    }
    static std::once_flag swept;
    // The sweep passes over this process's own names, so networks in use here are not touched.
    std::call_once(swept, SweepStaleNamespaces);
    InstallCleanupHandlers();
    return true;
}

}  // namespace

// ---- Public functions ------------------------------------------------------

bool NamespacesAvailable(std::string* why) {
    // Probed on the first call, and the answer is kept for the life of the process. Threads that
    // call meanwhile wait for the same probe.
    static const Availability availability = ProbeAvailability();
    if (!availability.available && why != nullptr) {
        *why = availability.why;
    }
    return availability.available;
}

CommandResult RunIp(const std::vector<std::string>& args) { return RunProgram(IpProgram(), args); }

// A program given with a slash is run as it stands; a bare name is searched for as in FindProgram.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args) {
    return RunProgram(program.find('/') == std::string::npos ? FindProgram(program.c_str()) : program, args);
}

std::string ProgramPath(const char* name) { return FindProgram(name); }

std::vector<std::string> NamespaceNames() {
    std::vector<std::string> names;
    std::error_code error;
    // A missing directory sets `error` and gives an empty list; an error on the way ends the list
    // early. Neither is reported.
    for (std::filesystem::directory_iterator it(kNetnsDir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Deletes namespaces whose name holds the pid of a process that no longer runs. If that pid now
// belongs to another running process, the namespace stays until a sweep after that one has ended.
void SweepStaleNamespaces() {
    for (const std::string& name : NamespaceNames()) {
        const std::optional<pid_t> pid = OwnerPid(name);
        if (!pid || *pid == getpid()) {
            continue;
        }
        if (ProcessRuns(*pid)) {
            continue;
        }
        // A sweep in another test process may get there first; that is fine.
        RunIp({"netns", "del", name});
    }
}

namespace {

// A network made by `build` unless `refused` says why its shape cannot be
// made; null with the message in *error (which may be null) otherwise.
template <class Network, class Build>
std::unique_ptr<Network> MadeNetwork(std::unique_ptr<Network> network, std::string refused, Build build,
                                     std::string* error) {
    std::string message = std::move(refused);
    // The order counts: a refused shape runs no command, and build starts only with the handlers
    // in place. The step that fails leaves its reason in message.
    if (!message.empty() || !PrepareNetworks(&message) || !build(*network, &message)) {
        // Destroying a half-built network removes the namespaces it had made so far.
        network.reset();
    }
    if (!network && error != nullptr) {
        *error = message;
    }
    return network;
}

}  // namespace

std::unique_ptr<TestNetwork> TestNetwork::Create(int hostCount, std::string* error) {
    const bool fits = hostCount >= 1 && hostCount <= kMaxHosts;
    return MadeNetwork(
        std::unique_ptr<TestNetwork>(new TestNetwork()),
        fits ? std::string()
             : "a test network has 1 to " + std::to_string(kMaxHosts) + " hosts, not " + std::to_string(hostCount),
        [hostCount](TestNetwork& n, std::string* e) { return n.Build(hostCount, e); }, error);
}

// Makes the switch, then the hosts one by one, then waits for them together, so that the links
// come up side by side.
bool TestNetwork::Build(int hostCount, std::string* error) {
    const std::string prefix = NextNetworkPrefix();
    switch_ = prefix + "-sw";
    if (!AddSwitch(owned_, switch_, error)) {
        return false;
    }
    for (int i = 0; i < hostCount; ++i) {
        if (!AddHost(i, prefix, error)) {
            return false;
        }
    }
    // The pointers are taken only now that hosts_ has its final size: adding a host could move the
    // earlier ones.
    std::vector<Attachment> attachments;
    for (std::size_t i = 0; i < hosts_.size(); ++i) {
        // The port name must be the one that AddHost gave to Plug.
        attachments.push_back({&hosts_[i], switch_, "swp" + std::to_string(i)});
    }
    return WaitUntilAttached(attachments, error);
}

bool TestNetwork::AddHost(int index, const std::string& prefix, std::string* error) {
    const int octet = index + 1;
    TestHost host = MakeHost(prefix + "-h" + std::to_string(index), kHostInterface,
                             {198, 18, 0, static_cast<std::uint8_t>(octet)}, 0, octet);
    if (!AddNamespace(owned_, host.ns, error) || !Plug(switch_, "swp" + std::to_string(index), host, error) ||
        !AddressAndRaise(host, 15, error) ||
        // Sends without a route of their own, the limited broadcast among
        // them, leave through the segment.
        !Succeeded(RunIp({"-n", host.ns, "route", "add", "default", "dev", host.ifname}), error)) {
        return false;
    }
    // Only a finished host gets into hosts_; the namespace of one that failed is in owned_ already
    // and is removed from there.
    hosts_.push_back(std::move(host));
    return true;
}

void TestNetwork::RemoveAll() noexcept {
    RemoveNamespaces(owned_);
    hosts_.clear();
    switch_.clear();
}

TestNetwork::~TestNetwork() { RemoveAll(); }

// The source's list is left empty, so its destructor removes nothing that now belongs to this
// object.
TestNetwork::TestNetwork(TestNetwork&& other) noexcept
    : hosts_(std::exchange(other.hosts_, {})),
      switch_(std::exchange(other.switch_, {})),
      owned_(std::exchange(other.owned_, {})) {}

TestNetwork& TestNetwork::operator=(TestNetwork&& other) noexcept {
    // Without this check, assigning a network to itself would tear it down.
    if (this != &other) {
        // The old namespaces go first: once owned_ is overwritten, this object no longer knows
        // their names.
        RemoveAll();
        hosts_ = std::exchange(other.hosts_, {});
        switch_ = std::exchange(other.switch_, {});
        owned_ = std::exchange(other.owned_, {});
    }
    return *this;
}

std::vector<std::string> TestNetwork::namespaces() const {
    std::vector<std::string> names;
    for (const OwnedNamespace& owned : owned_) {
        names.push_back(owned.name);
    }
    return names;
}

std::unique_ptr<LinkedNetwork> LinkedNetwork::Create(const std::array<int, kLinks>& hosts, std::string* error) {
    // Unlike in TestNetwork, a link may have no hosts, since the library's and the router's
    // interfaces are there anyway.
    const bool fits = std::none_of(hosts.begin(), hosts.end(), [](int n) { return n < 0 || n > kMaxHostsPerLink; });
    return MadeNetwork(
        std::unique_ptr<LinkedNetwork>(new LinkedNetwork()),
        fits ? std::string() : "a linked network has 0 to " + std::to_string(kMaxHostsPerLink) + " hosts per link",
        [&hosts](LinkedNetwork& n, std::string* e) { return n.Build(hosts, e); }, error);
}

// Lays out links with a switch each. The library's namespace sits on links 0 and 1, and a router
// joins link 0 to kRoutedLink, whose hosts the library reaches only through it.
bool LinkedNetwork::Build(const std::array<int, kLinks>& hosts, std::string* error) {
    const std::string prefix = NextNetworkPrefix();
    std::array<std::string, kLinks> switches;
    for (int k = 0; k < kLinks; ++k) {
        switches[static_cast<std::size_t>(k)] = prefix + "-sw" + std::to_string(k);
        if (!AddSwitch(owned_, switches[static_cast<std::size_t>(k)], error)) {
            return false;
        }
    }
    std::vector<Attachment> attachments;
    const std::string libraryNs = prefix + "-lib";
    const std::string routerNs = prefix + "-rt";
    if (!AddNamespace(owned_, libraryNs, error) || !AddNamespace(owned_, routerNs, error)) {
        return false;
    }
    for (int k = 0; k < 2; ++k) {
        TestHost& side = library_[static_cast<std::size_t>(k)];
        side = MakeHost(libraryNs, "veth" + std::to_string(k), {198, 18, static_cast<std::uint8_t>(k + 1), 1}, 0, 1);
        if (!Plug(switches[static_cast<std::size_t>(k)], "lib", side, error) || !AddressAndRaise(side, 24, error)) {
            return false;
        }
        attachments.push_back({&side, switches[static_cast<std::size_t>(k)], "lib"});
    }
    router_[0] = MakeHost(routerNs, "veth0", {198, 18, 1, 254}, 0, 0xfe);
    router_[1] = MakeHost(routerNs, "veth1", {198, 19, 3, 254}, 3, 0xfe);
    // These texts only describe the addresses; they must match the ones added by the commands
    // below.
    library_[0].ipv6RoutedText = "2001:db8:1::1";
    router_[0].ipv6RoutedText = "2001:db8:1::fe";
    router_[1].ipv6RoutedText = "2001:db8:3::fe";
    if (!Plug(switches[0], "rt", router_[0], error) || !AddressAndRaise(router_[0], 24, error) ||
        !Plug(switches[kRoutedLink], "rt", router_[1], error) || !AddressAndRaise(router_[1], 24, error) ||
        !Succeeded(Sysctl(routerNs, {"net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"}), error) ||
        !RunAll({{"-n", libraryNs, "addr", "add", "2001:db8:1::1/64", "dev", "veth0", "nodad"},
                 {"-n", routerNs, "addr", "add", "2001:db8:1::fe/64", "dev", "veth0", "nodad"},
                 {"-n", routerNs, "addr", "add", "2001:db8:3::fe/64", "dev", "veth1", "nodad"},
                 {"-n", libraryNs, "route", "add", "default", "dev", "veth0"},
                 {"-n", libraryNs, "route", "add", "198.19.3.0/24", "via", "198.18.1.254"},
                 {"-n", libraryNs, "-6", "route", "add", "2001:db8:3::/64", "via", "2001:db8:1::fe"}},
                error)) {
        return false;
    }
    attachments.push_back({&router_[0], switches[0], "rt"});
    attachments.push_back({&router_[1], switches[kRoutedLink], "rt"});
    for (int k = 0; k < kLinks; ++k) {
        auto& onLink = hosts_[static_cast<std::size_t>(k)];
        // The attachments below point into this vector, so it must not reallocate while hosts are
        // added.
        onLink.reserve(static_cast<std::size_t>(hosts[static_cast<std::size_t>(k)]));
        for (int i = 0; i < hosts[static_cast<std::size_t>(k)]; ++i) {
            const bool routed = k == kRoutedLink;
            const std::array<std::uint8_t, 4> v4 = routed
                                                       ? std::array<std::uint8_t, 4>{198, 19, 3,
                                                                                     static_cast<std::uint8_t>(i + 1)}
                                                       : std::array<std::uint8_t, 4>{198, 18,
                                                                                     static_cast<std::uint8_t>(k + 1),
                                                                                     static_cast<std::uint8_t>(i + 2)};
            TestHost host = MakeHost(prefix + "-l" + std::to_string(k) + "h" + std::to_string(i), kHostInterface, v4,
                                     k + 1, routed ? i + 1 : i + 2);
            // The decimal digits are used as they are, so the tenth host gets 2001:db8:3::10, not
            // ::a.
            if (routed) host.ipv6RoutedText = "2001:db8:3::" + std::to_string(i + 1);
            const std::string port = "p" + std::to_string(i);
            // Only routed hosts get default routes: their answers to the library go back through
            // the router. The others share a link with the library and need none.
            if (!AddNamespace(owned_, host.ns, error) ||
                !Plug(switches[static_cast<std::size_t>(k)], port, host, error) || !AddressAndRaise(host, 24, error) ||
                (routed &&
                 !RunAll({{"-n", host.ns, "route", "add", "default", "via", "198.19.3.254"},
                          {"-n", host.ns, "addr", "add", host.ipv6RoutedText + "/64", "dev", host.ifname, "nodad"},
                          {"-n", host.ns, "-6", "route", "add", "default", "via", "2001:db8:3::fe"}},
                         error))) {
                return false;
            }
            onLink.push_back(std::move(host));
            attachments.push_back({&onLink.back(), switches[static_cast<std::size_t>(k)], port});
        }
    }
    return WaitUntilAttached(attachments, error);
}

LinkedNetwork::~LinkedNetwork() { RemoveNamespaces(owned_); }

NamespaceScope::NamespaceScope(const std::string& ns) {
    // The name becomes part of a path below kNetnsDir; a slash or a dot name would lead to
    // something other than a namespace file there.
    if (ns.empty() || ns == "." || ns == ".." || ns.find('/') != std::string::npos) {
        error_ = "not a namespace name: '" + ns + "'";
        return;
    }
    // A thread has its own network namespace, so this asks for the calling thread's; /proc/self
    // would show the main thread's. The descriptor stays open as the way back.
    originalFd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (originalFd_ < 0) {
        error_ = "cannot open /proc/thread-self/ns/net: " + ErrnoText(errno);
        return;
    }
    const std::string path = NamespacePath(ns);
    const int target = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) {
        error_ = "cannot open " + path + ": " + ErrnoText(errno);
        return;
    }
    // Moves the calling thread alone, so the object must be destroyed on the thread that made it.
    // A socket keeps the namespace it was opened in, even after the thread has gone back.
    if (setns(target, CLONE_NEWNET) != 0) {
        error_ = "cannot enter " + path + ": " + ErrnoText(errno);
    } else {
        entered_ = true;
    }
    // No longer needed: a thread inside keeps the namespace alive by itself.
    close(target);
}

NamespaceScope::~NamespaceScope() {
    // Goes back only if the constructor got in; after a failed one the thread never left its
    // namespace.
    if (entered_ && setns(originalFd_, CLONE_NEWNET) != 0) {
        // A thread left in a test namespace would run what follows on the
        // wrong network without anyone noticing.
        std::fprintf(stderr, "test network: cannot return a thread to its namespace: %s\n", ErrnoText(errno).c_str());
        std::abort();
    }
    if (originalFd_ >= 0) {
        close(originalFd_);
    }
}

}  // namespace korvane::testnet
