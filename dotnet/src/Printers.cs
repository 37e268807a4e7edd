// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Net;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Korvane
{
    /// <summary>A printer that a search found, and where it answered from: the
    /// sender's address, the host interface its answer arrived on (index 0 when
    /// the host did not tell) and the library's millisecond tick at its
    /// arrival. <see cref="Connect"/> opens a session with it there, on the
    /// right link also for a link-local address.</summary>
    public sealed class FoundPrinter
    {
        internal FoundPrinter(PrinterInfo info, PrinterPlaceBlock place)
        {
            Info = info;
            Place = place;
            unsafe
            {
                int size = (place.Family == KorvaneConstants.FAMILY_IPV6) ? 16 : 4;
                var address = new byte[size];
                for (int i = 0; i < size; i++)
                    address[i] = place.Address[i];
                Address = new IPAddress(address);
                if (size == 16 && Address.IsIPv6LinkLocal)
                    Address.ScopeId = place.InterfaceIndex;
                int length = 0;
                while (length < KorvaneConstants.PD_INTERFACE_NAME_SIZE && place.InterfaceName[length] != 0)
                    length++;
                var name = new byte[length];
                for (int i = 0; i < length; i++)
                    name[i] = place.InterfaceName[i];
                InterfaceName = Encoding.UTF8.GetString(name);
            }
        }

        internal PrinterPlaceBlock Place { get; private set; }
        /// <summary>What the printer answered with.</summary>
        public PrinterInfo Info { get; private set; }
        /// <summary>The address it answered from (a link-local one with the interface as its scope).</summary>
        public IPAddress Address { get; private set; }
        /// <summary>The host interface the answer arrived on; 0 when the host did not tell.</summary>
        public uint InterfaceIndex { get { return Place.InterfaceIndex; } }
        /// <summary>That interface's name; empty when unknown.</summary>
        public string InterfaceName { get; private set; }
        /// <summary>The answer's arrival in milliseconds of the library's monotonic clock (the performance counter on Windows), wrapping at 2^32.</summary>
        public uint ArrivalTick { get { return Place.ArrivalTick; } }

        /// <summary>Opens a session with the printer where it answered from
        /// (PD_ConnectPlace), within <paramref name="bound"/> (35 s when not given).</summary>
        /// <param name="channel">The channel of the session.</param>
        /// <param name="bound">How long the connect may take (null: 35 s).</param>
        /// <param name="firstSequence">The sequence number of the session's first command.</param>
        /// <returns>The open session.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="bound"/> is negative or too long.</exception>
        /// <exception cref="SessionRefusedException">The printer refused the session.</exception>
        /// <exception cref="KorvaneException">The connect failed or passed its bound (10060).</exception>
        public KorvaneSession Connect(Channel channel = Channel.Main, TimeSpan? bound = null, uint firstSequence = 1)
        {
            return KorvaneSession.Connect(this, channel, bound ?? TimeSpan.FromSeconds(35), firstSequence);
        }
    }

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

        /// <summary>
        /// Searches every link of the host (PD_RefreshPrinterList): over IPv6 the
        /// group on each interface that is up, over IPv4 the limited broadcast and,
        /// with <paramref name="directedBroadcast"/>, each interface's subnet
        /// broadcast; <paramref name="interfaces"/> (names) limits it to those.
        /// Returns each printer that answered once, with where it answered from.
        /// </summary>
        /// <param name="ipv6">Search by IPv6 multicast instead of IPv4 broadcast.</param>
        /// <param name="interfaces">The names of the interfaces to search on (null: every one that is up).</param>
        /// <param name="directedBroadcast">Also send to each interface's subnet broadcast address (IPv4).</param>
        /// <param name="search">How long to listen (null: 1.5 s).</param>
        /// <returns>Each printer that answered, once, with where it answered from.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="search"/> is negative or too long.</exception>
        /// <exception cref="ArgumentException">An interface name the host does not have.</exception>
        /// <exception cref="KorvaneException">The search could not be sent or heard, or the list not kept.</exception>
        public static unsafe IList<FoundPrinter> FindPrinters(bool ipv6 = false, IList<string> interfaces = null,
                                                              bool directedBroadcast = false, TimeSpan? search = null)
        {
            int searchMs = (int)Checks.Wait(search ?? TimeSpan.FromMilliseconds(KorvaneConstants.DISCOVERY_MIN_SEARCH_MS),
                                            "search", false);
            int flags = (ipv6 ? KorvaneConstants.PD_SEARCH_IPV6 : 0) |
                        (directedBroadcast ? KorvaneConstants.PD_SEARCH_DIRECTED_BROADCAST : 0);
            var indices = new uint[Math.Max(1, interfaces == null ? 0 : interfaces.Count)];
            int count = interfaces == null ? 0 : interfaces.Count;
            for (int i = 0; i < count; i++)
                indices[i] = InterfaceIndex(interfaces[i]);
            return Search("PD_RefreshPrinterList", (ref IntPtr list, ref IntPtr places, out int error) =>
            {
                fixed (uint* chosen = indices)
                    return NativeMethods.PD_RefreshPrinterList(ref list, ref places, out error, flags,
                                                               count == 0 ? null : chosen, count, searchMs);
            });
        }

        /// <summary>
        /// Sends the discovery request by unicast to each address of an IPv4
        /// prefix (PD_SearchPrefix), which reaches printers behind routers, at most
        /// <paramref name="rate"/> requests a second (0: 250), and returns the
        /// printers that answered as <see cref="FindPrinters"/> does. At most 4096
        /// addresses.
        /// </summary>
        /// <param name="prefix">The IPv4 network address of the range.</param>
        /// <param name="prefixLength">Its prefix length, 20 to 32.</param>
        /// <param name="rate">Requests a second, at most 2000 (0: 250).</param>
        /// <param name="search">How long to listen after the last request (null: 1.5 s).</param>
        /// <returns>Each printer that answered, once, with where it answered from.</returns>
        /// <exception cref="ArgumentException">The prefix is not IPv4, or the range is refused.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="search"/> is negative or too long.</exception>
        /// <exception cref="KorvaneException">No request could be sent, or the list not kept.</exception>
        public static unsafe IList<FoundPrinter> SearchRange(IPAddress prefix, int prefixLength, int rate = 0,
                                                             TimeSpan? search = null)
        {
            if (prefix == null || Address.Family(Address.Usable(prefix, "prefix")) != KorvaneConstants.FAMILY_IPV4)
                throw new ArgumentException("a range search's prefix is an IPv4 address", "prefix");
            int searchMs = (int)Checks.Wait(search ?? TimeSpan.FromMilliseconds(KorvaneConstants.DISCOVERY_MIN_SEARCH_MS),
                                            "search", false);
            byte[] raw = Address.Usable(prefix, "prefix").GetAddressBytes();
            return Search("PD_SearchPrefix", (ref IntPtr list, ref IntPtr places, out int error) =>
            {
                fixed (byte* at = raw)
                    return NativeMethods.PD_SearchPrefix(ref list, ref places, out error, at, prefixLength, rate,
                                                         searchMs);
            });
        }

        /// <summary>The same sweep over a list of addresses of one family (PD_SearchAddresses).</summary>
        /// <param name="addresses">The addresses to send to, all of one family; at most 4096.</param>
        /// <param name="rate">Requests a second, at most 2000 (0: 250).</param>
        /// <param name="search">How long to listen after the last request (null: 1.5 s).</param>
        /// <returns>Each printer that answered, once, with where it answered from.</returns>
        /// <exception cref="ArgumentException">No address, mixed families, or too many addresses.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="search"/> is negative or too long.</exception>
        /// <exception cref="KorvaneException">No request could be sent, or the list not kept.</exception>
        public static unsafe IList<FoundPrinter> SearchRange(IList<IPAddress> addresses, int rate = 0,
                                                             TimeSpan? search = null)
        {
            if (addresses == null || addresses.Count == 0)
                throw new ArgumentException("a range search needs an address", "addresses");
            int family = Address.Family(Address.Usable(addresses[0], "addresses"));
            var packed = new List<byte>();
            foreach (IPAddress a in addresses)
            {
                if (Address.Family(Address.Usable(a, "addresses")) != family)
                    throw new ArgumentException("the addresses of a range search are of one family", "addresses");
                packed.AddRange(Address.Usable(a, "addresses").GetAddressBytes());
            }
            byte[] raw = packed.ToArray();
            int searchMs = (int)Checks.Wait(search ?? TimeSpan.FromMilliseconds(KorvaneConstants.DISCOVERY_MIN_SEARCH_MS),
                                            "search", false);
            return Search("PD_SearchAddresses", (ref IntPtr list, ref IntPtr places, out int error) =>
            {
                fixed (byte* at = raw)
                    return NativeMethods.PD_SearchAddresses(ref list, ref places, out error, family, at,
                                                            addresses.Count, rate, searchMs);
            });
        }

        /// <summary>The index of the host interface called <paramref name="name"/>
        /// (PD_InterfaceIndex), as a found printer names it.</summary>
        /// <param name="name">The interface's name, such as eth0.</param>
        /// <returns>Its index.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="name"/> is null.</exception>
        /// <exception cref="ArgumentException">The host has no interface of that name.</exception>
        public static unsafe uint InterfaceIndex(string name)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            byte[] text = Encoding.UTF8.GetBytes(name + "\0");
            uint index;
            int error, rc;
            fixed (byte* at = text)
                rc = NativeMethods.PD_InterfaceIndex(at, out index, out error);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "PD_InterfaceIndex", ResultFamily.Session, error, "name");
            return index;
        }

        private delegate int SearchCall(ref IntPtr list, ref IntPtr places, out int error);

        private static unsafe IList<FoundPrinter> Search(string call, SearchCall run)
        {
            IntPtr list = IntPtr.Zero, places = IntPtr.Zero;
            int rc = NativeMethods.PD_OpenPrinterList(ref list, ref places);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "PD_OpenPrinterList");
            try
            {
                int error;
                int added = run(ref list, ref places, out error);
                if (added < 0)
                    throw ErrorMapping.For(added, call, ResultFamily.Session, error);
                var found = new List<FoundPrinter>();
                int count = ((PrinterListHead*)list)->Count;
                byte* entries = (byte*)list + sizeof(PrinterListHead);
                var slots = (PrinterPlaceBlock*)((byte*)places + sizeof(PrinterPlacesHead));
                for (int i = 0; i < count; i++)
                {
                    var info = new byte[KorvaneConstants.PRINTER_INFO_SIZE];
                    for (int b = 0; b < info.Length; b++)
                        info[b] = entries[i * KorvaneConstants.PRINTER_INFO_SIZE + b];
                    found.Add(new FoundPrinter(new PrinterInfo(info), slots[i]));
                }
                return found;
            }
            finally
            {
                // A list that could not grow is released already with its places.
                if (list != IntPtr.Zero && places != IntPtr.Zero)
                    NativeMethods.PD_FreePrinterList(ref list, ref places);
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
