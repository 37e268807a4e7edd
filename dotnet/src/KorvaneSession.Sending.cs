// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Net.Sockets;
using System.Threading;
using System.Threading.Tasks;

namespace Korvane
{
    // The send side of a stream session. The session is in the library's
    // non-blocking mode from the start: a command hands its message over and
    // the library keeps what the socket did not take; the poller watches the
    // socket for room while anything is kept and sends more with PL_Flush. So
    // no send waits under the session's lock: an asynchronous call returns at
    // once, and a blocking one waits with the lock released until its bytes
    // have gone. A send that fails, or that makes no progress for
    // SendStallTimeout, fails every wait pending on the session.
    public sealed partial class KorvaneSession
    {
        private static readonly TimeSpan DefaultSendStall = TimeSpan.FromSeconds(30);

        // Set once, in the constructor: false on the datagram channel, whose
        // sends never wait for the printer.
        private readonly bool nonBlocking;
        // The rest is read and written under the session's lock.
        private long kept;          // bytes the library keeps unsent, as last asked
        private long progressAt;    // when kept last fell, or rose from nothing
        private long stallMs = (long)DefaultSendStall.TotalMilliseconds;
        private bool stalled;       // the printer took nothing for stallMs: out of step
        private int faults;         // send failures so far (a blocking sender's wait ends with one)
        private Exception lastFault;
        private bool composing;     // Start is running a command under the lock
        private bool composingAsync; // for CallAsync
        // Waits whose commands were still being sent when they began: their
        // clocks start once the session keeps nothing.
        private readonly List<Waiter> clockless = new List<Waiter>();
        // Asynchronous waits for the session to keep nothing.
        private readonly List<Waiter> drains = new List<Waiter>();

        /// <summary>
        /// How long a send may go on while the printer takes none of its
        /// bytes (its window stays shut: it stopped reading) before the
        /// session gives up on it: 30 s, as the library's blocking sends.
        /// The waits pending on the session then fail with a
        /// <see cref="KorvaneTimeoutException"/>, and the session is out of
        /// step (part of a message may have gone): every later command
        /// fails with a <see cref="KorvaneSocketException"/> of 10053; close it.
        /// </summary>
        /// <exception cref="ArgumentOutOfRangeException">The value is not positive, or too long.</exception>
        public TimeSpan SendStallTimeout
        {
            get { lock (gate) return TimeSpan.FromMilliseconds(stallMs); }
            set
            {
                long ms = Checks.Wait(value, "value");
                if (ms <= 0)
                    throw new ArgumentOutOfRangeException("value", value, "a send stall bound is longer than zero");
                lock (gate)
                    stallMs = ms;
                Poller.Wake();
            }
        }

        /// <summary>The bytes that the session has been handed and not yet
        /// sent (PL_Unsent): what the printer has not taken yet.</summary>
        public long Unsent
        {
            get { lock (gate) return kept; }
        }

        private static bool SwitchToNonBlocking(SessionHandle handle, Channel channel)
        {
            int error;
            return channel != Channel.Datagram &&
                   NativeMethods.PL_SetNonBlocking(handle, out error, 1) == KorvaneConstants.RC_OK;
        }

        // ---- under the session's lock

        /// <summary>Waits, with the lock released, until the session keeps
        /// nothing, as a blocking send would; at once when it keeps nothing
        /// or a command is being composed (Start waits instead).</summary>
        private void WaitUntilSent()
        {
            if (stalled)
                throw new KorvaneSocketException(KorvaneConstants.RC_SOCKET_ERROR, ResultFamily.Session, "PL_Flush",
                                                 SocketErrors.ConnectionAborted);
            if (composing || kept == 0)
                return;
            int before = faults;
            Poller.Watch(this);
            while (kept > 0 && !stalled && faults == before && !handle.IsClosed)
            {
                Monitor.Wait(gate, 1000);
                var endings = new Endings();
                CheckStall(Clock.NowMs(), endings); // should the poller not come in time
                endings.FinishPooled();
            }
            if (handle.IsClosed)
                throw Disposed();
            if (faults != before)
                throw lastFault;
        }

        /// <summary>After a command's send: a failure is thrown (and fails
        /// every wait when kept bytes were dropped with it); on success a
        /// blocking sender waits until its bytes have gone.</summary>
        private void Sent(int rc, int error, string call, string parameter)
        {
            var endings = new Endings();
            long before = kept;
            Settle(Clock.NowMs(), endings);
            Exception failure = null;
            if (rc != KorvaneConstants.RC_OK)
            {
                failure = ErrorMapping.For(rc, call, ResultFamily.Session, error, parameter);
                if (rc == KorvaneConstants.RC_SOCKET_ERROR && before > 0)
                    Fault(failure, endings);
            }
            // Waits that end here may have cancellation registrations, whose
            // callbacks take this lock: they end on the thread pool.
            endings.FinishPooled();
            if (failure != null)
                throw failure;
            WaitUntilSent();
        }

        /// <summary>Asks the library what it keeps; once nothing, the waits
        /// whose commands were being sent start their clocks.</summary>
        private void Settle(long now, Endings endings)
        {
            if (!nonBlocking)
                return;
            long before = kept, unsent;
            if (NativeMethods.PL_Unsent(handle, out unsent) != KorvaneConstants.RC_OK)
                return;
            kept = unsent;
            if (unsent > 0)
            {
                if (before == 0 || unsent < before)
                    progressAt = now;
                return;
            }
            foreach (Waiter waiter in clockless)
            {
                if (waiter.IsEnded)
                    continue;
                waiter.StartClock(now);
                dispatcher.Started(waiter);
            }
            clockless.Clear();
            foreach (Waiter drain in drains)
                endings.Answer(drain, null);
            drains.Clear();
            if (before > 0)
                Monitor.PulseAll(gate);
        }

        /// <summary>Sends more of what is kept, the socket having room.</summary>
        private void Flush(long now, Endings endings)
        {
            int error, wants;
            int rc = NativeMethods.PL_Flush(handle, out error, out wants);
            if (rc == KorvaneConstants.RC_OK || rc == KorvaneConstants.PL_IN_PROGRESS)
            {
                Settle(now, endings);
                return;
            }
            Settle(now, endings); // the library dropped what it kept
            Fault(ErrorMapping.For(rc, "PL_Flush", ResultFamily.Session, error), endings);
        }

        /// <summary>Gives up once the printer has taken nothing for the stall bound.</summary>
        private void CheckStall(long now, Endings endings)
        {
            if (kept == 0 || stalled || handle.IsClosed || now - progressAt < stallMs)
                return;
            stalled = true;
            Fault(new KorvaneTimeoutException(KorvaneConstants.RC_SOCKET_ERROR, ResultFamily.Session, "PL_Flush",
                                              "the printer took none of the " + kept + " bytes kept for it in " +
                                              stallMs + " ms; the session is out of step: close it",
                                              new SocketException(SocketErrors.TimedOut)), endings);
        }

        /// <summary>A send failed: every pending wait fails with it.</summary>
        private void Fault(Exception failure, Endings endings)
        {
            faults++;
            lastFault = failure;
            endings.Fail(dispatcher.TakeAll(), failure);
            endings.Fail(drains, failure);
            drains.Clear();
            clockless.Clear();
            Monitor.PulseAll(gate);
        }

        /// <summary>A task that completes once the session keeps nothing (or
        /// fails with the send's failure).</summary>
        private Task SentAsync()
        {
            Waiter drain;
            lock (gate)
            {
                if (handle.IsClosed)
                    throw Disposed();
                if (kept == 0 || stalled)
                    return Task.FromResult(0);
                drain = new Waiter(null, Clock.Never, true);
                drains.Add(drain);
            }
            Poller.Watch(this);
            return drain.Task;
        }

        // CallAsync once what the session keeps has gone, for a command that
        // would have taken the kept bytes beyond the library's limit.
        private async Task<Reply> CallWhenSent(Func<KorvaneSession, uint> command, TimeSpan wait,
                                               CancellationToken cancellation)
        {
            await SentAsync().ConfigureAwait(false);
            return await CallAsync(command, wait, cancellation).ConfigureAwait(false);
        }
    }
}
