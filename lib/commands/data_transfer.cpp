// SPDX-License-Identifier: MIT
#include "commands/data_transfer.h"

#include "protocol/message_header.h"
#include "protocol/message_layouts.h"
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
    head[transfer_field::kPlane.offset] = transfer.plane;
    head[transfer_field::kFlag.offset] = transfer.flagByte;
    head[18] = head[19] = 0;
    // The space length counts the bytes from the data length on.
    PutBe32(head + transfer_field::kSpaceLength.offset, size - transfer_field::kDataLength.offset);
    PutBe32(head + transfer_field::kDataLength.offset, static_cast<std::uint32_t>(transfer.length));
    static constexpr std::uint8_t kPadding[3] = {};
    const platform::SendPiece pieces[] = {
        {head, sizeof head},
        {transfer.data, length},
        {kPadding, size - kTransferFixedPart - length},
    };
    return SessionSendPieces(session, error, pieces, 3);
}

}  // namespace korvane
