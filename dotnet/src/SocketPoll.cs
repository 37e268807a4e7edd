// SPDX-License-Identifier: MIT
using System;
using System.IO;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;

namespace Korvane
{
    /// <summary>
    /// The binding's one piece of platform code: waiting until sockets are
    /// ready, through the system's own poll: poll(2) from the C library on
    /// POSIX hosts, WSAPoll on Windows. Readiness is given in the library's
    /// terms, <see cref="KorvaneConstants.PL_WAIT_READABLE"/> and
    /// <see cref="KorvaneConstants.PL_WAIT_WRITABLE"/>; an error or a hang-up
    /// on a socket counts as both, so that the next call on it reports what
    /// happened.
    /// </summary>
    internal static unsafe class SocketPoll
    {
        internal const int Readable = KorvaneConstants.PL_WAIT_READABLE;
        internal const int Writable = KorvaneConstants.PL_WAIT_WRITABLE;

        private static readonly bool Windows = Path.DirectorySeparatorChar == '\\';

        static SocketPoll()
        {
            LibraryResolver.Register(); // "libc" by its SONAME under .NET Core
        }

        // struct pollfd of POSIX: int fd; short events; short revents.
        [StructLayout(LayoutKind.Sequential)]
        private struct PosixPollFd
        {
            internal int Fd;
            internal short Events;
            internal short Revents;
        }

        // WSAPOLLFD: SOCKET fd (pointer-sized); short events; short revents.
        [StructLayout(LayoutKind.Sequential)]
        private struct WindowsPollFd
        {
            internal UIntPtr Fd;
            internal short Events;
            internal short Revents;
        }

        [DllImport("libc", EntryPoint = "poll", SetLastError = true)]
        private static extern int PosixPoll(PosixPollFd* fds, UIntPtr count, int timeoutMs);

        [DllImport("ws2_32.dll", EntryPoint = "WSAPoll", SetLastError = true)]
        private static extern int WindowsPoll(WindowsPollFd* fds, uint count, int timeoutMs);

        // POSIX: POLLIN, POLLOUT, POLLERR, POLLHUP, POLLNVAL.
        private const short PosixIn = 0x001, PosixOut = 0x004, PosixBroken = 0x008 | 0x010 | 0x020;
        // Windows: POLLRDNORM, POLLWRNORM, POLLERR | POLLHUP | POLLNVAL.
        private const short WindowsIn = 0x0100, WindowsOut = 0x0010, WindowsBroken = 0x0001 | 0x0002 | 0x0004;

        /// <summary>Waits up to <paramref name="timeoutMs"/> (-1: no bound) until
        /// one of the first <paramref name="count"/> sockets is ready for what
        /// <paramref name="wants"/> asks; <paramref name="ready"/> gets what each
        /// is ready for. A wait that a signal interrupts returns with nothing
        /// ready, as a wait that ran out does.</summary>
        internal static void Wait(UIntPtr[] sockets, int[] wants, int[] ready, int count, int timeoutMs)
        {
            if (Windows)
                WaitWindows(sockets, wants, ready, count, timeoutMs);
            else
                WaitPosix(sockets, wants, ready, count, timeoutMs);
        }

        private static void WaitPosix(UIntPtr[] sockets, int[] wants, int[] ready, int count, int timeoutMs)
        {
            var fds = new PosixPollFd[count];
            for (int i = 0; i < count; i++)
            {
                fds[i].Fd = (int)sockets[i].ToUInt32();
                fds[i].Events = (short)(((wants[i] & Readable) != 0 ? PosixIn : 0) | ((wants[i] & Writable) != 0 ? PosixOut : 0));
            }
            int n;
            fixed (PosixPollFd* at = fds)
                n = PosixPoll(at, (UIntPtr)(uint)count, timeoutMs);
            for (int i = 0; i < count; i++)
            {
                short got = n > 0 ? fds[i].Revents : (short)0;
                ready[i] = ((got & (PosixIn | PosixBroken)) != 0 ? Readable : 0) |
                           ((got & (PosixOut | PosixBroken)) != 0 ? Writable : 0);
            }
        }

        private static void WaitWindows(UIntPtr[] sockets, int[] wants, int[] ready, int count, int timeoutMs)
        {
            var fds = new WindowsPollFd[count];
            for (int i = 0; i < count; i++)
            {
                fds[i].Fd = sockets[i];
                fds[i].Events = (short)(((wants[i] & Readable) != 0 ? WindowsIn : 0) | ((wants[i] & Writable) != 0 ? WindowsOut : 0));
            }
            int n;
            fixed (WindowsPollFd* at = fds)
                n = WindowsPoll(at, (uint)count, timeoutMs);
            for (int i = 0; i < count; i++)
            {
                short got = n > 0 ? fds[i].Revents : (short)0;
                ready[i] = ((got & (WindowsIn | WindowsBroken)) != 0 ? Readable : 0) |
                           ((got & (WindowsOut | WindowsBroken)) != 0 ? Writable : 0);
            }
        }

        /// <summary>The native handle of a .NET socket, as the waits take it.</summary>
        internal static UIntPtr Native(Socket socket)
        {
            return (UIntPtr)(ulong)socket.Handle.ToInt64();
        }
    }

    /// <summary>Wakes the poller's wait: a datagram socket on the loopback
    /// address that the poller watches, and that sends itself one byte.
    /// Any number of wake-ups before the poller looks come to one.</summary>
    internal sealed class Wakeup
    {
        private readonly Socket socket = new Socket(AddressFamily.InterNetwork, SocketType.Dgram, ProtocolType.Udp);
        private readonly EndPoint self;
        private readonly byte[] one = new byte[1];
        private readonly byte[] drain = new byte[16];
        private int signalled;

        internal Wakeup()
        {
            socket.Bind(new IPEndPoint(IPAddress.Loopback, 0));
            socket.Blocking = false;
            self = socket.LocalEndPoint;
            Handle = SocketPoll.Native(socket);
        }

        internal UIntPtr Handle { get; private set; }

        internal void Signal()
        {
            if (System.Threading.Interlocked.Exchange(ref signalled, 1) != 0)
                return;
            try
            {
                socket.SendTo(one, self);
            }
            catch (SocketException)
            {
                // The socket's buffer is full of wake-ups already.
            }
        }

        /// <summary>Takes the wake-ups that have come; the next Signal sends
        /// again. Called before the poller looks at what it watches, so that
        /// what a Signal announced is seen even when its byte was taken here.</summary>
        internal void Drain()
        {
            try
            {
                while (socket.Available > 0)
                    socket.Receive(drain);
            }
            catch (SocketException)
            {
            }
            System.Threading.Volatile.Write(ref signalled, 0);
        }
    }
}
