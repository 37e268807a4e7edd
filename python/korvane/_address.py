# SPDX-License-Identifier: MIT
"""Printer addresses: IPv4 or IPv6 text as the library takes it, or a host
name resolved as :func:`socket.create_connection` resolves one."""
import ipaddress
import socket
from typing import Any, List, Sequence, Tuple, Union

from ._tables import CONSTANTS
from .errors import BadArgument

AddressLike = Union[str, ipaddress.IPv4Address, ipaddress.IPv6Address]
_FAMILIES = {4: int(CONSTANTS["FAMILY_IPV4"]), 6: int(CONSTANTS["FAMILY_IPV6"])}


def parse(address: AddressLike) -> Tuple[int, bytes]:
    """The library's family value and the 4 or 16 address bytes in network
    order of a numeric address. An IPv6 link-local address may carry its
    zone (``fe80::2%eth0`` or ``%3``): it must name an interface of this
    host, and the library then finds the interface of a link-local peer
    itself."""
    if isinstance(address, ipaddress.IPv4Address):
        return _FAMILIES[4], address.packed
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
    return _FAMILIES[parsed.version], parsed.packed


def zone_index(text: str) -> int:
    """The interface index of a link-local address's ``%zone`` (a number,
    or an interface's name), 0 for an address without one."""
    if "%" not in text:
        return 0
    zone = text.split("%", 1)[1]
    return int(zone) if zone.isdigit() else socket.if_nametoindex(zone)


def _numeric(address: AddressLike) -> bool:
    if not isinstance(address, str):
        return True
    try:
        ipaddress.ip_address(address.split("%", 1)[0])
    except ValueError:
        return False
    return True


def resolve(address: AddressLike) -> List[Tuple[str, int, bytes]]:
    """The addresses to try, in order, each as (text, family, bytes): a
    numeric address alone and unchanged; a host name's IPv4 and IPv6
    addresses in the order that the system's resolver gives them, as
    :func:`socket.create_connection` tries them."""
    if _numeric(address):
        family, packed = parse(address)
        return [(str(address), family, packed)]
    if not isinstance(address, str) or not address:
        raise BadArgument(f"not an address or a host name: {address!r}")
    # A name that does not resolve raises socket.gaierror, as it does there.
    return addresses_of(address, socket.getaddrinfo(address, None, socket.AF_UNSPEC, socket.SOCK_STREAM))


def numeric(address: AddressLike) -> bool:
    """Whether ``address`` needs no resolver: an address, not a name."""
    return _numeric(address)


def addresses_of(name: str, found: Sequence[Tuple[Any, ...]]) -> List[Tuple[str, int, bytes]]:
    """The addresses to try of what getaddrinfo found for ``name``."""
    addresses: List[Tuple[str, int, bytes]] = []
    for family, _, _, _, sockaddr in found:
        if family not in (socket.AF_INET, socket.AF_INET6):
            continue
        text = str(sockaddr[0])
        scope = sockaddr[3] if family == socket.AF_INET6 and len(sockaddr) > 3 else 0
        if scope and "%" not in text:
            text = f"{text}%{scope}"
        entry = (text, *parse(text))
        if entry not in addresses:
            addresses.append(entry)
    if not addresses:
        raise BadArgument(f"the host name {name!r} has no IPv4 or IPv6 address")
    return addresses
