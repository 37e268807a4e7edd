// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Collections.ObjectModel;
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
    /// answer; Call sends one command and waits for its own answer. Answers
    /// are filed by sequence number: each goes to the wait for its number,
    /// else to a wait for any answer (CheckReply), else among the
    /// <see cref="Strays"/>.
    ///
    /// Any number of threads may use a session at once, and any number of
    /// waits may be pending on it, blocking or asynchronous: the waiting is
    /// done by one thread of the binding for all sessions of the process,
    /// which holds no thread of the caller's or of the thread pool. The
    /// session's lock is held only for the library's calls, which do not
    /// wait (a stream session's sends are non-blocking: what the socket has
    /// no room for is kept and sent as room comes, see
    /// <see cref="SendStallTimeout"/>), so a send or a Dispose never waits
    /// behind a wait or behind another send. A command method and Call
    /// return once the message has gone, as blocking sends do, waiting for
    /// that with the lock released; CallAsync returns once it is handed
    /// over. Dispose ends
    /// the pending waits at once with ObjectDisposedException, as a Socket's
    /// do. The session record is released exactly once, by Dispose or, for
    /// a session never disposed, by the finalizer of its handle.
    /// </summary>
    public sealed partial class KorvaneSession : IDisposable, IPolled
    {
        /// <summary>How many unclaimed answers a session keeps in
        /// <see cref="Strays"/>; the oldest is dropped for a newer one.</summary>
        public const int StrayCapacity = 64;

        // Whole messages read in one go before the poller turns to the next
        // session.
        private const int ReadLimit = 64;

        private static readonly TimeSpan DefaultWait = TimeSpan.FromSeconds(3);

        private readonly SessionHandle handle;
        private readonly object gate = new object();
        private readonly byte[] replyData = new byte[KorvaneConstants.REPLY_DATA_CAPACITY];
        private readonly Dispatcher dispatcher = new Dispatcher(StrayCapacity);
        private readonly UIntPtr socket;
        private uint nextSequence;

        private KorvaneSession(SessionHandle handle, Channel channel, IPAddress address, PrinterInfo info,
                               uint firstSequence)
        {
            this.handle = handle;
            UIntPtr native;
            if (NativeMethods.PL_Socket(handle, out native) != KorvaneConstants.RC_OK)
                throw new InvalidOperationException("the library gave no socket for an open session");
            socket = native;
            nonBlocking = SwitchToNonBlocking(handle, channel);
            Channel = channel;
            Address = address;
            Info = info;
            nextSequence = firstSequence;
        }

        /// <summary>Opens a session with the printer at <paramref name="address"/>
        /// (IPv4 or IPv6 text), as <see cref="Connect(IPAddress, Channel, uint)"/> does.</summary>
        /// <param name="address">The printer's address: "192.0.2.7", "fe80::1", "::ffff:192.0.2.7".</param>
        /// <param name="channel">The channel to open.</param>
        /// <param name="firstSequence">The sequence number of the first command that is given none.</param>
        /// <returns>The open session.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="address"/> is no IP address.</exception>
        /// <exception cref="KorvaneException">No session came about; see <see cref="Connect(IPAddress, Channel, uint)"/>.</exception>
        public static KorvaneSession Connect(string address, Channel channel = Channel.Main, uint firstSequence = 1)
        {
            return Connect(Korvane.Address.Parse(address, "address"), channel, firstSequence);
        }

        /// <summary>
        /// Opens a session with P_Connect. A stream channel waits up to 30 s
        /// for the printer's acceptance, and <see cref="Info"/> is what it sent;
        /// a datagram session exchanges nothing and has no Info.
        /// </summary>
        /// <param name="address">The printer's address; an IPv4-mapped IPv6 address is used as IPv4.</param>
        /// <param name="channel">The channel to open.</param>
        /// <param name="firstSequence">The sequence number of the first command that is given none.</param>
        /// <returns>The open session.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="SessionRefusedException">The printer refused the session (its Info tells who it is).</exception>
        /// <exception cref="KorvaneSocketException">The connection failed (refused, unreachable).</exception>
        /// <exception cref="KorvaneTimeoutException">The connection or the acceptance did not come in time.</exception>
        /// <exception cref="PeerClosedException">The printer closed the connection before accepting.</exception>
        /// <exception cref="BadReplyException">The printer's first message was no acceptance.</exception>
        public static unsafe KorvaneSession Connect(IPAddress address, Channel channel = Channel.Main,
                                                    uint firstSequence = 1)
        {
            IPAddress usable = Korvane.Address.Usable(address, "address");
            int family = Korvane.Address.Family(usable);
            byte[] bytes = usable.GetAddressBytes();
            SessionHandle session;
            int error;
            PrinterInfoBlock info;
            int rc;
            fixed (byte* raw = bytes)
                rc = NativeMethods.P_Connect(out session, (int)channel, out error, family, raw, out info, 0);
            return Opened(rc, "P_Connect", session, error, &info, channel, usable, firstSequence);
        }

        // The session that a connect call that returned `rc` made, or the
        // exception for its refusal or failure (the handle is released then).
        private static unsafe KorvaneSession Opened(int rc, string call, SessionHandle session, int error,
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
                throw ErrorMapping.For(rc, call, ResultFamily.Session, error, "channel");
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
            int boundMs = (int)Checks.Wait(bound, "bound", false);
            PrinterPlaceBlock place = printer.Place;
            SessionHandle session;
            int error;
            PrinterInfoBlock info;
            int rc = NativeMethods.PD_ConnectPlace(out session, (int)channel, out error, ref place, out info, boundMs);
            return Opened(rc, "PD_ConnectPlace", session, error, &info, channel, printer.Address, firstSequence);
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

        /// <summary>The answers that no wait claimed, oldest first: those that
        /// came while only waits for other sequence numbers were pending, or
        /// after their own wait had ended. CheckReply takes the oldest first.
        /// A copy: the session keeps the newest <see cref="StrayCapacity"/>.</summary>
        public IReadOnlyList<Reply> Strays
        {
            get
            {
                lock (gate)
                    return new ReadOnlyCollection<Reply>(dispatcher.Unclaimed());
            }
        }

        /// <summary>How many unclaimed answers were dropped to keep
        /// <see cref="Strays"/> within <see cref="StrayCapacity"/>.</summary>
        public long StraysDropped
        {
            get { lock (gate) return dispatcher.Dropped; }
        }

        /// <summary>True once the session is closed.</summary>
        public bool IsClosed
        {
            get { return handle.IsClosed; }
        }

        /// <summary>Closes the session with P_Close, as Dispose does; the session
        /// is released also when closing its socket fails, and then the failure
        /// is thrown. Closing a closed session does nothing.</summary>
        /// <exception cref="KorvaneSocketException">Closing the socket failed; the session is released all the same.</exception>
        public void Close()
        {
            if (!Release())
                return;
            if (handle.CloseError != 0)
                throw new KorvaneSocketException(KorvaneConstants.RC_SOCKET_ERROR, ResultFamily.Session, "P_Close",
                                                 handle.CloseError);
        }

        /// <summary>Closes the session, as Close does, without throwing. The
        /// pending waits end at once with ObjectDisposedException.</summary>
        public void Dispose()
        {
            Release();
        }

        // Closes the session and ends its waits; false if it was closed.
        private bool Release()
        {
            List<Waiter> pending;
            lock (gate)
            {
                if (handle.IsClosed)
                    return false;
                pending = dispatcher.TakeAll();
                pending.AddRange(drains);
                drains.Clear();
                clockless.Clear();
                handle.Dispose();
                Monitor.PulseAll(gate); // blocking senders waiting for their bytes
            }
            foreach (Waiter waiter in pending)
                waiter.End(null, Disposed());
            Poller.Wake();
            return true;
        }

        private ObjectDisposedException Disposed()
        {
            return new ObjectDisposedException(GetType().Name, "the session is closed; connect again for a new one");
        }

        // ---- the send path: Begin and End bracket each command's C call,
        // inside the session's lock.

        // A blocking sender first waits until what the session keeps has
        // gone (its message would queue behind it, and the kept bytes could
        // not take it beyond the library's limit), and after its send until
        // its own bytes have gone; both waits release the lock.
        private int Begin(uint? sequence)
        {
            if (handle.IsClosed)
                throw Disposed();
            WaitUntilSent();
            return unchecked((int)(sequence ?? nextSequence));
        }

        private uint End(int rc, int error, int used, uint? sequence, string call, string parameter)
        {
            // The number is taken before the wait in Sent releases the lock.
            if (rc == KorvaneConstants.RC_OK && !sequence.HasValue)
                nextSequence = unchecked(nextSequence + 1);
            Sent(rc, error, call, parameter);
            return unchecked((uint)used);
        }

        // ---- keep-alive and go-ahead

        /// <summary>Sends the 8-byte keep-alive (P_KeepAlive); nothing answers it.</summary>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="KorvaneException">The send failed.</exception>
        public void KeepAlive()
        {
            lock (gate)
            {
                Begin(null);
                int error;
                int rc = NativeMethods.P_KeepAlive(handle, out error);
                Sent(rc, error, "P_KeepAlive", null);
            }
        }

        /// <summary>Looks, without waiting, for a go-ahead answer (P_CheckGoAhead).
        /// It reads the connection itself: while waits are pending on the
        /// session, their answers may be taken before it looks.</summary>
        /// <returns>0 nothing yet, 1 the answer of code 4, 2 the answer of code 3.</returns>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        /// <exception cref="BadReplyException">Another message came, and was consumed.</exception>
        /// <exception cref="KorvaneException">The connection failed.</exception>
        public unsafe int CheckGoAhead()
        {
            int rc, error, reserved = 0;
            lock (gate)
            {
                if (handle.IsClosed)
                    throw Disposed();
                rc = NativeMethods.P_CheckGoAhead(handle, out error, &reserved);
            }
            if (rc < 0)
                throw ErrorMapping.For(rc, "P_CheckGoAhead", ResultFamily.Session, error);
            return rc;
        }

        // ---- replies

        /// <summary>CheckReply with a wait of 3 s.</summary>
        /// <returns>The answer.</returns>
        /// <exception cref="KorvaneException">As <see cref="CheckReply(TimeSpan)"/>.</exception>
        public Reply CheckReply()
        {
            return CheckReply(DefaultWait);
        }

        /// <summary>
        /// Waits up to <paramref name="wait"/> for one answer that no other
        /// wait claims and returns it: the oldest of <see cref="Strays"/> if
        /// there is one. A command reply whose status word is not 0 comes back
        /// too, with Result 1.
        /// </summary>
        /// <param name="wait">How long to wait: zero for only what has arrived,
        /// Timeout.InfiniteTimeSpan for no bound.</param>
        /// <returns>The answer.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="wait"/> is negative or too long.</exception>
        /// <exception cref="ObjectDisposedException">The session is or was closed during the wait.</exception>
        /// <exception cref="KorvaneTimeoutException">Nothing came within the wait.</exception>
        /// <exception cref="ErrorReplyException">The answer is the printer's error reply.</exception>
        /// <exception cref="BadReplyException">A message that the library does not know (consumed).</exception>
        /// <exception cref="PeerClosedException">The printer closed the connection.</exception>
        /// <exception cref="KorvaneSocketException">The connection failed.</exception>
        public Reply CheckReply(TimeSpan wait)
        {
            long ms = Checks.Wait(wait, "wait");
            return Blocking(Start(null, null, ms, false, CancellationToken.None));
        }

        /// <summary>Call with a wait of 3 s.</summary>
        /// <param name="command">The command to send, as <c>s =&gt; s.LoadCard(1)</c>.</param>
        /// <returns>The command's answer.</returns>
        /// <exception cref="KorvaneException">As <see cref="Call(Func{KorvaneSession, uint}, TimeSpan)"/>.</exception>
        public Reply Call(Func<KorvaneSession, uint> command)
        {
            return Call(command, DefaultWait);
        }

        /// <summary>
        /// Sends one command and waits for its answer:
        /// <c>session.Call(s =&gt; s.LoadCard(1))</c>. Other answers that come
        /// meanwhile go to their own waits or to <see cref="Strays"/>.
        /// </summary>
        /// <param name="command">Sends one command on the session it is given and
        /// returns its sequence number: one of the command methods.</param>
        /// <param name="wait">How long to wait for the answer (Timeout.InfiniteTimeSpan: no bound).</param>
        /// <returns>The command's answer.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="command"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="wait"/> is negative or too long.</exception>
        /// <exception cref="ObjectDisposedException">The session is or was closed during the wait.</exception>
        /// <exception cref="KorvaneTimeoutException">The answer did not come within the wait.</exception>
        /// <exception cref="KorvaneException">As <see cref="CheckReply(TimeSpan)"/> for the answer, or the send failed.</exception>
        public Reply Call(Func<KorvaneSession, uint> command, TimeSpan wait)
        {
            Checks.NotNull(command, "command");
            long ms = Checks.Wait(wait, "wait"); // before anything is sent
            return Blocking(Start(command, null, ms, false, CancellationToken.None));
        }

        /// <summary>CheckReply without blocking: the task completes with the
        /// answer, or fails as CheckReply throws. No thread waits meanwhile.</summary>
        /// <param name="wait">How long to wait (Timeout.InfiniteTimeSpan: no bound).</param>
        /// <param name="cancellation">Ends the wait at once; the task is then cancelled, and an
        /// answer that comes later is kept among the strays.</param>
        /// <returns>The answer's task.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="wait"/> is negative or too long.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        public Task<Reply> CheckReplyAsync(TimeSpan wait, CancellationToken cancellation = default(CancellationToken))
        {
            long ms = Checks.Wait(wait, "wait");
            if (cancellation.IsCancellationRequested)
                return Cancelled();
            return Start(null, null, ms, true, cancellation).Task;
        }

        /// <summary>Call without blocking: the command is handed to the session
        /// before this returns, and the task completes with its answer. Calls
        /// may overlap, on one session as on many; each gets its own answer.
        /// The send does not block either: what the socket has no room for is
        /// kept and sent as room comes, and the wait's time counts from when
        /// the session has sent everything it keeps. A send that fails, or
        /// that stalls for <see cref="SendStallTimeout"/>, fails the task. A
        /// command that would take the bytes kept beyond the library's limit
        /// (64 MiB) is handed over once they have gone; a plane larger than
        /// that limit by itself is sent by a blocking Call on the thread pool,
        /// which holds a thread and the session's lock while it goes.</summary>
        /// <param name="command">Sends one command and returns its sequence number, as for Call.</param>
        /// <param name="wait">How long to wait for the answer (Timeout.InfiniteTimeSpan: no bound).</param>
        /// <param name="cancellation">Ends the wait at once (the command is sent all
        /// the same, unless the token was cancelled already); the task is then cancelled.</param>
        /// <returns>The answer's task; it fails with the send's failure too.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="command"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="wait"/> is negative or too long.</exception>
        /// <exception cref="ArgumentException">The command refused its arguments.</exception>
        /// <exception cref="ObjectDisposedException">The session is closed.</exception>
        public Task<Reply> CallAsync(Func<KorvaneSession, uint> command, TimeSpan wait,
                                     CancellationToken cancellation = default(CancellationToken))
        {
            Checks.NotNull(command, "command");
            long ms = Checks.Wait(wait, "wait");
            if (cancellation.IsCancellationRequested)
                return Cancelled(); // nothing is sent
            try
            {
                return Start(command, null, ms, true, cancellation).Task;
            }
            catch (SendQueueFullException) when (Unsent > 0)
            {
                return CallWhenSent(command, wait, cancellation);
            }
            catch (SendQueueFullException)
            {
                // A plane larger than the library keeps for a non-blocking
                // send: a blocking Call, on the thread pool.
                return Task.Run(() => Call(command, wait), cancellation);
            }
            catch (KorvaneException failure)
            {
                var failed = new TaskCompletionSource<Reply>();
                failed.SetException(failure);
                return failed.Task;
            }
        }

        private static Task<Reply> Cancelled()
        {
            var cancelled = new TaskCompletionSource<Reply>();
            cancelled.SetCanceled();
            return cancelled.Task;
        }

        /// <summary>
        /// Starts one wait: for the answer of what <paramref name="command"/>
        /// sends, else of <paramref name="sequence"/>, else for any answer.
        /// The command is sent and the wait entered under the session's lock,
        /// so that no answer can be read before its wait is there. What has
        /// arrived already is read at once; the poller serves the rest.
        /// </summary>
        private Waiter Start(Func<KorvaneSession, uint> command, uint? sequence, long waitMs, bool asynchronous,
                             CancellationToken cancellation)
        {
            var endings = new Endings();
            Waiter waiter;
            lock (gate)
            {
                if (handle.IsClosed)
                    throw Disposed();
                bool sending = false;
                if (command != null)
                {
                    if (!asynchronous)
                        WaitUntilSent();
                    composing = true;
                    composingAsync = asynchronous;
                    try
                    {
                        sequence = command(this);
                    }
                    finally
                    {
                        composing = composingAsync = false;
                    }
                    sending = kept > 0;
                }
                // A command still being sent starts its wait's clock once it has gone.
                waiter = new Waiter(sequence, sending ? Clock.Never : Clock.Deadline(waitMs), asynchronous);
                if (sending)
                {
                    waiter.WaitMs = waitMs;
                    clockless.Add(waiter);
                }
                Reply stray = sequence.HasValue ? null : dispatcher.TakeUnclaimed();
                if (stray != null)
                {
                    endings.Answer(waiter, stray);
                }
                else
                {
                    dispatcher.Add(waiter);
                    Exception fault = ReadArrived(endings);
                    if (fault == null && waitMs == 0 && dispatcher.Remove(waiter))
                        endings.Fail(waiter, TimedOut(sequence));
                }
            }
            endings.Finish();
            if (waiter.IsEnded)
                return waiter;
            if (cancellation.CanBeCanceled)
                waiter.Registration = cancellation.Register(() => Cancel(waiter));
            Poller.Watch(this);
            return waiter;
        }

        // A blocking wait: the poller ends it; should it not by the deadline
        // (and a margin), the wait ends itself. A wait whose clock has not
        // started (its command is being sent) looks again every second.
        private Reply Blocking(Waiter waiter)
        {
            while (true)
            {
                long deadline;
                lock (gate)
                    deadline = waiter.Deadline;
                bool running = deadline != Clock.Never;
                if (waiter.Wait(running ? deadline + 1000 - Clock.NowMs() : 1000))
                    return waiter.Result();
                if (running && Clock.NowMs() >= deadline + 1000)
                    break;
            }
            lock (gate)
                dispatcher.Remove(waiter);
            waiter.End(null, TimedOut(waiter.Sequence));
            return waiter.Result();
        }

        private void Cancel(Waiter waiter)
        {
            bool removed;
            lock (gate)
                removed = dispatcher.Remove(waiter);
            if (removed)
                waiter.End(null, new OperationCanceledException());
        }

        private static KorvaneTimeoutException TimedOut(uint? sequence)
        {
            return new KorvaneTimeoutException(KorvaneConstants.RC_TIMEOUT, ResultFamily.Session, "P_CheckReply",
                                               sequence.HasValue ? "no answer to sequence number " + sequence.Value +
                                               " within the wait" : null);
        }

        /// <summary>Reads, under the session's lock, the whole messages that
        /// have arrived (at most ReadLimit) and files each. A failure of the
        /// connection ends every pending wait with it and is returned.</summary>
        private unsafe Exception ReadArrived(Endings endings)
        {
            for (int n = 0; n < ReadLimit; n++)
            {
                int error, sequence, kind, length, rc;
                fixed (byte* data = replyData)
                    rc = NativeMethods.P_CheckReply(handle, out error, out sequence, out kind, data, out length, 0);
                if (rc == KorvaneConstants.RC_TIMEOUT)
                    return null;
                bool classified = rc == 0 || rc == 1 || rc == KorvaneConstants.RC_ERROR_REPLY;
                if (!classified && rc != KorvaneConstants.RC_BAD_REPLY)
                {
                    Exception fault = ErrorMapping.For(rc, "P_CheckReply", ResultFamily.Session, error);
                    endings.Fail(dispatcher.TakeAll(), fault);
                    return fault;
                }
                var body = new byte[classified && length > 0 && length <= replyData.Length ? length : 0];
                Buffer.BlockCopy(replyData, 0, body, 0, body.Length);
                ReplyKind? replyKind = classified && Enum.IsDefined(typeof(ReplyKind), kind) ? (ReplyKind)kind
                    : (ReplyKind?)null;
                var reply = new Reply(rc, unchecked((uint)error), unchecked((uint)sequence), replyKind, body);
                Waiter waiter = dispatcher.File(reply);
                if (waiter != null)
                    endings.Answer(waiter, reply);
            }
            return null;
        }

        // ---- what the poller asks of a session

        // The session's socket is watched for reading while waits are
        // pending, and for room while bytes are kept; messages that the
        // session holds already (a stream receive brings several) are served
        // without waiting, as the socket shows nothing for them.
        Interest IPolled.Watch()
        {
            lock (gate)
            {
                bool sending = kept > 0 && !stalled;
                if (handle.IsClosed || dispatcher.Count == 0 && !sending)
                    return new Interest();
                int held;
                bool holds = dispatcher.Count > 0 &&
                             NativeMethods.PL_HeldMessages(handle, out held) == KorvaneConstants.RC_OK && held > 0;
                return new Interest { Active = true, HasSocket = true, Socket = socket,
                                      Wants = (dispatcher.Count > 0 ? SocketPoll.Readable : 0) |
                                              (sending ? SocketPoll.Writable : 0),
                                      ServeNow = holds,
                                      Deadline = Math.Min(dispatcher.NextDeadline,
                                                          sending ? progressAt + stallMs : Clock.Never) };
            }
        }

        void IPolled.Serve(int ready, long now)
        {
            var endings = new Endings();
            List<Waiter> expired;
            lock (gate)
            {
                if (handle.IsClosed)
                    return;
                if (kept > 0 && !stalled)
                {
                    if ((ready & SocketPoll.Writable) != 0)
                        Flush(now, endings);
                    CheckStall(now, endings);
                }
                int held;
                if ((ready & SocketPoll.Readable) != 0 ||
                    NativeMethods.PL_HeldMessages(handle, out held) == KorvaneConstants.RC_OK && held > 0)
                    ReadArrived(endings);
                long next;
                expired = dispatcher.TakeExpired(now, out next);
            }
            endings.Finish();
            if (expired != null)
                foreach (Waiter waiter in expired)
                    waiter.End(null, TimedOut(waiter.Sequence));
        }

        bool IPolled.Idle()
        {
            lock (gate)
                return handle.IsClosed || dispatcher.Count == 0 && (kept == 0 || stalled);
        }

        /// <summary>The waits that one round of reading ends, ended once the
        /// session's lock is released.</summary>
        private sealed class Endings
        {
            private readonly List<Waiter> waiters = new List<Waiter>();
            private readonly List<Reply> replies = new List<Reply>();
            private readonly List<Exception> failures = new List<Exception>();

            internal void Answer(Waiter waiter, Reply reply)
            {
                waiters.Add(waiter);
                replies.Add(reply);
                failures.Add(null);
            }

            internal void Fail(Waiter waiter, Exception failure)
            {
                waiters.Add(waiter);
                replies.Add(null);
                failures.Add(failure);
            }

            internal void Fail(List<Waiter> failed, Exception failure)
            {
                foreach (Waiter waiter in failed)
                    Fail(waiter, failure);
            }

            internal void Finish()
            {
                for (int i = 0; i < waiters.Count; i++)
                    waiters[i].End(replies[i], failures[i]);
            }

            /// <summary>Finish on the thread pool, for endings collected under a
            /// lock that is not released here.</summary>
            internal void FinishPooled()
            {
                if (waiters.Count > 0)
                    ThreadPool.UnsafeQueueUserWorkItem(state => ((Endings)state).Finish(), this);
            }
        }

        /// <inheritdoc/>
        public override string ToString()
        {
            return "KorvaneSession(" + Address + ", " + Channel + (IsClosed ? ", closed)" : ")");
        }
    }
}
