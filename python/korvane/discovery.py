# SPDX-License-Identifier: MIT
"""Finding printers: on the local link with :func:`discover`; on every link
of the host, with where each answered from, with :func:`find_printers`;
behind routers with :func:`search_range`."""
import ctypes
import ipaddress
import math
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Sequence, Union

from . import _address, _checks
from ._address import AddressLike
from ._connect import opened
from ._library import (Library, PrinterInfoStruct, PrinterListStruct, PrinterPlacesStruct, PrinterPlaceStruct,
                       load_library)
from ._tables import CONSTANTS
from .constants import DISCOVERY_MIN_SEARCH_MS, PRINTER_INFO_SIZE, Channel
from .errors import BadArgument, error_for
from .printer_info import Address, PrinterInfo
from .session import Session

PD_SEARCH_IPV6 = int(CONSTANTS["PD_SEARCH_IPV6"])
PD_SEARCH_DIRECTED_BROADCAST = int(CONSTANTS["PD_SEARCH_DIRECTED_BROADCAST"])

_HEAD = ctypes.sizeof(PrinterListStruct)


def discover(ipv6: bool = False, wait_ms: int = 1500, library: Optional[Library] = None, *,
             timeout: Optional[float] = None) -> List[PrinterInfo]:
    """Searches the local link for printers with ``P_RefreshPrinterList``:
    an IPv4 broadcast (or, with ``ipv6``, a multicast to ``ff12::80:8800:1``),
    listening ``timeout`` seconds (or ``wait_ms`` ms), at least 1.5 s.
    Returns the :class:`PrinterInfo` of every printer that answered, each
    once, in the order they answered; finding none is not an error.

    A search longer than the shortest (:data:`DISCOVERY_MIN_SEARCH_MS`,
    1.5 s) is made of shortest searches one after the other, as many as
    cover the time asked for, so that Ctrl-C ends it within one of them; as
    one long search of the library does, it ends early once printers have
    answered: after the search that follows the first answer. Binds local
    UDP port 50701 for each search. Raises :class:`SocketError` when a
    search cannot be sent, :class:`NoMemory` when the list cannot grow.
    """
    from .session import checked_timeout

    lib = library or load_library()
    if timeout is None:
        asked_ms = _checks.int32(wait_ms, "wait_ms")
    elif wait_ms != 1500:
        raise BadArgument("give the search's time as timeout (seconds) or wait_ms (milliseconds), not both")
    else:
        asked_ms = min(math.ceil(checked_timeout(timeout, "timeout") * 1000), 0x7FFFFFFF)
    family = _checks.flag(ipv6, "ipv6")
    searches = max(1, math.ceil(asked_ms / DISCOVERY_MIN_SEARCH_MS))
    piece_ms = asked_ms if searches == 1 else DISCOVERY_MIN_SEARCH_MS
    plist = ctypes.POINTER(PrinterListStruct)()
    rc = lib.U_OpenPrinterList(ctypes.byref(plist))
    if rc != 0:
        raise error_for(rc, "U_OpenPrinterList")
    try:
        error = ctypes.c_int32(0)
        answered_in = None
        for search in range(searches):
            added = lib.P_RefreshPrinterList(family, ctypes.byref(plist), ctypes.byref(error), piece_ms)
            if added < 0:
                raise error_for(added, "P_RefreshPrinterList", error_word=error.value)
            if added > 0 and answered_in is None:
                answered_in = search
            if answered_in is not None and search > answered_in:
                break
        size = ctypes.c_int32(0)
        rc = lib.U_GetPrinterListSize(ctypes.byref(plist), ctypes.byref(size))
        if rc != 0:
            raise error_for(rc, "U_GetPrinterListSize")
        block = (ctypes.c_uint8 * size.value)()
        rc = lib.U_GetPrinterListData(ctypes.byref(plist), block, size.value)
        if rc != 0:
            raise error_for(rc, "U_GetPrinterListData")
    finally:
        if plist:  # a list that could not grow is released already
            lib.U_FreePrinterList(ctypes.byref(plist))
    raw = bytes(block)
    head = PrinterListStruct.from_buffer_copy(raw[:_HEAD])
    count = max(0, min(head.count, head.capacity, (len(raw) - _HEAD) // PRINTER_INFO_SIZE))
    return [PrinterInfo(raw[_HEAD + i * PRINTER_INFO_SIZE:_HEAD + (i + 1) * PRINTER_INFO_SIZE])
            for i in range(count)]


_PLACE_HEAD = ctypes.sizeof(PrinterPlacesStruct)
_PLACE_SIZE = ctypes.sizeof(PrinterPlaceStruct)
_IPV6 = int(CONSTANTS["FAMILY_IPV6"])


@dataclass(frozen=True)
class FoundPrinter:
    """A printer that a search found, and where it answered from: the
    sender's ``address``, the host interface its answer arrived on
    (``interface_index``, 0 when the host did not tell, and
    ``interface_name``), and ``arrival_tick``, the library's millisecond
    tick at its arrival. :meth:`connect` opens a session with it there,
    on the right link also for a link-local address."""

    info: PrinterInfo
    address: Address
    interface_index: int
    interface_name: str
    arrival_tick: int
    _place: bytes = field(repr=False, compare=False)
    _library: Optional[Library] = field(default=None, repr=False, compare=False)

    def connect(self, channel: Union[Channel, int] = Channel.MAIN, bound_ms: int = 35000,
                first_sequence: int = 1) -> Session:
        """Opens a session on ``channel`` with ``PD_ConnectPlace``, which
        gives up after ``bound_ms`` (raising :class:`SocketError` with
        10060). Refusals and failures raise as :func:`korvane.connect`."""
        lib = self._library or load_library()
        kind = _checks.int32(int(channel), "the channel")
        place = PrinterPlaceStruct.from_buffer_copy(self._place)
        handle = ctypes.c_void_p()
        error = ctypes.c_int32(0)
        info = PrinterInfoStruct()
        rc = lib.PD_ConnectPlace(ctypes.byref(handle), kind, ctypes.byref(error), ctypes.byref(place),
                                 ctypes.byref(info), _checks.int32(bound_ms, "the bound"))
        text = str(self.address) + (f"%{self.interface_index}" if self.address.version == 6
                                     and self.address.is_link_local and self.interface_index else "")
        return opened(lib, "PD_ConnectPlace", rc, handle, error, info, kind, text, first_sequence)


def _interface_index(lib: Library, name: Union[str, int]) -> int:
    if isinstance(name, int):
        return name
    index = ctypes.c_uint32(0)
    error = ctypes.c_int32(0)
    rc = lib.PD_InterfaceIndex(name.encode("utf-8"), ctypes.byref(index), ctypes.byref(error))
    if rc != 0:
        raise error_for(rc, "PD_InterfaceIndex", error_word=error.value)
    return index.value


def _search(lib: Library, call: str, run: Callable[..., int]) -> List[FoundPrinter]:
    plist = ctypes.POINTER(PrinterListStruct)()
    places = ctypes.POINTER(PrinterPlacesStruct)()
    rc = lib.PD_OpenPrinterList(ctypes.byref(plist), ctypes.byref(places))
    if rc != 0:
        raise error_for(rc, "PD_OpenPrinterList")
    try:
        error = ctypes.c_int32(0)
        added = run(ctypes.byref(plist), ctypes.byref(places), ctypes.byref(error))
        if added < 0:
            raise error_for(added, call, error_word=error.value)
        count = plist.contents.count
        infos = ctypes.string_at(ctypes.addressof(plist.contents) + _HEAD, count * PRINTER_INFO_SIZE)
        raw = ctypes.string_at(ctypes.addressof(places.contents) + _PLACE_HEAD, count * _PLACE_SIZE)
    finally:
        if plist and places:  # a list that could not grow is released already
            lib.PD_FreePrinterList(ctypes.byref(plist), ctypes.byref(places))
    found = []
    for i in range(count):
        place = raw[i * _PLACE_SIZE:(i + 1) * _PLACE_SIZE]
        p = PrinterPlaceStruct.from_buffer_copy(place)
        packed = bytes(p.address) if p.family == _IPV6 else bytes(p.address)[:4]
        found.append(FoundPrinter(PrinterInfo(infos[i * PRINTER_INFO_SIZE:(i + 1) * PRINTER_INFO_SIZE]),
                                  ipaddress.ip_address(packed), p.interfaceIndex,
                                  p.interfaceName.decode("utf-8", "replace"), p.arrivalTick, place, lib))
    return found


def find_printers(ipv6: bool = False, interfaces: Sequence[Union[str, int]] = (), directed_broadcast: bool = False,
                  wait_ms: int = 1500, library: Optional[Library] = None) -> List[FoundPrinter]:
    """Searches every link of the host with ``PD_RefreshPrinterList``: over
    IPv6 the group on each interface that is up, over IPv4 the limited
    broadcast and, with ``directed_broadcast``, each interface's subnet
    broadcast. ``interfaces`` (names or indices) limits the search to
    those. Returns each printer that answered once, with where it answered
    from, in the order they answered."""
    lib = library or load_library()
    flags = (PD_SEARCH_IPV6 if _checks.flag(ipv6, "ipv6") else 0) | \
        (PD_SEARCH_DIRECTED_BROADCAST if _checks.flag(directed_broadcast, "directed_broadcast") else 0)
    indices = [_interface_index(lib, name) for name in interfaces]
    chosen = (ctypes.c_uint32 * max(1, len(indices)))(*indices)
    wait = _checks.int32(wait_ms, "the wait")
    return _search(lib, "PD_RefreshPrinterList", lambda plist, places, error: lib.PD_RefreshPrinterList(
        plist, places, error, flags, chosen if indices else None, len(indices), wait))


def search_range(addresses: Union[str, Sequence[AddressLike]], rate: int = 0, wait_ms: int = 1500,
                 library: Optional[Library] = None) -> List[FoundPrinter]:
    """Sends the discovery request by unicast to each address of an IPv4
    prefix (``"10.1.2.0/24"``, with ``PD_SearchPrefix``) or of a list of
    addresses of one family (``PD_SearchAddresses``), which reaches
    printers behind routers, at most ``rate`` requests a second (0: 250),
    and returns the printers that answered as :func:`find_printers` does.
    At most 4096 addresses."""
    lib = library or load_library()
    wait = _checks.int32(wait_ms, "the wait")
    pace = _checks.int32(rate, "the rate")
    if isinstance(addresses, str) and "/" in addresses:
        try:
            network = ipaddress.IPv4Network(addresses, strict=False)
        except ValueError:
            raise BadArgument(f"not an IPv4 prefix: {addresses!r}") from None
        base = (ctypes.c_uint8 * 4).from_buffer_copy(network.network_address.packed)
        return _search(lib, "PD_SearchPrefix", lambda plist, places, error: lib.PD_SearchPrefix(
            plist, places, error, base, network.prefixlen, pace, wait))
    listed = [_address.parse(a) for a in ([addresses] if isinstance(addresses, str) else addresses)]
    families = {family for family, _ in listed}
    if len(families) != 1:
        raise BadArgument("the addresses of a range search are of one family")
    packed = b"".join(raw for _, raw in listed)
    buffer = (ctypes.c_uint8 * len(packed)).from_buffer_copy(packed)
    family = families.pop()
    return _search(lib, "PD_SearchAddresses", lambda plist, places, error: lib.PD_SearchAddresses(
        plist, places, error, family, buffer, len(listed), pace, wait))
