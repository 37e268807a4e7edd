// SPDX-License-Identifier: MIT
using System;
using System.Linq;
using System.Runtime.CompilerServices;
using System.Threading;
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
                            session.LoadCard(9); // refused by the library: throws
                        else
                            session.TestUnitReady();
                    }
                    Assert.AreEqual(1, i % 2, "session " + i + ": the refused call did not throw");
                }
                catch (KorvaneArgumentException)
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
        public void DisposeFromAnotherThreadWaitsForTheCallInProgress()
        {
            using (Printer silent = Printer.OnLoopback("--no-answers"))
            {
                KorvaneSession session = KorvaneSession.Connect(silent.Address);
                var entered = new ManualResetEventSlim();
                Exception outcome = null;
                var waiter = new Thread(() =>
                {
                    entered.Set();
                    try
                    {
                        session.CheckReply(TimeSpan.FromMilliseconds(800));
                    }
                    catch (Exception e)
                    {
                        outcome = e;
                    }
                });
                waiter.Start();
                Assert.IsTrue(entered.Wait(5000));
                session.Dispose(); // after the wait, never during it
                Assert.IsTrue(waiter.Join(10000));
                Assert.IsTrue(session.IsClosed);
                // A wait that ran its time, or a refusal of the closed session.
                Assert.That(outcome is KorvaneTimeoutException || outcome is ObjectDisposedException, outcome.ToString());
                session.Dispose();
            }
        }
    }
}
