// SPDX-License-Identifier: MIT
using System;
using System.Net;
using System.Net.Sockets;

namespace Korvane
{
    /// <summary>Printer addresses as the library takes them: a family value and
    /// 4 or 16 bytes in network order. The library finds the interface of a
    /// link-local IPv6 peer itself, so a scope is not passed on. An
    /// IPv4-mapped IPv6 address (::ffff:a.b.c.d) is the IPv4 address it
    /// carries: the library's IPv6 sockets do not take mapped addresses.</summary>
    internal static class Address
    {
        internal static IPAddress Parse(string text, string name)
        {
            IPAddress address;
            if (text == null)
                throw new ArgumentNullException(name);
            if (!IPAddress.TryParse(text, out address))
                throw new ArgumentException("not an IPv4 or IPv6 address: \"" + text +
                                            "\" (resolve a host name with System.Net.Dns first)", name);
            return Usable(address, name);
        }

        /// <summary>The address as the library is given it: an IPv4-mapped one as IPv4.</summary>
        internal static IPAddress Usable(IPAddress address, string name)
        {
            if (address == null)
                throw new ArgumentNullException(name);
            if (address.AddressFamily == AddressFamily.InterNetworkV6 && address.IsIPv4MappedToIPv6)
                return address.MapToIPv4();
            if (address.AddressFamily != AddressFamily.InterNetwork && address.AddressFamily != AddressFamily.InterNetworkV6)
                throw new ArgumentException("neither IPv4 nor IPv6: " + address, name);
            return address;
        }

        internal static int Family(IPAddress usable)
        {
            return usable.AddressFamily == AddressFamily.InterNetwork ? KorvaneConstants.FAMILY_IPV4
                : KorvaneConstants.FAMILY_IPV6;
        }
    }
}
