# SPDX-License-Identifier: MIT
"""Printer addresses: IPv4 or IPv6 text as the library takes it."""
import ipaddress
import socket
from typing import Tuple, Union

from ._tables import CONSTANTS
from .errors import BadArgument

AddressLike = Union[str, ipaddress.IPv4Address, ipaddress.IPv6Address]


def parse(address: AddressLike) -> Tuple[int, bytes]:
    """The library's family value and the 4 or 16 address bytes in network
    order. An IPv6 link-local address may carry its zone (``fe80::2%eth0``
    or ``%3``): it must name an interface of this host, and the library then
    finds the interface of a link-local peer itself."""
    if isinstance(address, ipaddress.IPv4Address):
        return int(CONSTANTS["FAMILY_IPV4"]), address.packed
    text = str(address)
    zone = ""
    if "%" in text:
        text, zone = text.split("%", 1)
        if not zone:
            raise BadArgument(f"an empty zone in {address!r}")
    try:
        parsed = ipaddress.ip_address(text)
    except ValueError:
        raise BadArgument(f"not an IPv4 or IPv6 address: {address!r}") from None
    if zone:
        if parsed.version != 6 or not parsed.is_link_local:
            raise BadArgument(f"a zone belongs to a link-local IPv6 address only: {address!r}")
        if not zone.isdigit():
            try:
                socket.if_nametoindex(zone)
            except OSError:
                raise BadArgument(f"no interface {zone!r} on this host for {address!r}") from None
    family = "FAMILY_IPV6" if parsed.version == 6 else "FAMILY_IPV4"
    return int(CONSTANTS[family]), parsed.packed
