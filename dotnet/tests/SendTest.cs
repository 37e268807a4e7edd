// SPDX-License-Identifier: MIT
using System;
using System.Diagnostics;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>Sends that never block under the session's lock: large planes
    /// to a printer that stops reading, the stall bound, the library's limit
    /// on what a session keeps, and a wait's clock that starts once its
    /// command has gone.</summary>
    [TestFixture]
    public class SendTest
    {
        // More than the socket buffers of a loopback connection take (a few
        // MiB each way), so that most of it is kept while the peer does not read.
        private const int Large = 48 << 20;

        private static bool Until(Func<bool> condition, int timeoutMs = 20000)
        {
            var clock = Stopwatch.StartNew();
            while (!condition() && clock.ElapsedMilliseconds < timeoutMs)
                Thread.Sleep(10);
            return condition();
        }

        private static Exception Fault(Task task)
        {
            Assert.IsTrue(((IAsyncResult)task).AsyncWaitHandle.WaitOne(20000), "the task did not end");
            Assert.IsTrue(task.IsFaulted, "the task ended " + task.Status);
            return task.Exception.InnerException;
        }

        [Test]
        public void ALargePlaneToAPrinterThatStopsReadingFaultsItsTaskWhenTheConnectionFails()
        {
            using (var peer = new RecordingPeer(reading: false))
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                var plane = new byte[64 * 1024 * 1024 - 28]; // the largest the library keeps, with its header
                Task<Reply> call = session.CallAsync(s => s.ImageOut(plane, 0, plane.Length, Plane.P1),
                                                     TimeSpan.FromSeconds(5));
                // Returned with most of the plane kept: nothing could have answered it.
                Assert.IsFalse(call.IsCompleted);
                Assert.Greater(session.Unsent, 0);
                // The lock is free meanwhile: another thread reads the session.
                Task<uint> other = Task.Run(() => session.NextSequence);
                Assert.IsTrue(other.Wait(10000), "the session's lock is held during the send");
                Assert.AreEqual(2u, other.Result);
                peer.Reset();
                // The send's failure or the receive's, whichever the poller meets first.
                Exception failure = Fault(call);
                Assert.IsTrue(failure is KorvaneSocketException || failure is PeerClosedException, failure.ToString());
                // Later sends fail: the plane was cut short.
                Assert.Throws<KorvaneSocketException>(() => session.TestUnitReady());
            }
        }

        [Test]
        public void SendsThatStallEndAtTheStallBound()
        {
            using (var peer = new RecordingPeer(reading: false))
            {
                var plane = new byte[Large];
                using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
                {
                    session.SendStallTimeout = TimeSpan.FromMilliseconds(300);
                    Task<Reply> call = session.CallAsync(s => s.ImageOut(plane, 0, plane.Length, Plane.P1),
                                                         TimeSpan.FromSeconds(60));
                    Task<Reply> behind = session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromSeconds(60));
                    var stalled = Fault(call);
                    Assert.IsInstanceOf<KorvaneTimeoutException>(stalled, stalled.ToString());
                    Assert.IsInstanceOf<System.Net.Sockets.SocketException>(stalled.InnerException);
                    Assert.IsInstanceOf<KorvaneTimeoutException>(Fault(behind));
                    Assert.AreEqual(10053, Assert.Throws<KorvaneSocketException>(() => session.KeepAlive()).WinsockError);
                }
                // A blocking send stalls the same way, and throws.
                using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
                {
                    session.SendStallTimeout = TimeSpan.FromMilliseconds(300);
                    Assert.Throws<KorvaneTimeoutException>(() => session.ImageOut(plane, 0, plane.Length, Plane.P1));
                    Assert.Throws<KorvaneSocketException>(() => session.Call(s => s.TestUnitReady()));
                }
            }
        }

        [Test]
        public void ABlockingSendWaitsWithTheLockReleasedAndDisposeEndsIt()
        {
            using (var peer = new RecordingPeer(reading: false))
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                var plane = new byte[Large];
                Task<uint> sending = Task.Run(() => session.ImageOut(plane, 0, plane.Length, Plane.P1));
                Assert.IsTrue(Until(() => session.Unsent > 0), "nothing was kept");
                Assert.IsFalse(sending.IsCompleted);
                // Another thread's command queues behind it and waits as well;
                // neither holds the lock.
                Task<Reply> call = Task.Run(() => session.Call(s => s.TestUnitReady(), TimeSpan.FromSeconds(60)));
                Task<uint> other = Task.Run(() => session.NextSequence);
                Assert.IsTrue(other.Wait(10000), "the session's lock is held during the send");
                Assert.AreEqual(2u, other.Result);
                session.Dispose();
                Assert.IsInstanceOf<ObjectDisposedException>(Fault(sending));
                Assert.IsInstanceOf<ObjectDisposedException>(Fault(call));
            }
        }

        [Test]
        public void AWaitCountsFromWhenItsCommandHasGone()
        {
            using (var peer = new RecordingPeer(reading: false) { AnswersEach = true })
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                var plane = new byte[Large];
                Task<Reply> call = session.CallAsync(s => s.ImageOut(plane, 0, plane.Length, Plane.P1),
                                                     TimeSpan.FromMilliseconds(300));
                // Longer than the wait: it would have run out had its clock started.
                Thread.Sleep(900);
                Assert.IsFalse(call.IsCompleted, "the wait ran while its command was being sent");
                peer.StartReading();
                Assert.IsTrue(call.Wait(20000));
                Assert.AreEqual(1u, call.Result.Sequence);
                Assert.AreEqual(0, session.Unsent);
                Assert.AreEqual(Large + 28, peer.WaitFor(1)[0].Length);
            }
        }

        [Test]
        public void CommandsBeyondTheLibrarysLimitGoOnceTheKeptBytesHaveGone()
        {
            using (var peer = new RecordingPeer(reading: false) { AnswersEach = true })
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                // Two planes of 60 MiB cannot be kept together: the second is
                // refused by the library, and handed over once the first has gone.
                var first = new byte[60 << 20];
                var second = new byte[60 << 20];
                second[0] = 0x5A;
                TimeSpan wait = TimeSpan.FromSeconds(20);
                Task<Reply> one = session.CallAsync(s => s.ImageOut(first, 0, first.Length, Plane.P1), wait);
                Task<Reply> two = session.CallAsync(s => s.ImageOut(second, 0, second.Length, Plane.P2), wait);
                Assert.IsFalse(two.IsCompleted);
                // A plane larger than the library keeps at all goes by a blocking send.
                var huge = new byte[(64 << 20) + 4];
                Task<Reply> three = session.CallAsync(s => s.ImageOut(huge, 0, huge.Length, Plane.P4), wait);
                Assert.IsFalse(three.IsCompleted);
                peer.StartReading();
                Assert.IsTrue(Task.WaitAll(new Task[] { one, two, three }, 30000));
                CollectionAssert.AreEquivalent(new[] { 1u, 2u, 3u }, new[] { one.Result.Sequence, two.Result.Sequence,
                                                                           three.Result.Sequence });
                var received = peer.WaitFor(3);
                Assert.AreEqual(3, received.Count);
                foreach (byte[] message in received)
                    Assert.AreEqual(RecordingPeer.Sequence(message) == 3 ? huge.Length + 28 : first.Length + 28,
                                    message.Length);
            }
        }
    }
}
