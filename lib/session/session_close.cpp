// SPDX-License-Identifier: MIT
#include "session/session_lifecycle.h"

#include "session/send_queue.h"

namespace korvane {

std::int32_t CloseSession(PrinterSession* session, std::int32_t* error) {
    std::int32_t result = RC_OK;
    if (platform::CloseSocket(session->sock) == platform::kSocketError) {
        *error = platform::LastError();
        result = RC_SOCKET_ERROR;
    }
    // The socket's state does not keep the session alive: the record, what
    // its sends kept and the start-up reference go back in every case.
    ReleaseSendQueue(*session);
    platform::Release(session);
    platform::Cleanup();
    return result;
}

}  // namespace korvane
