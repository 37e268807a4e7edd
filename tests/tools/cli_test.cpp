// SPDX-License-Identifier: MIT
// The korvane program run as a child process against a simulated printer:
// a table of invocations and the answers they must give, the printer's
// side of what they sent, refusals, usage errors and the JSON form.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "simulator/controller.h"
#include "simulator/simulator.h"
#include "simulator/simulated_printer.h"
#include "tests/support/test_network.h"

// Starts the program through pipes, collects its exit status and its two outputs, and compares
// them with tables of expected text, with parsed JSON and with what the simulator recorded. In the
// fixture tests a command line passes through At, which fills in the address, then RunCli and Cli,
// which put the program's path in front, to Child, which spawns it and gathers a RunResult in
// Wait. Expect then checks exit status and text, while JsonReader turns standard output into a
// JValue tree. SetUp starts a fresh simulator for each fixture test, but the commands inside one
// test share it, so their order matters. The last test instead places the program and the printer
// in separate network namespaces.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// ---- a tiny JSON reader: enough to check the structure of the output ----

struct JValue {
    // The reader does not set the kind when it meets null, so a null is recognised by this default
    // and needs a JValue not used before.
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    // Holds a boolean too: 1 for true, 0 for false.
    double number = 0;
    std::string text;
    std::vector<JValue> items;
    // An object's members in order, names and values side by side (a
    // pair of a type that is still incomplete here is not allowed).
    std::vector<std::string> names;
    // Kept the same length as names: the reader pushes to both together, and operator[] uses one
    // index for the two.
    std::vector<JValue> values;

    // Gives nullptr for a missing member, and also for a value that is not an object, since its
    // names are empty. With a repeated name the first one wins. The pointer leads into this value,
    // so it is good only while the value lives unchanged.
    const JValue* operator[](const std::string& key) const {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == key) return &values[i];
        return nullptr;
    }
};

// A recursive descent reader: at_ is the next unread character, and Value calls itself for members
// and elements. It does not go back to the start, so one reader serves one Read. Read adds to the
// given JValue without clearing it, so a caller that looks at the result passes a fresh one.
class JsonReader {
public:
    // Keeps a reference, not a copy. A temporary string therefore works only when Read is called
    // in the same expression, as the tests do.
    explicit JsonReader(const std::string& s) : s_(s) {}
    // The whole text must be one value (a trailing newline allowed).
    bool Read(JValue* out) {
        if (!Value(out, 0)) return false;
        Space();
        // Anything after the value is refused: in {"a":1}{"b":2} the value ends at 7 while the
        // text has 14 characters.
        return at_ == s_.size();
    }

private:
    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
    }
    // Moves on only after a full match, so a caller can try one word after another from the same
    // place. A text that ends early simply compares unequal.
    bool Literal(const char* word) {
        const std::string w = word;
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }
    bool String(std::string* out) {
        if (at_ >= s_.size() || s_[at_] != '"') return false;
        ++at_;
        while (at_ < s_.size() && s_[at_] != '"') {
            char c = s_[at_++];
            // JSON requires control characters inside a string to be escaped, so a raw line break
            // in the program's output is an error here.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (at_ >= s_.size()) return false;
                c = s_[at_++];
                if (c == 'u') {
                    // Makes sure that four characters are left, so that substr cannot return fewer
                    // digits than the escape needs.
                    if (at_ + 4 > s_.size()) return false;
                    out->push_back(static_cast<char>(std::stoi(s_.substr(at_, 4), nullptr, 16)));
                    at_ += 4;
                    continue;
                }
                if (std::string("\"\\/bfnrt").find(c) == std::string::npos) return false;
                c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            }
            out->push_back(c);
        }
        // The loop stops at a closing quote or at the end of the text; the second means that the
        // string was never closed.
        if (at_ >= s_.size()) return false;
        ++at_;
        return true;
    }
    // Chooses by the first character after white space; whatever is not an object, array, string
    // or literal is tried as a number and fails there. False means malformed, and the value may
    // then be partly filled.
    bool Value(JValue* v, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 33 nested levels are read and
        // the next one is refused.
        if (depth > 32) return false;
        Space();
        if (at_ >= s_.size()) return false;
        const char c = s_[at_];
        if (c == '{') {
            v->kind = JValue::kObject;
            ++at_;
            Space();
            // An empty object has to be taken here, because the loop below demands a name first.
            // That same demand refuses the trailing comma of {"a":1,}.
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            while (true) {
                Space();
                std::string key;
                if (!String(&key)) return false;
                Space();
                if (at_ >= s_.size() || s_[at_++] != ':') return false;
                JValue item;
                if (!Value(&item, depth + 1)) return false;
                v->names.push_back(key);
                v->values.push_back(std::move(item));
                Space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                // After a member only a comma or the closing brace may follow; the end of the text
                // counts as broken.
                return at_ < s_.size() && s_[at_++] == '}';
            }
        }
        if (c == '[') {
            v->kind = JValue::kArray;
            ++at_;
            Space();
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            while (true) {
                JValue item;
                // After a comma another element must come: for [1,] the nested call meets the
                // bracket, finds no digit and fails.
                if (!Value(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                Space();
                if (at_ < s_.size() && s_[at_] == ',') {
                    ++at_;
                    continue;
                }
                return at_ < s_.size() && s_[at_++] == ']';
            }
        }
        if (c == '"') {
            v->kind = JValue::kString;
            return String(&v->text);
        }
        if (Literal("true") || Literal("false")) {
            v->kind = JValue::kBool;
            // Both words end in e, so the letter before it decides: "true" has u there and gives
            // 1, "false" has s and gives 0.
            v->number = s_[at_ - 1] == 'e' && s_[at_ - 2] == 'u';
            return true;
        }
        if (Literal("null")) return true;
        const std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        // No digit was read: either a lone minus sign or a character that starts no JSON value.
        if (at_ == start || (at_ == start + 1 && s_[start] == '-')) return false;
        v->kind = JValue::kNumber;
        // Only whole numbers are read. For 1.5 this yields 1 and leaves the point unread, which
        // the caller then refuses as neither a separator nor an end.
        v->number = std::stod(s_.substr(start, at_ - start));
        return true;
    }

    const std::string& s_;
    std::size_t at_ = 0;
};

TEST(JsonReaderTest, TellsWellFormedFromBroken) {
    // Reused across the reads below, which is fine because only the returned verdicts are checked.
    JValue v;
    EXPECT_TRUE(JsonReader(R"({"a":[1,-2,{"b":"x\n"}],"c":true,"d":null})").Read(&v));
    // One text per kind of damage: trailing comma, missing colon, unclosed array, second value,
    // empty text, unclosed string.
    for (const char* bad : {R"({"a":1,})", R"({"a" 1})", R"([1,2)", R"({"a":1}{"b":2})", "", R"({"a":"1)"})
        EXPECT_FALSE(JsonReader(bad).Read(&v)) << bad;
}

// ---- running the program ----

struct RunResult {
    int status = -1;  // the exit status, -1 when it did not exit by itself
    std::string out, err;
};

// Runs `argv` with `input` on its standard input, bounded to 30 s.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::string& input = "") {
        int in[2], out[2], err[2];
        // Close-on-exec keeps the original descriptors out of the child, which gets just the
        // copies that dup2 makes on 0, 1 and 2. If the child inherited the writing end of its own
        // input, it would never see the end of that input.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The spawn call wants writable, null-terminated strings, so the pointers are taken from a
        // copy that lives until the call returns.
        std::vector<std::string> args = argv;
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        // The p variant searches PATH for a name without a slash, which the network test needs for
        // its "ip" prefix.
        spawned_ = posix_spawnp(&pid_, cargs[0], &actions, nullptr, cargs.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copies of the child's ends. With a writing end still open
        // here, the reads in Wait would never reach the end of file.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        // Written before anything is read back, so the input has to fit in the pipe's buffer; the
        // tests send a few bytes.
        if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::abort();
        // Marks the end of input. With an empty string the child therefore reads end of file at
        // once instead of waiting.
        close(in[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Child() {
        close(out_);
        close(err_);
    }

    // Reads both outputs side by side, so that the child cannot block on a full pipe while the
    // other one is being read. Ends when both have closed or the time is up, then reaps the
    // process, so it is to be called once.
    RunResult Wait() {
        RunResult r;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int open = 2;
        while (open > 0 && std::chrono::steady_clock::now() < deadline) {
            // The short wait brings the loop back to its deadline check at least about every 100
            // ms while the child is silent.
            if (poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                // A writer that closed without leaving data may be reported as a hang-up alone;
                // the read is still needed then, because its 0 is what marks the stream as
                // finished.
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    // poll passes over negative descriptors, so the finished stream no longer
                    // wakes the loop.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        // Nothing was started, so there is no process to kill or reap; the status stays -1.
        if (!spawned_) return r;
        // A stream still open here means that the deadline passed. The kill must come before
        // waitpid, which would otherwise wait for as long as the child runs.
        if (open > 0) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        // A run cut off by the deadline keeps -1 even if the child managed to exit by itself in
        // the meantime.
        if (open == 0 && WIFEXITED(status)) r.status = WEXITSTATUS(status);
        return r;
    }

private:
    pid_t pid_ = -1;
    bool spawned_ = false;
    int out_ = -1, err_ = -1;
};

std::vector<std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), KORVANE_CLI_PATH);
    return args;
}

RunResult RunCli(const std::vector<std::string>& args, const std::string& input = "") {
    return Child(Cli(args), input).Wait();
}

// A printer that answers as korvane-sim's do, on a free loopback address.
class CliTest : public ::testing::Test {
protected:
    // Runs before each test, so job counts, locks and the journal start afresh. Adjust is called
    // before the start because the options are handed over there.
    void SetUp() override {
        korvane::sim::SimulatorOptions options;
        Adjust(options);
        std::string error;
        sim_ = korvane::sim::Simulator::StartOnFreeLoopback(options, &error);
        ASSERT_NE(sim_, nullptr) << error;
        printer_ = &sim_->printer();
        address_ = sim_->Address();
    }
    // A hook for derived fixtures. It is called from SetUp and not from a constructor, so the
    // override takes effect.
    virtual void Adjust(korvane::sim::SimulatorOptions&) {}

    // Replaces every "@" word with the printer's address.
    RunResult At(std::vector<std::string> args, const std::string& input = "") {
        // Only a word that is exactly "@" is replaced; one inside a longer word stays as it is.
        for (auto& a : args)
            if (a == "@") a = address_;
        return RunCli(args, input);
    }

    // Owns the simulator; printer_ points into it and must not be used after it is gone.
    std::unique_ptr<korvane::sim::Simulator> sim_;
    korvane::sim::Printer* printer_ = nullptr;  // the simulator's
    std::string address_;
};

// In these tables status 0 is success, 1 a refusal or error reply from the printer, 2 an exchange
// without a usable answer, 3 an answer that came with stray ones, and 64 a bad command line. Tests
// that run the command themselves leave args empty, which affects only the failure message.
struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown;  // in the readable output, in this order
};

void Expect(const RunResult& r, const Case& c) {
    std::string words;
    for (const auto& a : c.args) words += a + " ";
    EXPECT_EQ(r.status, c.status) << words << "\n" << r.out << r.err;
    std::size_t from = 0;
    for (const std::string& s : c.shown) {
        // Standard error is searched as if it followed standard output, so a text expected from it
        // must be listed after those from standard output.
        const std::size_t at = (r.out + r.err).find(s, from);
        EXPECT_NE(at, std::string::npos) << words << ": missing \"" << s << "\" in\n" << r.out << r.err;
        // The next search starts at the match itself, not behind it, so two entries may overlap.
        // After a miss the position stays, and the remaining entries are still checked.
        if (at != std::string::npos) from = at;
    }
}

TEST_F(CliTest, SubcommandsShowTheAnswersByName) {
    const Case cases[] = {
        {{"info", "@"}, 0, {"RC_OK", "model: KV-SIM 100", "serial: SIM0000001", "channels: 0,1,2,3"}},
        {{"identify", "@"}, 0, {"P_WhoAreYou", "REPLY_KIND_PRINTER_INFO", "serial: SIM0000001"}},
        {{"card", "ready", "@"}, 0, {"P_TestUnitReady", "REPLY_KIND_UNIT_READY", "card loaded: no", "position: 0"}},
        // No card in the printer: its error reply, by name and status word.
        {{"card", "move", "@", "3"}, 1, {"P_MoveCard", "RC_ERROR_REPLY", "status: 0x00023A00"}},
        {{"card", "position", "@"},
         2,
         {"P_ReadPosition", "RC_BAD_REPLY", "the printer answered command 1 with status word 0x00000000",
          "its position data has no reply kind"}},
        {{"card", "rezero", "@", "--mode", "3"}, 0, {"P_RezeroUnit", "REPLY_KIND_BARE"}},
        {{"card", "ic", "@", "on", "off"}, 0, {"P_ICControl", "RC_OK"}},
        {{"settings", "@", "1", "2", "0x10"},
         0,
         {"REPLY_KIND_SETTINGS", "0x01", "= 2", "0x02", "= 180", "\"DEFAULT\""}},
        {{"settings", "@", "1", "--factory"}, 0, {"P_FlushSettingReq", "0x01", "= 2"}},
        {{"properties", "@", "2", "4"}, 0, {"REPLY_KIND_PROPERTIES", "\"SIM0000001\"", "= 300"}},
        {{"status", "@", "3"}, 0, {"P_FlushStatusReq", "REPLY_KIND_STATUS", "= 87"}},
        // A setting that the printer does not have: its error reply.
        {{"set", "@", "0x99=1"}, 1, {"P_FlushSettingValue", "RC_ERROR_REPLY", "0x00080001"}},
        {{"queue", "@"}, 0, {"P_QueryQueueStatus", "REPLY_KIND_CONTROL_ANSWER", "jobs queued: 0"}},
        {{"job", "@", "Card 1", "Front and back"}, 0, {"P_SendPrintJob", "sequence: 2576980377", "RC_OK"}},
        {{"lock", "@", "0x20", "CARD-001"}, 0, {"Px_SecurityLock: done"}},
        {{"lock", "@", "0x23"}, 0, {"Px_SecurityLock: done"}},
        {{"keepalive", "@"}, 0, {"keep alive: RC_OK"}},
        {{"mag", "read", "@", "--track1", "22", "--extended"}, 0, {"Px_ReadMG", "nothing was sent"}},
        {{"mag", "write", "@", "--track2", "36:123", "--extended"}, 0, {"Px_WriteMG", "nothing was sent"}},
        {{"goahead", "@", "--timeout", "100"}, 2, {"no go-ahead answer within the wait"}},
    };
    // The cases run in table order against one printer, and the checks below see what they left
    // behind.
    for (const Case& c : cases) Expect(At(c.args), c);
    // What the printer took.
    ASSERT_EQ(sim_->printer().controller().PrintJobs().size(), 1u);
    EXPECT_EQ(sim_->printer().controller().PrintJobs()[0].firstText, u"Card 1");
    EXPECT_EQ(sim_->printer().controller().PrintJobs()[0].secondText, u"Front and back");
    // The table locks with 0x20 and then with 0x23; the later call is the one that remains.
    EXPECT_EQ(printer_->secure().Lock().function, 0x23);
    // From "card ic @ on off": the first word sets the first switch, the second word the other.
    EXPECT_TRUE(printer_->mechanism().State().icFirstSwitch);
    EXPECT_FALSE(printer_->mechanism().State().icSecondSwitch);
}

TEST_F(CliTest, BadUsageIsRefusedBeforeAnythingIsSent) {
    const Case cases[] = {
        {{}, 64, {"usage: korvane COMMAND"}},
        {{"frobnicate"}, 64, {"unknown command"}},
        {{"card"}, 64, {"card load", "missing a subcommand"}},
        {{"card", "fly", "@"}, 64, {"unknown subcommand \"fly\""}},
        {{"card", "load", "@", "9"}, 64, {"POSITION: expected a number from 0 to 5"}},
        {{"card", "load"}, 64, {"missing ADDRESS"}},
        {{"card", "ic", "@", "2", "0"}, 64, {"FIRST"}},
        {{"info", "printer.example"}, 64, {"not a numeric IPv4 or IPv6 address"}},
        {{"info", "@", "--channel", "serial"}, 64, {"--channel"}},
        {{"info", "@", "--bogus"}, 64, {"unknown option --bogus"}},
        {{"settings", "@"}, 64, {"at least one identifier"}},
        {{"settings", "@", "1", "1"}, 64, {"RC_ITEM_EXISTS"}},
        {{"set", "@", "1"}, 64, {"ID=VALUE"}},
        {{"set", "@", "1=0xABC"}, 64, {"pairs"}},
        {{"mag", "write", "@", "--track1", "36:123"}, 64, {"not a code of track 1"}},
        {{"mag", "read", "@"}, 64, {"--track1"}},
        {{"print", "film", "@", "16"}, 64, {"PLANE"}},
        {{"print", "card", "@", "3"}, 64, {"0 or 5"}},
        {{"image", "@", "1"}, 64, {"PLANE FILE"}},
        {{"image", "@", "1", "/nonexistent/plane"}, 64, {"cannot read"}},
        {{"lut", "@", "32", "/dev/null"}, 64, {"1, 2, 4 or 8"}},
        {{"lock", "@", "0x24"}, 64, {"FUNCTION"}},
        {{"lock", "@", "0x20", "NINEBYTES"}, 64, {"at most 8 bytes"}},
        {{"password", "@", "2"}, 64, {"TYPE"}},
        {{"--help"}, 0, {"discover", "card load", "mag write", "password", "Exit status"}},
        {{"card", "--help"}, 0, {"card ready", "card ic"}},
        {{"card", "load", "--help"}, 0, {"usage: korvane card load ADDRESS [POSITION]", "--bit4", "--json"}},
    };
    for (const Case& c : cases) Expect(At(c.args), c);
    // Checked once after the whole table, so it covers the help texts too. Most cases carry the
    // address of a running printer, so a command that was sent by mistake would show up here.
    EXPECT_TRUE(sim_->Journal().empty()) << "a refused command line reached the printer";
}

TEST_F(CliTest, ACardJobRunsStepByStep) {
    // The process number keeps parallel runs from writing the same file.
    const std::string plane = ::testing::TempDir() + "cli_test_plane_" + std::to_string(getpid());
    {
        // The inner block closes the file, and so flushes it, before the program reads it.
        std::ofstream file(plane, std::ios::binary);
        // The pattern wraps at a byte: byte 1 is 7, while byte 37 is 259 - 256 = 3. The check of
        // data[1] below relies on it.
        for (int i = 0; i < 3000; ++i) file.put(static_cast<char>(i * 7));
    }
    // The order is part of the test: the card must be loaded before it can be moved, settings and
    // tracks are written before they are read back, and the move to position 5 leaves no card
    // loaded.
    const Case steps[] = {
        {{"card", "load", "@", "2"}, 0, {"P_LoadCard", "RC_OK"}},
        {{"card", "ready", "@"}, 0, {"card loaded: yes", "position: 2"}},
        {{"set", "@", "1=3", "2=200:2", "0x10=text:BADGE"}, 0, {"P_FlushSettingValue", "RC_OK"}},
        {{"settings", "@", "1", "2", "0x10"}, 0, {"= 3", "= 200", "\"BADGE\""}},
        {{"image", "@", "1", plane, "2", plane, "--flag"}, 0, {"plane: 1", "sequence: 1", "plane: 2", "sequence: 2"}},
        {{"lut", "@", "1", plane}, 0, {"P_LUTOut", "RC_OK"}},
        {{"print", "film", "@", "1-2-4", "8", "--mode", "1"}, 0, {"P_PrintOnFilm", "RC_OK"}},
        {{"print", "security", "@"}, 0, {"P_SecurityPrint", "RC_OK"}},
        {{"mag", "write", "@", "--track1", "22:HELLO WORLD", "--track2", "36:12345"}, 0, {"P_WriteMG", "RC_OK"}},
        {{"mag", "read", "@", "--track1", "22", "--track2", "36"}, 0, {"HELLO WORLD", "12345"}},
        {{"print", "card", "@", "--value", "9"}, 0, {"P_PrintOnCard", "RC_OK"}},
        {{"card", "move", "@", "5"}, 0, {"P_MoveCard", "RC_OK"}},
        {{"card", "ready", "@"}, 0, {"card loaded: no"}},
    };
    for (const Case& c : steps) Expect(At(c.args), c);
    const korvane::sim::MechanismState state = printer_->mechanism().State();
    // Asserted first because at() throws when the plane is missing.
    ASSERT_EQ(state.imagePlanes.count(2), 1u);
    EXPECT_EQ(state.imagePlanes.at(2).data.size(), 3000u);
    EXPECT_EQ(state.imagePlanes.at(2).data[1], 7);
    // One entry for "print film" and one for "print security", in the order of the steps; the
    // security flag tells them apart.
    ASSERT_EQ(state.filmPrints.size(), 2u);
    EXPECT_FALSE(state.filmPrints[0].security);
    EXPECT_TRUE(state.filmPrints[1].security);
    ASSERT_EQ(state.cardTransfers.size(), 1u);
    EXPECT_EQ(state.cardTransfers[0].value, 9);
    std::remove(plane.c_str());
}

TEST_F(CliTest, JsonIsOneObjectWithTheSameAnswer) {
    struct JsonCase {
        std::vector<std::string> args;
        int status;
        std::string kind;  // the answer's kind, or empty
    };
    const JsonCase cases[] = {
        {{"card", "ready", "@", "--json"}, 0, "REPLY_KIND_UNIT_READY"},
        {{"settings", "@", "0x10", "--json"}, 0, "REPLY_KIND_SETTINGS"},
        {{"card", "move", "@", "1", "--json"}, 1, ""},
        {{"card", "load", "@", "7", "--json"}, 64, ""},
        {{"info", "@", "--json"}, 0, ""},
    };
    for (const JsonCase& c : cases) {
        const RunResult r = At(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Fresh for each run, since Read appends members and an old one would be found first.
        JValue v;
        // Parses standard output alone, so even a refused command line must leave nothing there
        // but the JSON object.
        ASSERT_TRUE(JsonReader(r.out).Read(&v)) << "not one JSON value:\n" << r.out;
        ASSERT_EQ(v.kind, JValue::kObject);
        // A missing member is a null pointer, so it is asserted before being followed.
        ASSERT_NE(v["exit_status"], nullptr);
        EXPECT_EQ(v["exit_status"]->number, c.status);
        // Position 7 is outside 0 to 5, so this run has an error object with the usage text, and
        // the checks of connection and answer are passed over.
        if (c.status == 64) {
            ASSERT_NE(v["error"], nullptr);
            EXPECT_NE((*v["error"])["usage"], nullptr);
            continue;
        }
        ASSERT_NE(v["connection"], nullptr);
        EXPECT_EQ((*(*v["connection"])["result"])["name"]->text, "RC_OK");
        if (c.args[0] == "info") {
            EXPECT_EQ((*(*v["printer"])["serial"]).text, "SIM0000001");
            continue;
        }
        const JValue* answer = v["answer"];
        ASSERT_NE(answer, nullptr) << r.out;
        // No case gives --sequence, and each run is a new process, so the number is 1 every time.
        EXPECT_EQ((*answer)["sequence"]->number, 1);
        // An error reply is told by its result name and status word; the kind is compared only for
        // successful answers.
        if (c.status == 1) {
            EXPECT_EQ((*(*answer)["result"])["name"]->text, "RC_ERROR_REPLY");
            EXPECT_EQ((*answer)["status"]->text, "0x00023A00");
        } else {
            EXPECT_EQ((*answer)["kind"]->text, c.kind);
        }
    }
    const JValue* items = nullptr;
    JValue v;
    ASSERT_TRUE(JsonReader(At({"settings", "@", "0x10", "--json"}).out).Read(&v));
    items = (*v["answer"])["items"];
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->items.size(), 1u);
    EXPECT_EQ((*items->items[0]["value"])["text"]->text, "DEFAULT");
}

TEST_F(CliTest, PasswordValueComesFromStandardInputAndNeverShows) {
    const RunResult r = At({"password", "@", "0"}, "s3cret\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
    const auto operations = sim_->printer().controller().PasswordOperations();
    ASSERT_EQ(operations.size(), 1u);
    EXPECT_EQ(operations[0].type, 0);
    // The six characters are filled up with two zero bytes to eight, and the line break that ended
    // the input is not part of the value.
    EXPECT_EQ(operations[0].shortValue, (korvane::sim::Bytes{'s', '3', 'c', 'r', 'e', 't', 0, 0}));
    // Too long for the operation, or nothing at all: refused, nothing sent.
    Expect(At({"password", "@", "3"}, "123456789\n"), {{}, 64, {"at most 8 bytes"}});
    Expect(At({"password", "@", "7"}, ""), {{}, 64, {"at most 16 bytes"}});
    // Still the one operation from above: neither refused value reached the printer.
    EXPECT_EQ(sim_->printer().controller().PasswordOperations().size(), 1u);
    // A type that carries no value reads nothing.
    Expect(At({"password", "@", "1"}), {{}, 0, {"P_PasswordSet", "RC_OK"}});
}

TEST_F(CliTest, LateAnswersAndMissingPrintersAreFailures) {
    // The delay of 1500 ms is well beyond the 200 ms that the command waits.
    printer_->mechanism().AnswerNext(korvane::sim::NextAnswer::Late(1500ms));
    Expect(At({"card", "ready", "@", "--timeout", "200"}),
           {{}, 2, {"RC_TIMEOUT (-5): nothing arrived within the wait"}});
    // A late answer within the wait is taken.
    printer_->mechanism().AnswerNext(korvane::sim::NextAnswer::Late(300ms));
    Expect(At({"card", "ready", "@", "--sequence", "5"}), {{}, 0, {"sequence: 5", "REPLY_KIND_UNIT_READY"}});
    printer_->mechanism().AnswerNext(korvane::sim::NextAnswer::WithStatus(0x00012345));
    Expect(At({"card", "ready", "@"}), {{}, 1, {"1: the printer answered with a non-zero status word", "0x00012345"}});
    // Comes last, because from here on nothing listens at the address and connections are refused.
    sim_->Stop();
    Expect(At({"info", "@"}), {{}, 2, {"RC_SOCKET_ERROR", "WSAECONNREFUSED (10061)"}});
    Expect(At({"lock", "@", "0x23"}), {{}, 2, {"XRC_SOCKET_ERROR", "WSAECONNREFUSED (10061)"}});
}

// An IPv4 address and port as /proc/net/tcp writes them: the address's
// four bytes as one hexadecimal word of the host's order, then the port.
std::string ProcTcpEndpoint(const std::string& address, std::uint16_t port) {
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", a.s_addr, port);
    return text;
}

// Whether the program at the far end of the connection from `peer`:`port`
// to the printer at `printer`:50700 has read all that the printer sent:
// the printer's socket holds no unacknowledged bytes and the program's no
// unread ones.
bool ReadByPeer(const std::string& printer, const std::string& peer, std::uint16_t port) {
    const std::string server = ProcTcpEndpoint(printer, 50700), client = ProcTcpEndpoint(peer, port);
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    // Both ends are on this machine, so the table has a row for each, with the addresses swapped.
    int seen = 0;
    bool empty = true;
    while (std::getline(tcp, line)) {
        char local[64], remote[64];
        unsigned state = 0, tx = 0, rx = 0;
        // Five conversions are needed because the skipped row number is not counted; the heading
        // line fails this and is passed over. The state is read merely to get to the two queue
        // sizes behind it.
        if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %x:%x", local, remote, &state, &tx, &rx) != 5) continue;
        if (local == server && remote == client) {
            ++seen;
            empty = empty && tx == 0;
        } else if (local == client && remote == server) {
            ++seen;
            empty = empty && rx == 0;
        }
    }
    // Requires both rows, so a connection that is not yet, or no longer, listed counts as unread.
    return seen == 2 && empty;
}

TEST_F(CliTest, GoAheadIsSeenWhenThePrinterSendsIt) {
    // The go-ahead must not reach the program before it has taken the
    // acceptance message, or both would arrive as one message: wait until
    // the acceptance has been sent and read.
    struct Sent {
        std::mutex mutex;
        std::vector<korvane::sim::Traffic> events;
    };
    const auto sent = std::make_shared<Sent>();  // the observer may outlive this test's body
    sim_->SetObserver([sent](const korvane::sim::Traffic& t) {
        std::lock_guard lock(sent->mutex);
        // The first message sent on channel 0 is the acceptance; its event also tells the
        // program's own port, which the test cannot know beforehand.
        if (t.what == korvane::sim::Traffic::What::kSent && t.channel == 0) sent->events.push_back(t);
    });
    // Started without waiting, unlike RunCli, because the test has to act while the program runs.
    Child child(Cli({"goahead", address_, "--timeout", "5000"}));
    const auto acceptanceRead = [&] {
        std::lock_guard lock(sent->mutex);
        // The emptiness test must come first: front() has no meaning until something was sent.
        return !sent->events.empty() &&
               ReadByPeer(address_, sent->events.front().peerAddress, sent->events.front().peerPort);
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (int i = 0; i < 10000 && !acceptanceRead() && std::chrono::steady_clock::now() < deadline; ++i)
        std::this_thread::sleep_for(1ms);
    // Asked again because the loop may also have ended by its limits.
    ASSERT_TRUE(acceptanceRead()) << "the program never took the acceptance";
    sim_->SetObserver(nullptr);
    ASSERT_TRUE(sim_->SendToClient(0, korvane::sim::GoAheadAnswer(4)));
    Expect(child.Wait(), {{}, 0, {"1: the go-ahead answer of code 4"}});
}

TEST_F(CliTest, AnswersToOtherNumbersArePassedOverAndShown) {
    // The command's answer comes late; a bare answer numbered 99 goes at once.
    printer_->mechanism().AnswerNext(korvane::sim::NextAnswer::Late(300ms));
    const korvane::sim::Bytes stray = {0xF1, 0, 3, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 99};
    // The simulator is captured as a plain pointer, since the function is handed to that same
    // simulator, which the fixture owns.
    sim_->SetResponder([stray, sim = sim_.get()](const korvane::sim::Traffic& received) {
        std::vector<korvane::sim::Bytes> now;
        if (received.channel == 0) now.push_back(stray);
        for (const korvane::sim::Answer& a : sim->printer().AnswerMessage(received))
            sim->SendToClient(received.channel, a.bytes, a.delivery);
        // The returned messages go out at once, while the regular answers above were handed over
        // with their own delivery, here 300 ms late. That puts the stray one first.
        return now;
    });
    // The right answer is still found and shown, but the stray one turns the exit status into 3.
    Expect(At({"card", "ready", "@", "--sequence", "7"}),
           {{}, 3, {"stray answers", "\n  99 ", "answer:", "sequence: 7", "REPLY_KIND_UNIT_READY"}});
}

class RefusingCliTest : public CliTest {
    void Adjust(korvane::sim::SimulatorOptions& options) override {
        // Set through Adjust, so the printer refuses from the first connection on.
        options.printer.faults.acceptance = korvane::sim::AcceptanceMode::kRefuse;
    }
};

TEST_F(RefusingCliTest, ARefusedSessionIsTheRefusalStatusWithThePrintersInformation) {
    Expect(At({"card", "ready", "@"}), {{}, 1, {"refused", "serial: SIM0000001"}});
    JValue v;
    const RunResult r = At({"info", "@", "--json"});
    ASSERT_TRUE(JsonReader(r.out).Read(&v)) << r.out;
    EXPECT_EQ(v["exit_status"]->number, 1);
    EXPECT_EQ((*(*v["connection"])["result"])["code"]->number, 1);
}

// The datagram channel: the printer on a test host of its own, since the
// library and the printer both bind UDP 50701.
TEST(CliDatagramTest, DiscoveryIdentificationAndLogOverTheTestNetwork) {
    KORVANE_REQUIRE_TEST_NETWORK();
    std::string error;
    // Host 0 is for the program and host 1 for the printer.
    auto network = korvane::testnet::TestNetwork::Create(2, &error);
    ASSERT_NE(network, nullptr) << error;
    const auto& printerHost = network->host(1);
    korvane::sim::SimulatorOptions options;
    options.printer.discovery = true;
    options.netns = printerHost.ns;
    options.addresses = {printerHost.ipv4Text};
    // Differs from the serial number in the other tests, so a match can only come from this
    // printer's options.
    options.printer.identity.serial = "NET0000001";
    // Declared after the network, so it is destroyed before the namespace it runs in.
    korvane::sim::Simulator sim(options);
    ASSERT_TRUE(sim.Start(&error)) << error;
    auto inHost = [&](std::vector<std::string> args) {
        args = Cli(args);
        // Must follow Cli, so that the line reads "ip netns exec NAMESPACE PROGRAM ...".
        args.insert(args.begin(), {"ip", "netns", "exec", network->host(0).ns});
        return Child(args).Wait();
    };
    const RunResult found = inHost({"discover", "--time", "1500", "--json"});
    EXPECT_EQ(found.status, 0) << found.out << found.err;
    JValue v;
    ASSERT_TRUE(JsonReader(found.out).Read(&v)) << found.out;
    ASSERT_NE(v["printers"], nullptr);
    ASSERT_EQ(v["printers"]->items.size(), 1u) << found.out;
    EXPECT_EQ((*v["printers"]->items[0]["serial"]).text, "NET0000001");
    EXPECT_EQ((*v["printers"]->items[0]["address"]).text, printerHost.ipv4Text);
    // Where it answered from, and on which of the library host's interfaces.
    EXPECT_EQ((*v["printers"]->items[0]["answered_from"]).text, printerHost.ipv4Text);
    // Refers into v, which therefore has to stay unchanged while it is used.
    const JValue& where = *v["printers"]->items[0]["interface"];
    EXPECT_EQ(where["name"]->text, network->host(0).ifname);
    EXPECT_EQ(where["index"]->number, network->host(0).ifindex);
    // The same printer by a range search, and by the subnet broadcast of
    // the named interface; a range that is too large is refused.
    for (const std::vector<std::string>& form :
         {std::vector<std::string>{"--range", printerHost.ipv4Text + "/30", "--rate", "100"},
          std::vector<std::string>{"--range", "198.18.0.9," + printerHost.ipv4Text},
          std::vector<std::string>{"--interface", network->host(0).ifname}}) {
        std::vector<std::string> args = {"discover", "--time", "1500"};
        args.insert(args.end(), form.begin(), form.end());
        Expect(inHost(args), {{}, 0, {"NET0000001", "answered from: " + printerHost.ipv4Text}});
    }
    // A /16 block has 65536 addresses, against the four of the /30 block accepted above.
    Expect(inHost({"discover", "--range", "10.0.0.0/16"}), {{}, 64, {"RC_BAD_PARAMETER"}});
    Expect(inHost({"discover", "--interface", "nosuch0"}), {{}, 64, {"no interface of this host"}});
    Expect(inHost({"info", printerHost.ipv4Text, "--channel", "datagram"}),
           {{}, 0, {"P_WhoAreYou", "serial: NET0000001"}});
    Expect(inHost({"status", printerHost.ipv4Text, "3", "--channel", "datagram"}), {{}, 0, {"= 87"}});
    Expect(inHost({"vid", printerHost.ipv4Text}), {{}, 0, {"text: KORVANE SIM VID"}});
    // With a code of its own choosing the command gets no valid reply, in contrast to the default
    // code before.
    Expect(inHost({"vid", printerHost.ipv4Text, "--code", "0x1234"}), {{}, 2, {"XRC_BAD_REPLY"}});
    Expect(inHost({"log", printerHost.ipv4Text}), {{}, 0, {"Px_GetLogData: RC_OK"}});
    sim.Stop();
}

}  // namespace
