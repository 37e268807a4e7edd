// SPDX-License-Identifier: MIT
#include "bench/direct_transfer.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "protocol/byte_order.h"
#include "protocol/message_header.h"
#include "protocol/message_layouts.h"

namespace korvane::bench {

// Builds one fixed test plane and sends it as a transfer message without first joining head and
// data in one buffer. The plane is filled on the first call and shared afterwards, so that first
// call also bears the cost of filling it. DirectSend writes a fresh head on its stack for each
// message and loops until the kernel has taken head, plane and padding.
const std::vector<std::uint8_t>& Plane() {
    static const std::vector<std::uint8_t> plane = [] {
        std::vector<std::uint8_t> p(kPlaneBytes);
        // Since 31 is odd, each run of 256 bytes holds every byte value once.
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 31);
        return p;
    }();
    return plane;
}

void WriteTransferHead(std::uint8_t* m, std::uint32_t sequence) {
    // Callers pass uninitialised memory, so bytes that no field below sets must be zeroed here.
    std::memset(m, 0, kTransferFixedPart);
    WriteHeader(m, MSG_COMMAND, command::kImage, static_cast<std::uint32_t>(kMessageBytes), 0, sequence);
    m[transfer_field::kPlane.offset] = 1;
    PutBe32(m + transfer_field::kSpaceLength.offset,
            static_cast<std::uint32_t>(kMessageBytes - transfer_field::kDataLength.offset));
    PutBe32(m + transfer_field::kDataLength.offset, static_cast<std::uint32_t>(kPlaneBytes));
}

bool DirectSend(int fd, std::uint32_t sequence) {
    std::uint8_t head[kTransferFixedPart];
    std::uint8_t padding[4] = {};
    WriteTransferHead(head, sequence);
    // The plane's size is a multiple of 4, so the padding entry has length 0 here.
    iovec parts[3] = {{head, sizeof head},
                      {const_cast<std::uint8_t*>(Plane().data()), kPlaneBytes},
                      {padding, kMessageBytes - kTransferFixedPart - kPlaneBytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    std::size_t left = kMessageBytes;
    while (left > 0) {
        const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        // A library session's socket ends a blocking send after its send
        // slice when nothing was taken; send on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        left -= static_cast<std::size_t>(n);
        // A blocking stream socket may take less; go on after what it took.
        std::size_t taken = static_cast<std::size_t>(n);
        // Drops the entries sent in full; >= also drops empty ones. If n is 1000, the 28-byte head
        // goes and the plane resumes 972 bytes in.
        while (message.msg_iovlen > 0 && taken >= message.msg_iov[0].iov_len) {
            taken -= message.msg_iov[0].iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov[0].iov_base = static_cast<std::uint8_t*>(message.msg_iov[0].iov_base) + taken;
            message.msg_iov[0].iov_len -= taken;
        }
    }
    return true;
}

}  // namespace korvane::bench
