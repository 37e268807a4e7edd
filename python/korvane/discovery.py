# SPDX-License-Identifier: MIT
"""Finding printers on the local link: :func:`discover`."""
import ctypes
from typing import List, Optional

from . import _checks
from ._library import Library, PrinterListStruct, load_library
from .constants import PRINTER_INFO_SIZE
from .errors import error_for
from .printer_info import PrinterInfo

_HEAD = ctypes.sizeof(PrinterListStruct)


def discover(ipv6: bool = False, wait_ms: int = 1500, library: Optional[Library] = None) -> List[PrinterInfo]:
    """Searches the local link for printers with ``P_RefreshPrinterList``:
    one IPv4 broadcast (or, with ``ipv6``, one multicast to
    ``ff12::80:8800:1``), listening at least ``max(wait_ms, 1500)`` ms.
    Returns the :class:`PrinterInfo` of every printer that answered, each
    once, in the order they answered; finding none is not an error. Binds
    local UDP port 50701 for the search. Raises :class:`SocketError` when
    the search cannot be sent, :class:`NoMemory` when the list cannot grow.
    """
    lib = library or load_library()
    wait = _checks.int32(wait_ms, "the wait")
    family = _checks.flag(ipv6, "ipv6")
    plist = ctypes.POINTER(PrinterListStruct)()
    rc = lib.U_OpenPrinterList(ctypes.byref(plist))
    if rc != 0:
        raise error_for(rc, "U_OpenPrinterList")
    try:
        error = ctypes.c_int32(0)
        added = lib.P_RefreshPrinterList(family, ctypes.byref(plist), ctypes.byref(error), wait)
        if added < 0:
            raise error_for(added, "P_RefreshPrinterList", error_word=error.value)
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
