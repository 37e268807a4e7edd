// SPDX-License-Identifier: MIT
#include "simulator/printer.h"

#include <algorithm>

#include "protocol/message_header.h"
#include "simulator/reply_header.h"
#include "simulator/secret_mask.h"

namespace korvane::sim {

namespace {

// Takes a receive through two steps: Frame cuts it into whole messages, and AnswerMessage finds
// the table row for each one and runs its handler. Handlers say through Handled::real whether
// their last answer may be altered, and ApplyFaults then rewrites, delays or follows that answer.
// Prepare uses the same setting-write path as a client to load the configured values. The framers
// are used without a lock on the I/O thread, while the faults have their own mutex.
constexpr int kMainChannel = 0;
constexpr int kAnyOperation = -1;

// Channels a row is served on, as a bit mask.
constexpr unsigned kMain = 1u << kMainChannel;
constexpr unsigned kDatagram = 1u << kDatagramChannel;
// Sets one bit per channel: with three channels, (1 << 3) - 1 is binary 111.
constexpr unsigned kEveryChannel = (1u << kChannelCount) - 1;

// Which answer faults a row's answers take.
enum class Takes { kNone, kDeviceCommand, kSecured };

using Handled = Printer::Handled;

// Leaves real false, so the model's answers never reach ApplyFaults.
Handled Own(std::vector<Answer> answers) { return {std::move(answers), false}; }

struct Row {
    std::uint8_t cls;
    std::uint16_t code;
    int operation;      // byte 16, or kAnyOperation
    std::size_t least;  // the shortest message served
    unsigned channels;
    Takes faults;
    Printer::Handler handler;
};

Handled Device(Printer& p, const Traffic& m) {
    std::optional<Answer> answer = p.mechanism().Perform(m.bytes);
    if (!answer) return {};
    return {{std::move(*answer)}, true};
}

Handled Secured(Printer& p, const Traffic& m) {
    SecureHandlers::Handled handled = p.secure().Handle(m);
    Handled out;
    for (Bytes& b : handled.answers) out.answers.push_back({std::move(b)});
    // ApplyFaults takes the last answer, so real must not be true for an empty list.
    out.real = handled.real && !out.answers.empty();
    return out;
}

// Every message the printer answers. The model's answers are its own
// (answerRequests switches them off with the mechanism's); the device
// commands and the secured requests take the answer faults.
const Row kTable[] = {
    {MSG_CONTROL, control::kKeepAlive, kAnyOperation, kKeepAliveSize, kMain, Takes::kNone,
     [](Printer& p, const Traffic&) {
         p.mechanism().KeepAlive();
         return Handled{};
     }},
    {MSG_COMMAND, command::kUnit, kAnyOperation, kHeaderSize, kMain, Takes::kDeviceCommand, Device},
    {MSG_COMMAND, command::kImage, kAnyOperation, kHeaderSize, kMain, Takes::kDeviceCommand, Device},
    {MSG_COMMAND, command::kLookUpTable, kAnyOperation, kHeaderSize, kMain, Takes::kDeviceCommand, Device},
    {MSG_COMMAND, command::kSettingRequest, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerInfoRequest(m.bytes)); }},
    {MSG_COMMAND, command::kSettingRequest2, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerInfoRequest(m.bytes)); }},
    {MSG_COMMAND, command::kPropertyRequest, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerInfoRequest(m.bytes)); }},
    {MSG_COMMAND, command::kStatusRequest, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerInfoRequest(m.bytes)); }},
    {MSG_COMMAND, command::kSettingValues, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerSettingValues(m.bytes)); }},
    {MSG_COMMAND, command::kPassword, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerPassword(m.bytes)); }},
    {MSG_CONTROL, control::kIdentify, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerIdentification(m.bytes, m.discovery)); }},
    {MSG_CONTROL, control::kPrintJob, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerPrintJob(m.bytes)); }},
    {MSG_CONTROL, control::kQueueStatus, kAnyOperation, kHeaderSize, kMain | kDatagram, Takes::kNone,
     [](Printer& p, const Traffic& m) { return Own(p.Model().AnswerQueueStatus(m.bytes)); }},
    {MSG_COMMAND, command::kSecured, kAnyOperation, kHeaderSize, kEveryChannel, Takes::kSecured, Secured},
    {MSG_COMMAND, command::kLogDataRequest, kAnyOperation, kHeaderSize, kEveryChannel, Takes::kSecured, Secured},
};

// The first matching row wins. A null result makes the message go unanswered, whether its code is
// unknown, its length too short or its channel not served.
const Row* Find(const Traffic& m) {
    const Bytes& b = m.bytes;
    // Checked first because the class and code are read before the row's own minimum length is
    // compared.
    if (b.size() < kKeepAliveSize) return nullptr;
    for (const Row& row : kTable) {
        if (b[0] != row.cls || HeaderCode(b.data()) != row.code || b.size() < row.least) continue;
        if ((row.channels & (1u << m.channel)) == 0) continue;
        if (row.operation != kAnyOperation && (b.size() <= 16 || b[16] != row.operation)) continue;
        return &row;
    }
    return nullptr;
}

}  // namespace

// Members are initialized in the order the class declares them, so config_ is filled before
// secure_ and faults_ copy from it; the parameter has been moved from by then.
Printer::Printer(PrinterConfig config) : config_(std::move(config)), secure_(config_.secure), faults_(config_.faults) {
    secure_.SetFaults(faults_.secure);
    model_.SetDiscovery(faults_.discovery);
}

PrinterConfig Printer::Config() const {
    PrinterConfig config = config_;
    config.faults = CurrentFaults();
    return config;
}

bool Printer::Prepare(const PrinterInfo& info, SecureHandlers::JournalSource journal, std::string* error) {
    model_.SetIdentity(config_.identity, info);
    secure_.SetJournal(std::move(journal));
    // A later call renews the identity and the journal but does not write the settings again, so
    // values changed since then survive.
    if (prepared_) return true;
    prepared_ = true;
    if (config_.settings.empty()) return true;
    Bytes message(kHeaderSize, 0);
    for (const auto& [id, value] : config_.settings) {
        const std::size_t start = message.size();
        // Three bytes precede the value and the item is rounded up to whole words: a 5-byte value
        // takes (3 + 5 + 3) / 4 * 4 = 8 bytes, with 6 in the second byte and 5 in the third. The
        // resize fills the padding with zeros.
        const std::size_t size = (3 + value.size() + 3) / 4 * 4;
        message.resize(start + size, 0);
        message[start] = id;
        message[start + 1] = static_cast<std::uint8_t>(size - 2);
        message[start + 2] = static_cast<std::uint8_t>(value.size());
        std::copy(value.begin(), value.end(), message.begin() + static_cast<std::ptrdiff_t>(start) + 3);
    }
    if (message.size() > static_cast<std::size_t>(kReceiveCapacity)) {
        if (error) *error = "the --setting values do not fit one setting write (504 bytes of items)";
        return false;
    }
    // Written last, because the header carries the total size of all the items.
    WriteHeader(message.data(), MSG_COMMAND, command::kSettingValues, static_cast<std::uint32_t>(message.size()), 0, 0);
    const std::vector<Answer> answers = model_.AnswerSettingValues(message);
    // Acceptance is a single answer bearing the setting-values code; anything else counts as a
    // refusal.
    if (answers.size() == 1 && HeaderCode(answers[0].bytes.data()) == command::kSettingValues) return true;
    if (error) {
        *error =
            "the printer refuses the --setting values (an identifier it does not have, or a length its setting "
            "does not take; see simulator/printer_model.h)";
    }
    return false;
}

// A null journaled turns masking off. Otherwise it must be as long as the received bytes, since
// each piece gives its offset within this chunk.
std::vector<Traffic> Printer::Frame(const Traffic& received, Bytes* journaled) {
    std::vector<Traffic> messages;
    auto take = [&](const Bytes& bytes) {
        messages.push_back(received);
        messages.back().bytes = bytes;
    };
    auto mask = [journaled](const MessagePiece& piece) {
        if (journaled) MaskSecrets(piece, journaled->data());
    };
    if (received.channel == kDatagramChannel) {
        // A datagram is one message, whatever its length field says; its
        // password values are found as in a stream of its own.
        MessageFramer().Feed(
            received.bytes, [](const Bytes&) {}, mask);
        // Passed on unchanged; whatever the temporary framer cut out was dropped, as it ran only
        // for the masking.
        messages.push_back(received);
        return messages;
    }
    // The first receive of a connection creates its framer, which holds a half-received message
    // until more bytes come.
    framers_[received.connection].Feed(received.bytes, take, mask);
    return messages;
}

void Printer::ConnectionClosed(std::uint64_t connection) { framers_.erase(connection); }

std::vector<Answer> Printer::AnswerMessage(const Traffic& message) {
    const Row* row = Find(message);
    if (row == nullptr) return {};
    // One copy serves the whole message, so a SetFaults call from another thread cannot mix old
    // and new values.
    const Faults faults = CurrentFaults();
    // Returns before the handler runs, so a silenced request also leaves no trace in the model or
    // the mechanism, not even a keep-alive count. Secured rows still answer.
    if (!faults.answerRequests && row->faults != Takes::kSecured) return {};
    Handled handled = row->handler(*this, message);
    if (handled.real && row->faults != Takes::kNone)
        ApplyFaults(faults, row->faults == Takes::kDeviceCommand, &handled.answers);
    return std::move(handled.answers);
}

void Printer::ApplyFaults(const Faults& faults, bool deviceCommand, std::vector<Answer>* answers) const {
    // The last answer is the request's own. The list must not be empty.
    Answer& real = answers->back();
    // Read before the error branch clears the bytes, so that the error still carries the sequence
    // number of the answer it replaces.
    const std::uint32_t sequence = HeaderSequence(real.bytes.data());
    if (faults.errorStatus) {
        real.bytes.assign(kHeaderSize, 0);
        WriteReplyHeader(real.bytes.data(), MSG_COMMAND_REPLY, command_reply::kError, kHeaderSize, *faults.errorStatus,
                         sequence);
    } else if (faults.replyStatus != 0) {
        // Overwrites only the status word at byte 8 and keeps the body; an errorStatus takes
        // precedence and drops the body.
        PutBe32(real.bytes.data() + 8, faults.replyStatus);
    }
    // Replaces any delay already set on the answer. Secured answers take the status faults above
    // but neither this delay nor the go-ahead.
    if (deviceCommand && faults.late.count() > 0) real.delivery.delay = faults.late;
    // The go-ahead follows the real answer with the same delivery. That delivery is copied into
    // the new element before push_back can move the storage, after which real must not be used.
    if (deviceCommand && faults.goAhead != 0) answers->push_back({GoAheadAnswer(faults.goAhead), real.delivery});
}

void Printer::SetFaults(Faults faults) {
    std::lock_guard lock(faultsMutex_);
    faults_ = std::move(faults);
}

Faults Printer::CurrentFaults() const {
    std::lock_guard lock(faultsMutex_);
    return faults_;
}

}  // namespace korvane::sim
