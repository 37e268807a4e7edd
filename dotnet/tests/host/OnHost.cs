// SPDX-License-Identifier: MIT
// OnHost.exe SCENARIO PRINTER_IPV4 PRINTER_IPV6: one scenario of the
// binding's network tests, run on a test host (ip netns exec); prints its
// findings as "key=value" lines.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Net;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Korvane;

internal static class OnHost
{
    private static void Say(string key, object value)
    {
        Console.WriteLine(key + "=" + value);
    }

    private static string Failure(Action call)
    {
        try
        {
            call();
        }
        catch (Exception e)
        {
            var error = e as IKorvaneError;
            var argument = e as ArgumentException;
            return e.GetType().Name + " " + (error != null ? error.Name : argument != null ? argument.ParamName : e.Message);
        }
        return "none";
    }

    private static void Datagram(IPAddress v4)
    {
        using (KorvaneSession session = KorvaneSession.Connect(v4, Channel.Datagram))
        {
            Say("info", session.Info == null ? "none" : session.Info.SerialNumber);
            var status = session.Call(s => s.RequestStatus(new RequestList(1, 3))).Items();
            Say("status", string.Join(",", status.Select(i => i.Key + ":" + BitConverter.ToString(i.Value))));
            Say("serial", session.Call(s => s.WhoAreYou()).PrinterInfo.SerialNumber);
            Say("queue", session.Call(s => s.QueryQueue()).Kind);
            Say("unit_ready", Failure(() => session.TestUnitReady()));
        }
    }

    private static void Discover()
    {
        foreach (bool ipv6 in new[] { false, true })
        {
            var clock = Stopwatch.StartNew();
            var printers = Printers.Discover(ipv6, TimeSpan.FromMilliseconds(1500));
            string name = ipv6 ? "v6" : "v4";
            Say(name, string.Join(";", printers.Select(p => p.SerialNumber + " " + p.Address + " " + p.Raw.Length + " " +
                                                             BitConverter.ToString(p.Identity))));
            Say(name + "_ms", clock.ElapsedMilliseconds);
        }
    }

    // Each form with places, and a session from each printer found.
    private static void Places(IPAddress v4)
    {
        var searches = new Dictionary<string, Func<IList<FoundPrinter>>>
        {
            { "places_v4", () => Printers.FindPrinters(false, null, true, TimeSpan.FromMilliseconds(1500)) },
            { "places_v6", () => Printers.FindPrinters(true, null, false, TimeSpan.FromMilliseconds(1500)) },
            { "places_range", () => Printers.SearchRange(v4, 30, 0, TimeSpan.FromMilliseconds(1500)) },
        };
        foreach (var search in searches)
        {
            var rows = new List<string>();
            foreach (FoundPrinter p in search.Value())
            {
                using (KorvaneSession session = p.Connect(Channel.Main, TimeSpan.FromSeconds(5)))
                    rows.Add(p.Info.SerialNumber + " " + p.Address + " " + p.InterfaceName + " " +
                             session.Info.SerialNumber);
            }
            Say(search.Key, string.Join(";", rows));
        }
    }

    [DllImport("libc")]
    private static extern IntPtr dlopen(string file, int mode);

    [DllImport("libc")]
    private static extern IntPtr dlsym(IntPtr handle, string name);

    private delegate void Counts(out long allocated, out long released);

    // The blocks that the library allocated and released around Discover,
    // counted by the allocator that the test preloads (allocation_count.c).
    private static void Allocations()
    {
        IntPtr found = dlsym(dlopen(null, 2 /* RTLD_NOW */), "korvane_test_allocations");
        if (found == IntPtr.Zero)
        {
            Say("counting", "no");
            return;
        }
        var counts = (Counts)Marshal.GetDelegateForFunctionPointer(found, typeof(Counts));
        Printers.Discover(); // the library loaded, the binding's code compiled
        long allocated, released, allocatedAfter, releasedAfter;
        counts(out allocated, out released);
        var serials = new System.Collections.Generic.List<string>();
        foreach (bool ipv6 in new[] { false, true, false, true })
            serials.Add(string.Join(",", Printers.Discover(ipv6).Select(p => p.SerialNumber)));
        counts(out allocatedAfter, out releasedAfter);
        Say("found", string.Join(";", serials));
        Say("allocated", allocatedAfter - allocated);
        Say("released", releasedAfter - released);
    }

    private static void Secure(IPAddress v4, IPAddress v6)
    {
        Say("vid", Encoding.ASCII.GetString(Printers.VendorId(v4, 0x4B56)));
        Say("vid_v6", Encoding.ASCII.GetString(Printers.VendorId(v6, 0x4B56)));
        Say("wrong_code", Failure(() => Printers.VendorId(v4, 0x1234)));
        Say("log", Printers.LogData(v4).Length);
        Say("lock", Printers.SecurityLock(v4, 0x23));
        Say("bad_lock", Failure(() => Printers.SecurityLock(v4, 0x24)));
    }

    private static void Threads(IPAddress v4)
    {
        // A discovery in one thread while this one talks to the printer.
        string found = null;
        var searcher = new Thread(() => found = string.Join(",", Printers.Discover().Select(p => p.SerialNumber)));
        using (KorvaneSession session = KorvaneSession.Connect(v4))
        {
            searcher.Start();
            int answered = Enumerable.Range(0, 20).Count(i => session.Call(s => s.TestUnitReady()).Ok);
            Say("round_trips", answered);
            Say("search_running_after", searcher.IsAlive);
            searcher.Join(10000);
        }
        Say("found", found);
    }

    private static int Main(string[] args)
    {
        IPAddress v4 = IPAddress.Parse(args[1]), v6 = IPAddress.Parse(args[2]);
        switch (args[0])
        {
            case "datagram": Datagram(v4); break;
            case "discover": Discover(); break;
            case "places": Places(v4); break;
            case "allocations": Allocations(); break;
            case "secure": Secure(v4, v6); break;
            case "threads": Threads(v4); break;
            default: Console.Error.WriteLine("no scenario " + args[0]); return 2;
        }
        return 0;
    }
}
