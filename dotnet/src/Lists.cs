// SPDX-License-Identifier: MIT
using System;
using System.Collections.Generic;

namespace Korvane
{
    /// <summary>
    /// Identifiers to ask settings, properties or status for: the 512-byte
    /// request message that U_Set1stPrinterInfo and U_SetNextPrinterInfo build
    /// (124 identifiers of 0 to 255 at most, each once; a refused identifier
    /// leaves the list as it was).
    /// </summary>
    public sealed class RequestList
    {
        internal InfoRequestListBlock Block;

        /// <summary>A list of the identifiers given, in order.</summary>
        /// <param name="identifiers">Identifiers of 0 to 255, each once.</param>
        /// <exception cref="ArgumentNullException"><paramref name="identifiers"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">An identifier is outside 0 to 255.</exception>
        /// <exception cref="ArgumentException">An identifier comes twice, or more than 124 are given.</exception>
        public RequestList(params int[] identifiers)
        {
            Checks.NotNull(identifiers, "identifiers");
            foreach (int identifier in identifiers)
                Add(identifier);
        }

        /// <summary>How many identifiers the list holds.</summary>
        public int Count { get; private set; }

        /// <summary>Appends one identifier.</summary>
        /// <param name="identifier">0 to 255: one byte on the wire.</param>
        /// <returns>This list.</returns>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="identifier"/> is outside 0 to 255.</exception>
        /// <exception cref="ArgumentException">The identifier is in the list already, or the list holds 124.</exception>
        public RequestList Add(int identifier)
        {
            Checks.Identifier(identifier, "identifier");
            bool first = Count == 0;
            int rc = first ? NativeMethods.U_Set1stPrinterInfo(identifier, ref Block)
                : NativeMethods.U_SetNextPrinterInfo(identifier, ref Block);
            if (rc == KorvaneConstants.RC_ITEM_EXISTS)
                throw new ArgumentException("identifier " + identifier + " is in the list already", "identifier");
            if (rc == KorvaneConstants.RC_LIST_FULL)
                throw new ArgumentException("the list holds " + Count + " identifiers, as many as a request carries; " +
                                            "send a second request for the rest", "identifier");
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, first ? "U_Set1stPrinterInfo" : "U_SetNextPrinterInfo", ResultFamily.List,
                                       0, "identifier");
            Count++;
            return this;
        }

        /// <summary>A copy of the 512 bytes as they stand.</summary>
        /// <returns>The request message, header and items.</returns>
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
                throw ErrorMapping.For(rc, "U_InitializeSettingValue", ResultFamily.List, 0, null);
        }

        /// <summary>A list of the values given, in the dictionary's order.</summary>
        /// <param name="values">Identifier (0 to 255) and value (0 to 253 bytes) of each setting.</param>
        /// <exception cref="ArgumentNullException"><paramref name="values"/> or one of its values is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException">An identifier or a value's length is out of range.</exception>
        /// <exception cref="ArgumentException">An identifier comes twice, or the values fill more than 504 bytes.</exception>
        public SettingValues(IEnumerable<KeyValuePair<int, byte[]>> values) : this()
        {
            Checks.NotNull(values, "values");
            foreach (KeyValuePair<int, byte[]> value in values)
                Add(value.Key, value.Value);
        }

        /// <summary>How many values the list holds.</summary>
        public int Count { get; private set; }

        /// <summary>Appends one value.</summary>
        /// <param name="identifier">The setting's identifier, 0 to 255.</param>
        /// <param name="value">0 to 253 bytes.</param>
        /// <returns>This list.</returns>
        /// <exception cref="ArgumentNullException"><paramref name="value"/> is null.</exception>
        /// <exception cref="ArgumentOutOfRangeException"><paramref name="identifier"/> is outside 0 to 255,
        /// or <paramref name="value"/> is longer than 253 bytes.</exception>
        /// <exception cref="ArgumentException">The identifier is in the list already, or the value does not fit.</exception>
        public unsafe SettingValues Add(int identifier, byte[] value)
        {
            Checks.Identifier(identifier, "identifier");
            Checks.NotNull(value, "value");
            if (value.Length > KorvaneConstants.SETTING_VALUE_MAX)
                throw new ArgumentOutOfRangeException("value", value.Length, "a setting value is 0 to " +
                                                      KorvaneConstants.SETTING_VALUE_MAX + " bytes");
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
            if (rc == KorvaneConstants.RC_ITEM_EXISTS)
                throw new ArgumentException("identifier " + identifier + " is in the list already", "identifier");
            if (rc == KorvaneConstants.RC_LIST_FULL)
                throw new ArgumentException("the " + value.Length + " bytes do not fit: the values of one list fill " +
                                            "504 bytes at most; write the rest with a second list", "value");
            if (rc != KorvaneConstants.RC_OK)
                throw ErrorMapping.For(rc, first ? "U_Set1stSettingValue" : "U_SetNextSettingValue", ResultFamily.List,
                                       0, "value");
            Count++;
            return this;
        }
    }
}
