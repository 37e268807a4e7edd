// SPDX-License-Identifier: MIT
using System.Net;
using System.Net.Sockets;

namespace Korvane
{
    /// <summary>Printer addresses as the library takes them: a family value and
    /// 4 or 16 bytes in network order. The library finds the interface of a
    /// link-local IPv6 peer itself, so a scope is not passed on.</summary>
    internal static class Address
    {
        internal static IPAddress Parse(string text, string name)
        {
            IPAddress address;
            if (text == null || !IPAddress.TryParse(text, out address))
                throw new KorvaneArgumentException(name, "not an IPv4 or IPv6 address: " + text);
            return address;
        }

        internal static int Family(IPAddress address, string name)
        {
            if (address == null)
                throw new KorvaneArgumentException(name, "must not be null");
            if (address.AddressFamily == AddressFamily.InterNetwork)
                return KorvaneConstants.FAMILY_IPV4;
            if (address.AddressFamily == AddressFamily.InterNetworkV6)
                return KorvaneConstants.FAMILY_IPV6;
            throw new KorvaneArgumentException(name, "neither IPv4 nor IPv6: " + address);
        }
    }
}
