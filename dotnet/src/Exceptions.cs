// SPDX-License-Identifier: MIT
using System;
using System.Globalization;
using System.IO;
using System.Net.Sockets;

namespace Korvane
{
    /// <summary>
    /// What every exception of the library tells: the C call's result code,
    /// its name and meaning from the library's table of result names, and
    /// the C function that returned it (null when the binding refused an
    /// argument before calling anything).
    /// </summary>
    public interface IKorvaneError
    {
        /// <summary>The result code.</summary>
        int Code { get; }
        /// <summary>Its name: RC_TIMEOUT, XRC_BAD_REPLY, ...</summary>
        string Name { get; }
        /// <summary>What it means.</summary>
        string Meaning { get; }
        /// <summary>The table the code belongs to.</summary>
        ResultFamily Family { get; }
        /// <summary>The C function that returned it, or null.</summary>
        string Call { get; }
    }

    /// <summary>Builds the text and holds the fields that the three roots of the
    /// exceptions share.</summary>
    internal struct ErrorFields
    {
        internal int Code;
        internal string Name;
        internal string Meaning;
        internal ResultFamily Family;
        internal string Call;

        internal static ErrorFields Of(int code, ResultFamily family, string call)
        {
            ResultName row = ResultNames.Find(code, family);
            return new ErrorFields { Code = code, Name = row.Name, Meaning = row.Meaning, Family = family, Call = call };
        }

        /// <summary>"P_CheckReply: RC_TIMEOUT (-5): nothing arrived within the
        /// wait"; extended codes are shown in hex, as the header writes them.</summary>
        internal string Text(string extra)
        {
            string code = Family == ResultFamily.Extended ? ResultNames.Hex(Code)
                : Code.ToString(CultureInfo.InvariantCulture);
            string text = Name + " (" + code + "): " + Meaning;
            if (Call != null)
                text = Call + ": " + text;
            if (!string.IsNullOrEmpty(extra))
                text += "; " + extra;
            return text;
        }
    }

    /// <summary>
    /// A failure that the printer or the connection caused. It is an
    /// IOException, as .NET's own stream and socket classes report theirs.
    /// Time-outs and refused arguments are a TimeoutException and an
    /// ArgumentException instead (a class has one base), and all three
    /// implement <see cref="IKorvaneError"/>.
    /// </summary>
    public class KorvaneException : IOException, IKorvaneError
    {
        private readonly ErrorFields fields;

        internal KorvaneException(int code, ResultFamily family, string call, string extra = null,
                                  Exception inner = null)
            : this(ErrorFields.Of(code, family, call), extra, inner)
        {
        }

        private KorvaneException(ErrorFields fields, string extra, Exception inner)
            : base(fields.Text(extra), inner)
        {
            this.fields = fields;
            bool extended = fields.Family == ResultFamily.Extended;
            if (extended && ResultNames.IsDeviceError(fields.Code))
            {
                ExtendedKind = "device";
                Detail = ResultNames.Detail(fields.Code);
            }
            else if (extended && ResultNames.IsSocketError(fields.Code))
            {
                ExtendedKind = "socket";
                Detail = ResultNames.Detail(fields.Code);
            }
        }

        /// <inheritdoc/>
        public int Code { get { return fields.Code; } }
        /// <inheritdoc/>
        public string Name { get { return fields.Name; } }
        /// <inheritdoc/>
        public string Meaning { get { return fields.Meaning; } }
        /// <inheritdoc/>
        public ResultFamily Family { get { return fields.Family; } }
        /// <inheritdoc/>
        public string Call { get { return fields.Call; } }
        /// <summary>For an extended code: "device" or "socket"; null otherwise.</summary>
        public string ExtendedKind { get; private set; }
        /// <summary>For an extended code: the status word's or the Winsock
        /// number's low 24 bits; null otherwise.</summary>
        public int? Detail { get; private set; }
    }

    /// <summary>Nothing, or no matching answer, arrived within the wait
    /// (RC_TIMEOUT, XRC_NO_ANSWER).</summary>
    public class KorvaneTimeoutException : TimeoutException, IKorvaneError
    {
        private readonly ErrorFields fields;

        internal KorvaneTimeoutException(int code, ResultFamily family, string call)
            : this(ErrorFields.Of(code, family, call))
        {
        }

        private KorvaneTimeoutException(ErrorFields fields) : base(fields.Text(null))
        {
            this.fields = fields;
        }

        /// <inheritdoc/>
        public int Code { get { return fields.Code; } }
        /// <inheritdoc/>
        public string Name { get { return fields.Name; } }
        /// <inheritdoc/>
        public string Meaning { get { return fields.Meaning; } }
        /// <inheritdoc/>
        public ResultFamily Family { get { return fields.Family; } }
        /// <inheritdoc/>
        public string Call { get { return fields.Call; } }
    }

    /// <summary>An argument was refused, by the binding or by the library
    /// (RC_BAD_PARAMETER, XRC_BAD_PARAMETER, and the list utilities'
    /// RC_ITEM_EXISTS and RC_LIST_FULL); nothing was sent.
    /// <see cref="ArgumentException.ParamName"/> names the argument.</summary>
    public class KorvaneArgumentException : ArgumentException, IKorvaneError
    {
        private readonly ErrorFields fields;

        internal KorvaneArgumentException(string paramName, string message, int code = KorvaneConstants.RC_BAD_PARAMETER,
                                          ResultFamily family = ResultFamily.Session, string call = null)
            : this(ErrorFields.Of(code, family, call), paramName, message)
        {
        }

        private KorvaneArgumentException(ErrorFields fields, string paramName, string message)
            : base(fields.Text(message), paramName)
        {
            this.fields = fields;
        }

        /// <inheritdoc/>
        public int Code { get { return fields.Code; } }
        /// <inheritdoc/>
        public string Name { get { return fields.Name; } }
        /// <inheritdoc/>
        public string Meaning { get { return fields.Meaning; } }
        /// <inheritdoc/>
        public ResultFamily Family { get { return fields.Family; } }
        /// <inheritdoc/>
        public string Call { get { return fields.Call; } }
    }

    /// <summary>A socket call failed (RC_SOCKET_ERROR, XRC_SOCKET_ERROR).
    /// <see cref="WinsockError"/> is the Winsock number, and the inner
    /// exception the SocketException of that number.</summary>
    public class KorvaneSocketException : KorvaneException
    {
        internal KorvaneSocketException(int code, ResultFamily family, string call, int winsock)
            : base(code, family, call, WinsockText(winsock), new SocketException(winsock))
        {
            WinsockError = winsock;
            WinsockName = ResultNames.FindWinsock(winsock).Name;
        }

        /// <summary>The Winsock error number: 10061 for a refused connection.</summary>
        public int WinsockError { get; private set; }
        /// <summary>Its name: WSAECONNREFUSED.</summary>
        public string WinsockName { get; private set; }

        private static string WinsockText(int number)
        {
            ResultName row = ResultNames.FindWinsock(number);
            return row.Name + " (" + number.ToString(CultureInfo.InvariantCulture) + "): " + row.Meaning;
        }
    }

    /// <summary>The printer closed the connection (RC_PEER_CLOSED, XRC_PEER_CLOSED).</summary>
    public class PeerClosedException : KorvaneException
    {
        internal PeerClosedException(int code, ResultFamily family, string call) : base(code, family, call)
        {
        }
    }

    /// <summary>The printer refused the session (P_Connect's 1, XRC_NOT_ACCEPTED);
    /// <see cref="Info"/> is what it sent with the refusal, where it sent it.</summary>
    public class SessionRefusedException : KorvaneException
    {
        internal SessionRefusedException(int code, ResultFamily family, string call, PrinterInfo info = null)
            : base(code, family, call, code == 1 ? "the printer refused the session" : null)
        {
            Info = info;
        }

        /// <summary>The printer's information, or null.</summary>
        public PrinterInfo Info { get; private set; }
    }

    /// <summary>The printer answered with its error reply (RC_ERROR_REPLY, an
    /// extended device error, or 1 from an extended call).</summary>
    public class ErrorReplyException : KorvaneException
    {
        internal ErrorReplyException(int code, ResultFamily family, string call, uint? status, Reply reply = null)
            : base(code, family, call, status.HasValue ? "printer status " + ResultNames.Hex((int)status.Value) : null)
        {
            Status = status;
            Reply = reply;
        }

        /// <summary>The printer's status word (for an extended code, its low 24 bits).</summary>
        public uint? Status { get; private set; }
        /// <summary>The reply, where it came through CheckReply.</summary>
        public Reply Reply { get; private set; }
    }

    /// <summary>A message that is not the answer expected (RC_BAD_REPLY,
    /// XRC_BAD_REPLY, XRC_BAD_DATA).</summary>
    public class BadReplyException : KorvaneException
    {
        internal BadReplyException(int code, ResultFamily family, string call, Reply reply = null)
            : base(code, family, call)
        {
            Reply = reply;
        }

        /// <summary>What CheckReply could read of it (status word and sequence number).</summary>
        public Reply Reply { get; private set; }
    }

    /// <summary>The call does not travel on this kind of session, or the host
    /// cannot serve it (RC_NOT_SUPPORTED); nothing was sent.</summary>
    public class ChannelNotSupportedException : KorvaneException
    {
        internal ChannelNotSupportedException(int code, ResultFamily family, string call) : base(code, family, call)
        {
        }
    }

    /// <summary>The library could not allocate memory (RC_NO_MEMORY).</summary>
    public class LibraryOutOfMemoryException : KorvaneException
    {
        internal LibraryOutOfMemoryException(int code, ResultFamily family, string call) : base(code, family, call)
        {
        }
    }

    /// <summary>A session in non-blocking mode keeps as many unsent bytes as
    /// it may (RC_SEND_QUEUE_FULL); nothing of the message was sent.</summary>
    public class SendQueueFullException : KorvaneException
    {
        internal SendQueueFullException(int code, ResultFamily family, string call) : base(code, family, call)
        {
        }
    }
}
