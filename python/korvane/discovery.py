# SPDX-License-Identifier: MIT
"""Finding printers on the local link: :func:`discover`."""
import ctypes
import math
from typing import List, Optional

from . import _checks
from ._library import Library, PrinterListStruct, load_library
from .constants import DISCOVERY_MIN_SEARCH_MS, PRINTER_INFO_SIZE
from .errors import BadArgument, error_for
from .printer_info import PrinterInfo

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
