// Entry points that announce print jobs, query the queue, ask for the
// printer's identity and send password operations. Each builds one message
// of its exact size, sends it once and returns without waiting.
#include "korvane.h"
#include "platform/owned.h"
#include "protocol/message_header.h"
#include "session/session_io.h"
#include "settings/accepted_kinds.h"
#include "settings/password_message.h"
#include "settings/print_job.h"

namespace {

using korvane::OwnedBlock;

// The two header-only queries differ only in their code.
int32_t SendQuery(PrinterSession* session, int32_t* error, const int32_t* sequence, uint16_t code) {
    // The null test has to come first: the channel test below reads the session, and the header
    // takes its sequence number through the pointer.
    if (session == nullptr || error == nullptr || sequence == nullptr) return RC_BAD_PARAMETER;
    if (!korvane::OnMainOrDatagram(*session)) return RC_NOT_SUPPORTED;
    OwnedBlock<uint8_t> msg(korvane::kHeaderSize);
    if (!msg) return RC_NO_MEMORY;
    // The cast keeps the bit pattern, so a caller's sequence of -1 is passed on as 0xFFFFFFFF.
    korvane::WriteHeader(msg.get(), korvane::MSG_CONTROL, code, korvane::kHeaderSize, 0,
                         static_cast<uint32_t>(*sequence));
    return korvane::SessionSend(*session, error, msg.get(), korvane::kHeaderSize);
}

}  // namespace

extern "C" {

// Takes no sequence number from the caller, unlike the other calls here. Both texts are required,
// and each refusal returns before anything is sent.
KORVANE_API int32_t KORVANE_CALL P_SendPrintJob(PrinterSession* session, int32_t* error,
                                                const Utf16Unit* firstText, const Utf16Unit* secondText) {
    if (session == nullptr || error == nullptr || firstText == nullptr || secondText == nullptr) {
        return RC_BAD_PARAMETER;
    }
    if (session->kind != SESSION_STREAM_MAIN) return RC_NOT_SUPPORTED;
    OwnedBlock<uint8_t> msg(korvane::kPrintJobSize);
    if (!msg) return RC_NO_MEMORY;
    // Read while the message is built; the conversion is the reentrant one.
    korvane::platform::LocalTime now{};
    // Without a local time no job is built or sent. The result is the same as for a wrong channel,
    // so a caller cannot tell the two apart by it.
    if (!korvane::platform::CurrentLocalTime(&now)) return RC_NOT_SUPPORTED;
    korvane::BuildPrintJob(msg.get(), now, firstText, secondText);
    return korvane::SessionSend(*session, error, msg.get(), korvane::kPrintJobSize);
}

KORVANE_API int32_t KORVANE_CALL P_QueryQueueStatus(PrinterSession* session, int32_t* error,
                                                    const int32_t* sequence) {
    return SendQuery(session, error, sequence, korvane::control::kQueueStatus);
}

KORVANE_API int32_t KORVANE_CALL P_WhoAreYou(PrinterSession* session, int32_t* error, const int32_t* sequence) {
    return SendQuery(session, error, sequence, korvane::control::kIdentify);
}

KORVANE_API int32_t KORVANE_CALL P_PasswordSet(PrinterSession* session, int32_t* error, const int32_t* sequence,
                                               int32_t type, const uint8_t* shortValue, const uint8_t* longValue) {
    // The two value pointers are left out of this test. They are judged together with the type
    // below, where a refusal gives RC_NOT_SUPPORTED instead of RC_BAD_PARAMETER.
    if (session == nullptr || error == nullptr || sequence == nullptr) return RC_BAD_PARAMETER;
    if (!korvane::OnMainOrDatagram(*session)) return RC_NOT_SUPPORTED;
    if (!korvane::PasswordArgumentsUsable(type, shortValue, longValue)) return RC_NOT_SUPPORTED;
    OwnedBlock<uint8_t> msg(korvane::kPasswordSize);
    if (!msg) return RC_NO_MEMORY;
    korvane::BuildPassword(msg.get(), static_cast<uint32_t>(*sequence), type, shortValue, longValue);
    // The result is kept rather than returned at once, so that the wipe below runs whether the
    // send succeeded or failed.
    const int32_t result = korvane::SessionSend(*session, error, msg.get(), korvane::kPasswordSize);
    // Must stay after the send, which still reads these bytes, and before the return, where the
    // block's owner goes out of scope. Only this message is wiped; the caller's own buffers keep
    // their values.
    korvane::WipeSecret(msg.get(), korvane::kPasswordSize);
    return result;
}

}  // extern "C"
