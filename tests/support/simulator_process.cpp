// SPDX-License-Identifier: MIT
#include "tests/support/simulator_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// Runs a program as a child process whose stdout and stderr go to a temporary file, and polls that
// file for the line that says the child is ready. Start spawns and waits, Stop ends and reaps the
// child, and Output rereads the file from its beginning. Two fields carry the state: pid_ is -1
// while no child is known, and outputPath_ names the file, which outlives Stop so that the output
// can still be read. StartPrinterRange repeats Start with random address ranges until one works.
extern char** environ;

namespace korvane::testing {

namespace {

constexpr std::chrono::milliseconds kPollStep{10};

}  // namespace

SimulatorProcess::~SimulatorProcess() {
    Stop();
    if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
}

bool SimulatorProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                             std::chrono::milliseconds limit, std::string* error) {
    if (!outputPath_.empty()) ::unlink(outputPath_.c_str());
    char path[] = "/tmp/korvane-sim-output-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        *error = std::string("mkstemp: ") + std::strerror(errno);
        return false;
    }
    outputPath_ = path;
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of `words`, which must stay unchanged until posix_spawn
    // returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams share the one open file and its offset, so neither overwrites what the other
    // wrote.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addclose(&actions, fd);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
    // posix_spawn returns the error number itself, hence strerror(spawned) and not errno.
    if (spawned != 0) {
        pid_ = -1;
        *error = "cannot run " + program + ": " + std::strerror(spawned);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::string output = Output();
        // Only the start of a line counts: "already" in the middle of one does not match.
        if (output.rfind("ready", 0) == 0 || output.find("\nready") != std::string::npos) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is reaped here, so its pid must be forgotten: the system may reuse it, and
            // Stop would then signal a stranger.
            pid_ = -1;
            *error = program + " exited before it was ready: " + Output();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            Stop();
            *error = program + " was not ready within " + std::to_string(limit.count()) + " ms: " + Output();
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

bool SimulatorProcess::StartPrinterRange(const std::string& program, std::size_t count,
                                         const std::vector<std::string>& more, std::string* first, std::string* error) {
    return StartPrinterRange(
        program, count, [&](const std::string&) { return more; }, first, error);
}

bool SimulatorProcess::StartPrinterRange(const std::string& program, std::size_t count,
                                         const std::function<std::vector<std::string>(const std::string&)>& more,
                                         std::string* first, std::string* error) {
    constexpr int kTries = 8;
    std::random_device seed;
    std::mt19937 random(seed());
    // The range ends in 127.x.252.0/24 at the latest: 127.x.253.0 to
    // 127.x.255.255 are free for printers placed after it.
    std::uniform_int_distribution<int> second(100, 199), third(0, 251 - static_cast<int>(count / 256));
    // With 1000 printers, count / 256 is 3, so the third number is at most 248. Each try draws a
    // new address and asks `more` again, as its options may depend on it.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        *first = "127." + std::to_string(second(random)) + "." + std::to_string(third(random)) + ".1";
        std::vector<std::string> arguments{"--printers", std::to_string(count), "--address", *first};
        const std::vector<std::string> rest = more(*first);
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        // A failed Start leaves no child behind, so the next try can begin; *error keeps the
        // message of the last one.
        if (Start(program, arguments, std::chrono::seconds(60), error)) return true;
    }
    return false;
}

bool SimulatorProcess::Stop() {
    if (pid_ < 0) return false;
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool exited = false;
    // 1000 steps of 10 ms make the 10 s that the child has to end by itself.
    for (int step = 0; step < 1000 && !exited; ++step) {
        exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (!exited) std::this_thread::sleep_for(kPollStep);
    }
    if (!exited) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // A child ended by a signal, SIGTERM included, gives false.
    return exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SimulatorProcess::Output() const {
    std::ifstream in(outputPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace korvane::testing
