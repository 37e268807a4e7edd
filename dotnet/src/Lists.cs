// SPDX-License-Identifier: MIT
using System.Collections.Generic;

namespace Korvane
{
    /// <summary>
    /// Identifiers to ask settings, properties or status for: the 512-byte
    /// request message that U_Set1stPrinterInfo and U_SetNextPrinterInfo build
    /// (124 identifiers at most; a refused identifier leaves the list as it was).
    /// </summary>
    public sealed class RequestList
    {
        internal InfoRequestListBlock Block;

        /// <summary>A list of the identifiers given, in order.</summary>
        public RequestList(params int[] identifiers)
        {
            if (identifiers == null)
                throw new KorvaneArgumentException("identifiers", "must not be null");
            foreach (int identifier in identifiers)
                Add(identifier);
        }

        /// <summary>How many identifiers the list holds.</summary>
        public int Count { get; private set; }

        /// <summary>Appends one identifier (its low 8 bits).</summary>
        public RequestList Add(int identifier)
        {
            bool first = Count == 0;
            int rc = first ? NativeMethods.U_Set1stPrinterInfo(identifier, ref Block)
                : NativeMethods.U_SetNextPrinterInfo(identifier, ref Block);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, first ? "U_Set1stPrinterInfo" : "U_SetNextPrinterInfo", ResultFamily.List);
            Count++;
            return this;
        }

        /// <summary>A copy of the 512 bytes as they stand.</summary>
        public unsafe byte[] Raw()
        {
            var raw = new byte[KorvaneConstants.REQUEST_LIST_SIZE];
            fixed (byte* bytes = Block.Bytes)
                for (int i = 0; i < raw.Length; i++)
                    raw[i] = bytes[i];
            return raw;
        }
    }

    /// <summary>
    /// Setting values to write: the 512-byte message that
    /// U_InitializeSettingValue, U_Set1stSettingValue and U_SetNextSettingValue
    /// build. A value is 0 to 253 bytes; the items fill 504 bytes at most.
    /// </summary>
    public sealed class SettingValues
    {
        internal SettingValueListBlock Block;

        /// <summary>An empty list.</summary>
        public SettingValues()
        {
            int rc = NativeMethods.U_InitializeSettingValue(ref Block);
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, "U_InitializeSettingValue", ResultFamily.List);
        }

        /// <summary>A list of the values given, in the dictionary's order.</summary>
        public SettingValues(IEnumerable<KeyValuePair<int, byte[]>> values) : this()
        {
            if (values == null)
                throw new KorvaneArgumentException("values", "must not be null");
            foreach (KeyValuePair<int, byte[]> value in values)
                Add(value.Key, value.Value);
        }

        /// <summary>How many values the list holds.</summary>
        public int Count { get; private set; }

        /// <summary>Appends one value.</summary>
        public unsafe SettingValues Add(int identifier, byte[] value)
        {
            if (value == null)
                throw new KorvaneArgumentException("value", "must not be null");
            bool first = Count == 0;
            int rc;
            // The library reads the data pointer even for 0 bytes: never null.
            byte none = 0;
            fixed (byte* pinned = value)
            {
                byte* data = value.Length == 0 ? &none : pinned;
                rc = first ? NativeMethods.U_Set1stSettingValue(identifier, value.Length, data, ref Block)
                    : NativeMethods.U_SetNextSettingValue(identifier, value.Length, data, ref Block);
            }
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, first ? "U_Set1stSettingValue" : "U_SetNextSettingValue", ResultFamily.List);
            Count++;
            return this;
        }
    }
}
