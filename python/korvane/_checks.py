# SPDX-License-Identifier: MIT
"""Argument checks of the package: they refuse what ctypes would otherwise
cut silently, before anything is called.

Text and bytes follow one rule everywhere: where the printer takes
characters (track characters, setting values, passwords), a ``str`` is
encoded as ASCII and refused when it holds anything else, and any
bytes-like object is taken as it is; the print-job texts alone are
``str``, sent as UTF-16 as the message defines them.
"""
import ctypes
from typing import Any, Tuple, Union

from .errors import BadArgument

BytesLike = Union[bytes, bytearray, memoryview]
TextOrBytes = Union[str, bytes, bytearray, memoryview]

INT32_MIN = -(1 << 31)
UINT32_MAX = (1 << 32) - 1


def int32(value: object, what: str) -> int:
    """``value`` as a C int32_t; a bool counts as 0 or 1."""
    if not isinstance(value, int):
        raise BadArgument(f"{what} must be an integer, not {type(value).__name__}")
    if not INT32_MIN <= value <= (1 << 31) - 1:
        raise BadArgument(f"{what} {value} does not fit a 32-bit signed integer")
    return int(value)


def identifier(value: object) -> int:
    """An item identifier of a request or setting-value list: one byte of
    the message, so 0 to 255 (a larger one would wrap)."""
    number = int32(value, "an identifier")
    if not 0 <= number <= 0xFF:
        raise BadArgument(f"an identifier must be 0 to 255 (one byte of the list), not {number}")
    return number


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
    """A copy of the bytes of any object with the buffer protocol."""
    return contiguous(value, what).tobytes()


def contiguous(value: object, what: str) -> memoryview:
    """``value``'s memory as one flat block of bytes, without a copy: any
    object with the buffer protocol (bytes, bytearray, memoryview of any
    shape and format, array.array, a NumPy array), counted by its bytes.
    A view with gaps (a slice with a step, a transposed array) is refused:
    its bytes are not one block that could be sent as it lies."""
    if isinstance(value, str):
        raise BadArgument(f"{what} must be a bytes-like object, not str (encode it first)")
    try:
        view = memoryview(value)  # type: ignore[arg-type]
    except TypeError:
        raise BadArgument(f"{what} must be a bytes-like object (the buffer protocol), "
                          f"not {type(value).__name__}") from None
    if not view.c_contiguous:
        raise BadArgument(f"{what} is not one contiguous block of memory (a strided or transposed view): "
                          "pass a contiguous copy, such as bytes(view) or numpy.ascontiguousarray(array)")
    return view if view.format == "B" and view.ndim == 1 else view.cast("B")


class _PyBuffer(ctypes.Structure):
    # The C API's Py_buffer, whose layout is part of the stable ABI.
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.py_object), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


def _read_only_address(view: memoryview) -> Tuple[int, Any]:
    """The address of a read-only buffer, and the object that keeps it
    exported (so that its memory stays where it is) while it lives."""
    api = getattr(ctypes, "pythonapi", None)
    if api is None:  # not CPython: no way to reach the memory in place
        copy = (ctypes.c_uint8 * view.nbytes).from_buffer_copy(view)
        return ctypes.addressof(copy), copy
    held = _HeldBuffer(view)
    return held.address, held


class _HeldBuffer:
    """A buffer export held through the C API until this object goes."""

    def __init__(self, view: memoryview) -> None:
        self._buffer = _PyBuffer()
        get = ctypes.pythonapi.PyObject_GetBuffer
        get.argtypes = (ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int)
        get.restype = ctypes.c_int
        if get(view, ctypes.byref(self._buffer), 0) != 0:  # PyBUF_SIMPLE: one contiguous block
            raise BadArgument("the buffer could not be read in place")
        self.address = int(self._buffer.buf or 0)

    def __del__(self) -> None:
        release = ctypes.pythonapi.PyBuffer_Release
        release.argtypes = (ctypes.POINTER(_PyBuffer),)
        release.restype = None
        release(ctypes.byref(self._buffer))


def pointer_to(value: object, what: str) -> Tuple[Any, int, Any]:
    """A pointer to ``value``'s bytes where they lie, their count, and the
    object that must live as long as the pointer is used. An empty buffer
    gives a pointer to one zero byte: the library refuses a null pointer
    even for 0 bytes."""
    if type(value) is bytes and value:
        # A bytes object's own memory, as it lies.
        return ctypes.cast(ctypes.c_char_p(value), ctypes.POINTER(ctypes.c_uint8)), len(value), value
    view = contiguous(value, what)
    count = view.nbytes
    if count == 0:
        keep: Any = (ctypes.c_uint8 * 1)()
        return keep, 0, keep
    if not view.readonly:
        keep = (ctypes.c_uint8 * count).from_buffer(view)
        return keep, count, keep
    address, keep = _read_only_address(view)
    return ctypes.cast(ctypes.c_void_p(address), ctypes.POINTER(ctypes.c_uint8)), count, (keep, view)


def ascii_only(value: str, what: str) -> None:
    """Refuses text with anything but ASCII in it."""
    if not value.isascii():
        raise BadArgument(f"{what} must be ASCII text or bytes: a str with other characters is refused "
                          "(encode it yourself to send other bytes)")


def text_or_bytes(value: object, what: str) -> bytes:
    """A str encoded as ASCII (anything else in it is refused), or the bytes
    of a bytes-like object: the package's one rule for characters."""
    if isinstance(value, str):
        ascii_only(value, what)
        return value.encode("ascii")
    return data(value, what)
