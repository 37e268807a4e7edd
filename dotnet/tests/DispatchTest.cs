// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>How a session files its answers, against a peer whose
    /// answers the test scripts: overlapping calls, sends and cancellations
    /// during waits, the largest reply, the bound on unclaimed answers, and
    /// the thread pool while many waits are pending.</summary>
    [TestFixture]
    public class DispatchTest
    {
        private static readonly TimeSpan Long = TimeSpan.FromMinutes(1);

        private static Reply Finished(Task<Reply> task)
        {
            Assert.IsTrue(task.Wait(20000), "the task did not end within 20 s");
            return task.Result;
        }

        [Test]
        public void OverlappingCallsEachGetTheirOwnAnswer()
        {
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                // 40 asynchronous calls and one blocking call on another
                // thread, all pending at once; the peer answers in the reverse
                // order, each answer's body naming its sequence number.
                Task<Reply>[] calls = Enumerable.Range(0, 40)
                    .Select(i => session.CallAsync(s => s.TestUnitReady(), Long)).ToArray();
                Reply blocking = null;
                var thread = new Thread(() => blocking = session.Call(s => s.QueryQueue(), Long));
                thread.Start();
                List<byte[]> received = peer.WaitFor(41);
                Assert.AreEqual(41, received.Count);
                Assert.IsTrue(calls.All(c => !c.IsCompleted), "an answer before any was sent");
                foreach (byte[] message in Enumerable.Reverse(received))
                {
                    uint sequence = RecordingPeer.Sequence(message);
                    byte[] body = { 1, 0, (byte)sequence, 0 }; // a unit-ready answer; its position byte the number
                    peer.Send(RecordingPeer.Reply(0xF1, 3, 0, sequence, body));
                }
                Assert.IsTrue(thread.Join(20000));
                for (int i = 0; i < calls.Length; i++)
                {
                    Reply reply = Finished(calls[i]);
                    Assert.AreEqual(reply.Sequence, (uint)reply.Position.Value, "call " + i);
                    Assert.AreEqual(ReplyKind.UnitReady, reply.Kind);
                }
                CollectionAssert.AreEquivalent(received.Select(RecordingPeer.Sequence),
                                               calls.Select(c => c.Result.Sequence).Concat(new[] { blocking.Sequence }));
                Assert.AreEqual(0, session.Strays.Count);
            }
        }

        [Test]
        public void SendsAndKeepAlivesGoOutDuringAWait()
        {
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                Task<Reply> waiting = session.CheckReplyAsync(Long);
                var clock = Stopwatch.StartNew();
                session.KeepAlive();
                uint sequence = session.WhoAreYou();
                long sent = clock.ElapsedMilliseconds;
                Assert.AreEqual(2, peer.WaitFor(2).Count);
                Assert.IsFalse(waiting.IsCompleted);
                // The wait then takes the answer to what was sent during it.
                peer.Send(RecordingPeer.Answer(sequence));
                Assert.AreEqual(sequence, Finished(waiting).Sequence);
                Console.WriteLine("a keep-alive and a command during a wait of a minute: " + sent + " ms");
            }
        }

        [Test]
        public void ACancelledWaitEndsAtOnceAndItsAnswerStaysUnclaimed()
        {
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            using (var cancellation = new CancellationTokenSource())
            {
                Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), Long, cancellation.Token);
                Assert.AreEqual(1, peer.WaitFor(1).Count);
                var clock = Stopwatch.StartNew();
                cancellation.Cancel();
                Assert.Throws<AggregateException>(() => call.Wait(20000));
                long latency = clock.ElapsedMilliseconds;
                Assert.IsTrue(call.IsCanceled);
                // The late answer and the next call's: the late one is read
                // first, and kept.
                Task<Reply> next = session.CallAsync(s => s.TestUnitReady(), Long);
                Assert.AreEqual(2, peer.WaitFor(2).Count);
                peer.Send(RecordingPeer.Answer(1), RecordingPeer.Answer(2));
                Assert.AreEqual(2u, Finished(next).Sequence);
                Assert.AreEqual(new uint[] { 1 }, session.Strays.Select(r => r.Sequence).ToArray());
                Assert.AreEqual(1u, session.CheckReply(TimeSpan.Zero).Sequence); // taken from the strays
                Assert.AreEqual(0, session.Strays.Count);
                Console.WriteLine("cancellation of a pending call: " + latency + " ms until the task was cancelled");
            }
        }

        [Test]
        public void TheLargestReplyComesWhole()
        {
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                int[] lengths = { KorvaneConstants.REPLY_DATA_CAPACITY, 488 };
                for (int n = 0; n < lengths.Length; n++)
                {
                    int length = lengths[n];
                    Task<Reply> call = session.CallAsync(s => s.RequestStatus(new RequestList(1)), Long);
                    uint sequence = RecordingPeer.Sequence(peer.WaitFor(n + 1)[n]);
                    byte[] body = Enumerable.Range(0, length).Select(i => (byte)(i * 7 + length)).ToArray();
                    peer.Send(RecordingPeer.Reply(0xF1, 6, 0, sequence, body));
                    Reply reply = Finished(call);
                    Assert.AreEqual(ReplyKind.Status, reply.Kind);
                    CollectionAssert.AreEqual(body, reply.Body, length + " bytes");
                }
            }
        }

        [Test]
        public void UnclaimedAnswersAreBoundedAndReadOnly()
        {
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address, Channel.Main, 1000))
            {
                Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), Long);
                Assert.AreEqual(1, peer.WaitFor(1).Count);
                // 200 answers to other numbers, then the call's own.
                peer.Send(Enumerable.Range(1, 200).Select(n => RecordingPeer.Answer((uint)n))
                              .Concat(new[] { RecordingPeer.Answer(1000) }).ToArray());
                Assert.AreEqual(1000u, Finished(call).Sequence);
                IReadOnlyList<Reply> strays = session.Strays;
                Assert.AreEqual(KorvaneSession.StrayCapacity, strays.Count);
                Assert.AreEqual(200 - KorvaneSession.StrayCapacity, session.StraysDropped);
                // The newest are kept, oldest first.
                CollectionAssert.AreEqual(Enumerable.Range(200 - KorvaneSession.StrayCapacity + 1, KorvaneSession.StrayCapacity)
                                              .Select(n => (uint)n), strays.Select(r => r.Sequence));
                var list = (IList<Reply>)strays;
                Assert.IsTrue(list.IsReadOnly);
                Assert.Throws<NotSupportedException>(() => list.Clear());
                Assert.AreEqual(KorvaneSession.StrayCapacity, session.Strays.Count);
            }
        }

        [Test]
        public void TheThreadPoolStaysFreeWhileManyWaitsArePending()
        {
            using (var peer = new RecordingPeer())
            {
                var sessions = Enumerable.Range(0, 4).Select(i => KorvaneSession.Connect(peer.Address)).ToList();
                try
                {
                    // 200 waits of a minute each, on four sessions; nothing answers.
                    var waits = new List<Task<Reply>>();
                    for (int i = 0; i < 200; i++)
                        waits.Add(i % 2 == 0 ? sessions[i % 4].CheckReplyAsync(Long)
                                  : sessions[i % 4].CallAsync(s => s.TestUnitReady(), Long));
                    var clock = Stopwatch.StartNew();
                    Task<long> work = Task.Run(() => clock.ElapsedMilliseconds);
                    Assert.IsTrue(work.Wait(10000), "a pool task did not start within 10 s of 200 pending waits");
                    Assert.IsTrue(waits.All(w => !w.IsCompleted));
                    Console.WriteLine("with 200 pending waits a pool task started after " + work.Result + " ms");
                    foreach (KorvaneSession session in sessions)
                        session.Dispose();
                    foreach (Task<Reply> wait in waits)
                        Assert.IsInstanceOf<ObjectDisposedException>(
                            Assert.Throws<AggregateException>(() => wait.Wait(20000)).InnerException);
                }
                finally
                {
                    foreach (KorvaneSession session in sessions)
                        session.Dispose();
                }
            }
        }

        [Test]
        public void AWaitForAnyAnswerAndCallsShareTheAnswers()
        {
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                // A wait for any answer takes what no call waits for; a call
                // takes its own even when the wait for any came first.
                Task<Reply> any = session.CheckReplyAsync(Long);
                Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), Long);
                Assert.AreEqual(1, peer.WaitFor(1).Count);
                peer.Send(RecordingPeer.Answer(1), RecordingPeer.Answer(77));
                Assert.AreEqual(1u, Finished(call).Sequence);
                Assert.AreEqual(77u, Finished(any).Sequence);
                // Errors go to the wait they answer; the others go on.
                Task<Reply> failing = session.CallAsync(s => s.LoadCard(1), Long);
                Task<Reply> fine = session.CallAsync(s => s.TestUnitReady(), Long);
                Assert.AreEqual(3, peer.WaitFor(3).Count);
                peer.Send(RecordingPeer.Reply(0xF1, 2, 0x00023A00, 2), RecordingPeer.Answer(3));
                var error = Assert.Throws<AggregateException>(() => failing.Wait(20000)).InnerException as ErrorReplyException;
                Assert.IsNotNull(error);
                Assert.AreEqual(0x00023A00u, error.Status);
                Assert.AreEqual(3u, Finished(fine).Sequence);
                // The printer going away ends every pending wait with it.
                Task<Reply> left = session.CheckReplyAsync(Timeout.InfiniteTimeSpan);
                Task<Reply> leftCall = session.CallAsync(s => s.TestUnitReady(), Timeout.InfiniteTimeSpan);
                Assert.AreEqual(4, peer.WaitFor(4).Count);
                peer.Dispose();
                foreach (Task<Reply> task in new[] { left, leftCall })
                    Assert.IsInstanceOf<PeerClosedException>(Assert.Throws<AggregateException>(() => task.Wait(20000)).InnerException);
            }
        }
    }
}
