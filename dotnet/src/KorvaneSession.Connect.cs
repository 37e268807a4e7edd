// SPDX-License-Identifier: MIT
using System;
using System.Net;
using System.Threading;
using System.Threading.Tasks;

namespace Korvane
{
    // Connects with a bound, and connects that hold no thread: the library's
    // connect in steps (PL_ConnectStart, PL_ConnectPoll), driven by the poller.
    public sealed partial class KorvaneSession
    {
        private static readonly TimeSpan DefaultConnectBound = TimeSpan.FromSeconds(30);

        /// <summary>Opens a session as <see cref="Connect(IPAddress, Channel, uint)"/>
        /// does, ending within <paramref name="timeout"/> (PL_ConnectWithin).</summary>
        /// <param name="address">The printer's address; an IPv4-mapped IPv6 address is used as IPv4.</param>
        /// <param name="timeout">How long the connect and the printer's acceptance may take in all.</param>
        /// <param name="channel">The channel to open.</param>
        /// <param name="firstSequence">The sequence number of the first command that is given none.</param>
        /// <returns>The open session.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="timeout"/> is negative or too long.</exception>
        /// <exception cref="KorvaneTimeoutException">No session within the bound (its inner exception the
        /// SocketException of WSAETIMEDOUT), or no acceptance within 30 s.</exception>
        /// <exception cref="KorvaneException">As <see cref="Connect(IPAddress, Channel, uint)"/>.</exception>
        public static unsafe KorvaneSession Connect(IPAddress address, TimeSpan timeout, Channel channel = Channel.Main,
                                                    uint firstSequence = 1)
        {
            IPAddress usable = Korvane.Address.Usable(address, "address");
            long bound = Checks.Wait(timeout, "timeout", false);
            byte[] bytes = usable.GetAddressBytes();
            SessionHandle session;
            int error, rc;
            PrinterInfoBlock info;
            fixed (byte* raw = bytes)
                rc = NativeMethods.PL_ConnectWithin(out session, (int)channel, out error, Korvane.Address.Family(usable), raw,
                                                    0, out info, (int)bound);
            return Opened(rc, "PL_ConnectWithin", session, error, &info, channel, usable, firstSequence);
        }

        /// <summary>Opens a session with the printer at <paramref name="address"/> (IPv4 or
        /// IPv6 text), as <see cref="Connect(IPAddress, TimeSpan, Channel, uint)"/> does.</summary>
        /// <param name="address">The printer's address.</param>
        /// <param name="timeout">How long the connect and the printer's acceptance may take in all.</param>
        /// <param name="channel">The channel to open.</param>
        /// <param name="firstSequence">The sequence number of the first command that is given none.</param>
        /// <returns>The open session.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ArgumentException"><paramref name="address"/> is no IP address.</exception>
        /// <exception cref="KorvaneException">As <see cref="Connect(IPAddress, TimeSpan, Channel, uint)"/>.</exception>
        public static KorvaneSession Connect(string address, TimeSpan timeout, Channel channel = Channel.Main,
                                             uint firstSequence = 1)
        {
            return Connect(Korvane.Address.Parse(address, "address"), timeout, channel, firstSequence);
        }

        /// <summary>Opens a session without blocking: the connect runs in the
        /// library's steps, driven by the binding's one waiting thread, and no
        /// thread waits for it.</summary>
        /// <param name="address">The printer's address; an IPv4-mapped IPv6 address is used as IPv4.</param>
        /// <param name="channel">The channel to open.</param>
        /// <param name="firstSequence">The sequence number of the first command that is given none.</param>
        /// <param name="timeout">How long the connect and the acceptance may take in all (null: 30 s).</param>
        /// <param name="cancellation">Ends the connect at once: its socket is closed and the task cancelled.</param>
        /// <returns>The task of the open session; it fails as Connect throws.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="timeout"/> is negative or too long.</exception>
        public static unsafe Task<KorvaneSession> ConnectAsync(IPAddress address, Channel channel = Channel.Main,
                                                               uint firstSequence = 1, TimeSpan? timeout = null,
                                                               CancellationToken cancellation = default(CancellationToken))
        {
            IPAddress usable = Korvane.Address.Usable(address, "address");
            long bound = Checks.Wait(timeout ?? DefaultConnectBound, "timeout");
            var task = new TaskCompletionSource<KorvaneSession>();
            if (cancellation.IsCancellationRequested)
            {
                task.SetCanceled();
                return task.Task;
            }
            byte[] bytes = usable.GetAddressBytes();
            SessionHandle session;
            int error, rc;
            fixed (byte* raw = bytes)
                rc = NativeMethods.PL_ConnectStart(out session, (int)channel, out error, Korvane.Address.Family(usable), raw, 0);
            if (rc != KorvaneConstants.RC_OK)
            {
                session.Dispose();
                task.SetException(ErrorMapping.For(rc, "PL_ConnectStart", ResultFamily.Session, error, "channel"));
                return task.Task;
            }
            var connect = new Connecting(session, channel, usable, firstSequence, Clock.Deadline(bound), task);
            connect.Step(0, Clock.NowMs());
            if (!task.Task.IsCompleted)
            {
                if (cancellation.CanBeCanceled)
                    connect.Registration = cancellation.Register(connect.Cancel);
                Poller.Watch(connect);
            }
            return task.Task;
        }

        /// <summary>A connect in progress, which the poller takes on whenever
        /// its socket is ready for what the library asked.</summary>
        private sealed class Connecting : IPolled
        {
            // A datagram session whose port another socket holds binds again
            // after this long (the library's own retry interval).
            private const int PortRetryMs = 500;

            private readonly object gate = new object();
            private readonly SessionHandle handle;
            private readonly Channel channel;
            private readonly IPAddress address;
            private readonly uint firstSequence;
            private readonly long deadline;
            private readonly TaskCompletionSource<KorvaneSession> task;
            private readonly UIntPtr socket;
            private int wants;
            private long retryAt = Clock.Never;
            private bool done;
            internal CancellationTokenRegistration Registration;

            internal Connecting(SessionHandle handle, Channel channel, IPAddress address, uint firstSequence, long deadline,
                                TaskCompletionSource<KorvaneSession> task)
            {
                this.handle = handle;
                this.channel = channel;
                this.address = address;
                this.firstSequence = firstSequence;
                this.deadline = deadline;
                this.task = task;
                NativeMethods.PL_Socket(handle, out socket);
            }

            /// <summary>One step of the connect: PL_ConnectPoll, or the end of its time.</summary>
            internal unsafe void Step(int ready, long now)
            {
                KorvaneSession opened = null;
                Exception failure = null;
                lock (gate)
                {
                    if (done)
                        return;
                    if (now >= deadline)
                    {
                        failure = ErrorMapping.For(KorvaneConstants.RC_SOCKET_ERROR, "PL_ConnectPoll", ResultFamily.Session,
                                                   SocketErrors.TimedOut);
                    }
                    else if (ready != 0 || wants == 0 && now >= retryAt || retryAt == Clock.Never && wants == 0)
                    {
                        int error, next;
                        PrinterInfoBlock info;
                        int rc = NativeMethods.PL_ConnectPoll(handle, out error, out info, out next);
                        if (rc == KorvaneConstants.PL_IN_PROGRESS)
                        {
                            wants = next;
                            retryAt = next == 0 ? now + PortRetryMs : Clock.Never;
                            return;
                        }
                        try
                        {
                            opened = Opened(rc, "PL_ConnectPoll", handle, error, &info, channel, address, firstSequence);
                        }
                        catch (Exception refused)
                        {
                            failure = refused;
                        }
                    }
                    else
                    {
                        return;
                    }
                    done = true;
                    if (failure != null)
                        handle.Dispose();
                }
                Registration.Dispose();
                if (failure != null)
                    ThreadPool.UnsafeQueueUserWorkItem(_ => task.TrySetException(failure), null);
                else
                    ThreadPool.UnsafeQueueUserWorkItem(_ => task.TrySetResult(opened), null);
            }

            internal void Cancel()
            {
                lock (gate)
                {
                    if (done)
                        return;
                    done = true;
                    handle.Dispose(); // P_Close may end a connect in progress
                }
                ThreadPool.UnsafeQueueUserWorkItem(_ => task.TrySetCanceled(), null);
                Poller.Wake();
            }

            public Interest Watch()
            {
                lock (gate)
                {
                    if (done)
                        return new Interest();
                    return new Interest { Active = true, HasSocket = wants != 0, Socket = socket, Wants = wants,
                                          Deadline = Math.Min(deadline, retryAt) };
                }
            }

            public void Serve(int ready, long now)
            {
                Step(ready, now);
            }

            public bool Idle()
            {
                lock (gate)
                    return done;
            }
        }
    }
}
