// SPDX-License-Identifier: MIT
#include "simulator/dispatch_table.h"

#include "protocol/message_header.h"
#include "secure/secure_command.h"
#include "simulator/device_commands.h"
#include "simulator/simulated_printer.h"

namespace korvane::sim {

namespace {

constexpr int kMainChannel = 0;
constexpr std::size_t kOperationAt = 16;
// The secured requests carry their operation and data-block length.
constexpr std::size_t kShortestSecured = kOperationAt + 4;

// Channels a row is served on, as a bit mask.
constexpr unsigned kMain = 1u << kMainChannel;
constexpr unsigned kDatagram = 1u << kDatagramChannel;
constexpr unsigned kEveryChannel = (1u << kChannelCount) - 1;

using Replies = std::vector<Reply>;

template <MechanismOperation Operation>
Replies Mechanical(Printer& p, const Traffic& m) {
    return {p.mechanism().Execute(Operation, m.bytes)};
}

template <MechanismOperation Operation>
Replies Unit(Printer& p, const Traffic& m) {
    return Mechanical<detail::UnitForm<Operation>>(p, m);
}

template <Reply (SecureHandlers::*Handler)(const Traffic&)>
Replies Secure(Printer& p, const Traffic& m) {
    return {(p.secure().*Handler)(m)};
}

Replies UnknownSecured(Printer&, const Traffic& m) { return {SecureHandlers::Unknown(m)}; }

template <Replies (Controller::*Handler)(const Bytes&)>
Replies Own(Printer& p, const Traffic& m) {
    return (p.controller().*Handler)(m.bytes);
}

Replies KeepAlive(Printer& p, const Traffic&) {
    p.mechanism().KeepAlive();
    return {};
}

// A unit command's row.
constexpr DispatchRow UnitRow(int operation, DispatchRow::Handler handler) {
    return {MSG_COMMAND,         command::kUnit, operation, kHeaderSize, kMain, FaultFamily::kDeviceCommand,
            SecureRequest::kAny, handler};
}

// A secured request's row; it is served on every channel.
constexpr DispatchRow SecuredRow(std::uint16_t code, int operation, SecureRequest request,
                                 DispatchRow::Handler handler) {
    return {MSG_COMMAND, code, operation, kShortestSecured, kEveryChannel, FaultFamily::kSecured, request, handler};
}

// One of the controller's own requests, served on the main and datagram
// channels.
constexpr DispatchRow OwnRow(std::uint8_t cls, std::uint16_t code, DispatchRow::Handler handler,
                             FaultFamily faults = FaultFamily::kOwn) {
    return {cls, code, kEveryOperation, kHeaderSize, kMain | kDatagram, faults, SecureRequest::kAny, handler};
}

using namespace detail;

// Every message the printer answers.
const DispatchRow kTable[] = {
    {MSG_CONTROL, control::kKeepAlive, kEveryOperation, kKeepAliveSize, kMain, FaultFamily::kOwn, SecureRequest::kAny,
     KeepAlive},

    UnitRow(unit_code::kTestUnitReady, Unit<TestUnitReady>),
    UnitRow(unit_code::kReadPosition, Unit<ReadPosition>),
    UnitRow(unit_code::kRezero, Unit<Rezero>),
    UnitRow(unit_code::kLoadCard, Unit<LoadCard>),
    UnitRow(unit_code::kMoveCard, Unit<MoveCard>),
    UnitRow(unit_code::kPrintOnFilm, Unit<PrintOnFilm>),
    UnitRow(unit_code::kPrintOnCard, Unit<PrintOnCard>),
    UnitRow(unit_code::kReadMagnetic, Unit<ReadMagnetic>),
    UnitRow(unit_code::kWriteMagnetic, Unit<WriteMagnetic>),
    UnitRow(unit_code::kICControl, Unit<ICControl>),
    UnitRow(unit_code::kSecurityPrint, Unit<PrintOnFilm>),
    UnitRow(kOtherOperation, Unit<UnknownOperation>),
    {MSG_COMMAND, command::kImage, kEveryOperation, kHeaderSize, kMain, FaultFamily::kDeviceCommand,
     SecureRequest::kAny, Mechanical<ImageTransfer>},
    {MSG_COMMAND, command::kLookUpTable, kEveryOperation, kHeaderSize, kMain, FaultFamily::kDeviceCommand,
     SecureRequest::kAny, Mechanical<LookUpTableTransfer>},

    OwnRow(MSG_COMMAND, command::kSettingRequest, Own<&Controller::AnswerInfoRequest>),
    OwnRow(MSG_COMMAND, command::kSettingRequest2, Own<&Controller::AnswerInfoRequest>),
    OwnRow(MSG_COMMAND, command::kPropertyRequest, Own<&Controller::AnswerInfoRequest>),
    OwnRow(MSG_COMMAND, command::kStatusRequest, Own<&Controller::AnswerInfoRequest>),
    OwnRow(MSG_COMMAND, command::kSettingValues, Own<&Controller::AnswerSettingValues>),
    OwnRow(MSG_COMMAND, command::kPassword, Own<&Controller::AnswerPassword>),
    OwnRow(MSG_CONTROL, control::kIdentify, Own<&Controller::AnswerIdentification>, FaultFamily::kDiscovery),
    OwnRow(MSG_CONTROL, control::kPrintJob, Own<&Controller::AnswerPrintJob>),
    OwnRow(MSG_CONTROL, control::kQueueStatus, Own<&Controller::AnswerQueueStatus>),

    SecuredRow(command::kSecured, secure_operation::kSessionKey, SecureRequest::kSessionKey,
               Secure<&SecureHandlers::SessionKey>),
    SecuredRow(command::kSecured, secure_operation::kLockFirst, SecureRequest::kLock, Secure<&SecureHandlers::RunLock>),
    SecuredRow(command::kSecured, secure_operation::kLockSecond, SecureRequest::kLock,
               Secure<&SecureHandlers::RunLock>),
    SecuredRow(command::kSecured, secure_operation::kLockThird, SecureRequest::kLock, Secure<&SecureHandlers::RunLock>),
    SecuredRow(command::kSecured, secure_operation::kLockClear, SecureRequest::kLock,
               Secure<&SecureHandlers::ClearLock>),
    SecuredRow(command::kSecured, secure_operation::kVendorId, SecureRequest::kVendorId,
               Secure<&SecureHandlers::VendorId>),
    SecuredRow(command::kSecured, kOtherOperation, SecureRequest::kLock, UnknownSecured),
    SecuredRow(command::kLogDataRequest, kEveryOperation, SecureRequest::kLogData, Secure<&SecureHandlers::LogData>),
};

bool Serves(const DispatchRow& row, const Traffic& m) {
    const Bytes& b = m.bytes;
    return b[0] == row.cls && HeaderCode(b.data()) == row.code && b.size() >= row.least &&
           (row.channels & (1u << m.channel)) != 0;
}

}  // namespace

std::span<const DispatchRow> DispatchRows() { return kTable; }

const DispatchRow* FindRow(const Traffic& m) {
    const Bytes& b = m.bytes;
    if (b.size() < static_cast<std::size_t>(kKeepAliveSize)) return nullptr;
    const DispatchRow* other = nullptr;
    for (const DispatchRow& row : kTable) {
        if (!Serves(row, m)) continue;
        if (row.operation == kEveryOperation) return &row;
        if (row.operation == kOtherOperation) {
            other = &row;
        } else if (b.size() > kOperationAt && b[kOperationAt] == row.operation) {
            return &row;
        }
    }
    return other;
}

}  // namespace korvane::sim
