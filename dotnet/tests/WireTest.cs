// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>Every command of the binding against the same call made from
    /// C (wire_calls.c, row for row): the peer must receive the same bytes,
    /// whole messages compared.</summary>
    [TestFixture]
    public class WireTest
    {
        private static readonly byte[] Data = Enumerable.Range(0, 100).Select(i => (byte)i).ToArray();

        // Row n here is call n of wire_calls.c; each uses sequence 100 + n.
        private static readonly Func<KorvaneSession, uint, uint>[] Calls =
        {
            (s, q) => s.TestUnitReady(q),
            (s, q) => s.ReadPosition(q),
            (s, q) => s.RezeroUnit(3, q),
            (s, q) => s.LoadCard(2, bit4: true, option: true, sequence: q),
            (s, q) => s.MoveCard(4, bit7: true, sequence: q),
            (s, q) => s.IcControl(1, 0, q),
            (s, q) => s.PrintOnFilm(PrintSelection.Planes124 | PrintSelection.Mode2, bit5: true, sequence: q),
            (s, q) => s.SecurityPrint(option: true, sequence: q),
            (s, q) => s.PrintOnCard(5, bit4: true, value: 0x1FF, bit5: true, sequence: q),
            (s, q) => s.ReadMagnetic(TrackCode.Track1Code22, TrackCode.None, TrackCode.Track3Code52, q),
            (s, q) => s.WriteMagnetic(new MagneticTrack(TrackCode.Track1Code22, Encoding.ASCII.GetBytes("KORVANE")),
                                      new MagneticTrack(TrackCode.Track2Code36, Encoding.ASCII.GetBytes("1234")), null, q),
            (s, q) => s.ImageOut(Data, 3, 40, Plane.P4, true, q),
            (s, q) => s.ImageOut(Data, Plane.P1, sequence: q),
            (s, q) => s.LutOut(Data, 10, 0, Plane.P8, q),
            (s, q) => s.LutOut(Data, 10, 12, Plane.P2, q),
            (s, q) => s.RequestSettings(new RequestList(1, 3), factory: true, option: true, sequence: q),
            (s, q) => s.RequestProperties(new RequestList(4), sequence: q),
            (s, q) => s.RequestStatus(new RequestList(1, 2, 5), option: true, sequence: q),
            (s, q) => s.WriteSettings(new SettingValues().Add(0x10, Encoding.ASCII.GetBytes("JOB")).Add(0x11, new byte[0]),
                                      option1: true, sequence: q),
            (s, q) => s.SendPrintJob("Card job", "from C"),
            (s, q) => s.QueryQueue(q),
            (s, q) => s.WhoAreYou(q),
            (s, q) => s.SetPassword(0, Encoding.ASCII.GetBytes("secret"), q),
            (s, q) => s.SetPassword(1, null, q),
            (s, q) => s.SetPassword(7, Encoding.ASCII.GetBytes("alonger secret"), q),
            // With the rows above, every two flags of a command differ in at
            // least one row, and every flag is sent both set and clear, so
            // that flags passed in each other's places cannot go unseen.
            (s, q) => s.LoadCard(0, bit4: false, bit7: true, option: true, sequence: q),
            (s, q) => s.LoadCard(5, sequence: q),
            (s, q) => s.MoveCard(1, bit4: true, bit7: false, option: false, sequence: q),
            (s, q) => s.MoveCard(3, option: true, sequence: q),
            (s, q) => s.PrintOnFilm(PrintSelection.Plane8, bit5: false, option: true, sequence: q),
            (s, q) => s.SecurityPrint(bit5: true, option: false, sequence: q),
            (s, q) => s.PrintOnCard(0, bit4: false, value: 0x2A, bit5: true, option: false, sequence: q),
            (s, q) => s.PrintOnCard(0, bit4: false, value: 0, bit5: false, option: true, sequence: q),
            (s, q) => s.WriteSettings(new SettingValues().Add(0x12, new byte[] { 9 }), option4: true, option1: false, sequence: q),
            (s, q) => s.RequestSettings(new RequestList(2), factory: false, option: true, sequence: q),
            (s, q) => s.RequestSettings(new RequestList(3), factory: true, option: false, sequence: q),
            (s, q) => s.ImageOut(Data, 0, 4, Plane.P64, false, q),
            (s, q) => { s.KeepAlive(); return q; },
        };

        // The bytes that may differ: the sequence number, and the print job's
        // local date and time (bytes 20 to 25), taken when each side built it.
        private static byte[] Comparable(byte[] message, bool job)
        {
            var copy = (byte[])message.Clone();
            for (int i = 0; i < copy.Length; i++)
                if (i >= 12 && i < 16 || job && i >= 20 && i < 26)
                    copy[i] = 0;
            return copy;
        }

        private static uint Sequence(byte[] message)
        {
            return RecordingPeer.Sequence(message);
        }

        [Test]
        public void EachCommandSendsWhatTheCCallSends()
        {
            using (var peer = new RecordingPeer())
            {
                using (KorvaneSession session = KorvaneSession.Connect(peer.Address))
                {
                    Assert.AreEqual("PEER", session.Info.SerialNumber);
                    for (int n = 0; n < Calls.Length; n++)
                        Assert.AreEqual(n == 19 ? KorvaneConstants.PRINT_JOB_SEQUENCE : (uint)(100 + n),
                                        Calls[n](session, (uint)(100 + n)));
                    Assert.AreEqual(Calls.Length, peer.WaitFor(Calls.Length).Count);
                }
                var reference = Process.Start(new ProcessStartInfo(Paths.Get("KORVANE_WIRE_CALLS"), peer.Address)
                {
                    UseShellExecute = false,
                    RedirectStandardInput = true,
                    RedirectStandardOutput = true,
                });
                try
                {
                    Assert.AreEqual("connected", reference.StandardOutput.ReadLine());
                    for (int n = 0; n < Calls.Length; n++)
                    {
                        reference.StandardInput.WriteLine(n);
                        reference.StandardInput.Flush();
                        Assert.AreEqual(n + " 0", reference.StandardOutput.ReadLine());
                    }
                    reference.StandardInput.Close();
                    Assert.IsTrue(reference.WaitForExit(10000));
                    Assert.AreEqual(0, reference.ExitCode);
                }
                finally
                {
                    if (!reference.HasExited)
                        reference.Kill();
                }
                List<byte[]> received = peer.WaitFor(2 * Calls.Length);
                Assert.AreEqual(2 * Calls.Length, received.Count);
                for (int n = 0; n < Calls.Length; n++)
                {
                    byte[] mine = received[n], theirs = received[Calls.Length + n];
                    bool job = n == 19, keepAlive = n == Calls.Length - 1;
                    if (!job && !keepAlive)
                    {
                        Assert.AreEqual((uint)(100 + n), Sequence(mine), "call " + n);
                        Assert.AreEqual((uint)(200 + n), Sequence(theirs), "call " + n);
                    }
                    CollectionAssert.AreEqual(Comparable(theirs, job), Comparable(mine, job),
                                              "call " + n + ":\n" + BitConverter.ToString(mine) + "\n" + BitConverter.ToString(theirs));
                }
                // What the comparison stands on: whole messages, the password's
                // value and the plane's last bytes among them.
                Assert.AreEqual(28 + 100, received[12].Length);
                Assert.AreEqual(99, received[12][received[12].Length - 1]);
                StringAssert.Contains(BitConverter.ToString(Encoding.ASCII.GetBytes("secret")), BitConverter.ToString(received[22]));
                Assert.AreEqual(8, received[Calls.Length - 1].Length);
            }
        }
    }
}
