# SPDX-License-Identifier: MIT
"""Finding the shared library and declaring its exports for ctypes.

The declarations here are the only place where the C signatures are spelled
out in Python; a test compares them with include/korvane.h.
"""
import ctypes
import ctypes.util
import os
import struct
import sys
import threading
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Tuple

from ._tables import CONSTANTS

PRINTER_INFO_SIZE = int(CONSTANTS["PRINTER_INFO_SIZE"])
REQUEST_LIST_SIZE = int(CONSTANTS["REQUEST_LIST_SIZE"])


class PrinterInfoStruct(ctypes.Structure):
    """``PrinterInfo``: 104 bytes defined by the printer."""

    _fields_ = [("bytes", ctypes.c_uint8 * PRINTER_INFO_SIZE)]


class PrinterListStruct(ctypes.Structure):
    """The fixed head of ``PrinterList``; ``count`` entries follow it."""

    _fields_ = [("capacity", ctypes.c_int32), ("count", ctypes.c_int32)]


PLACE_NAME_SIZE = int(CONSTANTS["PD_INTERFACE_NAME_SIZE"])


class PrinterPlaceStruct(ctypes.Structure):
    """``PrinterPlace``: where one list entry answered from, 96 bytes."""

    _fields_ = [("family", ctypes.c_int32), ("address", ctypes.c_uint8 * 16), ("interfaceIndex", ctypes.c_uint32),
                ("arrivalTick", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("interfaceName", ctypes.c_char * PLACE_NAME_SIZE)]


class PrinterPlacesStruct(ctypes.Structure):
    """The fixed head of ``PrinterPlaces``; ``count`` places follow it."""

    _fields_ = [("capacity", ctypes.c_int32), ("count", ctypes.c_int32)]


class InfoRequestListStruct(ctypes.Structure):
    """``InfoRequestList``: a request list under construction, 512 bytes."""

    _fields_ = [("bytes", ctypes.c_uint8 * REQUEST_LIST_SIZE)]


class SettingValueListStruct(ctypes.Structure):
    """``SettingValueList``: a setting-value list under construction."""

    _fields_ = [("bytes", ctypes.c_uint8 * REQUEST_LIST_SIZE)]


_i32 = ctypes.c_int32
_pi32 = ctypes.POINTER(ctypes.c_int32)
_session = ctypes.c_void_p  # PrinterSession *, opaque
_pbytes = ctypes.POINTER(ctypes.c_uint8)
_putf16 = ctypes.POINTER(ctypes.c_uint16)
_pinfo = ctypes.POINTER(PrinterInfoStruct)
_pplist = ctypes.POINTER(ctypes.POINTER(PrinterListStruct))
_preq = ctypes.POINTER(InfoRequestListStruct)
_pval = ctypes.POINTER(SettingValueListStruct)
_psocket = ctypes.POINTER(ctypes.c_size_t)  # KorvaneSocket *: uintptr_t, pointer-sized
_pi64 = ctypes.POINTER(ctypes.c_int64)
_pplaces = ctypes.POINTER(ctypes.POINTER(PrinterPlacesStruct))
_pu32 = ctypes.POINTER(ctypes.c_uint32)

# name: argument types; every export returns int32_t.
DECLARATIONS: Dict[str, Tuple[Any, ...]] = {
    "P_Connect": (ctypes.POINTER(_session), _i32, _pi32, _i32, _pbytes, _pinfo, _i32),
    "P_Close": (_session, _pi32),
    "P_CheckReply": (_session, _pi32, _pi32, _pi32, _pbytes, _pi32, _i32),
    "P_KeepAlive": (_session, _pi32),
    "P_CheckGoAhead": (_session, _pi32, ctypes.c_void_p),
    "P_TestUnitReady": (_session, _pi32, _pi32),
    "P_ReadPosition": (_session, _pi32, _pi32),
    "P_RezeroUnit": (_session, _pi32, _pi32, _i32),
    "P_LoadCard": (_session, _pi32, _pi32, _i32, _i32, _i32, _i32),
    "P_MoveCard": (_session, _pi32, _pi32, _i32, _i32, _i32, _i32),
    "P_ICControl": (_session, _pi32, _pi32, _i32, _i32),
    "P_PrintOnFilm": (_session, _pi32, _pi32, _i32, _i32, _i32),
    "P_SecurityPrint": (_session, _pi32, _pi32, _i32, _i32, _i32),
    "P_PrintOnCard": (_session, _pi32, _pi32, _i32, _i32, _i32, _i32, _i32),
    "P_ReadMG": (_session, _pi32, _pi32, _i32, _i32, _i32),
    "P_WriteMG": (_session, _pi32, _pi32, _i32, _i32, _pbytes, _i32, _i32, _pbytes, _i32, _i32, _pbytes),
    "Px_ReadMG": (_session, _pi32, _pi32, _i32, _pbytes, _pi32, _i32, _pbytes, _pi32, _i32, _pbytes, _pi32,
                  _i32),
    "Px_WriteMG": (_session, _pi32, _pi32, _i32, _i32, _pbytes, _i32, _i32, _pbytes, _i32, _i32, _pbytes,
                   _i32),
    "P_ImageOut": (_session, _pi32, _pi32, _pbytes, _i32, _i32, _i32),
    "P_LUTOut": (_session, _pi32, _pi32, _pbytes, _i32, _i32),
    "Px_ImageOut": (_session, _pi32, _pi32, _pbytes, _i32, _i32, _i32, _i32),
    "U_Set1stPrinterInfo": (_i32, _preq),
    "U_SetNextPrinterInfo": (_i32, _preq),
    "U_InitializeSettingValue": (_pval,),
    "U_Set1stSettingValue": (_i32, _i32, _pbytes, _pval),
    "U_SetNextSettingValue": (_i32, _i32, _pbytes, _pval),
    "P_FlushSettingReq": (_session, _pi32, _pi32, _preq, _i32, _i32),
    "P_FlushPropertyReq": (_session, _pi32, _pi32, _preq, _i32),
    "P_FlushStatusReq": (_session, _pi32, _pi32, _preq, _i32),
    "P_FlushSettingValue": (_session, _pi32, _pi32, _pval, _i32, _i32),
    "P_SendPrintJob": (_session, _pi32, _putf16, _putf16),
    "P_QueryQueueStatus": (_session, _pi32, _pi32),
    "P_WhoAreYou": (_session, _pi32, _pi32),
    "P_PasswordSet": (_session, _pi32, _pi32, _i32, _pbytes, _pbytes),
    "U_OpenPrinterList": (_pplist,),
    "P_RefreshPrinterList": (_i32, _pplist, _pi32, _i32),
    "U_FreePrinterList": (_pplist,),
    "U_GetPrinterListSize": (_pplist, _pi32),
    "U_GetPrinterListData": (_pplist, ctypes.c_void_p, ctypes.c_uint32),
    "Px_SecurityLock": (_i32, _pbytes, _i32, _pbytes, _i32),
    "Px_GetVID": (_i32, _pbytes, _i32, _pbytes, _pi32),
    "Px_GetLogData": (_i32, _pbytes, _pbytes, _pi32),
    "PL_Socket": (_session, _psocket),
    "PL_HeldMessages": (_session, _pi32),
    "PL_ConnectStart": (ctypes.POINTER(_session), _i32, _pi32, _i32, _pbytes, _i32),
    "PL_ConnectPoll": (_session, _pi32, _pinfo, _pi32),
    "PL_ConnectWithin": (ctypes.POINTER(_session), _i32, _pi32, _i32, _pbytes, _i32, _pinfo, _i32),
    "PL_SetNonBlocking": (_session, _pi32, _i32),
    "PL_Flush": (_session, _pi32, _pi32),
    "PL_Unsent": (_session, _pi64),
    "PD_OpenPrinterList": (_pplist, _pplaces),
    "PD_FreePrinterList": (_pplist, _pplaces),
    "PD_RefreshPrinterList": (_pplist, _pplaces, _pi32, _i32, _pu32, _i32, _i32),
    "PD_SearchPrefix": (_pplist, _pplaces, _pi32, _pbytes, _i32, _i32, _i32),
    "PD_SearchAddresses": (_pplist, _pplaces, _pi32, _i32, _pbytes, _i32, _i32, _i32),
    "PD_ConnectPlace": (ctypes.POINTER(_session), _i32, _pi32, ctypes.POINTER(PrinterPlaceStruct), _pinfo, _i32),
    "PD_InterfaceIndex": (ctypes.c_char_p, _pu32, _pi32),
}
RESULT_TYPE = ctypes.c_int32

ENVIRONMENT_VARIABLE = "KORVANE_LIBRARY"


def _windows_32_bit() -> bool:
    return sys.platform == "win32" and struct.calcsize("P") == 4


#: Where a platform wheel carries its copy of the library, in the package.
BUNDLED_DIRECTORY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_lib")


def _system_names() -> List[str]:
    """The names to load, in order: the system's library first (the
    system's loader finds it where it is installed), then the copy that a
    platform wheel carries."""
    if sys.platform == "win32":
        names = ["KORVANE.dll"]
    elif sys.platform == "darwin":
        names = ["libkorvane.0.dylib", "libkorvane.dylib"]
    else:
        names = ["libkorvane.so.0"]
        found = ctypes.util.find_library("korvane")
        if found and found not in names:
            names.append(found)
    bundled = [os.path.join(BUNDLED_DIRECTORY, name) for name in names[:1]]
    return names + [path for path in bundled if os.path.exists(path)]


class Library:
    """The loaded shared library, its exports declared.

    ``Library(path)`` loads the file at ``path``; ``Library()`` takes
    ``$KORVANE_LIBRARY`` when it is set, and otherwise asks the system's
    loader for ``libkorvane.so.0`` (``KORVANE.dll`` on Windows, with the
    standard calling convention of 32-bit Windows), and where the system
    has none, the copy that a platform wheel carries in ``korvane/_lib``. The exports are
    attributes named as in C: ``lib.P_Connect(...)``. Every call releases the
    interpreter lock while it runs, so a call that waits does not stop other
    threads.
    """

    def __init__(self, path: Optional[str] = None) -> None:
        if path is None:
            path = os.environ.get(ENVIRONMENT_VARIABLE) or None
        loader = ctypes.WinDLL if _windows_32_bit() else ctypes.CDLL  # type: ignore[attr-defined]
        if path is not None:
            self.path = os.fspath(path)
            self.dll = loader(self.path)
        else:
            failures = []
            for name in _system_names():
                try:
                    self.dll = loader(name)
                    self.path = name
                    break
                except OSError as error:
                    failures.append(f"{name}: {error}")
            else:
                raise OSError(
                    "the KORVANE library was not found (set KORVANE_LIBRARY to its path, or install it): "
                    + "; ".join(failures)
                )
        for name, argtypes in DECLARATIONS.items():
            function = getattr(self.dll, name)
            function.argtypes = argtypes
            function.restype = RESULT_TYPE
            setattr(self, name, function)

    def __repr__(self) -> str:
        return f"<korvane.Library {self.path!r}>"

    if TYPE_CHECKING:  # the exports are set as attributes when the library loads
        def __getattr__(self, name: str) -> Callable[..., int]: ...


_default: Optional[Library] = None
_default_lock = threading.Lock()


def load_library(path: Optional[str] = None) -> Library:
    """Returns the library at ``path``, or, without one, the library that
    every call of the package uses by default (loaded once, on first use, as
    :class:`Library` finds it)."""
    global _default
    if path is not None:
        return Library(path)
    with _default_lock:
        if _default is None:
            _default = Library()
        return _default
