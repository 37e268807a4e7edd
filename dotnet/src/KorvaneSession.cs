// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Net;
using System.Threading;
using System.Threading.Tasks;

namespace Korvane
{
    /// <summary>
    /// An open session with a printer, made by <see cref="Connect(string, Channel, uint)"/>.
    ///
    /// Commands do not wait: each command method sends one message and
    /// returns the sequence number it carries (the session's next one, from
    /// firstSequence up, unless a sequence is given). CheckReply collects one
    /// answer; Call sends one command and waits for its own answer, keeping
    /// the answers of other commands in <see cref="Strays"/>.
    ///
    /// A session serves one thread at a time, as the library allows: its calls
    /// take a lock of the session's, so a Dispose from another thread waits
    /// for a call in progress. The session record is released exactly once,
    /// by Dispose or, for a session never disposed, by the finalizer of its
    /// handle.
    /// </summary>
    public sealed partial class KorvaneSession : IDisposable
    {
        /// <summary>How long each C wait of CheckReplyAsync and CallAsync lasts
        /// at most, so that a cancellation ends the wait within about this time.</summary>
        public static readonly TimeSpan CancellationSlice = TimeSpan.FromMilliseconds(50);

        private static readonly TimeSpan DefaultWait = TimeSpan.FromSeconds(3);

        private readonly SessionHandle handle;
        private readonly object gate = new object();
        private readonly byte[] replyData = new byte[KorvaneConstants.REPLY_DATA_CAPACITY];
        private readonly List<Reply> strays = new List<Reply>();
        private uint nextSequence;

        private KorvaneSession(SessionHandle handle, Channel channel, IPAddress address, PrinterInfo info,
                               uint firstSequence)
        {
            this.handle = handle;
            Channel = channel;
            Address = address;
            Info = info;
            nextSequence = firstSequence;
        }

        /// <summary>Opens a session with the printer at <paramref name="address"/>
        /// (IPv4 or IPv6 text) on <paramref name="channel"/>.</summary>
        public static KorvaneSession Connect(string address, Channel channel = Channel.Main, uint firstSequence = 1)
        {
            return Connect(Korvane.Address.Parse(address, "address"), channel, firstSequence);
        }

        /// <summary>
        /// Opens a session with P_Connect. A stream channel waits up to 30 s
        /// for the printer's acceptance, and <see cref="Info"/> is what it sent;
        /// a datagram session exchanges nothing and has no Info. Throws
        /// SessionRefusedException (with the printer's info) when the printer
        /// refuses, and KorvaneSocketException, KorvaneTimeoutException,
        /// PeerClosedException or BadReplyException when no session comes about.
        /// </summary>
        public static unsafe KorvaneSession Connect(IPAddress address, Channel channel = Channel.Main,
                                                    uint firstSequence = 1)
        {
            int family = Korvane.Address.Family(address, "address");
            byte[] bytes = address.GetAddressBytes();
            SessionHandle session;
            int error;
            PrinterInfoBlock info;
            int rc;
            fixed (byte* raw = bytes)
                rc = NativeMethods.P_Connect(out session, (int)channel, out error, family, raw, out info, 0);
            return Opened("P_Connect", rc, session, error, &info, channel, address, firstSequence);
        }

        // The session of a connect call that returned `rc`, or the exception
        // for its refusal or failure (the handle is released then).
        private static unsafe KorvaneSession Opened(string call, int rc, SessionHandle session, int error,
                                                    PrinterInfoBlock* info, Channel channel, IPAddress address,
                                                    uint firstSequence)
        {
            if (rc == 1)
            {
                session.Dispose();
                throw new SessionRefusedException(1, ResultFamily.Session, call, new PrinterInfo(info));
            }
            if (rc != KorvaneConstants.RC_OK)
            {
                session.Dispose();
                throw ErrorMapping.For(rc, call, ResultFamily.Session, error);
            }
            PrinterInfo received = channel == Channel.Datagram ? null : new PrinterInfo(info);
            return new KorvaneSession(session, channel, address, received, firstSequence);
        }

        /// <summary>
        /// Opens a session with a printer where a search found it
        /// (PD_ConnectPlace): its address and, for a link-local address, the
        /// interface its answer arrived on, giving up after <paramref name="bound"/>
        /// (KorvaneSocketException with 10060). Refusals and failures throw as
        /// <see cref="Connect(IPAddress, Channel, uint)"/> does.
        /// </summary>
        internal static unsafe KorvaneSession Connect(FoundPrinter printer, Channel channel, TimeSpan bound,
                                                      uint firstSequence)
        {
            int boundMs = Checks.Wait(bound, "bound");
            PrinterPlaceBlock place = printer.Place;
            SessionHandle session;
            int error;
            PrinterInfoBlock info;
            int rc = NativeMethods.PD_ConnectPlace(out session, (int)channel, out error, ref place, out info, boundMs);
            return Opened("PD_ConnectPlace", rc, session, error, &info, channel, printer.Address, firstSequence);
        }

        /// <summary>The session's channel.</summary>
        public Channel Channel { get; private set; }
        /// <summary>The printer's address.</summary>
        public IPAddress Address { get; private set; }
        /// <summary>What the printer sent when it accepted the session; null on the datagram channel.</summary>
        public PrinterInfo Info { get; private set; }

        /// <summary>The sequence number of the next command that is given none.</summary>
        public uint NextSequence
        {
            get { lock (gate) return nextSequence; }
            set { lock (gate) nextSequence = value; }
        }

        /// <summary>Answers of other commands that Call passed over, oldest first.</summary>
        public IList<Reply> Strays
        {
            get { return strays; }
        }

        /// <summary>True once the session is closed.</summary>
        public bool IsClosed
        {
            get { return handle.IsClosed; }
        }

        /// <summary>Closes the session with P_Close; the session is released also
        /// when closing its socket fails, and then KorvaneSocketException is
        /// thrown. Closing a closed session does nothing.</summary>
        public void Close()
        {
            lock (gate)
            {
                if (handle.IsClosed)
                    return;
                handle.Dispose();
            }
            if (handle.CloseError != 0)
                throw new KorvaneSocketException(KorvaneConstants.RC_SOCKET_ERROR, ResultFamily.Session, "P_Close",
                                                 handle.CloseError);
        }

        /// <summary>Closes the session, as Close does, without throwing.</summary>
        public void Dispose()
        {
            lock (gate)
                handle.Dispose();
        }

        // ---- the send path: Begin and End bracket each command's C call,
        // inside the session's lock.

        private int Begin(uint? sequence)
        {
            if (handle.IsClosed)
                throw new ObjectDisposedException(GetType().Name, "the session is closed");
            return unchecked((int)(sequence ?? nextSequence));
        }

        private uint End(int rc, int error, int used, uint? sequence, string call)
        {
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, call, ResultFamily.Session, error);
            if (!sequence.HasValue)
                nextSequence = unchecked(nextSequence + 1);
            return unchecked((uint)used);
        }

        // ---- keep-alive and go-ahead

        /// <summary>Sends the 8-byte keep-alive (P_KeepAlive); nothing answers it.</summary>
        public void KeepAlive()
        {
            int rc, error;
            lock (gate)
            {
                Begin(null);
                rc = NativeMethods.P_KeepAlive(handle, out error);
            }
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "P_KeepAlive", ResultFamily.Session, error);
        }

        /// <summary>Looks, without waiting, for a go-ahead answer (P_CheckGoAhead):
        /// 0 nothing yet, 1 the answer of code 4, 2 the answer of code 3. Any other
        /// message is consumed and throws BadReplyException.</summary>
        public unsafe int CheckGoAhead()
        {
            int rc, error, reserved = 0;
            lock (gate)
            {
                Begin(null);
                rc = NativeMethods.P_CheckGoAhead(handle, out error, &reserved);
            }
            if (rc < 0)
                throw ErrorMapping.For(rc, "P_CheckGoAhead", ResultFamily.Session, error);
            return rc;
        }

        // ---- replies

        /// <summary>One P_CheckReply of at most waitMs; null when nothing arrived.
        /// Throws for what is no reply at all (socket error, peer closed).</summary>
        private unsafe Reply Receive(int waitMs)
        {
            lock (gate)
            {
                if (handle.IsClosed)
                    throw new ObjectDisposedException(GetType().Name, "the session is closed");
                int error, sequence, kind, length, rc;
                fixed (byte* data = replyData)
                    rc = NativeMethods.P_CheckReply(handle, out error, out sequence, out kind, data, out length, waitMs);
                if (rc == KorvaneConstants.RC_TIMEOUT)
                    return null;
                bool classified = rc == 0 || rc == 1 || rc == KorvaneConstants.RC_ERROR_REPLY;
                if (!classified && rc != KorvaneConstants.RC_BAD_REPLY)
                    throw ErrorMapping.For(rc, "P_CheckReply", ResultFamily.Session, error);
                byte[] body = new byte[classified && length > 0 && length <= replyData.Length ? length : 0];
                Buffer.BlockCopy(replyData, 0, body, 0, body.Length);
                ReplyKind? replyKind = classified && Enum.IsDefined(typeof(ReplyKind), kind) ? (ReplyKind)kind
                    : (ReplyKind?)null;
                return new Reply(rc, unchecked((uint)error), unchecked((uint)sequence), replyKind, body);
            }
        }

        private static Reply RaiseFor(Reply reply)
        {
            if (reply.Result == KorvaneConstants.RC_ERROR_REPLY)
                throw new ErrorReplyException(reply.Result, ResultFamily.Session, "P_CheckReply", reply.Status, reply);
            if (reply.Result == KorvaneConstants.RC_BAD_REPLY)
                throw new BadReplyException(reply.Result, ResultFamily.Session, "P_CheckReply", reply);
            return reply;
        }

        private static KorvaneTimeoutException TimedOut()
        {
            return new KorvaneTimeoutException(KorvaneConstants.RC_TIMEOUT, ResultFamily.Session, "P_CheckReply");
        }

        /// <summary>CheckReply with a wait of 3 s.</summary>
        public Reply CheckReply()
        {
            return CheckReply(DefaultWait);
        }

        /// <summary>
        /// Waits up to <paramref name="wait"/> (zero: only what has arrived) for
        /// one message and returns it; a command reply whose status word is not 0
        /// comes back too, with Result 1. Throws ErrorReplyException for the
        /// printer's error reply, BadReplyException for a message the library
        /// does not know (consumed), KorvaneTimeoutException, PeerClosedException
        /// or KorvaneSocketException.
        /// </summary>
        public Reply CheckReply(TimeSpan wait)
        {
            Reply reply = Receive(Checks.Wait(wait, "wait"));
            if (reply == null)
                throw TimedOut();
            return RaiseFor(reply);
        }

        /// <summary>Call with a wait of 3 s.</summary>
        public Reply Call(Func<KorvaneSession, uint> command)
        {
            return Call(command, DefaultWait);
        }

        /// <summary>
        /// Sends one command and returns its answer:
        /// <c>session.Call(s =&gt; s.LoadCard(1))</c>. Answers that carry another
        /// sequence number go to <see cref="Strays"/> while the wait of
        /// <paramref name="wait"/> in all goes on. Throws as CheckReply does for
        /// the command's own answer, and KorvaneTimeoutException when it does
        /// not come within the wait.
        /// </summary>
        public Reply Call(Func<KorvaneSession, uint> command, TimeSpan wait)
        {
            int ms = Checks.Wait(wait, "wait"); // before anything is sent
            return Await(Send(command), ms, CancellationToken.None, false);
        }

        /// <summary>CheckReply on the thread pool; the wait ends within about
        /// <see cref="CancellationSlice"/> of a cancellation, and the task is
        /// then cancelled.</summary>
        public Task<Reply> CheckReplyAsync(TimeSpan wait, CancellationToken cancellation = default(CancellationToken))
        {
            int ms = Checks.Wait(wait, "wait");
            return Task.Run(() => Await(null, ms, cancellation, true), cancellation);
        }

        /// <summary>Call on the thread pool, as CheckReplyAsync waits. The command
        /// is sent before this returns, unless the token is cancelled already.</summary>
        public Task<Reply> CallAsync(Func<KorvaneSession, uint> command, TimeSpan wait,
                                     CancellationToken cancellation = default(CancellationToken))
        {
            int ms = Checks.Wait(wait, "wait");
            if (cancellation.IsCancellationRequested)
            {
                // Cancelled before anything is sent: a cancelled task, as
                // CheckReplyAsync gives.
                var cancelled = new TaskCompletionSource<Reply>();
                cancelled.SetCanceled();
                return cancelled.Task;
            }
            uint sequence = Send(command);
            return Task.Run(() => Await(sequence, ms, cancellation, true), cancellation);
        }

        private uint Send(Func<KorvaneSession, uint> command)
        {
            if (command == null)
                throw new KorvaneArgumentException("command", "must not be null");
            return command(this);
        }

        /// <summary>Receives until the answer of <paramref name="sequence"/> (any
        /// answer when null) arrives or waitMs have passed. Sliced waits are
        /// short C waits, so that a cancellation is seen between them.</summary>
        private Reply Await(uint? sequence, int waitMs, CancellationToken cancellation, bool sliced)
        {
            var clock = System.Diagnostics.Stopwatch.StartNew();
            int slice = (int)CancellationSlice.TotalMilliseconds;
            while (true)
            {
                cancellation.ThrowIfCancellationRequested();
                long left = Math.Max(0, waitMs - clock.ElapsedMilliseconds);
                int now = (int)(sliced ? Math.Min(left, slice) : left);
                Reply reply = Receive(now);
                if (reply != null)
                {
                    if (!sequence.HasValue || reply.Sequence == sequence.Value)
                        return RaiseFor(reply);
                    lock (gate)
                        strays.Add(reply);
                }
                else if (left <= now)
                {
                    throw TimedOut();
                }
            }
        }

        /// <inheritdoc/>
        public override string ToString()
        {
            return "KorvaneSession(" + Address + ", " + Channel + (IsClosed ? ", closed)" : ")");
        }
    }
}
