// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;

namespace Korvane.Tests
{
    /// <summary>
    /// Two test hosts for what crosses a network, built as the Python tests
    /// build theirs: each a network namespace with one interface, the two
    /// joined by a veth pair. Nothing is changed in the namespace the tests
    /// run in; the names kvt-PID-cs-hI are swept by the C harness after a
    /// killed run too.
    ///   host I: veth0 = 198.18.0.(I+1)/15, fe80::(I+1)/64, default route via
    ///           veth0, no duplicate-address detection
    /// </summary>
    internal sealed class TestNetwork : IDisposable
    {
        private static int made;
        private readonly List<string> namespaces = new List<string>();

        internal sealed class Host
        {
            internal string Ns;
            internal string IPv4;
            internal string IPv6;

            /// <summary>Runs a program on this host, bounded in time; returns its output.</summary>
            internal string Run(string file, string arguments, int timeoutMs = 60000)
            {
                return Tests.Run.Program("ip", "netns exec " + Ns + " " + file + " " + arguments, timeoutMs);
            }
        }

        internal readonly List<Host> Hosts = new List<Host>();

        /// <summary>Null when this process can build test networks, else why not.</summary>
        internal static string UnavailableReason()
        {
            if (Mono.Unix.Native.Syscall.geteuid() != 0)
                return "test networks need root (network namespaces)";
            string probe = "kvt-" + Process.GetCurrentProcess().Id + "-csprobe";
            try
            {
                Ip("netns add " + probe);
                Ip("-n " + probe + " link add v0 type veth peer name v1");
                return null;
            }
            catch (Exception e)
            {
                return "cannot make a network namespace with a veth pair: " + e.Message;
            }
            finally
            {
                Ip("netns del " + probe, false);
            }
        }

        private static string Ip(string arguments, bool check = true)
        {
            try
            {
                return Run.Program("ip", arguments, 10000);
            }
            catch (Exception)
            {
                if (check)
                    throw;
                return "";
            }
        }

        internal TestNetwork()
        {
            try
            {
                Build();
            }
            catch
            {
                Dispose();
                throw;
            }
        }

        private void Build()
        {
            string prefix = "kvt-" + Process.GetCurrentProcess().Id + "-cs" + Interlocked.Increment(ref made);
            for (int i = 0; i < 2; i++)
            {
                string ns = prefix + "-h" + i;
                Ip("netns add " + ns);
                namespaces.Add(ns);
                Hosts.Add(new Host { Ns = ns, IPv4 = "198.18.0." + (i + 1), IPv6 = "fe80::" + (i + 1) });
            }
            Ip("-n " + Hosts[0].Ns + " link add veth0 type veth peer name veth0 netns " + Hosts[1].Ns);
            foreach (Host host in Hosts)
            {
                string n = "-n " + host.Ns + " ";
                Ip(n + "link set dev veth0 addrgenmode none");
                Run.Program("ip", "netns exec " + host.Ns + " sysctl -q -w net.ipv6.conf.all.accept_dad=0 " +
                            "net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.veth0.accept_dad=0", 10000);
                Ip(n + "addr add " + host.IPv4 + "/15 broadcast + dev veth0");
                Ip(n + "addr add " + host.IPv6 + "/64 dev veth0 nodad");
                Ip(n + "link set dev lo up");
                Ip(n + "link set dev veth0 up");
                // Sends without a route of their own, the limited broadcast
                // among them, leave through the link.
                Ip(n + "route add default dev veth0");
            }
            var clock = Stopwatch.StartNew();
            foreach (Host host in Hosts)
            {
                while (true)
                {
                    string link = Ip("-n " + host.Ns + " -o link show dev veth0");
                    string address = Ip("-n " + host.Ns + " -6 -o addr show dev veth0");
                    if (link.Contains(" state UP ") && address.Contains("inet6 " + host.IPv6 + "/64") &&
                        !address.Contains("tentative"))
                        break;
                    if (clock.ElapsedMilliseconds > 3000)
                        throw new InvalidOperationException(host.Ns + " not ready within 3 s: " + link + address);
                    Thread.Sleep(50);
                }
            }
        }

        public void Dispose()
        {
            for (int i = namespaces.Count - 1; i >= 0; i--)
                Ip("netns del " + namespaces[i], false);
            namespaces.Clear();
        }
    }
}
