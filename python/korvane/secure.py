# SPDX-License-Identifier: MIT
"""The secured exchanges: each opens a session of its own, runs one
confirmed exchange (3 s per answer, resends while the printer is busy),
closes the session and raises on an extended failure code."""
import ctypes
from typing import Any, Optional, Tuple, Union

from . import _checks
from ._address import AddressLike, parse
from ._library import Library, load_library
from .constants import LOG_DATA_MAX, VENDOR_ID_SIZE
from .errors import EXTENDED, error_for

BytesLike = Union[bytes, bytearray, memoryview]


def _address(address: AddressLike) -> "Tuple[int, Any]":
    family, packed = parse(address)
    return family, (ctypes.c_uint8 * len(packed)).from_buffer_copy(packed)


def security_lock(address: AddressLike, function: int, data: BytesLike = b"",
                  library: Optional[Library] = None) -> int:
    """Runs security-lock function 0x20 to 0x23 on the secure channel (TCP
    50702) with ``Px_SecurityLock``. Functions 0x20-0x22 fetch a fresh
    session key and send up to 8 bytes of ``data`` enciphered under it; 0x23
    sends no data. Returns what the library does: the body length of the
    printer's answer (0 for a bare answer), or 1 for an answer with a
    non-zero status word. Raises :class:`ErrorReply` (device error, with
    ``detail`` the status word's low 24 bits), :class:`SessionRefused`,
    :class:`Timeout`, :class:`SocketError` (with ``winsock``),
    :class:`BadReply` or :class:`BadArgument`."""
    lib = library or load_library()
    family, raw_address = _address(address)
    raw = _checks.data(data, "the data")
    buffer = (ctypes.c_uint8 * len(raw)).from_buffer_copy(raw) if raw else None
    try:
        rc = lib.Px_SecurityLock(family, raw_address, _checks.int32(function, "the function"), buffer, len(raw))
    finally:
        if buffer is not None:
            ctypes.memset(buffer, 0, len(raw))
    if rc < 0:
        raise error_for(rc, "Px_SecurityLock", EXTENDED)
    return int(rc)


def vendor_id(address: AddressLike, code: int, library: Optional[Library] = None) -> bytes:
    """Reads the printer's vendor identification (up to 16 bytes) over the
    datagram channel with ``Px_GetVID``; the printer enciphers it under a
    key made from ``code``'s low 16 bits. A wrong code raises
    :class:`BadReply` (the checksum does not match). Binds local UDP port
    50701, so the printer must be on another host."""
    lib = library or load_library()
    family, raw_address = _address(address)
    identification = (ctypes.c_uint8 * VENDOR_ID_SIZE)()
    length = ctypes.c_int32(0)
    rc = lib.Px_GetVID(family, raw_address, _checks.int32(code, "the code"), identification, ctypes.byref(length))
    if rc != 0:
        raise error_for(rc, "Px_GetVID", EXTENDED)
    return bytes(identification[:max(0, min(length.value, VENDOR_ID_SIZE))])


def log_data(address: AddressLike, library: Optional[Library] = None) -> bytes:
    """Reads up to 256 bytes of the printer's log over the datagram channel
    with ``Px_GetLogData``. An answer with a non-zero status word raises
    :class:`ErrorReply` (code 1); a malformed one :class:`BadReply`
    (``XRC_BAD_DATA``). Binds local UDP port 50701, as :func:`vendor_id`."""
    lib = library or load_library()
    family, raw_address = _address(address)
    log = (ctypes.c_uint8 * LOG_DATA_MAX)()
    length = ctypes.c_int32(0)
    rc = lib.Px_GetLogData(family, raw_address, log, ctypes.byref(length))
    if rc != 0:
        raise error_for(rc, "Px_GetLogData", EXTENDED)
    return bytes(log[:max(0, min(length.value, LOG_DATA_MAX))])
