// SPDX-License-Identifier: MIT
using System;
using System.Globalization;
using System.Threading;

namespace Korvane
{
    /// <summary>The binding's own checks of its arguments. A refused argument is
    /// the caller's mistake, not the printer's: each check throws one of .NET's
    /// argument exceptions, naming the parameter, before anything is sent.</summary>
    internal static class Checks
    {
        /// <summary>How long a wait lasts at most: the library's waits are
        /// 32-bit milliseconds.</summary>
        internal const long MaxWaitMs = int.MaxValue;

        internal static T NotNull<T>(T value, string name) where T : class
        {
            if (value == null)
                throw new ArgumentNullException(name);
            return value;
        }

        internal static void Range(byte[] data, int offset, int count, string name)
        {
            NotNull(data, name);
            if (offset < 0 || offset > data.Length)
                throw new ArgumentOutOfRangeException("offset", offset, "the offset lies outside the " +
                                                      data.Length + " bytes of " + name);
            if (count < 0 || data.Length - offset < count)
                throw new ArgumentOutOfRangeException("count", count, "offset " + offset + " and count " + count +
                                                      " run past the " + data.Length + " bytes of " + name);
        }

        internal static int Within(int value, int low, int high, string name)
        {
            if (value < low || value > high)
                throw new ArgumentOutOfRangeException(name, value, name + " is " + low + " to " + high);
            return value;
        }

        /// <summary>A wait in milliseconds, rounded up: zero for "only what has
        /// arrived", <see cref="Timeout.Infinite"/> for
        /// <see cref="Timeout.InfiniteTimeSpan"/> when <paramref name="infinite"/>
        /// is allowed.</summary>
        internal static long Wait(TimeSpan wait, string name, bool infinite = true)
        {
            if (infinite && wait == Timeout.InfiniteTimeSpan)
                return Timeout.Infinite;
            if (wait < TimeSpan.Zero || wait.TotalMilliseconds > MaxWaitMs)
                throw new ArgumentOutOfRangeException(name, wait, "a wait is 0 to " + MaxWaitMs.ToString(CultureInfo.InvariantCulture) +
                                                      " ms" + (infinite ? ", or Timeout.InfiniteTimeSpan" : ""));
            return (long)Math.Ceiling(wait.TotalMilliseconds);
        }

        /// <summary>An identifier of a request list or a setting value: one byte on the wire.</summary>
        internal static int Identifier(int identifier, string name)
        {
            return Within(identifier, 0, 255, name);
        }

        internal static int Flag(bool flag)
        {
            return flag ? 1 : 0;
        }

        /// <summary>A job text as the library sends it: at most <paramref name="units"/>
        /// UTF-16 code units, zero-terminated. A longer text is cut at a whole
        /// code point, never between the two halves of a surrogate pair; a zero
        /// character would end it early and is refused.</summary>
        internal static string JobText(string text, int units, string name)
        {
            NotNull(text, name);
            if (text.IndexOf('\0') >= 0)
                throw new ArgumentException("a job text cannot hold the character U+0000", name);
            if (text.Length <= units)
                return text;
            int cut = char.IsHighSurrogate(text[units - 1]) ? units - 1 : units;
            return text.Substring(0, cut);
        }
    }
}
