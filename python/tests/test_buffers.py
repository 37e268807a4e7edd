# SPDX-License-Identifier: MIT
"""Image planes and look-up tables take any object with the buffer protocol:
the whole of it goes out, counted in bytes, read where it lies; a view with
gaps is refused before anything is sent."""
import array
import ctypes
import re

import pytest

import korvane
from korvane import Plane
from support.traffic import carries, without_sequence

numpy = pytest.importorskip("numpy", reason="NumPy (python3-numpy) is not installed")

WIDTH, HEIGHT = 1012, 638  # one plane of a card: 645,656 bytes
PLANE = bytes((x * 7 + x // 1012) & 0xFF for x in range(WIDTH * HEIGHT))


def pil_image_bytes() -> bytes:
    image = pytest.importorskip("PIL.Image", reason="PIL (python3-pil) is not installed")
    return image.frombytes("L", (WIDTH, HEIGHT), PLANE).tobytes()


# Each form of the same 645,656 bytes (or of a table's 256).
FORMS = [
    ("bytes", lambda: PLANE),
    ("bytearray", lambda: bytearray(PLANE)),
    ("2-D memoryview", lambda: memoryview(bytearray(PLANE)).cast("B", (HEIGHT, WIDTH))),
    ("'H' memoryview", lambda: memoryview(bytearray(PLANE)).cast("H")),
    ("read-only slice of a memoryview", lambda: memoryview(b"\0" + PLANE)[1:]),
    ("array.array", lambda: array.array("B", PLANE)),
    ("2-D NumPy array", lambda: numpy.frombuffer(PLANE, dtype=numpy.uint8).reshape(HEIGHT, WIDTH).copy()),
    ("read-only NumPy uint16", lambda: numpy.frombuffer(PLANE, dtype=numpy.uint16)),
    ("a PIL image's bytes", pil_image_bytes),
]


def received_bytes(lines) -> int:
    """All bytes the printer has received (it shows a stream as it reads it,
    in pieces of up to 64 KiB)."""
    return sum(int(m.group(1)) for m in (re.search(r" received (\d+) bytes", l) for l in lines) if m)


def shown_bytes(line: str):
    return [token for token in without_sequence(line) if len(token) == 2]


@pytest.mark.parametrize("form", [f[1] for f in FORMS], ids=[f[0] for f in FORMS])
def test_every_buffer_goes_out_whole(start_printer, form):
    # The package's message against the C call's with the plane's bytes: the
    # same header (length word included) and the same count on the wire.
    printer = start_printer("--no-answers")
    data = form()
    size = 28 + len(PLANE)
    lib = korvane.load_library()
    with korvane.connect(printer.address) as session:
        mine = session.image_out(data, Plane.P4)
        printer.wait_for(lambda lines: received_bytes(lines) >= size, 20)
        assert received_bytes(printer.lines()) == size
        error, sequence = ctypes.c_int32(), ctypes.c_int32(900)
        raw = (ctypes.c_uint8 * len(PLANE)).from_buffer_copy(PLANE)
        assert lib.P_ImageOut(session._handle, ctypes.byref(error), ctypes.byref(sequence), raw, len(PLANE), 4, 0) == 0
        printer.wait_for(lambda lines: received_bytes(lines) >= 2 * size, 20)
        assert received_bytes(printer.lines()) == 2 * size
        [ours] = [l for l in printer.received() if carries(l, "received", mine)]
        [theirs] = [l for l in printer.received() if carries(l, "received", 900)]
        # The first bytes that each line shows (how many depends on how the
        # printer's receives cut the stream).
        ours_bytes, theirs_bytes = (shown_bytes(line) for line in (ours, theirs))
        common = min(len(ours_bytes), len(theirs_bytes))
        assert common >= 28 and ours_bytes[:common] == theirs_bytes[:common], (ours, theirs)


class RecordingLibrary:
    """Stands in for the library: keeps the address and the bytes that a
    transfer was given, as they lay during the call."""

    def __init__(self):
        self.seen = []

    def transfer(self, handle, error, sequence, data, length, *rest):
        address = ctypes.cast(data, ctypes.c_void_p).value
        self.seen.append((address, ctypes.string_at(address, length) if length else b""))
        return 0

    P_ImageOut = P_LUTOut = transfer


def address_of(buffer) -> int:
    return numpy.frombuffer(buffer, dtype=numpy.uint8).ctypes.data


@pytest.mark.parametrize("form", [f[1] for f in FORMS], ids=[f[0] for f in FORMS])
def test_the_library_reads_the_callers_memory_without_a_copy(form):
    lib = RecordingLibrary()
    session = korvane.Session(lib, ctypes.c_void_p(1), 0, "none", None)
    data = form()
    session.image_out(data, Plane.P1)
    [(address, seen)] = lib.seen
    assert seen == PLANE
    if not isinstance(data, bytes):  # a PIL image's bytes are a copy already, made by PIL
        assert address == address_of(data)
    session._handle = None


def test_an_empty_table_is_sent_and_an_empty_plane_refused():
    lib = RecordingLibrary()
    session = korvane.Session(lib, ctypes.c_void_p(1), 0, "none", None)
    session.lut_out(bytearray(), Plane.P8)
    assert lib.seen[0][1] == b"" and lib.seen[0][0]  # a pointer, never null
    with pytest.raises(korvane.BadArgument):
        session.image_out(b"", Plane.P1)
    session._handle = None


@pytest.mark.parametrize("data,why", [
    (memoryview(bytearray(100))[::2], "contiguous"),
    (numpy.zeros((10, 20), dtype=numpy.uint8).T, "contiguous"),
    (numpy.zeros((10, 20), dtype=numpy.uint8)[:, 5:], "contiguous"),
    ("text", "bytes-like"),
    (1234, "buffer protocol"),
], ids=["stepped memoryview", "transposed array", "column slice", "str", "int"])
def test_a_buffer_that_is_not_one_block_is_refused(data, why):
    lib = RecordingLibrary()
    session = korvane.Session(lib, ctypes.c_void_p(1), 0, "none", None)
    with pytest.raises(korvane.BadArgument, match=why):
        session.image_out(data, Plane.P1)
    with pytest.raises(korvane.BadArgument, match=why):
        session.lut_out(data, Plane.P1)
    assert lib.seen == [] and session.next_sequence == 1
    session._handle = None
