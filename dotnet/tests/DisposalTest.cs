// SPDX-License-Identifier: MIT
using System;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>Sessions are released exactly once: by Dispose, also after a
    /// call threw, or by the finalizer; never while a call is in progress.</summary>
    [TestFixture]
    public class DisposalTest
    {
        private Printer printer;

        [SetUp]
        public void StartPrinter()
        {
            printer = Printer.OnLoopback();
        }

        [TearDown]
        public void StopPrinter()
        {
            printer.Dispose();
        }

        private int Closed()
        {
            return printer.Lines().Count(l => l.EndsWith(" closed", StringComparison.Ordinal));
        }

        [Test]
        public void AThousandSessionsLeaveNoHandleBehindAlsoWhenACallThrows()
        {
            int before = Sockets.Open();
            for (int i = 0; i < 1000; i++)
            {
                try
                {
                    using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
                    {
                        if (i % 2 == 0)
                            session.LoadCard(9); // refused: throws
                        else
                            session.TestUnitReady();
                    }
                    Assert.AreEqual(1, i % 2, "session " + i + ": the refused call did not throw");
                }
                catch (ArgumentOutOfRangeException)
                {
                    Assert.AreEqual(0, i % 2, "session " + i);
                }
                Assert.AreEqual(before, Sockets.Open(), "after session " + i);
            }
            // The printer saw every connection closed.
            Assert.IsTrue(printer.WaitFor(l => l.Count(x => x.EndsWith(" closed", StringComparison.Ordinal)) >= 1000,
                                          20000), "closed: " + Closed());
        }

        // Opens sessions and drops them, held until their sockets are counted
        // so that no collection can close one early.
        [MethodImpl(MethodImplOptions.NoInlining)]
        private void Abandon(int count, int before)
        {
            KorvaneSession[] sessions = Enumerable.Range(0, count).Select(i => KorvaneSession.Connect(printer.Address)).ToArray();
            foreach (KorvaneSession session in sessions)
                session.TestUnitReady();
            Assert.AreEqual(before + count, Sockets.Open());
        }

        [Test]
        public void ASessionLeftToTheGarbageCollectorIsClosedByItsFinalizer()
        {
            int before = Sockets.Open();
            Abandon(20, before);
            for (int round = 0; round < 10 && Sockets.Open() != before; round++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            Assert.AreEqual(before, Sockets.Open());
            Assert.IsTrue(printer.WaitFor(l => l.Count(x => x.EndsWith(" closed", StringComparison.Ordinal)) >= 20));
        }

        [Test]
        public void DisposeEndsThePendingWaitsAtOnce()
        {
            using (Printer silent = Printer.OnLoopback("--no-answers"))
            {
                // A blocking wait on another thread and two asynchronous ones,
                // each of a minute: only the Dispose can end them within the
                // test's bound.
                KorvaneSession session = KorvaneSession.Connect(silent.Address);
                Task<Reply> call = session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromMinutes(1));
                Task<Reply> any = session.CheckReplyAsync(Timeout.InfiniteTimeSpan);
                Exception blocked = null;
                var waiter = new Thread(() =>
                {
                    try
                    {
                        session.Call(s => s.QueryQueue(), TimeSpan.FromMinutes(1));
                    }
                    catch (Exception e)
                    {
                        blocked = e;
                    }
                });
                waiter.Start();
                Assert.IsTrue(silent.ReceivedCount(2), silent.Output()); // the blocking call is waiting
                var clock = System.Diagnostics.Stopwatch.StartNew();
                session.Dispose();
                long disposed = clock.ElapsedMilliseconds;
                Assert.IsTrue(waiter.Join(20000));
                foreach (Task<Reply> task in new[] { call, any })
                {
                    var ended = Assert.Throws<AggregateException>(() => task.Wait(20000));
                    Assert.IsInstanceOf<ObjectDisposedException>(ended.InnerException);
                }
                Assert.IsInstanceOf<ObjectDisposedException>(blocked);
                Console.WriteLine("Dispose with three pending waits took " + disposed + " ms, the blocked thread ended " +
                                  clock.ElapsedMilliseconds + " ms after it began");
                Assert.IsTrue(session.IsClosed);
                Assert.Throws<ObjectDisposedException>(() => session.CheckReplyAsync(TimeSpan.Zero));
                session.Dispose();
            }
        }
    }
}
