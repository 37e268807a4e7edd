# SPDX-License-Identifier: MIT
"""Opening a session: :func:`connect`, the library's connect taken in steps
so that it has a time-out and Ctrl-C ends it within one short wait."""
import ctypes
import select
import sys
import time
from typing import TYPE_CHECKING, Callable, Optional, Tuple, Union

from . import _checks, _trace
from ._address import AddressLike, resolve, zone_index
from ._library import Library, PrinterInfoStruct, load_library
from ._tables import CONSTANTS
from .constants import Channel
from .errors import SessionRefused, SocketError, error_for, timed_out_connecting
from .printer_info import PrinterInfo

if TYPE_CHECKING:
    from .session import Session

_RC_OK = int(CONSTANTS["RC_OK"])
IN_PROGRESS = int(CONSTANTS["PL_IN_PROGRESS"])
WAIT_READABLE = int(CONSTANTS["PL_WAIT_READABLE"])
WAIT_WRITABLE = int(CONSTANTS["PL_WAIT_WRITABLE"])
#: The longest wait for the socket inside a connect; Ctrl-C is seen between.
CONNECT_SLICE_S = 0.05


def connect(address: AddressLike, channel: Union[Channel, int] = Channel.MAIN,
            library: Optional[Library] = None, first_sequence: int = 1, *,
            timeout: Optional[float] = None) -> "Session":
    """Opens a session with the printer at ``address`` on ``channel``.

    ``address`` is IPv4 or IPv6 text (a link-local one with or without
    ``%zone``), an :mod:`ipaddress` address, or a host name, resolved as
    :func:`socket.create_connection` resolves it: each of its IPv4 and IPv6
    addresses is tried in turn until one connects, and the last failure is
    raised when none does.

    ``timeout`` (seconds) bounds the whole connect, each address's attempt
    included; without it a stream channel takes the system's connect time
    and then up to 30 s for the printer's acceptance, as the library's
    ``P_Connect`` does. The connect is taken in steps (``PL_ConnectStart``,
    ``PL_ConnectPoll``) with waits of at most 50 ms for the socket, so
    Ctrl-C ends it within one of them. On a stream channel the session's
    :attr:`Session.info` is the :class:`PrinterInfo` that the printer sent.
    A datagram session exchanges nothing and has no info; it binds local
    UDP port 50701, retrying for up to about 5 s while another socket holds
    it. Raises :class:`SessionRefused` (with the printer's info) when the
    printer refuses; :class:`SocketTimedOut` (a :class:`TimeoutError`) when
    the time-out passes; :class:`SocketError` (a
    :class:`ConnectionRefusedError` and so on, by its error number),
    :class:`Timeout`, :class:`PeerClosed` or :class:`BadReply` when no
    session comes about. Use the session as a context manager so that it is
    closed however the block ends.
    """
    from .session import checked_timeout

    lib = library or load_library()
    kind = _checks.int32(int(channel), "the channel")
    clock = time.monotonic
    deadline = None if timeout is None else clock() + checked_timeout(timeout, "timeout")
    failure: Optional[Exception] = None
    for text, family, packed in resolve(address):
        try:
            return _connect_one(lib, text, family, packed, kind, first_sequence, deadline, clock)
        except SocketError as error:  # the next address, as create_connection does
            failure = error
    assert failure is not None
    raise failure


def _connect_one(lib: Library, text: str, family: int, packed: bytes, kind: int, first_sequence: int,
                 deadline: Optional[float], clock: Callable[[], float]) -> "Session":
    handle, error, info = start(lib, text, family, packed, kind)
    try:
        rc = drive(lib, handle, error, info, lambda wants: _wait_for_socket(lib, handle, wants, deadline, clock))
    except BaseException:
        lib.P_Close(handle, ctypes.byref(ctypes.c_int32(0)))
        raise
    return finish(lib, handle, rc, error, info, kind, text, first_sequence)


def start(lib: Library, text: str, family: int, packed: bytes,
          kind: int) -> Tuple[ctypes.c_void_p, ctypes.c_int32, PrinterInfoStruct]:
    """Starts a connect with ``PL_ConnectStart``: the session in progress,
    its error word and the info that the connect fills."""
    raw_address = (ctypes.c_uint8 * len(packed)).from_buffer_copy(packed)
    handle = ctypes.c_void_p()
    error = ctypes.c_int32(0)
    rc = _trace.call(lib.PL_ConnectStart, "PL_ConnectStart", (ctypes.byref(handle), kind, ctypes.byref(error),
                                                             family, raw_address, zone_index(text)),
                     shown=(text, kind))
    if rc != _RC_OK:
        raise error_for(rc, "PL_ConnectStart", error_word=error.value)
    return handle, error, PrinterInfoStruct()


def finish(lib: Library, handle: ctypes.c_void_p, rc: int, error: ctypes.c_int32, info: PrinterInfoStruct, kind: int,
           text: str, first_sequence: int) -> "Session":
    """The session of a connect whose last step returned ``rc``; closed,
    and the failure raised, unless it connected."""
    from .session import Session

    if rc != _RC_OK:
        lib.P_Close(handle, ctypes.byref(ctypes.c_int32(0)))
        if rc == 1:
            raise SessionRefused(1, call="PL_ConnectPoll", info=PrinterInfo(bytes(info.bytes)))
        raise error_for(rc, "PL_ConnectPoll", error_word=error.value)
    stream = kind != int(Channel.DATAGRAM)
    return Session(lib, handle, kind, text, PrinterInfo(bytes(info.bytes)) if stream else None, first_sequence)


def opened(lib: Library, call: str, rc: int, handle: ctypes.c_void_p, error: ctypes.c_int32,
           info: PrinterInfoStruct, kind: int, text: str, first_sequence: int) -> "Session":
    """The session of a blocking connect call (one that leaves no session
    behind when it fails) that returned ``rc``, or its refusal or failure
    raised."""
    from .session import Session

    if rc == 1:
        raise SessionRefused(1, call=call, info=PrinterInfo(bytes(info.bytes)))
    if rc != _RC_OK:
        raise error_for(rc, call, error_word=error.value)
    stream = kind != int(Channel.DATAGRAM)
    return Session(lib, handle, kind, text, PrinterInfo(bytes(info.bytes)) if stream else None, first_sequence)


def poll(lib: Library, handle: ctypes.c_void_p, error: ctypes.c_int32, info: PrinterInfoStruct,
         wants: ctypes.c_int32) -> int:
    """One step of a connect (``PL_ConnectPoll``)."""
    return int(_trace.call(lib.PL_ConnectPoll, "PL_ConnectPoll",
                           (handle, ctypes.byref(error), ctypes.byref(info), ctypes.byref(wants)), shown=()))


def drive(lib: Library, handle: ctypes.c_void_p, error: ctypes.c_int32, info: PrinterInfoStruct,
          wait: Callable[[int], None]) -> int:
    """Calls ``PL_ConnectPoll`` until the connect is done, with ``wait(wants)``
    between the steps; returns the final result."""
    wants = ctypes.c_int32(0)
    while True:
        rc = poll(lib, handle, error, info, wants)
        if rc != IN_PROGRESS:
            return rc
        wait(wants.value)


def native_socket(lib: Library, handle: ctypes.c_void_p) -> int:
    """The session's socket (``PL_Socket``), as select and asyncio take it."""
    sock = ctypes.c_size_t(0)
    rc = lib.PL_Socket(handle, ctypes.byref(sock))
    if rc != _RC_OK:
        raise error_for(rc, "PL_Socket")
    return int(sock.value)


def _wait_for_socket(lib: Library, handle: ctypes.c_void_p, wants: int, deadline: Optional[float],
                     clock: Callable[[], float]) -> None:
    """Waits at most one slice for what ``wants`` asks of the session's
    socket; raises the connect's time-out once the deadline has passed."""
    wait = CONNECT_SLICE_S
    if deadline is not None:
        left = deadline - clock()
        if left <= 0:
            raise timed_out_connecting()
        wait = min(wait, left)
    sock = native_socket(lib, handle)
    readable, writable = WAIT_READABLE, WAIT_WRITABLE
    if sys.platform != "win32" and hasattr(select, "poll"):
        poller = select.poll()
        poller.register(sock, (select.POLLIN if wants & readable else 0) | (select.POLLOUT if wants & writable else 0))
        poller.poll(wait * 1000)
    else:
        select.select([sock] if wants & readable else [], [sock] if wants & writable else [], [sock], wait)
