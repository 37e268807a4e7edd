// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;
using System.Net;

namespace Korvane
{
    /// <summary>The calls that need no session of the caller's: discovery and
    /// the three secured exchanges, each of which opens, uses and closes a
    /// session of its own.</summary>
    public static class Printers
    {
        /// <summary>
        /// Searches the local link for printers (P_RefreshPrinterList): one IPv4
        /// broadcast or, with <paramref name="ipv6"/>, one multicast to
        /// DISCOVERY_GROUP, listening at least max(search, 1.5 s). Returns each
        /// printer that answered once, in the order they answered; finding none
        /// is not an error. Binds local UDP port 50701 for the search.
        /// </summary>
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

        private static byte[] Prefix(byte[] data, int length)
        {
            var part = new byte[Math.Max(0, Math.Min(length, data.Length))];
            Buffer.BlockCopy(data, 0, part, 0, part.Length);
            return part;
        }
    }
}
