// SPDX-License-Identifier: MIT
#include "platform/posix/error_map.h"

#include <cerrno>

#include "platform/platform.h"

namespace korvane::posix {

namespace wsa = korvane::platform::wsa;

int WsaErrorFromErrno(int error) {
    switch (error) {
        case EINTR: return wsa::kInterrupted;
        // A descriptor that is no socket: Winsock reports WSAENOTSOCK for a
        // handle that is not one of its sockets.
        case EBADF: return wsa::kNotSocket;
        case EACCES:
        case EPERM: return wsa::kAccess;
        case EFAULT: return wsa::kFault;
        case EINVAL: return wsa::kInvalid;
        case EMFILE:
        case ENFILE: return wsa::kTooManySockets;
        case EAGAIN: return wsa::kWouldBlock;
        case EINPROGRESS: return wsa::kInProgress;
        case EALREADY: return wsa::kAlready;
        case ENOTSOCK: return wsa::kNotSocket;
        case EDESTADDRREQ: return wsa::kDestinationRequired;
        case EMSGSIZE: return wsa::kMessageSize;
        case EPROTOTYPE: return wsa::kProtocolType;
        case ENOPROTOOPT: return wsa::kProtocolOption;
        case EPROTONOSUPPORT: return wsa::kProtocolNotSupported;
        case ESOCKTNOSUPPORT: return wsa::kSocketTypeNotSupported;
        case EOPNOTSUPP: return wsa::kNotSupported;
        case EPFNOSUPPORT: return wsa::kProtocolFamilyNotSupported;
        case EAFNOSUPPORT: return wsa::kFamilyNotSupported;
        case EADDRINUSE: return wsa::kAddressInUse;
        case EADDRNOTAVAIL: return wsa::kAddressNotAvailable;
        case ENETDOWN: return wsa::kNetworkDown;
        case ENETUNREACH: return wsa::kNetworkUnreachable;
        case ENETRESET: return wsa::kNetworkReset;
        case ECONNABORTED: return wsa::kConnectionAborted;
        case ECONNRESET:
        case EPIPE: return wsa::kConnectionReset;
        case ENOBUFS:
        case ENOMEM: return wsa::kNoBuffers;
        case EISCONN: return wsa::kIsConnected;
        case ENOTCONN: return wsa::kNotConnected;
        case ESHUTDOWN: return wsa::kShutdown;
        case ETIMEDOUT: return wsa::kTimedOut;
        case ECONNREFUSED: return wsa::kConnectionRefused;
        case ELOOP: return wsa::kLoop;
        case ENAMETOOLONG: return wsa::kNameTooLong;
        case EHOSTDOWN: return wsa::kHostDown;
        case EHOSTUNREACH: return wsa::kHostUnreachable;
        default: return wsa::kUnmapped;
    }
}

}  // namespace korvane::posix
