# SPDX-License-Identifier: MIT
"""Sessions with a printer: :func:`connect` and :class:`Session`.

Commands do not wait: each command method sends one message and returns the
sequence number that the message carries. The printer's answers are
collected with :meth:`Session.check_reply` and matched by that number, or
:meth:`Session.call` does both for one command.
"""
import ctypes
import threading
import time
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

from . import _checks
from ._address import AddressLike, parse
from ._library import Library, PrinterInfoStruct, load_library
from ._tables import CONSTANTS
from .constants import (
    PASSWORD_LONG_SIZE,
    PASSWORD_SHORT_SIZE,
    PRINT_JOB_SEQUENCE,
    REPLY_DATA_CAPACITY,
    Channel,
    PrintSelection,
    ReplyKind,
)
from .errors import BadArgument, BadReply, ErrorReply, SessionRefused, error_for
from .lists import RequestList, SettingValues
from .printer_info import PrinterInfo
from .reply import Reply, decode_tracks

_RC_OK = int(CONSTANTS["RC_OK"])
_RC_ERROR_REPLY = int(CONSTANTS["RC_ERROR_REPLY"])
_RC_TIMEOUT = int(CONSTANTS["RC_TIMEOUT"])
_RC_BAD_REPLY = int(CONSTANTS["RC_BAD_REPLY"])
# What P_CheckReply returns with a message taken in.
_REPLIES = frozenset({0, 1, _RC_ERROR_REPLY, _RC_BAD_REPLY})
_KINDS = {int(kind): kind for kind in ReplyKind}

Track = Optional[Tuple[int, Union[bytes, bytearray, memoryview, str]]]
Identifiers = Union[RequestList, List[int], Tuple[int, ...]]


def connect(address: AddressLike, channel: Union[Channel, int] = Channel.MAIN,
            library: Optional[Library] = None, first_sequence: int = 1) -> "Session":
    """Opens a session with the printer at ``address`` (IPv4 or IPv6 text,
    a link-local one with or without ``%zone``) on ``channel`` with
    ``P_Connect``.

    A stream channel waits up to 30 s for the printer's acceptance, and the
    session's :attr:`Session.info` is the :class:`PrinterInfo` it sent; a
    datagram session exchanges nothing and has no info. Raises
    :class:`SessionRefused` (with the printer's info) when the printer
    refuses, :class:`SocketError`, :class:`Timeout`, :class:`PeerClosed` or
    :class:`BadReply` when no session comes about. Use the session as a
    context manager so that it is closed however the block ends.
    """
    lib = library or load_library()
    family, packed = parse(address)
    kind = _checks.int32(int(channel), "the channel")
    raw_address = (ctypes.c_uint8 * len(packed)).from_buffer_copy(packed)
    handle = ctypes.c_void_p()
    error = ctypes.c_int32(0)
    info = PrinterInfoStruct()
    rc = lib.P_Connect(ctypes.byref(handle), kind, ctypes.byref(error), family, raw_address,
                       ctypes.byref(info), 0)
    if rc == 1:
        raise SessionRefused(1, call="P_Connect", info=PrinterInfo(bytes(info.bytes)))
    if rc != _RC_OK:
        raise error_for(rc, "P_Connect", error_word=error.value)
    stream = kind != int(Channel.DATAGRAM)
    return Session(lib, handle, kind, str(address), PrinterInfo(bytes(info.bytes)) if stream else None,
                   first_sequence)


class Session:
    """An open session with a printer; made by :func:`connect`.

    One thread at a time may use a session, as the library allows; the
    session guards its handle with a lock, so that a close from another
    thread waits for a call in progress instead of freeing what it uses.
    Each command method numbers its message with the session's next
    sequence number (from ``first_sequence`` up) unless a ``sequence`` is
    given, and returns the number it used. Answers of other commands that
    :meth:`call` passes over wait in :attr:`strays`.
    """

    def __init__(self, library: Library, handle: ctypes.c_void_p, kind: int, address: str,
                 info: Optional[PrinterInfo], first_sequence: int = 1) -> None:
        self._lib = library
        self._handle: Optional[ctypes.c_void_p] = handle
        self._lock = threading.Lock()
        self.channel = Channel(kind) if kind in Channel._value2member_map_ else kind
        self.address = address
        self.info = info
        self.next_sequence = _checks.unsigned(_checks.sequence(first_sequence))
        self.strays: List[Reply] = []
        # The words that every call passes by pointer, made once.
        self._error = ctypes.c_int32(0)
        self._sequence = ctypes.c_int32(0)
        self._answered = ctypes.c_int32(0)
        self._kind = ctypes.c_int32(0)
        self._length = ctypes.c_int32(0)
        self._data = (ctypes.c_uint8 * REPLY_DATA_CAPACITY)()
        self._body = memoryview(self._data).cast("B")  # copies a body out without a library call
        self._error_ref = ctypes.byref(self._error)
        self._sequence_ref = ctypes.byref(self._sequence)
        self._answered_ref = ctypes.byref(self._answered)
        self._kind_ref = ctypes.byref(self._kind)
        self._length_ref = ctypes.byref(self._length)

    # ---- life -------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once the session is closed."""
        return self._handle is None

    def close(self) -> None:
        """Closes the session with ``P_Close``; the session is released also
        when closing its socket fails, and then :class:`SocketError` is
        raised. Closing a closed session does nothing."""
        with self._lock:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            rc = self._lib.P_Close(handle, self._error_ref)
        if rc != _RC_OK:
            raise error_for(rc, "P_Close", error_word=self._error.value)

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            if getattr(self, "_handle", None) is not None:
                self.close()
        except Exception:  # noqa: BLE001 - nothing can be raised from here
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<korvane.Session {self.address} {self.channel!r} {state}>"

    # ---- the send path ----------------------------------------------------

    def _send(self, call: str, sequence: Optional[int], *args: Any) -> int:
        """Calls a command export with the session, the error word and the
        sequence word, then ``args``; returns the sequence number used."""
        if sequence is None:
            used = self.next_sequence
        else:
            used = _checks.unsigned(_checks.sequence(sequence))
        with self._lock:
            handle = self._open_handle()
            self._sequence.value = used - 0x100000000 if used & 0x80000000 else used
            rc = getattr(self._lib, call)(handle, self._error_ref, self._sequence_ref, *args)
            if rc == _RC_OK and sequence is None:
                self.next_sequence = (used + 1) & 0xFFFFFFFF
        if rc != _RC_OK:
            raise error_for(rc, call, error_word=self._error.value)
        return used

    def _open_handle(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise BadArgument("the session is closed")
        return self._handle

    # ---- replies ----------------------------------------------------------

    def _receive(self, wait_ms: int) -> Reply:
        wait = _checks.int32(wait_ms, "the wait")
        if wait < 0:
            raise BadArgument("the wait must not be negative")
        with self._lock:
            handle = self._open_handle()
            self._length.value = 0
            self._kind.value = -1
            rc = self._lib.P_CheckReply(handle, self._error_ref, self._answered_ref, self._kind_ref, self._data,
                                        self._length_ref, wait)
            if rc not in _REPLIES:
                raise error_for(rc, "P_CheckReply", error_word=self._error.value)
            if rc == _RC_BAD_REPLY:
                body, kind = b"", None
            else:
                length = self._length.value
                body = self._body[:length].tobytes() if 0 < length <= REPLY_DATA_CAPACITY else b""
                kind = _KINDS.get(self._kind.value)
            status = self._error.value & 0xFFFFFFFF
            answered = self._answered.value & 0xFFFFFFFF
        if kind is ReplyKind.MAGNETIC_READ:
            return Reply(status, answered, kind, body, rc, tuple(decode_tracks(body)))
        return Reply(status, answered, kind, body, rc)

    @staticmethod
    def _raise_for(reply: Reply) -> Reply:
        if reply.result == _RC_ERROR_REPLY:
            raise ErrorReply(_RC_ERROR_REPLY, call="P_CheckReply", status=reply.status, reply=reply)
        if reply.result == _RC_BAD_REPLY:
            raise BadReply(_RC_BAD_REPLY, call="P_CheckReply", reply=reply)
        return reply

    def check_reply(self, wait_ms: int = 3000) -> Reply:
        """Waits up to ``wait_ms`` ms (0: only what has arrived) for one
        message with ``P_CheckReply`` and returns it as a :class:`Reply`;
        a command reply whose status word is not 0 comes back too, with
        ``result`` 1. Raises :class:`ErrorReply` for the printer's error
        reply (its status word and :class:`Reply` in the exception),
        :class:`BadReply` for a message the library does not know (consumed;
        the exception's reply has its status word and sequence number),
        :class:`Timeout`, :class:`PeerClosed` or :class:`SocketError`."""
        return self._raise_for(self._receive(wait_ms))

    def call(self, command: Union[str, Callable[..., int]], *args: Any, wait_ms: int = 3000,
             **kwargs: Any) -> Reply:
        """Sends one command and returns its answer: ``session.call("load_card",
        1)`` or ``session.call(session.load_card, 1)``. Answers that carry
        another sequence number are kept in :attr:`strays` (error replies
        too), and the wait of ``wait_ms`` ms in all goes on. Raises as
        :meth:`check_reply` does for the command's own answer, and
        :class:`Timeout` when it does not come within the wait."""
        method = self._command(command)
        wait = _checks.int32(wait_ms, "the wait")
        if wait < 0:
            raise BadArgument("the wait must not be negative")
        sequence = method(*args, **kwargs)
        deadline = time.monotonic() + wait / 1000.0
        while True:
            left = max(0, int((deadline - time.monotonic()) * 1000))
            reply = self._receive(left)
            if reply.sequence == sequence:
                return self._raise_for(reply)
            self.strays.append(reply)
            if left == 0:
                raise error_for(_RC_TIMEOUT, "P_CheckReply")

    def _command(self, command: Union[str, Callable[..., int]]) -> Callable[..., int]:
        if isinstance(command, str):
            method = getattr(self, command, None)
            if command.startswith("_") or command not in _COMMANDS or method is None:
                raise BadArgument(f"not a command of a session: {command!r}")
            return method  # type: ignore[no-any-return]
        if getattr(command, "__self__", None) is not self or command.__name__ not in _COMMANDS:
            raise BadArgument("call takes a command method of this session, or its name")
        return command

    # ---- keep-alive and go-ahead -----------------------------------------

    def keep_alive(self) -> None:
        """Sends the 8-byte keep-alive (``P_KeepAlive``); nothing answers it."""
        with self._lock:
            rc = self._lib.P_KeepAlive(self._open_handle(), self._error_ref)
        if rc != _RC_OK:
            raise error_for(rc, "P_KeepAlive", error_word=self._error.value)

    def check_go_ahead(self) -> int:
        """Looks, without waiting, for a go-ahead answer (``P_CheckGoAhead``):
        0 nothing yet, 1 the answer of code 4, 2 the answer of code 3. Any
        other message is consumed and raises :class:`BadReply`: call it only
        when no answers are outstanding."""
        reserved = ctypes.c_int32(0)
        with self._lock:
            rc = self._lib.P_CheckGoAhead(self._open_handle(), self._error_ref, ctypes.byref(reserved))
        if rc < 0:
            raise error_for(rc, "P_CheckGoAhead", error_word=self._error.value)
        return int(rc)

    # ---- the mechanism ---------------------------------------------------

    def test_unit_ready(self, *, sequence: Optional[int] = None) -> int:
        """Asks whether the unit is ready (``P_TestUnitReady``); the answer is
        a :attr:`ReplyKind.UNIT_READY` with :attr:`Reply.card_loaded` and
        :attr:`Reply.position`."""
        return self._send("P_TestUnitReady", sequence)

    def read_position(self, *, sequence: Optional[int] = None) -> int:
        """Asks for the card's position (``P_ReadPosition``). Its answer has no
        reply kind: :meth:`check_reply` raises :class:`BadReply` for it, with
        the status word and sequence number in the exception's reply."""
        return self._send("P_ReadPosition", sequence)

    def rezero_unit(self, mode: int = 0, *, sequence: Optional[int] = None) -> int:
        """Rezeroes the unit (``P_RezeroUnit``); the mode's low 5 bits are sent."""
        return self._send("P_RezeroUnit", sequence, _checks.int32(mode, "the mode"))

    def load_card(self, position: int, bit4: bool = False, bit7: bool = False, option: bool = False, *,
                  sequence: Optional[int] = None) -> int:
        """Loads a card to position 0 to 5 (``P_LoadCard``); ``bit4`` and
        ``bit7`` set those bits of the command, ``option`` its option bit."""
        return self._send("P_LoadCard", sequence, _checks.int32(position, "the position"),
                          _checks.flag(bit4, "bit4"), _checks.flag(bit7, "bit7"), _checks.flag(option, "option"))

    def move_card(self, position: int, bit4: bool = False, bit7: bool = False, option: bool = False, *,
                  sequence: Optional[int] = None) -> int:
        """Moves the card to position 0 to 5 (``P_MoveCard``); as :meth:`load_card`."""
        return self._send("P_MoveCard", sequence, _checks.int32(position, "the position"),
                          _checks.flag(bit4, "bit4"), _checks.flag(bit7, "bit7"), _checks.flag(option, "option"))

    def ic_control(self, first: int, second: int, *, sequence: Optional[int] = None) -> int:
        """Switches the IC station's two contacts, each 0 or 1 (``P_ICControl``)."""
        return self._send("P_ICControl", sequence, _checks.int32(first, "the first switch"),
                          _checks.int32(second, "the second switch"))

    # ---- printing ------------------------------------------------------------

    def print_on_film(self, selection: Union[PrintSelection, int], bit5: bool = False, option: bool = False, *,
                      sequence: Optional[int] = None) -> int:
        """Prints the selected planes onto the film (``P_PrintOnFilm``):
        ``PrintSelection.PLANES_1_2_4 | PrintSelection.PLANE_8``, at least one
        plane, optionally with a mode."""
        return self._send("P_PrintOnFilm", sequence, _checks.int32(int(selection), "the selection"),
                          _checks.flag(bit5, "bit5"), _checks.flag(option, "option"))

    def security_print(self, selection: Union[PrintSelection, int] = PrintSelection.PLANE_8, bit5: bool = False,
                       option: bool = False, *, sequence: Optional[int] = None) -> int:
        """Prints plane 8 alone as a security print (``P_SecurityPrint``)."""
        return self._send("P_SecurityPrint", sequence, _checks.int32(int(selection), "the selection"),
                          _checks.flag(bit5, "bit5"), _checks.flag(option, "option"))

    def print_on_card(self, position: int = 0, bit4: bool = False, value: int = 0, bit5: bool = False,
                      option: bool = False, *, sequence: Optional[int] = None) -> int:
        """Transfers the printed film onto the card at position 0 or 5
        (``P_PrintOnCard``); ``value``'s low 8 bits are sent as they are."""
        return self._send("P_PrintOnCard", sequence, _checks.int32(position, "the position"),
                          _checks.flag(bit4, "bit4"), _checks.int32(value, "the value"),
                          _checks.flag(bit5, "bit5"), _checks.flag(option, "option"))

    # ---- the magnetic stripe ---------------------------------------------

    def read_magnetic(self, track1: int = 0, track2: int = 0, track3: int = 0, *,
                      sequence: Optional[int] = None) -> int:
        """Asks the encoder to read the tracks whose codes are not 0
        (``P_ReadMG``); the answer's :attr:`Reply.tracks` are decoded."""
        return self._send("P_ReadMG", sequence, _checks.int32(track1, "track 1's code"),
                          _checks.int32(track2, "track 2's code"), _checks.int32(track3, "track 3's code"))

    def write_magnetic(self, track1: Track = None, track2: Track = None, track3: Track = None, *,
                       sequence: Optional[int] = None) -> int:
        """Writes one to three tracks (``P_WriteMG``), each given as
        ``(code, characters)`` (str as ASCII, or bytes) or None to leave it
        out; the library cuts characters past the code's maximum."""
        args: List[Any] = []
        for slot, track in enumerate((track1, track2, track3), start=1):
            if track is None:
                args += [0, 0, None]
                continue
            if not isinstance(track, tuple) or len(track) != 2:
                raise BadArgument(f"track {slot} must be (code, characters) or None")
            code = _checks.int32(track[0], f"track {slot}'s code")
            characters = _checks.text_or_bytes(track[1], f"track {slot}'s characters")
            buffer = (ctypes.c_uint8 * len(characters)).from_buffer_copy(characters) if characters else None
            args += [code, len(characters), buffer]
        return self._send("P_WriteMG", sequence, *args)

    # ---- transfers -------------------------------------------------------------

    def image_out(self, data: Union[bytes, bytearray, memoryview], plane: int, flag: bool = False, *,
                  sequence: Optional[int] = None) -> int:
        """Sends one image plane (``P_ImageOut``), copied unchanged; ``flag``
        marks it."""
        return self._send_data("P_ImageOut", sequence, data, _checks.int32(int(plane), "the plane"),
                               _checks.flag(flag, "flag"))

    def lut_out(self, data: Union[bytes, bytearray, memoryview], plane: int, *,
                sequence: Optional[int] = None) -> int:
        """Sends one look-up table (``P_LUTOut``) for plane 1, 2, 4 or 8."""
        return self._send_data("P_LUTOut", sequence, data, _checks.int32(int(plane), "the plane"))

    def _send_data(self, call: str, sequence: Optional[int], data: Any, *args: Any) -> int:
        # The library refuses a null pointer even for 0 bytes.
        if isinstance(data, bytes) and data:
            # Read in place: a bytes object's buffer is passed as it lies.
            pointer: Any = ctypes.cast(ctypes.c_char_p(data), ctypes.POINTER(ctypes.c_uint8))
            keep: Any = data
        else:
            raw = _checks.data(data, "the data")
            keep = (ctypes.c_uint8 * max(1, len(raw))).from_buffer_copy(raw or b"\0")
            pointer = keep
        result = self._send(call, sequence, pointer, _checks.int32(len(data), "the length"), *args)
        del keep
        return result

    # ---- settings, status and management ---------------------------------

    def _request(self, identifiers: Identifiers) -> RequestList:
        if isinstance(identifiers, RequestList):
            return identifiers
        if isinstance(identifiers, (list, tuple)):
            return RequestList(identifiers, library=self._lib)
        raise BadArgument("identifiers must be a RequestList, a list or a tuple")

    def request_settings(self, identifiers: Identifiers, factory: bool = False, option: bool = False, *,
                         sequence: Optional[int] = None) -> int:
        """Asks for settings (``P_FlushSettingReq``): the current ones, or the
        factory settings when ``factory`` is set. The answer is a
        :attr:`ReplyKind.SETTINGS`; :meth:`Reply.items` reads it."""
        request = self._request(identifiers)
        return self._send("P_FlushSettingReq", sequence, request._pointer(), 0 if factory else 1,
                          _checks.flag(option, "option"))

    def request_properties(self, identifiers: Identifiers, option: bool = False, *,
                           sequence: Optional[int] = None) -> int:
        """Asks for properties (``P_FlushPropertyReq``)."""
        request = self._request(identifiers)
        return self._send("P_FlushPropertyReq", sequence, request._pointer(), _checks.flag(option, "option"))

    def request_status(self, identifiers: Identifiers, option: bool = False, *,
                       sequence: Optional[int] = None) -> int:
        """Asks for status (``P_FlushStatusReq``)."""
        request = self._request(identifiers)
        return self._send("P_FlushStatusReq", sequence, request._pointer(), _checks.flag(option, "option"))

    def write_settings(self, values: Union[SettingValues, Dict[int, Any]], option4: bool = False, option1: bool = False, *,
                       sequence: Optional[int] = None) -> int:
        """Writes setting values (``P_FlushSettingValue``): a
        :class:`SettingValues` or a dict of identifier to bytes."""
        if isinstance(values, dict):
            values = SettingValues(values, library=self._lib)
        if not isinstance(values, SettingValues):
            raise BadArgument("values must be SettingValues or a dict")
        return self._send("P_FlushSettingValue", sequence, values._pointer(), _checks.flag(option4, "option4"),
                          _checks.flag(option1, "option1"))

    def send_print_job(self, first_text: str, second_text: str = "") -> int:
        """Announces a print job with the host's local time and two texts
        (``P_SendPrintJob``; cut to 16 and 32 UTF-16 code units). Its answer
        carries :data:`PRINT_JOB_SEQUENCE`, which this returns."""
        texts = []
        for name, text in (("the first text", first_text), ("the second text", second_text)):
            if not isinstance(text, str):
                raise BadArgument(f"{name} must be a str")
            units = (text + "\0").encode("utf-16-le", "surrogatepass")
            texts.append((ctypes.c_uint16 * (len(units) // 2)).from_buffer_copy(units))
        with self._lock:
            rc = self._lib.P_SendPrintJob(self._open_handle(), self._error_ref, texts[0], texts[1])
        if rc != _RC_OK:
            raise error_for(rc, "P_SendPrintJob", error_word=self._error.value)
        return PRINT_JOB_SEQUENCE

    def query_queue(self, *, sequence: Optional[int] = None) -> int:
        """Asks for the state of the job queue (``P_QueryQueueStatus``); the
        answer is a :attr:`ReplyKind.CONTROL_ANSWER`."""
        return self._send("P_QueryQueueStatus", sequence)

    def who_are_you(self, *, sequence: Optional[int] = None) -> int:
        """Asks the printer to identify itself (``P_WhoAreYou``); the answer's
        :attr:`Reply.printer_info` is its :class:`PrinterInfo`."""
        return self._send("P_WhoAreYou", sequence)

    def set_password(self, operation: int, value: Union[str, bytes, bytearray, None] = None, *,
                     sequence: Optional[int] = None) -> int:
        """Sends password operation ``operation`` (``P_PasswordSet``): 0 and 3
        carry an 8-byte value, 7 a 16-byte one, 1 and 4 none. A shorter value
        (str as UTF-8, or bytes) is padded with zero bytes. The value is
        copied into a buffer of the package's that is wiped after the call,
        and no reference to it is kept."""
        operation = _checks.int32(operation, "the password operation")
        size = {0: PASSWORD_SHORT_SIZE, 3: PASSWORD_SHORT_SIZE, 7: PASSWORD_LONG_SIZE}.get(operation, 0)
        if size == 0 and value is not None:
            raise BadArgument(f"password operation {operation} carries no value")
        buffer = None
        if size:
            if value is None:
                raise BadArgument(f"password operation {operation} needs a value of up to {size} bytes")
            if isinstance(value, str):
                encoded = bytearray(value.encode("utf-8"))
            elif isinstance(value, (bytes, bytearray)):
                encoded = bytearray(value)
            else:
                raise BadArgument("a password is a str or bytes")
            try:
                if len(encoded) > size:
                    raise BadArgument(f"a password of operation {operation} is at most {size} bytes")
                buffer = (ctypes.c_uint8 * size)()
                if encoded:
                    source = (ctypes.c_uint8 * len(encoded)).from_buffer(encoded)
                    ctypes.memmove(buffer, source, len(encoded))
                    del source
            finally:
                encoded[:] = bytes(len(encoded))
        try:
            short = buffer if size == PASSWORD_SHORT_SIZE else None
            long = buffer if size == PASSWORD_LONG_SIZE else None
            return self._send("P_PasswordSet", sequence, operation, short, long)
        finally:
            if buffer is not None:
                ctypes.memset(buffer, 0, size)


# The methods that send one command each, for :meth:`Session.call`.
_COMMANDS = frozenset({
    "test_unit_ready", "read_position", "rezero_unit", "load_card", "move_card", "ic_control",
    "print_on_film", "security_print", "print_on_card", "read_magnetic", "write_magnetic", "image_out",
    "lut_out", "request_settings", "request_properties", "request_status", "write_settings",
    "send_print_job", "query_queue", "who_are_you", "set_password",
})

__all__ = ["connect", "Session"]
