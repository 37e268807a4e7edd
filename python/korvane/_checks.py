# SPDX-License-Identifier: MIT
"""Argument checks of the package: they refuse what ctypes would otherwise
cut silently, before anything is called."""
from typing import Union

from .errors import BadArgument

BytesLike = Union[bytes, bytearray, memoryview]

INT32_MIN = -(1 << 31)
UINT32_MAX = (1 << 32) - 1


def int32(value: object, what: str) -> int:
    """``value`` as a C int32_t; a bool counts as 0 or 1."""
    if not isinstance(value, int):
        raise BadArgument(f"{what} must be an integer, not {type(value).__name__}")
    if not INT32_MIN <= value <= (1 << 31) - 1:
        raise BadArgument(f"{what} {value} does not fit a 32-bit signed integer")
    return int(value)


def flag(value: object, what: str) -> int:
    """A flag or option: True/1 sets it, False/0 leaves it clear."""
    if value is True or value is False or value in (0, 1):
        return int(bool(value))
    raise BadArgument(f"{what} must be True or False, not {value!r}")


def sequence(value: object) -> int:
    """A sequence number, 0 to 0xFFFFFFFF (or a negative int32), as the C
    library's int32_t."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise BadArgument(f"a sequence number must be an integer, not {type(value).__name__}")
    if not INT32_MIN <= value <= UINT32_MAX:
        raise BadArgument(f"sequence number {value} does not fit 32 bits")
    return value - (1 << 32) if value >= 1 << 31 else value


def unsigned(value: int) -> int:
    """An int32_t sequence number as the unsigned number it stands for."""
    return value & UINT32_MAX


def data(value: object, what: str) -> bytes:
    """Bytes given as bytes, bytearray or memoryview."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise BadArgument(f"{what} must be bytes, not {type(value).__name__}")


def text_or_bytes(value: object, what: str, encoding: str = "ascii") -> bytes:
    """A str (encoded) or bytes."""
    if isinstance(value, str):
        try:
            return value.encode(encoding)
        except UnicodeEncodeError as error:
            raise BadArgument(f"{what}: {error}") from None
    return data(value, what)
