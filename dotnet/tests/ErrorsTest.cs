// SPDX-License-Identifier: MIT
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>Which exception each result code raises, and what it tells.</summary>
    [TestFixture]
    public class ErrorsTest
    {
        private static Exception For(int code, ResultFamily family, int errorWord)
        {
            Type mapping = typeof(KorvaneSession).Assembly.GetType("Korvane.ErrorMapping", true);
            MethodInfo method = mapping.GetMethod("For", BindingFlags.Static | BindingFlags.NonPublic);
            return (Exception)method.Invoke(null, new object[] { code, "P_Test", family, errorWord, null });
        }

        // code, family, error word, exception, name, text the message must hold
        public static readonly object[] Cases =
        {
            new object[] { -1, ResultFamily.Session, 0x23A00, typeof(ErrorReplyException), "RC_ERROR_REPLY", "printer status 0x00023A00" },
            new object[] { -2, ResultFamily.Session, 10061, typeof(KorvaneSocketException), "RC_SOCKET_ERROR", "WSAECONNREFUSED (10061)" },
            new object[] { -2, ResultFamily.Session, 10060, typeof(KorvaneTimeoutException), "RC_SOCKET_ERROR", "then connect again" },
            new object[] { -3, ResultFamily.Session, 0, typeof(PeerClosedException), "RC_PEER_CLOSED", "connect again" },
            new object[] { -4, ResultFamily.Session, 0, typeof(ChannelNotSupportedException), "RC_NOT_SUPPORTED", "P_Test: RC_NOT_SUPPORTED (-4)" },
            new object[] { -5, ResultFamily.Session, 0, typeof(KorvaneTimeoutException), "RC_TIMEOUT", "Wait longer" },
            new object[] { -6, ResultFamily.Session, 0, typeof(BadReplyException), "RC_BAD_REPLY", "unexpected size" },
            new object[] { -0x09000003, ResultFamily.Session, 0, typeof(LibraryOutOfMemoryException), "RC_NO_MEMORY", "allocate" },
            new object[] { 1, ResultFamily.Session, 0, typeof(SessionRefusedException), "1", "refused the session" },
            new object[] { -0x04000003, ResultFamily.Extended, 0, typeof(PeerClosedException), "XRC_PEER_CLOSED", "(0xFBFFFFFD)" },
            new object[] { -0x04000005, ResultFamily.Extended, 0, typeof(KorvaneTimeoutException), "XRC_NO_ANSWER", "(0xFBFFFFFB)" },
            new object[] { -0x04000006, ResultFamily.Extended, 0, typeof(BadReplyException), "XRC_BAD_REPLY", "(0xFBFFFFFA)" },
            new object[] { -0x04100001, ResultFamily.Extended, 0, typeof(SessionRefusedException), "XRC_NOT_ACCEPTED", "(0xFBEFFFFF)" },
            new object[] { -0x04100021, ResultFamily.Extended, 0, typeof(BadReplyException), "XRC_BAD_DATA", "(0xFBEFFFDF)" },
            new object[] { -(0x01000000 | 0x023A00), ResultFamily.Extended, 0, typeof(ErrorReplyException), "XRC_DEVICE_ERROR", "(0xFEFDC600)" },
            new object[] { -(0x03000000 | 10054), ResultFamily.Extended, 0, typeof(KorvaneSocketException), "XRC_SOCKET_ERROR", "WSAECONNRESET (10054)" },
            new object[] { 1, ResultFamily.Extended, 0, typeof(ErrorReplyException), "1", "P_Test: 1 (0x00000001)" },
            new object[] { -77, ResultFamily.Session, 0, typeof(KorvaneException), "0xFFFFFFB3", "not a result that this version" },
        };

        [TestCaseSource("Cases")]
        public void EachCodeRaisesItsException(int code, ResultFamily family, int errorWord, Type type, string name, string text)
        {
            Exception raised = For(code, family, errorWord);
            Assert.AreEqual(type, raised.GetType());
            Assert.IsInstanceOf<KorvaneException>(raised, "one root for the printer's and the network's failures");
            var error = (IKorvaneError)raised;
            Assert.AreEqual(code, error.Code);
            Assert.AreEqual(name, error.Name);
            Assert.AreEqual(family, error.Family);
            Assert.AreEqual("P_Test", error.Call);
            StringAssert.StartsWith("P_Test: " + name + " (", raised.Message);
            StringAssert.Contains(error.Meaning, raised.Message);
            StringAssert.Contains(text, raised.Message);
        }

        [Test]
        public void TheFailuresAreWhatDotNetCodeCatches()
        {
            // A time-out is a KorvaneException with the TimeoutException inside;
            // a connect that ran out its bound carries the SocketException.
            var timeout = (KorvaneTimeoutException)For(-5, ResultFamily.Session, 0);
            Assert.IsInstanceOf<IOException>(timeout);
            Assert.IsInstanceOf<TimeoutException>(timeout.InnerException);
            var bound = (KorvaneTimeoutException)For(-2, ResultFamily.Session, 10060);
            Assert.AreEqual(10060, ((System.Net.Sockets.SocketException)bound.InnerException).ErrorCode);
            var socket = (KorvaneSocketException)For(-2, ResultFamily.Session, 10061);
            Assert.IsInstanceOf<IOException>(socket);
            Assert.AreEqual(10061, socket.WinsockError);
            Assert.AreEqual("WSAECONNREFUSED", socket.WinsockName);
            Assert.AreEqual(10061, ((System.Net.Sockets.SocketException)socket.InnerException).ErrorCode);
            var device = (KorvaneException)For(-(0x01000000 | 0x023A00), ResultFamily.Extended, 0);
            Assert.AreEqual("device", device.ExtendedKind);
            Assert.AreEqual(0x023A00, device.Detail);
            Assert.AreEqual(0x023A00u, ((ErrorReplyException)device).Status);
            var reset = (KorvaneSocketException)For(-(0x03000000 | 10054), ResultFamily.Extended, 0);
            Assert.AreEqual("socket", reset.ExtendedKind);
            Assert.AreEqual(10054, reset.WinsockError);
            Assert.IsNull(((KorvaneException)For(-3, ResultFamily.Session, 0)).ExtendedKind);
        }

        // The library's refusals of arguments are the caller's mistakes: an
        // ArgumentException, never a KorvaneException.
        [TestCase(-0x09000001, ResultFamily.Session, "RC_BAD_PARAMETER")]
        [TestCase(-0x04000004, ResultFamily.Extended, "XRC_BAD_PARAMETER")]
        [TestCase(-1, ResultFamily.List, "RC_ITEM_EXISTS")]
        [TestCase(-2, ResultFamily.List, "RC_LIST_FULL")]
        public void ARefusedArgumentIsAnArgumentException(int code, ResultFamily family, string name)
        {
            Exception raised = For(code, family, 0);
            Assert.AreEqual(typeof(ArgumentException), raised.GetType());
            StringAssert.StartsWith("P_Test: " + name + " (", raised.Message);
            StringAssert.Contains("nothing was sent", raised.Message);
        }

        [Test]
        public void EveryNamedFailureHasAnExceptionOfItsOwn()
        {
            // No result of the tables falls through to the base class.
            Type names = typeof(KorvaneSession).Assembly.GetType("Korvane.ResultNames", true);
            foreach (string table in new[] { "Session", "List", "Extended" })
            {
                var family = (ResultFamily)Enum.Parse(typeof(ResultFamily), table);
                foreach (object row in (Array)names.GetField(table, BindingFlags.Static | BindingFlags.NonPublic).GetValue(null))
                {
                    int code = (int)row.GetType().GetField("Code", BindingFlags.Instance | BindingFlags.NonPublic).GetValue(row);
                    Exception raised = For(code, family, 0);
                    if (code < 0 && !(raised is ArgumentException))
                        Assert.AreNotEqual(typeof(KorvaneException), raised.GetType(), table + " " + code);
                }
            }
        }

        [Test]
        public void TheBindingNamesTheArgumentItRefuses()
        {
            var cases = new Tuple<Type, string, TestDelegate>[]
            {
                Tuple.Create(typeof(ArgumentException), "address", (TestDelegate)(() => KorvaneSession.Connect("printer.example"))),
                Tuple.Create(typeof(ArgumentNullException), "address", (TestDelegate)(() => KorvaneSession.Connect((string)null))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "search",
                             (TestDelegate)(() => Printers.Discover(false, TimeSpan.FromMilliseconds(-1)))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "search",
                             (TestDelegate)(() => Printers.Discover(false, System.Threading.Timeout.InfiniteTimeSpan))),
                Tuple.Create(typeof(ArgumentException), "identifier", (TestDelegate)(() => new RequestList(1, 1))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "identifier", (TestDelegate)(() => new RequestList(300))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "identifier", (TestDelegate)(() => new RequestList(-1))),
                Tuple.Create(typeof(ArgumentException), "identifier",
                             (TestDelegate)(() => new RequestList(Enumerable.Range(0, 125).ToArray()))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "identifier",
                             (TestDelegate)(() => new SettingValues().Add(256, new byte[1]))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "value",
                             (TestDelegate)(() => new SettingValues().Add(1, new byte[254]))),
                Tuple.Create(typeof(ArgumentException), "value",
                             (TestDelegate)(() => new SettingValues().Add(1, new byte[253]).Add(2, new byte[253]))),
                Tuple.Create(typeof(ArgumentNullException), "characters",
                             (TestDelegate)(() => new MagneticTrack(TrackCode.Track1Code22, null))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "function",
                             (TestDelegate)(() => Printers.SecurityLock(System.Net.IPAddress.Loopback, 0x24))),
                Tuple.Create(typeof(ArgumentOutOfRangeException), "data",
                             (TestDelegate)(() => Printers.SecurityLock(System.Net.IPAddress.Loopback, 0x20, new byte[9]))),
            };
            foreach (var c in cases)
            {
                Exception raised = Assert.Catch(c.Item3, c.Item2);
                Assert.AreEqual(c.Item1, raised.GetType(), raised.ToString());
                Assert.AreEqual(c.Item2, ((ArgumentException)raised).ParamName, raised.Message);
                Assert.IsNotInstanceOf<KorvaneException>(raised);
            }
            // The identifiers stay as they were given, none cut to its low byte.
            Assert.AreEqual(255, new RequestList(255).Raw()[16]);
        }
    }
}
