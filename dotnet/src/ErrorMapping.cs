// SPDX-License-Identifier: MIT
using System;

namespace Korvane
{
    /// <summary>Which exception a failed call raises.</summary>
    internal static class ErrorMapping
    {
        /// <summary>The exception for <paramref name="code"/>, which
        /// <paramref name="call"/> returned; <paramref name="errorWord"/> is the
        /// caller's error word after it (the Winsock number of a socket
        /// failure, the status word of an error reply).</summary>
        internal static Exception For(int code, string call, ResultFamily family = ResultFamily.Session,
                                      int errorWord = 0)
        {
            bool extended = family == ResultFamily.Extended;
            if (code == 1)
            {
                // A positive outcome that the caller treats as a failure: a
                // refusal from P_Connect, a non-zero status word from a Px_ call.
                return extended ? (Exception)new ErrorReplyException(code, family, call, null)
                    : new SessionRefusedException(code, family, call);
            }
            switch (ResultNames.Find(code, family).Name)
            {
                case "RC_ERROR_REPLY":
                    return new ErrorReplyException(code, family, call, unchecked((uint)errorWord));
                case "XRC_DEVICE_ERROR":
                    return new ErrorReplyException(code, family, call, (uint)ResultNames.Detail(code));
                case "RC_SOCKET_ERROR":
                    return new KorvaneSocketException(code, family, call, errorWord);
                case "XRC_SOCKET_ERROR":
                    return new KorvaneSocketException(code, family, call, ResultNames.Detail(code));
                case "RC_PEER_CLOSED":
                case "XRC_PEER_CLOSED":
                    return new PeerClosedException(code, family, call);
                case "RC_NOT_SUPPORTED":
                    return new ChannelNotSupportedException(code, family, call);
                case "RC_TIMEOUT":
                case "XRC_NO_ANSWER":
                    return new KorvaneTimeoutException(code, family, call);
                case "RC_BAD_REPLY":
                case "XRC_BAD_REPLY":
                case "XRC_BAD_DATA":
                    return new BadReplyException(code, family, call);
                case "RC_BAD_PARAMETER":
                case "XRC_BAD_PARAMETER":
                case "RC_ITEM_EXISTS":
                case "RC_LIST_FULL":
                    return new KorvaneArgumentException(null, null, code, family, call);
                case "RC_NO_MEMORY":
                    return new LibraryOutOfMemoryException(code, family, call);
                case "RC_SEND_QUEUE_FULL":
                    return new SendQueueFullException(code, family, call);
                case "XRC_NOT_ACCEPTED":
                    return new SessionRefusedException(code, family, call);
                default:
                    return new KorvaneException(code, family, call);
            }
        }
    }
}
