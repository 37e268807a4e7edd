// SPDX-License-Identifier: MIT
// Transfers: image planes and look-up tables read from files, each
// answered by the printer before the next goes.
#include <fstream>
#include <iterator>

#include "cli/connection.h"
#include "cli/result_names.h"

namespace korvane::cli {

namespace {

// Implements the image and lut commands: each checks its words and loads its files before the
// printer is contacted, then sends and reports. Image opens one connection and takes its planes
// through it in turn, stopping at the first status other than kExitOk. Lut sends a single table
// and leaves session and answer to RunCommand. Bad input leaves through UsageError, thrown by the
// two helpers that both commands share.
std::int32_t ParsePlane(const std::string& text, bool lookUpTable) {
    const auto plane = static_cast<std::int32_t>(ParseNumber(text, 1, 64, "PLANE"));
    const bool known = lookUpTable
                           ? (plane == 1 || plane == 2 || plane == 4 || plane == 8)
                           : (plane == 1 || plane == 2 || plane == 4 || plane == 8 || plane == 32 || plane == 64);
    if (!known)
        throw UsageError(std::string("PLANE: expected ") + (lookUpTable ? "1, 2, 4 or 8" : "1, 2, 4, 8, 32 or 64") +
                         ", got " + text);
    return plane;
}

// The size comes from seeking to the end, so the file is measured before the buffer is allocated.
// An empty file gives an empty vector; whether that is acceptable is the caller's decision.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read " + path);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // The bound lets the size be cast to the std::int32_t length of the send calls, with room left
    // for the message's fixed part and padding.
    if (size < 0 || size > INT32_MAX - 512) throw UsageError(path + ": too large for one message");
    in.seekg(0);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    if (size > 0) in.read(reinterpret_cast<char*>(data.data()), size);
    // A read that delivers fewer bytes than measured sets the fail bit, so a file that shrank in
    // between is refused rather than sent with a zero tail.
    if (!in) throw UsageError("cannot read " + path);
    return data;
}

// Owns the file's bytes until the command ends; the send calls get a pointer into data.
struct Plane {
    std::int32_t plane;
    std::string file;
    std::vector<std::uint8_t> data;
};

int Image(Context& context) {
    const Arguments& args = context.args();
    // One address plus two words per pair makes the count odd: 3, 5, 7. With 4 words a PLANE would
    // lack its FILE.
    if (args.Positional().size() < 3 || args.Positional().size() % 2 == 0)
        throw UsageError("give ADDRESS and one or more PLANE FILE pairs");
    // Every pair is parsed and read before the connection opens, so a mistake in the last pair
    // cannot leave the printer with only the first planes.
    std::vector<Plane> planes;
    for (std::size_t i = 1; i + 1 < args.Positional().size(); i += 2) {
        planes.push_back({ParsePlane(args.Positional()[i], false), args.Positional()[i + 1], {}});
        planes.back().data = ReadFile(planes.back().file);
        if (planes.back().data.empty())
            throw UsageError(planes.back().file + ": an image plane needs at least one byte");
    }
    const std::int32_t flag = args.Has("--flag") ? 1 : 0;
    Connection connection(context, args.Positional()[0], SESSION_STREAM_MAIN);
    if (!connection.open()) return connection.exitStatus();
    Json& report = context.report().Set("planes", Json::Array());
    int status = kExitOk;
    for (std::size_t n = 0; n < planes.size() && status == kExitOk; ++n) {
        const Plane& p = planes[n];
        // Each plane gets a Context of its own, so its fields form a separate entry of the planes
        // array instead of overwriting those of the plane before.
        Context step(args, context.json());
        step.report().Set("plane", static_cast<std::int64_t>(p.plane));
        step.report().Set("file", p.file);
        step.report().Set("bytes", p.data.size());
        context.Progress("plane " + std::to_string(n + 1) + " of " + std::to_string(planes.size()) + " (" +
                         std::to_string(p.data.size()) + " bytes)");
        // The same number goes into the send and into the collection of its answer, so it is drawn
        // once per plane.
        const std::int32_t sequence = connection.NextSequence();
        std::int32_t error = 0;
        const auto length = static_cast<std::int32_t>(p.data.size());
        if (args.Has("--extended")) {
            // The extended entry point takes the same arguments and sends nothing.
            ReportSend(step, "Px_ImageOut",
                       Px_ImageOut(connection.session(), &error, &sequence, p.data.data(), length, p.plane, flag, 0),
                       error, sequence, &status);
            step.report().Set("note", "Px_ImageOut has no behaviour: nothing was sent, no answer is due");
        } else if (ReportSend(step, "P_ImageOut",
                              P_ImageOut(connection.session(), &error, &sequence, p.data.data(), length, p.plane, flag),
                              error, sequence, &status)) {
            // Reached only when ReportSend returned true, so no answer is awaited for a send that
            // failed. The status assigned here also decides whether the loop goes on.
            status = CollectAndReport(step, connection, sequence);
        }
        // Pushed whatever the status, so the plane that ends the loop still appears in the report.
        report.Push(step.report());
    }
    context.EndProgress();
    return status;
}

int Lut(Context& context) {
    const Arguments& args = context.args();
    args.ExpectWords(3, 3);
    const std::int32_t plane = ParsePlane(args.Positional()[1], true);
    const std::vector<std::uint8_t> data = ReadFile(args.Positional()[2]);
    context.report().Set("plane", static_cast<std::int64_t>(plane));
    context.report().Set("bytes", data.size());
    const std::uint8_t none = 0;
    return RunCommand(context, "P_LUTOut", [&](PrinterSession* s, std::int32_t* e, const std::int32_t* q) {
        // data() of an empty vector may be null, so an empty table is passed as the address of a
        // real byte with length 0.
        return P_LUTOut(s, e, q, data.empty() ? &none : data.data(), static_cast<std::int32_t>(data.size()), plane);
    });
}

}  // namespace

// The option names must match the strings that Image looks up with args.Has.
std::vector<CommandSpec> TransferCommands() {
    return {
        {"image", "ADDRESS PLANE FILE [PLANE FILE]...", "send image planes from files (P_ImageOut)",
         "PLANE is 1, 2, 4, 8, 32 or 64; each FILE's bytes go unchanged (at least one).\n"
         "The planes go one after another, each answered before the next; a\n"
         "terminal sees which plane is on its way.",
         WithSessionOptions({{"--flag", nullptr, "mark the planes (flag 1)"},
                             {"--extended", nullptr, "call the extended entry point Px_ImageOut (sends nothing)"}}),
         Image},
        {"lut", "ADDRESS PLANE FILE", "send a look-up table for plane 1, 2, 4 or 8 from a file (P_LUTOut)",
         "The file may be empty.", WithSessionOptions({}), Lut},
    };
}

}  // namespace korvane::cli
