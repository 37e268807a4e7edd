// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;
using System.Threading.Tasks;

namespace Korvane
{
    /// <summary>Milliseconds of a monotonic clock, for the deadlines of waits.</summary>
    internal static class Clock
    {
        internal const long Never = long.MaxValue;

        internal static long NowMs()
        {
            return Stopwatch.GetTimestamp() / (Stopwatch.Frequency / 1000);
        }

        /// <summary>The deadline of a wait of <paramref name="waitMs"/>
        /// (<see cref="Timeout.Infinite"/>: none).</summary>
        internal static long Deadline(long waitMs)
        {
            return waitMs == Timeout.Infinite ? Never : NowMs() + waitMs;
        }
    }

    /// <summary>
    /// One wait for an answer: for the answer of one sequence number, or for
    /// any answer that no other wait claims. It ends once, with the answer,
    /// an exception, a cancellation or the end of its time, whichever comes
    /// first. An asynchronous wait completes its task on the thread pool, so
    /// that the continuations of callers never run on the thread that read
    /// the answer; a blocking wait wakes its thread directly, so that a busy
    /// thread pool cannot hold it up.
    /// </summary>
    internal sealed class Waiter
    {
        private readonly TaskCompletionSource<Reply> task;
        private readonly ManualResetEventSlim woken;
        private Reply reply;
        private Exception error;
        private int ended;

        internal Waiter(uint? sequence, long deadline, bool asynchronous)
        {
            Sequence = sequence;
            Deadline = deadline;
            if (asynchronous)
                task = new TaskCompletionSource<Reply>();
            else
                woken = new ManualResetEventSlim();
        }

        /// <summary>The sequence number waited for; null for any answer.</summary>
        internal uint? Sequence { get; private set; }
        /// <summary>When the wait runs out (<see cref="Clock.NowMs"/>).</summary>
        internal long Deadline { get; private set; }
        internal CancellationTokenRegistration Registration;

        internal Task<Reply> Task { get { return task.Task; } }

        internal bool IsEnded { get { return Volatile.Read(ref ended) != 0; } }

        /// <summary>Ends the wait with a reply (raised as its exception where it
        /// is the printer's error reply or a message the library does not
        /// know) or with <paramref name="failure"/>; false if it had ended.</summary>
        internal bool End(Reply answer, Exception failure)
        {
            if (Interlocked.Exchange(ref ended, 1) != 0)
                return false;
            reply = answer;
            error = failure ?? (answer != null ? answer.Failure() : null);
            Registration.Dispose();
            if (woken != null)
            {
                woken.Set();
                return true;
            }
            ThreadPool.UnsafeQueueUserWorkItem(Complete, this);
            return true;
        }

        private static void Complete(object state)
        {
            var waiter = (Waiter)state;
            if (waiter.error is OperationCanceledException)
                waiter.task.TrySetCanceled();
            else if (waiter.error != null)
                waiter.task.TrySetException(waiter.error);
            else
                waiter.task.TrySetResult(waiter.reply);
        }

        /// <summary>Blocks a blocking wait's thread until it has ended, at
        /// most <paramref name="boundMs"/>; true once it has ended.</summary>
        internal bool Wait(long boundMs)
        {
            woken.Wait(boundMs >= int.MaxValue ? Timeout.Infinite : (int)Math.Max(0, boundMs));
            return IsEnded;
        }

        /// <summary>The answer of a blocking wait that has ended, or its exception.</summary>
        internal Reply Result()
        {
            woken.Dispose();
            if (error != null)
                throw error;
            return reply;
        }

        /// <summary>How long the wait lasts once its command has gone
        /// (<see cref="Timeout.Infinite"/>: no bound); kept for a wait
        /// whose clock starts only then.</summary>
        internal long WaitMs;

        /// <summary>Starts the clock of a wait whose command had bytes left
        /// to send when it began.</summary>
        internal void StartClock(long now)
        {
            Deadline = WaitMs == Timeout.Infinite ? Clock.Never : now + WaitMs;
        }
    }

    /// <summary>
    /// Files a session's answers by sequence number: each answer goes to the
    /// oldest wait for its sequence number, else to the oldest wait for any
    /// answer, else among the unclaimed answers, of which the session keeps
    /// the newest <see cref="KorvaneSession.StrayCapacity"/>. Every method is
    /// called under the session's lock; the waits it hands back are ended by
    /// the caller once the lock is released.
    /// </summary>
    internal sealed class Dispatcher
    {
        private readonly Dictionary<uint, List<Waiter>> bySequence = new Dictionary<uint, List<Waiter>>();
        private readonly List<Waiter> forAny = new List<Waiter>();
        private readonly Queue<Reply> unclaimed = new Queue<Reply>();
        private readonly int capacity;

        internal Dispatcher(int capacity)
        {
            this.capacity = capacity;
            NextDeadline = Clock.Never;
        }

        /// <summary>How many waits are pending.</summary>
        internal int Count { get; private set; }

        /// <summary>No pending wait runs out before this (it may be earlier
        /// than the earliest deadline left, never later).</summary>
        internal long NextDeadline { get; private set; }

        /// <summary>Unclaimed answers dropped, oldest first, to keep the bound.</summary>
        internal long Dropped { get; private set; }

        internal void Add(Waiter waiter)
        {
            if (waiter.Sequence.HasValue)
            {
                List<Waiter> queue;
                if (!bySequence.TryGetValue(waiter.Sequence.Value, out queue))
                    bySequence[waiter.Sequence.Value] = queue = new List<Waiter>();
                queue.Add(waiter);
            }
            else
            {
                forAny.Add(waiter);
            }
            Count++;
            NextDeadline = Math.Min(NextDeadline, waiter.Deadline);
        }

        /// <summary>Takes in the deadline of a pending wait whose clock has
        /// just started.</summary>
        internal void Started(Waiter waiter)
        {
            NextDeadline = Math.Min(NextDeadline, waiter.Deadline);
        }

        internal bool Remove(Waiter waiter)
        {
            bool removed;
            List<Waiter> queue;
            if (!waiter.Sequence.HasValue)
                removed = forAny.Remove(waiter);
            else if (bySequence.TryGetValue(waiter.Sequence.Value, out queue))
            {
                removed = queue.Remove(waiter);
                if (queue.Count == 0)
                    bySequence.Remove(waiter.Sequence.Value);
            }
            else
                removed = false;
            if (removed)
                Count--;
            return removed;
        }

        /// <summary>The wait that <paramref name="reply"/> ends, taken out of the
        /// tables; null when none wants it, and it is kept as unclaimed.</summary>
        internal Waiter File(Reply reply)
        {
            List<Waiter> queue;
            Waiter waiter = null;
            if (bySequence.TryGetValue(reply.Sequence, out queue))
                waiter = queue[0];
            else if (forAny.Count > 0)
                waiter = forAny[0];
            if (waiter != null)
            {
                Remove(waiter);
                return waiter;
            }
            if (unclaimed.Count == capacity)
            {
                unclaimed.Dequeue();
                Dropped++;
            }
            unclaimed.Enqueue(reply);
            return null;
        }

        /// <summary>The oldest unclaimed answer, taken; null if there is none.</summary>
        internal Reply TakeUnclaimed()
        {
            return unclaimed.Count > 0 ? unclaimed.Dequeue() : null;
        }

        internal Reply[] Unclaimed()
        {
            return unclaimed.ToArray();
        }

        /// <summary>Every pending wait, taken out of the tables.</summary>
        internal List<Waiter> TakeAll()
        {
            var all = new List<Waiter>(forAny);
            foreach (List<Waiter> queue in bySequence.Values)
                all.AddRange(queue);
            forAny.Clear();
            bySequence.Clear();
            Count = 0;
            NextDeadline = Clock.Never;
            return all;
        }

        /// <summary>The waits whose time has run out by <paramref name="now"/>,
        /// taken out of the tables; <paramref name="next"/> is the earliest
        /// deadline of those left (<see cref="Clock.Never"/> if none).</summary>
        internal List<Waiter> TakeExpired(long now, out long next)
        {
            next = Clock.Never;
            List<Waiter> expired = null;
            foreach (Waiter waiter in All())
            {
                if (waiter.Deadline <= now)
                    (expired ?? (expired = new List<Waiter>())).Add(waiter);
                else
                    next = Math.Min(next, waiter.Deadline);
            }
            if (expired != null)
                foreach (Waiter waiter in expired)
                    Remove(waiter);
            NextDeadline = next;
            return expired;
        }

        private IEnumerable<Waiter> All()
        {
            foreach (Waiter waiter in forAny)
                yield return waiter;
            foreach (List<Waiter> queue in bySequence.Values)
                foreach (Waiter waiter in queue)
                    yield return waiter;
        }
    }
}
