using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Text;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>Every command of the binding against the same call made from
    /// C (wire_calls.c, row for row): the printer must receive the same bytes.</summary>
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
            (s, q) => { s.KeepAlive(); return q; },
        };

        // The bytes that may differ: the sequence number, and the print job's
        // local date and time (bytes 20 to 25), taken when each side built it.
        private static string[] Comparable(string line)
        {
            string[] bytes = Printer.Payload(line);
            return bytes.Select((b, i) => i >= 12 && i < 16 || line.Contains(" F2 code 6 ") && i >= 20 && i < 26 ? "--" : b)
                .ToArray();
        }

        private static string Header(string line)
        {
            string header = line.Split('|')[0];
            header = header.Substring(header.IndexOf(" received ", StringComparison.Ordinal));
            return System.Text.RegularExpressions.Regex.Replace(header, "seq 0x[0-9a-fA-F]{8}", "");
        }

        [Test]
        public void EachCommandSendsWhatTheCCallSends()
        {
            using (Printer printer = Printer.OnLoopback("--no-answers"))
            {
                using (KorvaneSession session = KorvaneSession.Connect(printer.Address))
                {
                    for (int n = 0; n < Calls.Length; n++)
                    {
                        uint sequence = (uint)(100 + n);
                        Assert.AreEqual(n == 19 ? KorvaneConstants.PRINT_JOB_SEQUENCE : sequence, Calls[n](session, sequence));
                        // One message at a time, so that each has a line of its own.
                        Assert.IsTrue(printer.ReceivedCount(n + 1), printer.Output());
                    }
                }
                var reference = Process.Start(new ProcessStartInfo(Paths.Get("KORVANE_WIRE_CALLS"), printer.Address)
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
                        Assert.IsTrue(printer.ReceivedCount(Calls.Length + n + 1), printer.Output());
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
                List<string> received = printer.Received();
                Assert.AreEqual(2 * Calls.Length, received.Count, printer.Output());
                for (int n = 0; n < Calls.Length; n++)
                {
                    string mine = received[n], theirs = received[Calls.Length + n];
                    if (n != 19 && n != 25)
                    {
                        Assert.IsTrue(Printer.Carries(mine, "received", (uint)(100 + n)), mine);
                        Assert.IsTrue(Printer.Carries(theirs, "received", (uint)(200 + n)), theirs);
                    }
                    // The header line says the size; the payload, the first 64 bytes.
                    Assert.AreEqual(Header(theirs), Header(mine), "call " + n);
                    CollectionAssert.AreEqual(Comparable(theirs), Comparable(mine), "call " + n + ":\n" + mine + "\n" + theirs);
                }
            }
        }
    }
}
