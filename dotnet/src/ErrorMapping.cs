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
        /// failure, the status word of an error reply). A refused argument
        /// becomes an ArgumentException naming <paramref name="parameter"/>,
        /// the argument that the call's checks refuse.</summary>
        internal static Exception For(int code, string call, ResultFamily family = ResultFamily.Session,
                                      int errorWord = 0, string parameter = null)
        {
            bool extended = family == ResultFamily.Extended;
            if (code == 1)
            {
                // A positive outcome that the caller treats as a failure: a
                // refusal from P_Connect, a non-zero status word from a Px_ call.
                return extended ? (Exception)new ErrorReplyException(code, family, call, null)
                    : new SessionRefusedException(code, family, call);
            }
            string name = ResultNames.Find(code, family).Name;
            switch (name)
            {
                case "RC_ERROR_REPLY":
                    return new ErrorReplyException(code, family, call, unchecked((uint)errorWord));
                case "XRC_DEVICE_ERROR":
                    return new ErrorReplyException(code, family, call, (uint)ResultNames.Detail(code));
                case "RC_SOCKET_ERROR":
                    return Socket(code, family, call, errorWord);
                case "XRC_SOCKET_ERROR":
                    return Socket(code, family, call, ResultNames.Detail(code));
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
                    return new ArgumentException(ErrorFields.Of(code, family, call).Text(null) +
                                                 ": the library refused the value; nothing was sent", parameter);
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

        // A connect or a send that ran out of time (WSAETIMEDOUT) is a
        // time-out, with the SocketException inside.
        private static Exception Socket(int code, ResultFamily family, string call, int winsock)
        {
            if (winsock == SocketErrors.TimedOut)
                return new KorvaneTimeoutException(code, family, call, "no connection within the bound",
                                                   new System.Net.Sockets.SocketException(winsock));
            return new KorvaneSocketException(code, family, call, winsock);
        }
    }

    /// <summary>The Winsock numbers that the binding tells apart.</summary>
    internal static class SocketErrors
    {
        internal const int TimedOut = 10060; // WSAETIMEDOUT
        internal const int ConnectionAborted = 10053; // WSAECONNABORTED
    }
}
