// SPDX-License-Identifier: MIT
using System;

namespace Korvane
{
    /// <summary>The binding's own checks of its arguments; each throws a
    /// KorvaneArgumentException that names the argument.</summary>
    internal static class Checks
    {
        internal static void Range(byte[] data, int offset, int count, string name)
        {
            if (data == null)
                throw new KorvaneArgumentException(name, "must not be null");
            if (offset < 0 || count < 0 || offset > data.Length || data.Length - offset < count)
                throw new KorvaneArgumentException(name, "offset " + offset + " and length " + count +
                                                   " do not lie within its " + data.Length + " bytes");
        }

        internal static int Wait(TimeSpan wait, string name)
        {
            if (wait < TimeSpan.Zero || wait.TotalMilliseconds > int.MaxValue)
                throw new KorvaneArgumentException(name, "a wait is 0 to " + int.MaxValue + " ms");
            return (int)Math.Ceiling(wait.TotalMilliseconds);
        }

        internal static int Flag(bool flag)
        {
            return flag ? 1 : 0;
        }
    }
}
