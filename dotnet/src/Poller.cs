// SPDX-License-Identifier: MIT
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Threading;

namespace Korvane
{
    /// <summary>What one watched item (a session with pending waits or unsent
    /// bytes, a connect in progress) asks the poller for.</summary>
    internal struct Interest
    {
        /// <summary>False: nothing to watch any more.</summary>
        internal bool Active;
        /// <summary>The socket to watch, where there is one.</summary>
        internal bool HasSocket;
        internal UIntPtr Socket;
        /// <summary>SocketPoll.Readable and/or SocketPoll.Writable.</summary>
        internal int Wants;
        /// <summary>Serve without waiting: the session holds whole messages already.</summary>
        internal bool ServeNow;
        /// <summary>When it must be served at the latest (Clock.Never: no deadline).</summary>
        internal long Deadline;
    }

    /// <summary>An item the poller serves.</summary>
    internal interface IPolled
    {
        /// <summary>What to watch now; called on the poller's thread.</summary>
        Interest Watch();

        /// <summary>Serves the item: <paramref name="ready"/> is what its
        /// socket is ready for (0 when its deadline came or it was served
        /// without waiting). Called on the poller's thread; never throws.</summary>
        void Serve(int ready, long now);

        /// <summary>On the poller's thread: true when nothing is pending, so
        /// that the poller may drop the item (it is watched again on the next
        /// <see cref="Poller.Watch"/>).</summary>
        bool Idle();
    }

    /// <summary>
    /// The one thread of the process that waits for the sessions' sockets:
    /// it watches every item that has something pending in one system wait,
    /// reads what arrives, times the waits out and drives connects and
    /// sends, so that no wait holds a thread of its own or of the pool. It
    /// starts with the first item and then stays, idle in its wait, for the
    /// life of the process (a background thread: it keeps no process alive).
    /// </summary>
    internal static class Poller
    {
        /// <summary>How often an item without a socket is served.</summary>
        internal const int SocketlessIntervalMs = 5;

        private static readonly object Sync = new object();
        // Items handed in by Watch, taken by the poller's thread, which alone
        // keeps the list of what it watches: Watch takes no lock of the
        // item's, so it may be called under one.
        private static readonly ConcurrentQueue<IPolled> Incoming = new ConcurrentQueue<IPolled>();
        private static Wakeup wake;
        private static Thread thread;
        private static int watchedCount;

        /// <summary>Has the poller watch <paramref name="item"/> (again);
        /// called whenever something becomes pending on it, under its own
        /// lock or not.</summary>
        internal static void Watch(IPolled item)
        {
            if (Volatile.Read(ref thread) == null)
            {
                lock (Sync)
                {
                    if (thread == null)
                    {
                        wake = new Wakeup();
                        var started = new Thread(Run) { IsBackground = true, Name = "Korvane poller" };
                        started.Start();
                        Volatile.Write(ref thread, started);
                    }
                }
            }
            Incoming.Enqueue(item);
            wake.Signal();
        }

        /// <summary>Wakes the poller, so that it looks at its items again.</summary>
        internal static void Wake()
        {
            Wakeup signal = Volatile.Read(ref wake);
            if (signal != null)
                signal.Signal();
        }

        private static void Run()
        {
            var items = new List<IPolled>();
            var watched = new HashSet<IPolled>();
            var interests = new List<Interest>();
            var sockets = new UIntPtr[16];
            var wants = new int[16];
            var ready = new int[16];
            var slot = new List<int>();
            while (true)
            {
                wake.Drain();
                IPolled added;
                while (Incoming.TryDequeue(out added))
                    if (watched.Add(added))
                        items.Add(added);
                interests.Clear();
                slot.Clear();
                long now = Clock.NowMs(), deadline = Clock.Never;
                bool serveNow = false, socketless = false;
                int count = 1;
                for (int i = 0; i < items.Count; i++)
                {
                    Interest interest = AskWatch(items[i]);
                    interests.Add(interest);
                    slot.Add(-1);
                    if (!interest.Active)
                        continue;
                    deadline = Math.Min(deadline, interest.Deadline);
                    serveNow |= interest.ServeNow;
                    socketless |= !interest.HasSocket;
                    if (interest.HasSocket && interest.Wants != 0)
                    {
                        if (count == sockets.Length)
                        {
                            Array.Resize(ref sockets, count * 2);
                            Array.Resize(ref wants, count * 2);
                            Array.Resize(ref ready, count * 2);
                        }
                        sockets[count] = interest.Socket;
                        wants[count] = interest.Wants;
                        slot[i] = count++;
                    }
                }
                sockets[0] = wake.Handle;
                wants[0] = SocketPoll.Readable;
                long timeout = serveNow ? 0 : deadline == Clock.Never ? -1 : Math.Max(0, deadline - now);
                if (socketless)
                    timeout = timeout < 0 ? SocketlessIntervalMs : Math.Min(timeout, SocketlessIntervalMs);
                SocketPoll.Wait(sockets, wants, ready, count, (int)Math.Min(timeout, int.MaxValue));
                now = Clock.NowMs();
                for (int i = 0; i < items.Count; i++)
                {
                    Interest interest = interests[i];
                    if (!interest.Active)
                        continue;
                    int got = slot[i] >= 0 ? ready[slot[i]] : 0;
                    if (got != 0 || interest.ServeNow || !interest.HasSocket || interest.Deadline <= now)
                        items[i].Serve(got, now);
                }
                // An item dropped here that a Watch hands in meanwhile is in
                // Incoming, and watched again on the next round.
                for (int i = items.Count - 1; i >= 0; i--)
                    if (!interests[i].Active && AskIdle(items[i]))
                    {
                        watched.Remove(items[i]);
                        items.RemoveAt(i);
                    }
                Volatile.Write(ref watchedCount, items.Count);
            }
        }

        private static Interest AskWatch(IPolled item)
        {
            try
            {
                return item.Watch();
            }
            catch (Exception)
            {
                // An item that cannot say what it wants is dropped; its
                // own waits still end at their bounds.
                return new Interest();
            }
        }

        private static bool AskIdle(IPolled item)
        {
            try
            {
                return item.Idle();
            }
            catch (Exception)
            {
                return true;
            }
        }

        /// <summary>How many items the poller watched in its last round.</summary>
        internal static int WatchedCount
        {
            get { return Volatile.Read(ref watchedCount); }
        }
    }
}
