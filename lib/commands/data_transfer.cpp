// SPDX-License-Identifier: MIT
#include "commands/data_transfer.h"

#include "protocol/message_header.h"
#include "session/session_io.h"

namespace korvane {

std::int32_t SendDataTransfer(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                              const DataTransfer& transfer) {
    const auto size = static_cast<std::uint32_t>(TransferSize(transfer.length));
    const auto length = static_cast<std::size_t>(transfer.length);
    // A plane may be megabytes: it goes to the socket from the caller's
    // memory, between the fixed part and the padding, in one gather send.
    std::uint8_t head[kTransferFixedPart];
    WriteHeader(head, MSG_COMMAND, transfer.code, size, 0, sequence);
    head[16] = transfer.plane;
    head[17] = transfer.flagByte;
    head[18] = head[19] = 0;
    PutBe32(head + 20, size - 24);
    PutBe32(head + 24, static_cast<std::uint32_t>(transfer.length));
    static constexpr std::uint8_t kPadding[3] = {};
    const platform::SendPiece pieces[] = {
        {head, sizeof head},
        {transfer.data, length},
        {kPadding, size - kTransferFixedPart - length},
    };
    return SessionSendPieces(session, error, pieces, 3);
}

}  // namespace korvane
