#include "commands/data_transfer.h"

#include <cstring>

#include "session/build_and_send.h"

namespace korvane {

std::int32_t SendDataTransfer(const PrinterSession& session, std::int32_t* error, std::uint32_t sequence,
                              const DataTransfer& transfer) {
    const auto size = static_cast<std::uint32_t>(TransferSize(transfer.length));
    const auto length = static_cast<std::size_t>(transfer.length);
    // A plane may be megabytes: every byte is written once, here, instead of
    // after a zero fill.
    return BuildAndSendCommand(
        session, error, transfer.code, size, 0, sequence,
        [&](std::uint8_t* message) {
            message[16] = transfer.plane;
            message[17] = transfer.flagByte;
            message[18] = message[19] = 0;
            PutBe32(message + 20, size - 24);
            PutBe32(message + 24, static_cast<std::uint32_t>(transfer.length));
            if (length > 0) std::memcpy(message + kTransferFixedSize, transfer.data, length);
            std::memset(message + kTransferFixedSize + length, 0, size - kTransferFixedSize - length);
        },
        MessageBuffer::kWrittenWhole);
}

}  // namespace korvane
