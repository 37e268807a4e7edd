// SPDX-License-Identifier: MIT
// RoundTrip.exe ADDRESS COUNT FORM: COUNT round trips of TestUnitReady and
// its answer to the printer at ADDRESS through the .NET binding, one at a
// time, in one of three forms: "check" (session.TestUnitReady() then
// session.CheckReply), "call" (session.Call) or "async" (await
// session.CallAsync). Prints the mean time of one in nanoseconds, of the
// clock and of the process's CPU (every thread: the binding's poller
// included). The C# side of bench/dotnet_round_trip.py, which runs it and
// the C program bench/round_trip_client.c against the same simulator.
using System;
using System.Diagnostics;
using System.Globalization;
using System.Threading.Tasks;
using Korvane;

internal static class RoundTrip
{
    private static readonly TimeSpan Wait = TimeSpan.FromSeconds(5);

    private static void Check(KorvaneSession session, long count)
    {
        for (long i = 0; i < count; i++)
        {
            uint sent = session.TestUnitReady();
            if (session.CheckReply(Wait).Sequence != sent)
                throw new InvalidOperationException("an answer out of order");
        }
    }

    private static void Call(KorvaneSession session, long count)
    {
        for (long i = 0; i < count; i++)
            session.Call(s => s.TestUnitReady(), Wait);
    }

    private static async Task CallAsync(KorvaneSession session, long count)
    {
        for (long i = 0; i < count; i++)
            await session.CallAsync(s => s.TestUnitReady(), Wait).ConfigureAwait(false);
    }

    private static void Run(KorvaneSession session, long count, string form)
    {
        switch (form)
        {
            case "check": Check(session, count); break;
            case "call": Call(session, count); break;
            case "async": CallAsync(session, count).GetAwaiter().GetResult(); break;
            default: throw new ArgumentException("the forms are check, call and async", "form");
        }
    }

    private static int Main(string[] args)
    {
        if (args.Length != 3)
        {
            Console.Error.WriteLine("usage: RoundTrip.exe IPV4-ADDRESS COUNT check|call|async");
            return 2;
        }
        long count = long.Parse(args[1], CultureInfo.InvariantCulture);
        using (KorvaneSession session = KorvaneSession.Connect(args[0]))
        {
            Run(session, Math.Min(count, 2000), args[2]); // the JIT compiles the paths first
            Process self = Process.GetCurrentProcess();
            TimeSpan cpu = self.TotalProcessorTime;
            Stopwatch clock = Stopwatch.StartNew();
            Run(session, count, args[2]);
            double elapsed = clock.Elapsed.TotalMilliseconds * 1e6;
            self.Refresh();
            double used = (self.TotalProcessorTime - cpu).TotalMilliseconds * 1e6;
            Console.WriteLine((elapsed / count).ToString("F0", CultureInfo.InvariantCulture) + " " +
                              (used / count).ToString("F0", CultureInfo.InvariantCulture));
        }
        return 0;
    }
}
