# SPDX-License-Identifier: MIT
"""Request lists and setting-value lists: the 512-byte messages that the
list utilities build in the caller's memory and the flush calls send."""
import ctypes
from typing import Iterable, List, Mapping, Optional

from . import _checks
from ._library import InfoRequestListStruct, Library, SettingValueListStruct, load_library
from .errors import LIST, BadArgument, error_for


class RequestList:
    """A list of identifiers to ask settings, properties or status for.

    ``RequestList([0x01, 0x03])`` starts the list with ``U_Set1stPrinterInfo``
    and appends with ``U_SetNextPrinterInfo`` (124 identifiers at most, each
    0 to 255, the byte that the message has for it; an identifier already
    listed raises :class:`ItemExists`, one that does not fit
    :class:`ListFull`, and a refused item leaves the list as it was).
    ``raw`` is the 512-byte message as it stands.
    """

    def __init__(self, identifiers: Iterable[int] = (), library: Optional[Library] = None) -> None:
        self._lib = library or load_library()
        self._struct = InfoRequestListStruct()
        self._identifiers: List[int] = []
        for identifier in identifiers:
            self.add(identifier)

    def add(self, identifier: int) -> "RequestList":
        """Appends one identifier, 0 to 255."""
        identifier = _checks.identifier(identifier)
        call = "U_SetNextPrinterInfo" if self._identifiers else "U_Set1stPrinterInfo"
        rc = getattr(self._lib, call)(identifier, ctypes.byref(self._struct))
        if rc != 0:
            raise error_for(rc, call, LIST)
        self._identifiers.append(identifier)
        return self

    @property
    def identifiers(self) -> List[int]:
        """The identifiers added, in order."""
        return list(self._identifiers)

    @property
    def raw(self) -> bytes:
        """The 512 bytes of the list."""
        return bytes(self._struct.bytes)

    def __len__(self) -> int:
        return len(self._identifiers)

    def __repr__(self) -> str:
        return f"RequestList([{', '.join(f'0x{i:02X}' for i in self._identifiers)}])"

    def _pointer(self) -> "ctypes._Pointer[InfoRequestListStruct]":
        if not self._identifiers:
            raise BadArgument("a request list needs at least one identifier")
        return ctypes.pointer(self._struct)


class SettingValues:
    """A list of setting values to write, built with
    ``U_InitializeSettingValue``, ``U_Set1stSettingValue`` and
    ``U_SetNextSettingValue``: ``SettingValues({0x10: b"CARD JOB"})`` or
    ``SettingValues().add(0x01, b"\\x03")``. A value is 0 to 253 bytes: an
    ASCII str, or any bytes-like object; a list holds up to 504 bytes of
    items.
    """

    def __init__(self, values: Optional[Mapping[int, _checks.TextOrBytes]] = None,
                 library: Optional[Library] = None) -> None:
        self._lib = library or load_library()
        self._struct = SettingValueListStruct()
        self._count = 0
        rc = self._lib.U_InitializeSettingValue(ctypes.byref(self._struct))
        if rc != 0:
            raise error_for(rc, "U_InitializeSettingValue", LIST)
        for identifier, value in (values or {}).items():
            self.add(identifier, value)

    def add(self, identifier: int, value: _checks.TextOrBytes) -> "SettingValues":
        """Appends one setting value; the identifier is 0 to 255."""
        identifier = _checks.identifier(identifier)
        raw = _checks.text_or_bytes(value, "a setting value")
        # The library reads the data even for 0 bytes: never pass null.
        buffer = (ctypes.c_uint8 * max(len(raw), 1)).from_buffer_copy(raw or b"\0")
        call = "U_SetNextSettingValue" if self._count else "U_Set1stSettingValue"
        rc = getattr(self._lib, call)(identifier, len(raw), buffer, ctypes.byref(self._struct))
        if rc != 0:
            raise error_for(rc, call, LIST)
        self._count += 1
        return self

    @property
    def raw(self) -> bytes:
        """The 512 bytes of the list."""
        return bytes(self._struct.bytes)

    def __len__(self) -> int:
        return self._count

    def _pointer(self) -> "ctypes._Pointer[SettingValueListStruct]":
        return ctypes.pointer(self._struct)
