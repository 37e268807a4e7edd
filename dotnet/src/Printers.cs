// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Net;
using System.Threading;
using System.Threading.Tasks;

namespace Korvane
{
    /// <summary>
    /// The calls that need no session of the caller's: discovery and the
    /// three secured exchanges, each of which opens, uses and closes a
    /// session of its own inside one call of the library. Such a call cannot
    /// be stopped once it runs: the library waits 3 s for each answer, and
    /// resends for as long as the printer reports itself busy. The
    /// asynchronous forms run it on a thread of its own (never one of the
    /// pool's); their token ends the task at once, and the exchange then
    /// runs to its end unobserved, with its result dropped.
    /// </summary>
    public static class Printers
    {
        /// <summary>
        /// Searches the local link for printers (P_RefreshPrinterList): one IPv4
        /// broadcast or, with <paramref name="ipv6"/>, one multicast to
        /// DISCOVERY_GROUP, listening at least max(search, 1.5 s). Returns each
        /// printer that answered once, in the order they answered; finding none
        /// is not an error. Binds local UDP port 50701 for the search.
        /// </summary>
        /// <param name="ipv6">Search by IPv6 multicast instead of IPv4 broadcast.</param>
        /// <param name="search">How long to listen (null: 1.5 s); a bounded time.</param>
        /// <returns>The printers that answered.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="search"/> is negative, unbounded or too long.</exception>
        /// <exception cref="KorvaneSocketException">The search could not be sent or heard (the port is taken, no interface).</exception>
        /// <exception cref="KorvaneException">The library could not keep the list.</exception>
        public static unsafe IList<PrinterInfo> Discover(bool ipv6 = false, TimeSpan? search = null)
        {
            int searchMs = (int)Checks.Wait(search ?? TimeSpan.FromMilliseconds(KorvaneConstants.DISCOVERY_MIN_SEARCH_MS),
                                            "search", false);
            IntPtr list = IntPtr.Zero;
            int rc = NativeMethods.U_OpenPrinterList(ref list);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "U_OpenPrinterList");
            try
            {
                int error;
                int added = NativeMethods.P_RefreshPrinterList(ipv6 ? 1 : 0, ref list, out error, searchMs);
                if (added < 0)
                    throw ErrorMapping.For(added, "P_RefreshPrinterList", ResultFamily.Session, error);
                int size;
                rc = NativeMethods.U_GetPrinterListSize(ref list, out size);
                if (rc != KorvaneConstants.RC_OK)
                    throw ErrorMapping.For(rc, "U_GetPrinterListSize");
                var block = new byte[size];
                fixed (byte* destination = block)
                    rc = NativeMethods.U_GetPrinterListData(ref list, destination, (uint)size);
                if (rc != KorvaneConstants.RC_OK)
                    throw ErrorMapping.For(rc, "U_GetPrinterListData");
                return Entries(block);
            }
            finally
            {
                // A list that could not grow is released already, and null.
                if (list != IntPtr.Zero)
                    NativeMethods.U_FreePrinterList(ref list);
            }
        }

        private static unsafe IList<PrinterInfo> Entries(byte[] block)
        {
            int head = sizeof(PrinterListHead), slot = sizeof(PrinterInfoBlock);
            var found = new List<PrinterInfo>();
            if (block.Length < head)
                return found;
            PrinterListHead counts;
            fixed (byte* start = block)
                counts = *(PrinterListHead*)start;
            int count = Math.Min(Math.Min(counts.Count, counts.Capacity), (block.Length - head) / slot);
            for (int i = 0; i < count; i++)
                found.Add(new PrinterInfo(block, head + i * slot));
            return found;
        }

        /// <summary>
        /// Runs security-lock function 0x20 to 0x23 on the secure channel
        /// (Px_SecurityLock). Functions 0x20-0x22 fetch a fresh session key and
        /// send up to 8 bytes of <paramref name="data"/> enciphered under it, read
        /// in place; 0x23 sends no data. Returns the body length of the printer's
        /// answer (0 for a bare answer), or 1 for an answer with a non-zero
        /// status word.
        /// </summary>
        /// <param name="address">The printer's address.</param>
        /// <param name="function">0x20 to 0x23.</param>
        /// <param name="data">0 to 8 bytes for functions 0x20 to 0x22; null for none.</param>
        /// <returns>The answer's body length, or 1 for a non-zero status word.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="function"/> or the length of <paramref name="data"/> is out of range.</exception>
        /// <exception cref="SessionRefusedException">The printer refused the secure session.</exception>
        /// <exception cref="KorvaneTimeoutException">No answer came (XRC_NO_ANSWER).</exception>
        /// <exception cref="KorvaneException">The connection failed, or the answer was malformed.</exception>
        public static unsafe int SecurityLock(IPAddress address, int function, byte[] data = null)
        {
            IPAddress usable = Address.Usable(address, "address");
            Checks.Within(function, 0x20, 0x23, "function");
            if (data != null && data.Length > KorvaneConstants.SECURITY_LOCK_DATA_MAX)
                throw new ArgumentOutOfRangeException("data", data.Length, "a lock function carries 0 to " +
                                                      KorvaneConstants.SECURITY_LOCK_DATA_MAX + " bytes");
            int family = Address.Family(usable);
            byte[] raw = usable.GetAddressBytes();
            int rc;
            fixed (byte* at = raw)
            fixed (byte* bytes = data)
                rc = NativeMethods.Px_SecurityLock(family, at, function, data == null || data.Length == 0 ? null : bytes,
                                                   data == null ? 0 : data.Length);
            if (rc < 0)
                throw ErrorMapping.For(rc, "Px_SecurityLock", ResultFamily.Extended, 0, "data");
            return rc;
        }

        /// <summary>Reads the printer's vendor identification (up to 16 bytes) over
        /// the datagram channel (Px_GetVID), enciphered under a key made from the
        /// code's low 16 bits; a wrong code gives BadReplyException. Binds local
        /// UDP port 50701.</summary>
        /// <param name="address">The printer's address.</param>
        /// <param name="code">The code whose low 16 bits make the key.</param>
        /// <returns>The identification, 0 to 16 bytes.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="BadReplyException">A malformed answer, or a wrong code.</exception>
        /// <exception cref="KorvaneTimeoutException">No answer came.</exception>
        /// <exception cref="KorvaneException">The exchange failed.</exception>
        public static unsafe byte[] VendorId(IPAddress address, int code)
        {
            IPAddress usable = Address.Usable(address, "address");
            int family = Address.Family(usable);
            byte[] raw = usable.GetAddressBytes();
            var identification = new byte[KorvaneConstants.VENDOR_ID_SIZE];
            int rc, length;
            fixed (byte* at = raw)
            fixed (byte* into = identification)
                rc = NativeMethods.Px_GetVID(family, at, code, into, out length);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "Px_GetVID", ResultFamily.Extended);
            return Prefix(identification, length);
        }

        /// <summary>Reads up to 256 bytes of the printer's log over the datagram
        /// channel (Px_GetLogData). An answer with a non-zero status word gives
        /// ErrorReplyException (code 1), a malformed one BadReplyException.</summary>
        /// <param name="address">The printer's address.</param>
        /// <returns>The log, 0 to 256 bytes.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ErrorReplyException">The printer answered with a non-zero status word.</exception>
        /// <exception cref="BadReplyException">A malformed answer.</exception>
        /// <exception cref="KorvaneTimeoutException">No answer came.</exception>
        /// <exception cref="KorvaneException">The exchange failed.</exception>
        public static unsafe byte[] LogData(IPAddress address)
        {
            IPAddress usable = Address.Usable(address, "address");
            int family = Address.Family(usable);
            byte[] raw = usable.GetAddressBytes();
            var log = new byte[KorvaneConstants.LOG_DATA_MAX];
            int rc, length;
            fixed (byte* at = raw)
            fixed (byte* into = log)
                rc = NativeMethods.Px_GetLogData(family, at, into, out length);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "Px_GetLogData", ResultFamily.Extended);
            return Prefix(log, length);
        }

        /// <summary>SecurityLock without blocking the caller; see <see cref="Printers"/>
        /// for what the token can and cannot stop.</summary>
        /// <param name="address">The printer's address.</param>
        /// <param name="function">0x20 to 0x23.</param>
        /// <param name="data">0 to 8 bytes, or null.</param>
        /// <param name="cancellation">Ends the task at once; the exchange runs to its end unobserved.</param>
        /// <returns>The task of SecurityLock's result.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="function"/> or the length of <paramref name="data"/> is out of range.</exception>
        public static Task<int> SecurityLockAsync(IPAddress address, int function, byte[] data = null,
                                                  CancellationToken cancellation = default(CancellationToken))
        {
            Address.Usable(address, "address");
            Checks.Within(function, 0x20, 0x23, "function");
            if (data != null && data.Length > KorvaneConstants.SECURITY_LOCK_DATA_MAX)
                throw new ArgumentOutOfRangeException("data", data.Length, "a lock function carries 0 to " +
                                                      KorvaneConstants.SECURITY_LOCK_DATA_MAX + " bytes");
            byte[] copy = data == null ? null : (byte[])data.Clone();
            return OnItsOwnThread(() => SecurityLock(address, function, copy), cancellation);
        }

        /// <summary>VendorId without blocking the caller; see <see cref="Printers"/>.</summary>
        /// <param name="address">The printer's address.</param>
        /// <param name="code">The code whose low 16 bits make the key.</param>
        /// <param name="cancellation">Ends the task at once; the exchange runs to its end unobserved.</param>
        /// <returns>The task of the identification.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        public static Task<byte[]> VendorIdAsync(IPAddress address, int code,
                                                 CancellationToken cancellation = default(CancellationToken))
        {
            Address.Usable(address, "address");
            return OnItsOwnThread(() => VendorId(address, code), cancellation);
        }

        /// <summary>LogData without blocking the caller; see <see cref="Printers"/>.</summary>
        /// <param name="address">The printer's address.</param>
        /// <param name="cancellation">Ends the task at once; the exchange runs to its end unobserved.</param>
        /// <returns>The task of the log.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="address"/> is null.</exception>
        public static Task<byte[]> LogDataAsync(IPAddress address, CancellationToken cancellation = default(CancellationToken))
        {
            Address.Usable(address, "address");
            return OnItsOwnThread(() => LogData(address), cancellation);
        }

        // Runs a call that blocks for as long as the library's exchange lasts
        // on a background thread of its own, so that the pool is not held.
        private static Task<T> OnItsOwnThread<T>(Func<T> call, CancellationToken cancellation)
        {
            var task = new TaskCompletionSource<T>();
            if (cancellation.IsCancellationRequested)
            {
                task.SetCanceled();
                return task.Task;
            }
            CancellationTokenRegistration registration = cancellation.Register(() => task.TrySetCanceled());
            var thread = new Thread(() =>
            {
                try
                {
                    T result = call();
                    ThreadPool.UnsafeQueueUserWorkItem(_ => task.TrySetResult(result), null);
                }
                catch (Exception failure)
                {
                    ThreadPool.UnsafeQueueUserWorkItem(_ => task.TrySetException(failure), null);
                }
                finally
                {
                    registration.Dispose();
                }
            }) { IsBackground = true, Name = "Korvane exchange" };
            thread.Start();
            return task.Task;
        }

        private static byte[] Prefix(byte[] data, int length)
        {
            var part = new byte[Math.Max(0, Math.Min(length, data.Length))];
            Buffer.BlockCopy(data, 0, part, 0, part.Length);
            return part;
        }
    }
}
