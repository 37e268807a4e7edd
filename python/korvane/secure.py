# SPDX-License-Identifier: MIT
"""The secured exchanges: each opens a session of its own, runs one
confirmed exchange (3 s per answer, resends while the printer is busy),
closes the session and raises on an extended failure code.

The address is taken as :func:`korvane.connect` takes it: a host name's
addresses are tried in turn while the exchange fails on a socket error."""
import ctypes
from typing import TYPE_CHECKING, Any, Callable, Optional, Sequence, TypeVar

from . import _checks, _rules, _trace
from ._address import AddressLike, resolve
from ._library import Library, load_library
from .constants import LOG_DATA_MAX, SECURITY_LOCK_DATA_MAX, VENDOR_ID_SIZE
from .errors import EXTENDED, BadArgument, SocketError, error_for

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer  # any object with the buffer protocol

_T = TypeVar("_T")


def _each_address(address: AddressLike, exchange: "Callable[[str, int, Any], _T]") -> _T:
    failure: Optional[Exception] = None
    for text, family, packed in resolve(address):
        try:
            return exchange(text, family, (ctypes.c_uint8 * len(packed)).from_buffer_copy(packed))
        except SocketError as error:
            failure = error
    assert failure is not None
    raise failure


def _run(lib: Library, name: str, args: Sequence[Any], shown: Sequence[Any]) -> int:
    return _trace.call(getattr(lib, name), name, tuple(args), shown=shown, family=EXTENDED)


def security_lock(address: AddressLike, function: int, data: "ReadableBuffer" = b"",
                  library: Optional[Library] = None) -> int:
    """Runs security-lock function 0x20 to 0x23 on the secure channel (TCP
    50702) with ``Px_SecurityLock``. Functions 0x20-0x22 fetch a fresh
    session key and send up to 8 bytes of ``data`` enciphered under it; 0x23
    sends no data. Returns what the library does: the body length of the
    printer's answer (0 for a bare answer), or 1 for an answer with a
    non-zero status word. Raises :class:`ErrorReply` (device error, with
    ``detail`` the status word's low 24 bits), :class:`SessionRefused`,
    :class:`Timeout`, :class:`SocketError` (with ``winsock``),
    :class:`BadReply` or :class:`BadArgument`. The data is copied into a
    buffer that is wiped after the call, and not logged."""
    lib = library or load_library()
    number = _rules.lock_function(function)
    raw = bytearray(_checks.contiguous(data, "the data"))
    try:
        if len(raw) > SECURITY_LOCK_DATA_MAX:
            raise BadArgument(f"the data must be 0 to {SECURITY_LOCK_DATA_MAX} bytes, not {len(raw)}")
        buffer = (ctypes.c_uint8 * len(raw)).from_buffer(raw) if raw else None

        def exchange(text: str, family: int, raw_address: Any) -> int:
            rc = _run(lib, "Px_SecurityLock", (family, raw_address, number, buffer, len(raw)),
                      (text, number, _trace.hidden(buffer), len(raw)))
            if rc < 0:
                raise error_for(rc, "Px_SecurityLock", EXTENDED)
            return rc

        try:
            return int(_each_address(address, exchange))
        finally:
            del buffer
    finally:
        raw[:] = bytes(len(raw))  # the package's copy of the data


def vendor_id(address: AddressLike, code: int, library: Optional[Library] = None) -> bytes:
    """Reads the printer's vendor identification (up to 16 bytes) over the
    datagram channel with ``Px_GetVID``; the printer enciphers it under a
    key made from ``code``'s low 16 bits (the log does not show the code).
    A wrong code raises :class:`BadReply` (the checksum does not match).
    Binds local UDP port 50701, so the printer must be on another host."""
    lib = library or load_library()
    key_code = _checks.int32(code, "the code")
    identification = (ctypes.c_uint8 * VENDOR_ID_SIZE)()
    length = ctypes.c_int32(0)

    def exchange(text: str, family: int, raw_address: Any) -> int:
        rc = _run(lib, "Px_GetVID", (family, raw_address, key_code, identification, ctypes.byref(length)),
                  (text, _trace.HIDDEN))
        if rc != 0:
            raise error_for(rc, "Px_GetVID", EXTENDED)
        return rc

    _each_address(address, exchange)
    return bytes(identification[:max(0, min(length.value, VENDOR_ID_SIZE))])


def log_data(address: AddressLike, library: Optional[Library] = None) -> bytes:
    """Reads up to 256 bytes of the printer's log over the datagram channel
    with ``Px_GetLogData``. An answer with a non-zero status word raises
    :class:`ErrorReply` (code 1); a malformed one :class:`BadReply`
    (``XRC_BAD_DATA``). Binds local UDP port 50701, as :func:`vendor_id`."""
    lib = library or load_library()
    log = (ctypes.c_uint8 * LOG_DATA_MAX)()
    length = ctypes.c_int32(0)

    def exchange(text: str, family: int, raw_address: Any) -> int:
        rc = _run(lib, "Px_GetLogData", (family, raw_address, log, ctypes.byref(length)), (text,))
        if rc != 0:
            raise error_for(rc, "Px_GetLogData", EXTENDED)
        return rc

    _each_address(address, exchange)
    return bytes(log[:max(0, min(length.value, LOG_DATA_MAX))])
