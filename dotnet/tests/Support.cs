// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;

namespace Korvane.Tests
{
    /// <summary>Paths that ctest passes in the environment.</summary>
    internal static class Paths
    {
        internal static string Get(string name)
        {
            string value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value))
                throw new InvalidOperationException(name + " is not set (ctest sets it)");
            return value;
        }

        internal static string Source { get { return Get("KORVANE_SOURCE"); } }
        internal static string Simulator { get { return Get("KORVANE_SIM"); } }
    }

    /// <summary>A program run to its end, bounded in time.</summary>
    internal static class Run
    {
        internal static string Program(string file, string arguments, int timeoutMs = 60000, string stdin = null)
        {
            var start = new ProcessStartInfo(file, arguments)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
                RedirectStandardInput = stdin != null,
            };
            using (Process process = Process.Start(start))
            {
                if (stdin != null)
                {
                    process.StandardInput.Write(stdin);
                    process.StandardInput.Close();
                }
                var error = process.StandardError.ReadToEndAsync();
                var output = process.StandardOutput.ReadToEndAsync();
                if (!process.WaitForExit(timeoutMs))
                {
                    process.Kill();
                    throw new TimeoutException(file + " " + arguments + " ran longer than " + timeoutMs + " ms");
                }
                process.WaitForExit();
                string text = output.Result + error.Result;
                if (process.ExitCode != 0)
                    throw new InvalidOperationException(file + " " + arguments + " exited " + process.ExitCode + ":\n" + text);
                return output.Result;
            }
        }
    }

    /// <summary>korvane-sim as a child process on an address of its own; its
    /// traffic lines are read as they come.</summary>
    internal sealed class Printer : IDisposable
    {
        private readonly Process process;
        private readonly List<string> lines = new List<string>();
        private static readonly Random Pick = new Random();

        internal Printer(string address, IEnumerable<string> options, string netns = null)
        {
            Address = address;
            string args = "--address " + address + " " + string.Join(" ", options) + (netns != null ? " --netns " + netns : "");
            process = Process.Start(new ProcessStartInfo(Paths.Simulator, args)
            {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            });
            process.OutputDataReceived += (sender, e) => Add(e.Data);
            process.ErrorDataReceived += (sender, e) => Add(e.Data);
            process.BeginOutputReadLine();
            process.BeginErrorReadLine();
        }

        internal string Address { get; private set; }

        /// <summary>A printer on a random free address of 127.0.0.0/8, on the
        /// stream channels only: the datagram channel's port is the library's
        /// too on this host, so datagram tests run on test hosts.</summary>
        internal static Printer OnLoopback(params string[] options)
        {
            var all = options.Contains("--channels") ? options : new[] { "--channels", "0,2,3" }.Concat(options).ToArray();
            var failures = new List<string>();
            for (int attempt = 0; attempt < 8; attempt++)
            {
                string address;
                lock (Pick)
                    address = "127." + Pick.Next(1, 255) + "." + Pick.Next(0, 256) + "." + Pick.Next(1, 255);
                var printer = new Printer(address, all);
                if (printer.WaitReady())
                    return printer;
                failures.Add(printer.Stop());
            }
            throw new InvalidOperationException("korvane-sim did not start:\n" + string.Join("\n", failures));
        }

        private void Add(string line)
        {
            if (line == null)
                return;
            lock (lines)
            {
                lines.Add(line);
                Monitor.PulseAll(lines);
            }
        }

        /// <summary>Waits at most timeoutMs until the lines satisfy the predicate.</summary>
        internal bool WaitFor(Func<List<string>, bool> predicate, int timeoutMs = 5000)
        {
            var clock = Stopwatch.StartNew();
            lock (lines)
            {
                while (!predicate(lines))
                {
                    long left = timeoutMs - clock.ElapsedMilliseconds;
                    if (left <= 0 || process.HasExited)
                        return predicate(lines);
                    Monitor.Wait(lines, (int)Math.Min(left, 200));
                }
                return true;
            }
        }

        internal bool WaitReady()
        {
            return WaitFor(l => l.Any(x => x.StartsWith("ready", StringComparison.Ordinal)));
        }

        internal List<string> Lines()
        {
            lock (lines)
                return new List<string>(lines);
        }

        internal List<string> Received()
        {
            return Lines().Where(l => l.Contains(" received ") && l.Contains(" SIM")).ToList();
        }

        /// <summary>Waits until the printer has logged n received messages.</summary>
        internal bool ReceivedCount(int n)
        {
            return WaitFor(l => l.Count(x => x.Contains(" received ") && x.Contains(" SIM")) >= n);
        }

        internal string Output()
        {
            return string.Join("\n", Lines());
        }

        internal string Stop()
        {
            if (!process.HasExited)
            {
                Run.Program("kill", "-TERM " + process.Id, 5000);
                if (!process.WaitForExit(5000))
                    process.Kill();
            }
            process.WaitForExit();
            return Output();
        }

        public void Dispose()
        {
            Stop();
            process.Dispose();
        }

        internal static bool Carries(string line, string what, uint sequence)
        {
            return line.Contains(" " + what + " ") && line.ToLowerInvariant().Contains("seq 0x" + sequence.ToString("x8"));
        }
    }

    /// <summary>Counts this process's open sockets.</summary>
    internal static class Sockets
    {
        internal static int Open()
        {
            int count = 0;
            foreach (string fd in Directory.GetFiles("/proc/self/fd"))
            {
                string target = ReadLink(fd);
                if (target != null && target.StartsWith("socket:", StringComparison.Ordinal))
                    count++;
            }
            return count;
        }

        private static string ReadLink(string path)
        {
            try
            {
                return new Mono.Unix.UnixSymbolicLinkInfo(path).ContentsPath;
            }
            catch (Exception)
            {
                return null;
            }
        }
    }
}
