// SPDX-License-Identifier: MIT
using System;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>CheckReplyAsync and CallAsync, cancellation of a wait, and
    /// threads on sessions of their own.</summary>
    [TestFixture]
    public class AsyncTest
    {
        [Test]
        public void CallAsyncReturnsTheAnswer()
        {
            using (Printer printer = Printer.OnLoopback())
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromSeconds(5));
                Assert.IsTrue(call.Wait(10000));
                Assert.AreEqual(ReplyKind.UnitReady, call.Result.Kind);
                Assert.AreEqual(1u, call.Result.Sequence);
                uint sequence = session.WhoAreYou();
                Task<Reply> check = session.CheckReplyAsync(TimeSpan.FromSeconds(5));
                Assert.IsTrue(check.Wait(10000));
                Assert.AreEqual(sequence, check.Result.Sequence);
            }
        }

        [Test]
        public void AnAsyncWaitThatRunsOutFailsWithATimeout()
        {
            using (Printer printer = Printer.OnLoopback("--no-answers"))
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromMilliseconds(120));
                var failed = Assert.Throws<AggregateException>(() => call.Wait(10000));
                Assert.IsInstanceOf<KorvaneTimeoutException>(failed.InnerException);
            }
        }

        [Test]
        public void CancellationEndsALongWait()
        {
            using (Printer printer = Printer.OnLoopback("--no-answers"))
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                // Nothing comes in the 60 s waits: only the cancellation can end
                // them within the test's bound of 20 s.
                using (var cancellation = new CancellationTokenSource())
                {
                    Task<Reply> waiting = session.CheckReplyAsync(TimeSpan.FromSeconds(60), cancellation.Token);
                    cancellation.Cancel();
                    var ended = Assert.Throws<AggregateException>(() => waiting.Wait(20000));
                    Assert.IsInstanceOf<OperationCanceledException>(ended.InnerException);
                    Assert.IsTrue(waiting.IsCanceled);
                }
                using (var cancellation = new CancellationTokenSource())
                {
                    Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromSeconds(60), cancellation.Token);
                    Assert.IsTrue(printer.ReceivedCount(1), printer.Output()); // sent before CallAsync returned
                    cancellation.Cancel();
                    Assert.Throws<AggregateException>(() => call.Wait(20000));
                    Assert.IsTrue(call.IsCanceled);
                }
                // A token cancelled already: nothing is sent.
                Task<Reply> none = session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromSeconds(60),
                                                     new CancellationToken(true));
                Assert.IsTrue(none.IsCanceled);
                Task<Reply> already = session.CheckReplyAsync(TimeSpan.FromSeconds(60), new CancellationToken(true));
                Assert.Throws<AggregateException>(() => already.Wait(20000));
                Assert.IsTrue(already.IsCanceled);
                // The session goes on.
                Assert.AreEqual(3u, session.TestUnitReady(3));
                Assert.IsTrue(printer.WaitFor(l => l.Any(x => Printer.Carries(x, "received", 3))), printer.Output());
                Assert.AreEqual(2, printer.Received().Count, printer.Output());
            }
        }

        [Test]
        public void TwoThreadsOnTwoSessions()
        {
            using (Printer first = Printer.OnLoopback())
            using (Printer second = Printer.OnLoopback("--serial", "SIM0000002"))
            {
                var outcomes = new string[2];
                var threads = new[] { first, second }.Select((printer, i) => new Thread(() =>
                {
                    try
                    {
                        using (KorvaneSession session = KorvaneSession.Connect(printer.Address, Channel.Main, (uint)(1000 * i)))
                        {
                            int answered = 0;
                            for (int n = 0; n < 50; n++)
                            {
                                uint sequence = session.TestUnitReady();
                                Reply reply = session.CheckReply(TimeSpan.FromSeconds(5));
                                answered += reply.Ok && reply.Sequence == sequence ? 1 : 0;
                            }
                            outcomes[i] = session.Info.SerialNumber + " " + answered;
                        }
                    }
                    catch (Exception e)
                    {
                        outcomes[i] = e.ToString();
                    }
                })).ToArray();
                foreach (Thread thread in threads)
                    thread.Start();
                foreach (Thread thread in threads)
                    Assert.IsTrue(thread.Join(60000));
                CollectionAssert.AreEqual(new[] { "SIM0000001 50", "SIM0000002 50" }, outcomes);
            }
        }

        [Test]
        public void ConnectAsyncOpensASessionWithoutBlocking()
        {
            using (Printer printer = Printer.OnLoopback())
            {
                Task<KorvaneSession> connect = KorvaneSession.ConnectAsync(System.Net.IPAddress.Parse(printer.Address));
                Assert.IsTrue(connect.Wait(20000));
                using (KorvaneSession session = connect.Result)
                {
                    Assert.AreEqual("SIM0000001", session.Info.SerialNumber);
                    Assert.AreEqual(ReplyKind.UnitReady, session.Call(s => s.TestUnitReady()).Kind);
                }
                // Mapped: the IPv4 address it carries.
                using (KorvaneSession session = KorvaneSession.Connect("::ffff:" + printer.Address, TimeSpan.FromSeconds(20)))
                    Assert.AreEqual(printer.Address, session.Address.ToString());
            }
        }

        [Test]
        public void ConnectsToAPrinterThatNeverAcceptsEndAtTheirBoundOrTheirCancellation()
        {
            using (var peer = new RecordingPeer())
            {
                // The recording peer greets every connection; a listener of
                // its address's port that never accepts does not.
                var address = System.Net.IPAddress.Parse(peer.Address);
                peer.Dispose();
                var listener = new System.Net.Sockets.TcpListener(address, 50700);
                listener.Start();
                try
                {
                    int before = Sockets.Open();
                    var clock = Stopwatch.StartNew();
                    var bounded = Assert.Throws<KorvaneTimeoutException>(() => KorvaneSession.Connect(address, TimeSpan.FromMilliseconds(300)));
                    Assert.IsInstanceOf<System.Net.Sockets.SocketException>(bounded.InnerException);
                    Console.WriteLine("Connect with a bound of 300 ms ended after " + clock.ElapsedMilliseconds + " ms");
                    Task<KorvaneSession> timed = KorvaneSession.ConnectAsync(address, timeout: TimeSpan.FromMilliseconds(300));
                    Assert.IsInstanceOf<KorvaneTimeoutException>(Assert.Throws<AggregateException>(() => timed.Wait(20000)).InnerException);
                    using (var cancellation = new CancellationTokenSource())
                    {
                        Task<KorvaneSession> waiting = KorvaneSession.ConnectAsync(address, timeout: TimeSpan.FromMinutes(1),
                                                                                   cancellation: cancellation.Token);
                        Assert.IsFalse(waiting.IsCompleted);
                        clock.Restart();
                        cancellation.Cancel();
                        Assert.Throws<AggregateException>(() => waiting.Wait(20000));
                        Assert.IsTrue(waiting.IsCanceled);
                        Console.WriteLine("a cancelled ConnectAsync ended after " + clock.ElapsedMilliseconds + " ms");
                    }
                    Assert.AreEqual(before, Sockets.Open(), "a connect that ended left its socket open");
                }
                finally
                {
                    listener.Stop();
                }
            }
        }
    }
}
