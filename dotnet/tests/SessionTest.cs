// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Text;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>Sessions against korvane-sim: replies of each kind, sequence
    /// numbers, Call and its strays, failures of the printer and of arguments.</summary>
    [TestFixture]
    public class SessionTest
    {
        private static readonly TimeSpan Wait = TimeSpan.FromSeconds(3);
        private readonly List<Printer> printers = new List<Printer>();

        private Printer Start(params string[] options)
        {
            Printer printer = Printer.OnLoopback(options);
            printers.Add(printer);
            return printer;
        }

        [TearDown]
        public void StopPrinters()
        {
            foreach (Printer printer in printers)
                printer.Dispose();
            printers.Clear();
        }

        [Test]
        public void ConnectGivesThePrintersInformation()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                Assert.AreEqual("SIM0000001", session.Info.SerialNumber);
                Assert.AreEqual(Encoding.ASCII.GetBytes("SIM0000001"), session.Info.Identity.Take(10).ToArray());
                Assert.IsNotEmpty(session.Info.ModelName);
                Assert.IsNotEmpty(session.Info.FirmwareVersion);
                Assert.AreEqual(printer.Address, session.Info.Address.ToString());
                CollectionAssert.Contains(session.Info.Channels, 0);
                Assert.AreEqual(Channel.Main, session.Channel);
                Assert.IsFalse(session.IsClosed);
                session.Close();
                session.Close(); // a second close does nothing
                Assert.IsTrue(session.IsClosed);
                Assert.Throws<ObjectDisposedException>(() => session.TestUnitReady());
                Assert.Throws<ObjectDisposedException>(() => session.CheckReply(TimeSpan.Zero));
            }
            Assert.IsTrue(printer.WaitFor(l => l.Any(x => x.Contains(" closed"))), printer.Output());
        }

        [Test]
        public void RepliesOfEachKind()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                Reply ready = session.Call(s => s.TestUnitReady());
                Assert.AreEqual(ReplyKind.UnitReady, ready.Kind);
                Assert.IsTrue(ready.Ok);
                Assert.AreEqual(false, ready.CardLoaded);
                Reply status = session.Call(s => s.RequestStatus(new RequestList(1, 3, 4)));
                Assert.AreEqual(ReplyKind.Status, status.Kind);
                var items = status.Items();
                CollectionAssert.AreEquivalent(new[] { 1, 3, 4 }, items.Keys);
                Assert.AreEqual(new byte[] { 87 }, items[3]);
                Reply settings = session.Call(s => s.RequestSettings(new RequestList(0x10)));
                Assert.AreEqual(ReplyKind.Settings, settings.Kind);
                Assert.AreEqual(Encoding.ASCII.GetBytes("DEFAULT"), settings.Items()[0x10]);
                Reply properties = session.Call(s => s.RequestProperties(new RequestList(4, 5)));
                Assert.AreEqual(ReplyKind.Properties, properties.Kind);
                Assert.AreEqual(new byte[] { 0x01, 0x2c }, properties.Items()[4]);
                Reply info = session.Call(s => s.WhoAreYou());
                Assert.AreEqual(ReplyKind.PrinterInfo, info.Kind);
                Assert.AreEqual(session.Info.Raw, info.PrinterInfo.Raw);
                Assert.AreEqual(KorvaneConstants.PRINT_JOB_SEQUENCE, session.SendPrintJob("Card job", "NUnit"));
                Assert.AreEqual(KorvaneConstants.PRINT_JOB_SEQUENCE, session.CheckReply(Wait).Sequence);
                Reply queue = session.Call(s => s.QueryQueue());
                Assert.AreEqual(ReplyKind.ControlAnswer, queue.Kind);
                Assert.AreEqual(1, queue.Body[0]);
                Assert.AreEqual(ReplyKind.Bare, session.Call(s => s.SetPassword(0, Encoding.ASCII.GetBytes("12345678"))).Kind);
                Assert.IsTrue(session.Call(s => s.SetPassword(7, Encoding.ASCII.GetBytes("sixteen bytes!!!"))).Ok);
                var values = new SettingValues(new Dictionary<int, byte[]> { { 0x10, Encoding.ASCII.GetBytes("NUNIT") } });
                Assert.AreEqual(ReplyKind.Bare, session.Call(s => s.WriteSettings(values)).Kind);
                Assert.AreEqual(Encoding.ASCII.GetBytes("NUNIT"),
                                session.Call(s => s.RequestSettings(new RequestList(0x10))).Items()[0x10]);
                Assert.AreEqual(Encoding.ASCII.GetBytes("DEFAULT"),
                                session.Call(s => s.RequestSettings(new RequestList(0x10), factory: true)).Items()[0x10]);
                // A card through the mechanism, its stripe written and read back.
                Assert.IsTrue(session.Call(s => s.LoadCard(1)).Ok);
                var plane = new byte[5000];
                Assert.IsTrue(session.Call(s => s.ImageOut(plane, 1000, 3000, Plane.P1)).Ok);
                var track = new MagneticTrack(TrackCode.Track1Code22, Encoding.ASCII.GetBytes("HELLO"));
                Assert.IsTrue(session.Call(s => s.WriteMagnetic(track)).Ok);
                Reply read = session.Call(s => s.ReadMagnetic(TrackCode.Track1Code22));
                Assert.AreEqual(ReplyKind.MagneticRead, read.Kind);
                Assert.AreEqual(1, read.Tracks.Count);
                Assert.AreEqual(TrackCode.Track1Code22, read.Tracks[0].Code);
                Assert.AreEqual(Encoding.ASCII.GetBytes("HELLO"), read.Tracks[0].Characters);
            }
        }

        [Test]
        public void SequenceNumbersCountUpFromTheFirstAndWrap()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address, Channel.Main, 0xFFFFFFFE))
            {
                var answered = new List<uint>();
                foreach (uint? sequence in new uint?[] { null, null, null, 77 })
                {
                    uint used = session.TestUnitReady(sequence);
                    Assert.AreEqual(used, session.CheckReply(Wait).Sequence);
                    answered.Add(used);
                }
                CollectionAssert.AreEqual(new uint[] { 0xFFFFFFFE, 0xFFFFFFFF, 0, 77 }, answered);
                Assert.AreEqual(1u, session.NextSequence); // a caller's number does not move the count
            }
        }

        [Test]
        public void CallKeepsTheAnswersOfOtherCommands()
        {
            // The mechanism answers 1.5 s late; the queue answer comes at once.
            Printer printer = Start("--late", "1500");
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                uint early = session.QueryQueue();
                Assert.IsTrue(printer.WaitFor(l => l.Any(x => Printer.Carries(x, "sent", early))));
                Reply reply = session.Call(s => s.LoadCard(1), TimeSpan.FromSeconds(6));
                Assert.AreEqual(early + 1, reply.Sequence);
                Assert.AreEqual(ReplyKind.Bare, reply.Kind);
                Assert.AreEqual(1, session.Strays.Count);
                Assert.AreEqual(early, session.Strays[0].Sequence);
                Assert.AreEqual(ReplyKind.ControlAnswer, session.Strays[0].Kind);
            }
        }

        [Test]
        public void ErrorRepliesStatusWordsAndUnknownAnswers()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                var error = Assert.Throws<ErrorReplyException>(() => session.Call(s => s.MoveCard(3))); // no card in
                Assert.AreEqual(0x00023A00u, error.Status);
                Assert.AreEqual(-1, error.Code);
                Assert.AreEqual("RC_ERROR_REPLY", error.Name);
                Assert.AreEqual(1u, error.Reply.Sequence);
                // The position answer has no reply kind: its status and number come along.
                uint sequence = session.ReadPosition();
                var bad = Assert.Throws<BadReplyException>(() => session.CheckReply(Wait));
                Assert.AreEqual(sequence, bad.Reply.Sequence);
                Assert.AreEqual("RC_BAD_REPLY", bad.Name);
            }
            Printer nonzero = Start("--reply-status", "5");
            using (KorvaneSession session = KorvaneSession.Connect(nonzero.Address))
            {
                Reply reply = session.Call(s => s.TestUnitReady());
                Assert.AreEqual(1, reply.Result);
                Assert.AreEqual(5u, reply.Status);
                Assert.IsFalse(reply.Ok);
            }
        }

        [Test]
        public void WaitsEndInATimeout()
        {
            Printer printer = Start("--no-answers");
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                var timeout = Assert.Throws<KorvaneTimeoutException>(() => session.CheckReply(TimeSpan.FromMilliseconds(20)));
                Assert.AreEqual("RC_TIMEOUT", timeout.Name);
                Assert.AreEqual(-5, timeout.Code);
                Assert.Throws<KorvaneTimeoutException>(() => session.Call(s => s.TestUnitReady(), TimeSpan.FromMilliseconds(50)));
                Assert.Throws<KorvaneTimeoutException>(() => session.CheckReply(TimeSpan.Zero));
            }
        }

        [Test]
        public void KeepAliveAndGoAhead()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                session.KeepAlive(); // nothing answers it
                Assert.IsTrue(printer.WaitFor(l => l.Any(x => x.Contains("received 8 bytes"))), printer.Output());
                Assert.AreEqual(0, session.CheckGoAhead());
                uint sequence = session.TestUnitReady();
                Assert.IsTrue(printer.WaitFor(l => l.Any(x => Printer.Carries(x, "sent", sequence))));
                // The answer is on its way; the look does not wait, so look a
                // bounded number of times. It is no go-ahead, and is consumed.
                Assert.Throws<BadReplyException>(() =>
                {
                    for (int i = 0; i < 500; i++)
                    {
                        Assert.AreEqual(0, session.CheckGoAhead());
                        System.Threading.Thread.Sleep(10);
                    }
                });
                Assert.Throws<KorvaneTimeoutException>(() => session.CheckReply(TimeSpan.Zero));
            }
        }

        [Test]
        public void ACommandOnTheWrongChannelIsNotSupported()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address, Channel.Aux))
            {
                Assert.AreEqual("SIM0000001", session.Info.SerialNumber);
                var refused = Assert.Throws<ChannelNotSupportedException>(() => session.TestUnitReady());
                Assert.AreEqual("RC_NOT_SUPPORTED", refused.Name);
                Assert.AreEqual("P_TestUnitReady", refused.Call);
                Assert.AreEqual(1u, session.NextSequence); // a refused command uses no number
            }
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address, Channel.Secure))
                Assert.Throws<ChannelNotSupportedException>(() => session.SendPrintJob("job"));
        }

        public static readonly object[] ConnectFailures =
        {
            new object[] { new[] { "--refuse" }, typeof(SessionRefusedException), "1" },
            new object[] { new[] { "--close" }, typeof(PeerClosedException), "RC_PEER_CLOSED" },
            new object[] { new[] { "--malformed", "0102030405060708090a0b0c0d0e0f10" }, typeof(BadReplyException), "RC_BAD_REPLY" },
        };

        [TestCaseSource("ConnectFailures")]
        public void ConnectFailsAsThePrinterMakesIt(string[] options, Type type, string name)
        {
            Printer printer = Start(options);
            int before = Sockets.Open();
            var raised = (IKorvaneError)Assert.Throws(type, () => KorvaneSession.Connect(printer.Address));
            Assert.AreEqual(name, raised.Name);
            Assert.AreEqual("P_Connect", raised.Call);
            Assert.AreEqual(before, Sockets.Open());
            var refused = raised as SessionRefusedException;
            if (refused != null)
                Assert.AreEqual("SIM0000001", refused.Info.SerialNumber);
        }

        [Test]
        public void ConnectWhereNothingListensIsASocketError()
        {
            Printer printer = Start();
            printer.Stop(); // its address stays on loopback, with nothing behind it
            var error = Assert.Throws<KorvaneSocketException>(() => KorvaneSession.Connect(printer.Address));
            Assert.AreEqual(-2, error.Code);
            Assert.AreEqual(10061, error.WinsockError);
            Assert.AreEqual("WSAECONNREFUSED", error.WinsockName);
            StringAssert.Contains("WSAECONNREFUSED (10061)", error.Message);
        }

        private static Tuple<Type, string, TestDelegate> R<T>(string parameter, TestDelegate call) where T : ArgumentException
        {
            return Tuple.Create(typeof(T), parameter, call);
        }

        [Test]
        public void RefusedArgumentsSendNothing()
        {
            Printer printer = Start();
            using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
            {
                // What each refusal throws and the parameter it names; the
                // library's own refusals (the film's selection) too.
                var refusals = new Tuple<Type, string, TestDelegate>[]
                {
                    R<ArgumentOutOfRangeException>("position", () => session.LoadCard(9)),
                    R<ArgumentOutOfRangeException>("position", () => session.MoveCard(-1)),
                    R<ArgumentOutOfRangeException>("first", () => session.IcControl(2, 0)),
                    R<ArgumentOutOfRangeException>("second", () => session.IcControl(0, 2)),
                    R<ArgumentException>("selection", () => session.PrintOnFilm(0)),              // no plane: the library
                    R<ArgumentException>("selection", () => session.SecurityPrint(PrintSelection.Planes124)),
                    R<ArgumentOutOfRangeException>("position", () => session.PrintOnCard(3)),
                    R<ArgumentException>("track1", () => session.ReadMagnetic(TrackCode.None)),
                    R<ArgumentOutOfRangeException>("track2", () => session.ReadMagnetic(TrackCode.None, TrackCode.Track3Code52)),
                    R<ArgumentException>("track1", () => session.WriteMagnetic(new MagneticTrack(TrackCode.Track1Code22, new byte[0]))),
                    R<ArgumentException>("track1", () => session.WriteMagnetic(null)),
                    R<ArgumentOutOfRangeException>("data", () => session.ImageOut(new byte[0], Plane.P1)),
                    R<ArgumentOutOfRangeException>("count", () => session.ImageOut(new byte[10], 8, 3, Plane.P1)),
                    R<ArgumentOutOfRangeException>("offset", () => session.ImageOut(new byte[10], -1, 3, Plane.P1)),
                    R<ArgumentNullException>("data", () => session.ImageOut(null, Plane.P1)),
                    R<ArgumentOutOfRangeException>("plane", () => session.LutOut(new byte[1], Plane.P32)),
                    R<ArgumentException>("identifiers", () => session.RequestStatus(new RequestList())),
                    R<ArgumentNullException>("identifiers", () => session.RequestStatus(null)),
                    R<ArgumentNullException>("firstText", () => session.SendPrintJob(null)),
                    R<ArgumentException>("secondText", () => session.SendPrintJob("job", "a\0b")),
                    R<ArgumentNullException>("value", () => session.SetPassword(0)),               // needs its value
                    R<ArgumentException>("value", () => session.SetPassword(0, new byte[9])),
                    R<ArgumentException>("value", () => session.SetPassword(1, new byte[1])),      // carries none
                    R<ArgumentOutOfRangeException>("operation", () => session.SetPassword(5)),
                    R<ArgumentOutOfRangeException>("operation", () => session.SetPassword(2)),
                    R<ArgumentOutOfRangeException>("wait", () => session.CheckReply(TimeSpan.FromMilliseconds(-2))),
                    R<ArgumentNullException>("command", () => session.Call(null)),
                    R<ArgumentOutOfRangeException>("wait", () => session.Call(s => s.TestUnitReady(), TimeSpan.FromMilliseconds(-2))),
                    R<ArgumentOutOfRangeException>("wait", () => session.CallAsync(s => s.TestUnitReady(), TimeSpan.FromDays(30))),
                };
                foreach (var refusal in refusals)
                {
                    Exception raised = Assert.Catch(refusal.Item3, refusal.Item2);
                    Assert.AreEqual(refusal.Item1, raised.GetType(), raised.ToString());
                    Assert.AreEqual(refusal.Item2, ((ArgumentException)raised).ParamName, raised.Message);
                }
                Assert.AreEqual(1u, session.NextSequence);
                uint last = session.TestUnitReady(4242);
                Assert.AreEqual(last, session.CheckReply(Wait).Sequence);
            }
            // The printer prints what it received before what it sends: once
            // the answer's line is read, every message received is.
            Assert.IsTrue(printer.WaitFor(l => l.Any(x => Printer.Carries(x, "sent", 4242))), printer.Output());
            List<string> received = printer.Received();
            Assert.AreEqual(1, received.Count, string.Join("\n", received));
            Assert.IsTrue(Printer.Carries(received[0], "received", 4242));
        }

        [Test]
        public unsafe void APasswordIsWipedAfterTheCall()
        {
            // The public call stages the value in a buffer on its stack; the
            // call behind it takes that buffer, so a test can hand it one of
            // its own and look at it afterwards. The peer keeps whole messages
            // (the simulator's lines mask a password).
            MethodInfo staged = typeof(KorvaneSession).GetMethod(
                "SetPassword", BindingFlags.Instance | BindingFlags.NonPublic, null,
                new[] { typeof(int), typeof(byte[]), typeof(uint?), typeof(IntPtr) }, null);
            var cases = new[] { Tuple.Create(0, "pin-1234", 8), Tuple.Create(3, "abc", 8), Tuple.Create(7, "sixteen-byte-key", 16) };
            using (var peer = new RecordingPeer())
            using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
            {
                for (int i = 0; i < cases.Length; i++)
                {
                    byte[] value = Encoding.ASCII.GetBytes(cases[i].Item2);
                    byte* buffer = stackalloc byte[KorvaneConstants.PASSWORD_LONG_SIZE];
                    for (int b = 0; b < KorvaneConstants.PASSWORD_LONG_SIZE; b++)
                        buffer[b] = 0xEE;
                    staged.Invoke(session, new object[] { cases[i].Item1, value, (uint?)(500 + i), (IntPtr)buffer });
                    for (int b = 0; b < KorvaneConstants.PASSWORD_LONG_SIZE; b++)
                        Assert.AreEqual(0, buffer[b], "byte " + b + " after operation " + cases[i].Item1);
                    Assert.AreEqual(cases[i].Item2, Encoding.ASCII.GetString(value)); // the caller's own array
                    session.SetPassword(cases[i].Item1, value, (uint)(600 + i));
                    List<byte[]> received = peer.WaitFor(2 * i + 2);
                    Assert.AreEqual(2 * i + 2, received.Count);
                    byte[] mine = received[2 * i], theirs = received[2 * i + 1];
                    // The value went out padded with zero bytes, the same from both calls.
                    var padded = new byte[cases[i].Item3];
                    Buffer.BlockCopy(value, 0, padded, 0, value.Length);
                    StringAssert.Contains(BitConverter.ToString(padded), BitConverter.ToString(mine));
                    CollectionAssert.AreEqual(theirs.Skip(16), mine.Skip(16));
                }
            }
        }
    }
}
