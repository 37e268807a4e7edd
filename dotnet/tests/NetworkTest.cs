// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using NUnit.Framework;

namespace Korvane.Tests
{
    /// <summary>What crosses a network, between two test hosts: the datagram
    /// channel, discovery over IPv4 and IPv6, the secured exchanges, and a
    /// discovery in one thread while another works. Each scenario runs in
    /// OnHost.exe on the first host; the simulator runs on the second.</summary>
    [TestFixture]
    public class NetworkTest
    {
        private TestNetwork network;
        private Printer printer;

        [TestFixtureSetUp]
        public void Build()
        {
            string why = TestNetwork.UnavailableReason();
            if (why != null)
                Assert.Ignore(why);
            network = new TestNetwork();
            TestNetwork.Host at = network.Hosts[1];
            printer = new Printer(at.IPv4, new[] { "--address", at.IPv6 + "%veth0", "--discovery" }, at.Ns);
            Assert.IsTrue(printer.WaitReady(), printer.Output());
        }

        [TestFixtureTearDown]
        public void Remove()
        {
            if (printer != null)
                printer.Dispose();
            if (network != null)
                network.Dispose();
        }

        private Dictionary<string, string> Scenario(string name, string preload = null)
        {
            string program = Path.Combine(Path.GetDirectoryName(Paths.Get("KORVANE_BINDING")), "OnHost.exe");
            TestNetwork.Host at = network.Hosts[1];
            string output = network.Hosts[0].Run("env", (preload != null ? "LD_PRELOAD=" + preload + " " : "") +
                                                 Paths.Get("KORVANE_MONO") + " " + program + " " + name + " " +
                                                 at.IPv4 + " " + at.IPv6);
            return output.Split('\n').Where(l => l.Contains("="))
                .ToDictionary(l => l.Substring(0, l.IndexOf('=')), l => l.Substring(l.IndexOf('=') + 1));
        }

        [Test]
        public void ADatagramSession()
        {
            var found = Scenario("datagram");
            Assert.AreEqual("none", found["info"]); // a datagram session exchanges nothing as it opens
            Assert.AreEqual("1:00,3:57", found["status"]);
            Assert.AreEqual("SIM0000001", found["serial"]);
            Assert.AreEqual("ControlAnswer", found["queue"]);
            Assert.AreEqual("ChannelNotSupportedException RC_NOT_SUPPORTED", found["unit_ready"]);
            Assert.IsTrue(printer.WaitFor(l => l.Any(x => x.Contains(" ch1 ") && x.Contains(" received "))), printer.Output());
        }

        [Test]
        public void DiscoveryOverIPv4AndIPv6()
        {
            var found = Scenario("discover");
            string identity = "53-49-4D-30-30-30-30-30-30-31-00-00-00-00";
            Assert.AreEqual("SIM0000001 198.18.0.2 104 " + identity, found["v4"]);
            StringAssert.StartsWith("SIM0000001 ", found["v6"]);
            StringAssert.EndsWith(" 104 " + identity, found["v6"]);
            Assert.GreaterOrEqual(long.Parse(found["v4_ms"]), 1500);
            Assert.GreaterOrEqual(long.Parse(found["v6_ms"]), 1500);
        }

        [Test]
        public void EachPrinterComesWithWhereItAnsweredAndASessionOpensThere()
        {
            var found = Scenario("places");
            Assert.AreEqual("SIM0000001 198.18.0.2 veth0 SIM0000001", found["places_v4"]);
            Assert.AreEqual("SIM0000001 198.18.0.2 veth0 SIM0000001", found["places_range"]);
            StringAssert.StartsWith("SIM0000001 fe80::2%", found["places_v6"]);
            StringAssert.EndsWith(" veth0 SIM0000001", found["places_v6"]);
        }

        [Test]
        public void DiscoverReleasesEveryNativeBlockItAllocates()
        {
            // The library's own allocations, counted by a preloaded allocator,
            // over four searches after a first one.
            var found = Scenario("allocations", Paths.Get("KORVANE_ALLOCATION_COUNT"));
            Assert.AreEqual("SIM0000001;SIM0000001;SIM0000001;SIM0000001", found["found"]);
            long allocated = long.Parse(found["allocated"]), released = long.Parse(found["released"]);
            Assert.GreaterOrEqual(allocated, 4, "the counting allocator saw none of the library's allocations");
            Assert.AreEqual(allocated, released, "blocks left allocated after Discover");
            Console.WriteLine("four searches: " + allocated + " native blocks allocated and released");
        }

        [Test]
        public void SecuredExchanges()
        {
            var found = Scenario("secure");
            Assert.AreEqual("KORVANE SIM VID", found["vid"]);
            Assert.AreEqual("KORVANE SIM VID", found["vid_v6"]);
            Assert.AreEqual("BadReplyException XRC_BAD_REPLY", found["wrong_code"]);
            Assert.Greater(int.Parse(found["log"]), 0);
            Assert.AreEqual("0", found["lock"]);
            Assert.AreEqual("ArgumentOutOfRangeException function", found["bad_lock"]);
        }

        [Test]
        public void ADiscoveryInOneThreadDoesNotStallAnother()
        {
            var found = Scenario("threads");
            Assert.AreEqual("SIM0000001", found["found"]);
            Assert.AreEqual("20", found["round_trips"]);
            // The round trips finished while the search was still inside the library.
            Assert.AreEqual("True", found["search_running_after"]);
        }
    }
}
