# SPDX-License-Identifier: MIT
"""KORVANE: control a retransfer card printer over the network from Python.

A layer over the C library (``libkorvane.so.0``, ``KORVANE.dll``) through
ctypes, faithful to its model: commands do not wait, and answers are
collected and matched by sequence number.

    import korvane

    with korvane.connect("127.0.0.1") as session:
        reply = session.test_unit_ready().wait()
        print(reply.card_loaded, reply.position)

The library is found through ``KORVANE_LIBRARY`` or the system's loader;
:func:`load_library` takes an explicit path. :mod:`korvane.aio` offers the
same under asyncio. Every library call is logged at DEBUG level to the
logger ``korvane``, without secrets.
"""
from ._library import DECLARATIONS, Library, load_library
from .constants import (
    DISCOVERY_MIN_SEARCH_MS,
    PRINT_JOB_SEQUENCE,
    Channel,
    Plane,
    PrintSelection,
    ReplyKind,
    TrackCode,
)
from .discovery import FoundPrinter, discover, find_printers, search_range
from .errors import (
    BadArgument,
    BadReply,
    ErrorReply,
    ItemExists,
    KorvaneError,
    ListFull,
    NoMemory,
    NotSupported,
    PeerClosed,
    SendQueueFull,
    SessionClosed,
    SessionRefused,
    SocketAborted,
    SocketBrokenPipe,
    SocketError,
    SocketInterrupted,
    SocketPermission,
    SocketRefused,
    SocketReset,
    SocketTimedOut,
    SocketWouldBlock,
    Timeout,
    result_name,
    winsock_name,
)
from .lists import RequestList, SettingValues
from .printer_info import PrinterInfo
from .reply import MagneticTrack, Reply
from .secure import log_data, security_lock, vendor_id
from .pending import Pending
from .session import STRAYS_MAX, WAIT_SLICE_MS, Session, Strays, WaitCancelled, connect
from .version import __version__ as __version__

__all__ = [
    "BadArgument", "BadReply", "Channel", "DECLARATIONS", "DISCOVERY_MIN_SEARCH_MS", "ErrorReply", "FoundPrinter",
    "ItemExists", "KorvaneError", "Library", "ListFull", "MagneticTrack", "NoMemory", "NotSupported",
    "PRINT_JOB_SEQUENCE", "PeerClosed", "Pending", "Plane", "PrintSelection", "PrinterInfo", "Reply", "ReplyKind",
    "RequestList", "STRAYS_MAX", "SendQueueFull", "Session", "SessionClosed", "SessionRefused", "SettingValues",
    "SocketAborted", "SocketBrokenPipe", "SocketError", "SocketInterrupted", "SocketPermission", "SocketRefused",
    "SocketReset", "SocketTimedOut", "SocketWouldBlock", "Strays", "Timeout", "TrackCode", "WAIT_SLICE_MS",
    "WaitCancelled", "__version__", "connect", "discover", "find_printers", "load_library", "log_data", "result_name",
    "search_range", "security_lock", "vendor_id", "winsock_name",
]
