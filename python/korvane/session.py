# SPDX-License-Identifier: MIT
"""Sessions with a printer: :func:`connect` and :class:`Session`.

Commands do not wait: each command method sends one message and returns a
:class:`Pending`, the sequence number that the message carries (an ``int``)
with :meth:`Pending.wait`, which collects the printer's answer to it:

    reply = session.load_card(1).wait()

:meth:`Session.check_reply` collects whatever answer comes next, and
:meth:`Session.call` sends and waits in one call, holding the session for
the whole exchange.

Every wait is taken as a sequence of short waits of the library (at most
:data:`WAIT_SLICE_MS` each) up to its deadline, with the same outcome as one
long wait: between them Ctrl-C is seen, a close from another thread ends the
wait, and a cancelled task of :mod:`korvane.aio` stops waiting.
"""
import ctypes
import threading
import time
from collections import deque
from typing import TYPE_CHECKING, Any, Callable, Deque, List, Mapping, Optional, Tuple, TypeVar, Union

from . import _checks, _rules, _trace
from ._address import AddressLike, resolve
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
from .errors import BadArgument, BadReply, ErrorReply, SessionClosed, SessionRefused, SocketError, error_for
from .lists import RequestList, SettingValues
from .printer_info import PrinterInfo
from .reply import Reply, decode_tracks

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer  # any object with the buffer protocol
    from typing_extensions import ParamSpec

    _P = ParamSpec("_P")

_RC_OK = int(CONSTANTS["RC_OK"])
_RC_ERROR_REPLY = int(CONSTANTS["RC_ERROR_REPLY"])
_RC_TIMEOUT = int(CONSTANTS["RC_TIMEOUT"])
_RC_BAD_REPLY = int(CONSTANTS["RC_BAD_REPLY"])
# What P_CheckReply returns with a message taken in.
_REPLIES = frozenset({0, 1, _RC_ERROR_REPLY, _RC_BAD_REPLY})
_KINDS = {int(kind): kind for kind in ReplyKind}

DEFAULT_WAIT_MS = 3000
#: The longest single wait of the library inside a wait of the package.
WAIT_SLICE_MS = 50
#: The most answers that :attr:`Session.strays` keeps; the oldest go first.
STRAYS_MAX = 64

Track = Optional[Tuple[int, _checks.TextOrBytes]]
Identifiers = Union[RequestList, List[int], Tuple[int, ...]]
SettingMap = Mapping[int, _checks.TextOrBytes]


class WaitCancelled(Exception):
    """Raised inside a wait whose ``cancel`` event was set (the asyncio
    layer sets it when its task is cancelled)."""


def connect(address: AddressLike, channel: Union[Channel, int] = Channel.MAIN,
            library: Optional[Library] = None, first_sequence: int = 1) -> "Session":
    """Opens a session with the printer at ``address`` on ``channel`` with
    ``P_Connect``.

    ``address`` is IPv4 or IPv6 text (a link-local one with or without
    ``%zone``), an :mod:`ipaddress` address, or a host name, resolved as
    :func:`socket.create_connection` resolves it: each of its IPv4 and IPv6
    addresses is tried in turn until one connects, and the last failure is
    raised when none does.

    On a stream channel the call takes the system's connect time (which the
    library does not bound: a host that drops the connection request keeps
    it waiting for the system's own time-out, two minutes or more on Linux),
    then waits up to 30 s for the printer's acceptance; the session's
    :attr:`Session.info` is the :class:`PrinterInfo` it sent. A datagram
    session exchanges nothing and has no info; it binds local UDP port
    50701, retrying for up to about 5 s while another socket holds it.
    Raises :class:`SessionRefused` (with the printer's info) when the
    printer refuses, :class:`SocketError`, :class:`Timeout`,
    :class:`PeerClosed` or :class:`BadReply` when no session comes about.
    Use the session as a context manager so that it is closed however the
    block ends.
    """
    lib = library or load_library()
    kind = _checks.int32(int(channel), "the channel")
    failure: Optional[Exception] = None
    for text, family, packed in resolve(address):
        try:
            return _connect_one(lib, text, family, packed, kind, first_sequence)
        except SocketError as error:  # the next address, as create_connection does
            failure = error
    assert failure is not None
    raise failure


def _connect_one(lib: Library, text: str, family: int, packed: bytes, kind: int, first_sequence: int) -> "Session":
    raw_address = (ctypes.c_uint8 * len(packed)).from_buffer_copy(packed)
    handle = ctypes.c_void_p()
    error = ctypes.c_int32(0)
    info = PrinterInfoStruct()
    rc = _trace.call(lib.P_Connect, "P_Connect", (ctypes.byref(handle), kind, ctypes.byref(error), family,
                                                 raw_address, ctypes.byref(info), 0), shown=(text, kind))
    return opened(lib, "P_Connect", rc, handle, error, info, kind, text, first_sequence)


def opened(lib: Library, call: str, rc: int, handle: ctypes.c_void_p, error: ctypes.c_int32,
           info: PrinterInfoStruct, kind: int, text: str, first_sequence: int) -> "Session":
    """The session of a connect call that returned ``rc``, or its refusal
    or failure raised."""
    if rc == 1:
        raise SessionRefused(1, call=call, info=PrinterInfo(bytes(info.bytes)))
    if rc != _RC_OK:
        raise error_for(rc, call, error_word=error.value)
    stream = kind != int(Channel.DATAGRAM)
    return Session(lib, handle, kind, text, PrinterInfo(bytes(info.bytes)) if stream else None, first_sequence)


class Pending(int):
    """The sequence number that a command carries, as an ``int``, with the
    wait for the printer's answer to it: ``session.load_card(1).wait()``."""

    _session: "Session"

    def wait(self, wait_ms: int = DEFAULT_WAIT_MS) -> Reply:
        """Waits up to ``wait_ms`` ms for this command's answer, as
        :meth:`Session.wait_for` does."""
        return self._session.wait_for(self, wait_ms)

    def __reduce__(self) -> Tuple[Any, ...]:
        return (int, (int(self),))  # the number alone: a session does not travel


_LOG = _trace.LOG
_DEBUG = _trace.DEBUG


def _pending(session: "Session", sequence: int) -> Pending:
    pending = int.__new__(Pending, sequence)
    pending._session = session
    return pending


class Session:
    """An open session with a printer; made by :func:`connect`.

    Each command method numbers its message with the session's next
    sequence number (from ``first_sequence`` up) unless a ``sequence`` is
    given, and returns it as a :class:`Pending`.

    Threads: every library call holds a lock of the session's, and
    :meth:`call` holds the session from its send to its answer, so threads
    that share a session must send through :meth:`call`: their exchanges
    then take turns. A command sent outside :meth:`call` while another
    thread waits for an answer can reach this host in the same receive as
    that answer, and the library takes one message per receive, so one of
    the two is lost. :meth:`close` from another thread ends a wait in
    progress within one short wait (:data:`WAIT_SLICE_MS`); the wait then
    raises :class:`SessionClosed`.

    Answers that a wait passes over wait in :attr:`strays`, at most
    :data:`STRAYS_MAX` of them (the oldest go first).
    """

    def __init__(self, library: Library, handle: ctypes.c_void_p, kind: int, address: str,
                 info: Optional[PrinterInfo], first_sequence: int = 1) -> None:
        self._lib = library
        self._handle: Optional[ctypes.c_void_p] = handle
        self._lock = threading.Lock()
        self._exchange = threading.RLock()
        #: The clock of the deadlines (seconds); a test may give its own.
        self.clock: Callable[[], float] = time.monotonic
        self.channel = Channel(kind) if kind in Channel._value2member_map_ else kind
        self.address = address
        self.info = info
        self.next_sequence = _checks.unsigned(_checks.sequence(first_sequence))
        self.strays: Deque[Reply] = deque(maxlen=STRAYS_MAX)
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
        raised. Closing a closed session does nothing. A wait of another
        thread ends within one short wait and raises :class:`SessionClosed`."""
        with self._lock:
            if self._handle is None:
                return
            handle, self._handle = self._handle, None
            rc = _trace.call(self._lib.P_Close, "P_Close", (handle, self._error_ref), shown=(self.address,))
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
        channel = self.channel.name.lower() if isinstance(self.channel, Channel) else self.channel
        return f"<korvane.Session {self.address} {channel} {state}>"

    # ---- the send path ----------------------------------------------------

    def _send(self, call: str, sequence: Optional[int], *args: Any) -> Pending:
        """Calls a command export with the session, the error word and the
        sequence word, then ``args``; returns the sequence number used."""
        if sequence is not None:
            sequence = _checks.unsigned(_checks.sequence(sequence))
        function = getattr(self._lib, call)
        with self._lock:
            handle = self._handle
            if handle is None:
                raise SessionClosed("the session is closed")
            used = self.next_sequence if sequence is None else sequence
            self._sequence.value = used - 0x100000000 if used & 0x80000000 else used
            if _LOG.isEnabledFor(_DEBUG):
                rc = _trace.call(function, call, (handle, self._error_ref, self._sequence_ref, *args),
                                 shown=(used, *args))
            else:
                rc = function(handle, self._error_ref, self._sequence_ref, *args)
            if rc == _RC_OK and sequence is None:
                self.next_sequence = (used + 1) & 0xFFFFFFFF
        if rc != _RC_OK:
            raise error_for(rc, call, error_word=self._error.value)
        pending = int.__new__(Pending, used)
        pending._session = self
        return pending

    def _open_handle(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise SessionClosed("the session is closed")
        return self._handle

    # ---- replies ----------------------------------------------------------

    @staticmethod
    def _wait(wait_ms: int) -> int:
        if type(wait_ms) is int and 0 <= wait_ms <= 0x7FFFFFFF:
            return wait_ms
        wait = _checks.int32(wait_ms, "the wait")
        if wait < 0:
            raise BadArgument("the wait must not be negative")
        return wait

    def _receive(self, wait: int, deadline: float, cancel: Optional[threading.Event]) -> Optional[Reply]:
        """One message before ``deadline`` (on :attr:`clock`), taken with
        P_CheckReply in short waits; None when the deadline passes first. A
        message that comes within the time is returned as one wait of that
        length would return it."""
        slice_ms = wait if wait < WAIT_SLICE_MS else WAIT_SLICE_MS
        check_reply = self._lib.P_CheckReply
        while True:
            with self._lock:
                handle = self._handle
                if handle is None:
                    raise SessionClosed("the session is closed")
                self._length.value = 0
                self._kind.value = -1
                rc = check_reply(handle, self._error_ref, self._answered_ref, self._kind_ref, self._data,
                                 self._length_ref, slice_ms)
                if rc != _RC_TIMEOUT:
                    return self._reply(rc)
            left = deadline - self.clock()
            if left <= 0:
                return None
            if cancel is not None and cancel.is_set():
                raise WaitCancelled()
            slice_ms = min(WAIT_SLICE_MS, max(1, int(left * 1000 + 0.999)))

    def _reply(self, rc: int) -> Reply:
        """The message that P_CheckReply took in, as a Reply."""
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

    def _traced_receive(self, wait: int, deadline: float, cancel: Optional[threading.Event]) -> Optional[Reply]:
        start = time.perf_counter()
        try:
            reply = self._receive(wait, deadline, cancel)
        except BaseException as error:
            _trace.record("P_CheckReply", (wait,), type(error).__name__, start)
            raise
        _trace.record("P_CheckReply", (wait,), _trace.reply_text(reply), start)
        return reply

    @staticmethod
    def _raise_for(reply: Reply) -> Reply:
        if reply.result == _RC_ERROR_REPLY:
            raise ErrorReply(_RC_ERROR_REPLY, call="P_CheckReply", status=reply.status, reply=reply)
        if reply.result == _RC_BAD_REPLY:
            raise BadReply(_RC_BAD_REPLY, call="P_CheckReply", reply=reply)
        return reply

    def check_reply(self, wait_ms: int = DEFAULT_WAIT_MS, *, cancel: Optional[threading.Event] = None) -> Reply:
        """Waits up to ``wait_ms`` ms (0: only what has arrived) for one
        message and returns it as a :class:`Reply`, whatever command it
        answers; a command reply whose status word is not 0 comes back too,
        with ``result`` 1. Raises :class:`ErrorReply` for the printer's
        error reply (its status word and :class:`Reply` in the exception),
        :class:`BadReply` for a message the library does not know (consumed;
        the exception's reply has its status word and sequence number),
        :class:`Timeout`, :class:`PeerClosed` or :class:`SocketError`.
        Setting ``cancel`` ends the wait with :class:`WaitCancelled`."""
        wait = self._wait(wait_ms)
        receive = self._traced_receive if _LOG.isEnabledFor(_DEBUG) else self._receive
        reply = receive(wait, self.clock() + wait / 1000.0, cancel)
        if reply is None:
            raise error_for(_RC_TIMEOUT, "P_CheckReply")
        return self._raise_for(reply)

    def wait_for(self, sequence: int, wait_ms: int = DEFAULT_WAIT_MS, *,
                 cancel: Optional[threading.Event] = None) -> Reply:
        """Waits up to ``wait_ms`` ms in all for the answer that carries
        ``sequence`` and returns it, raising as :meth:`check_reply` does for
        that answer. An answer that an earlier wait kept in :attr:`strays`
        is taken from there; answers with other numbers that come meanwhile
        are kept there (error replies too). Raises :class:`Timeout` when the
        answer does not come within the wait, however many others do."""
        wait = self._wait(wait_ms)
        if (type(sequence) is Pending or type(sequence) is int) and 0 <= sequence <= 0xFFFFFFFF:
            wanted = sequence
        else:
            wanted = _checks.unsigned(_checks.sequence(sequence))
        deadline = self.clock() + wait / 1000.0
        reply = self._take_stray(wanted) if self.strays else None
        receive = self._traced_receive if _LOG.isEnabledFor(_DEBUG) else self._receive
        while reply is None:
            reply = receive(wait, deadline, cancel)
            if reply is not None and reply.sequence != wanted:
                self.strays.append(reply)
                # Answers to others do not move the deadline.
                reply = None if self.clock() < deadline else self._timed_out(wanted)
            elif reply is None:
                self._timed_out(wanted)
        return self._raise_for(reply)

    @staticmethod
    def _timed_out(wanted: int) -> Reply:
        raise error_for(_RC_TIMEOUT, "P_CheckReply", message=f"no answer to #{wanted}")

    def _take_stray(self, sequence: int) -> Optional[Reply]:
        for reply in self.strays:
            if reply.sequence == sequence:
                self.strays.remove(reply)
                return reply
        return None

    def call(self, command: "Callable[_P, int]", *args: "_P.args", **kwargs: "_P.kwargs") -> Reply:
        """Sends one command and returns its answer, waiting up to 3 s:
        ``session.call(session.load_card, 1)`` is
        ``session.load_card(1).wait()`` with the session held by this thread
        from the send to the answer. Raises as :meth:`wait_for` does. For
        another wait, call :meth:`Pending.wait` with it."""
        return self._call(self._command(command), args, kwargs, None)

    def _call(self, method: Callable[..., int], args: Tuple[Any, ...], kwargs: Mapping[str, Any],
              cancel: Optional[threading.Event]) -> Reply:
        with self._exchange:
            sequence = method(*args, **kwargs)
            return self.wait_for(sequence, DEFAULT_WAIT_MS, cancel=cancel)

    def _command(self, command: Any) -> Callable[..., int]:
        if isinstance(command, str):
            raise BadArgument(f"call() takes the command method, not its name: session.call(session.{command}, ...)")
        if getattr(command, "__self__", None) is not self or getattr(command, "__name__", None) not in _COMMANDS:
            raise BadArgument("call takes a command method of this session")
        return command  # type: ignore[no-any-return]

    # ---- keep-alive and go-ahead -----------------------------------------

    def keep_alive(self) -> None:
        """Sends the 8-byte keep-alive (``P_KeepAlive``); nothing answers it."""
        with self._lock:
            rc = _trace.call(self._lib.P_KeepAlive, "P_KeepAlive", (self._open_handle(), self._error_ref), shown=())
        if rc != _RC_OK:
            raise error_for(rc, "P_KeepAlive", error_word=self._error.value)

    def check_go_ahead(self) -> int:
        """Looks, without waiting, for a go-ahead answer (``P_CheckGoAhead``):
        0 nothing yet, 1 the answer of code 4, 2 the answer of code 3. Any
        other message is consumed and raises :class:`BadReply`: call it only
        when no answers are outstanding."""
        reserved = ctypes.c_int32(0)
        with self._lock:
            rc = _trace.call(self._lib.P_CheckGoAhead, "P_CheckGoAhead",
                             (self._open_handle(), self._error_ref, ctypes.byref(reserved)), shown=())
        if rc < 0:
            raise error_for(rc, "P_CheckGoAhead", error_word=self._error.value)
        return int(rc)

    # ---- the mechanism ---------------------------------------------------

    def test_unit_ready(self, *, sequence: Optional[int] = None) -> Pending:
        """Asks whether the unit is ready (``P_TestUnitReady``); the answer is
        a :attr:`ReplyKind.UNIT_READY` with :attr:`Reply.card_loaded` and
        :attr:`Reply.position`."""
        return self._send("P_TestUnitReady", sequence)

    def read_position(self, *, sequence: Optional[int] = None) -> Pending:
        """Asks for the card's position (``P_ReadPosition``). The library has
        no reply kind for its answer: collecting it (:meth:`Pending.wait`,
        :meth:`call`, :meth:`check_reply`) raises :class:`BadReply`, whose
        ``reply`` holds the answer's status word and sequence number, so it
        still tells whether, and to which command, the printer answered.
        To learn the position, read :attr:`Reply.position` of the answer to
        :meth:`test_unit_ready`."""
        return self._send("P_ReadPosition", sequence)

    def rezero_unit(self, mode: int = 0, *, sequence: Optional[int] = None) -> Pending:
        """Rezeroes the unit (``P_RezeroUnit``); the mode's low 5 bits are sent."""
        return self._send("P_RezeroUnit", sequence, _checks.int32(mode, "the mode"))

    def load_card(self, position: int, bit4: bool = False, bit7: bool = False, option: bool = False, *,
                  sequence: Optional[int] = None) -> Pending:
        """Loads a card to position 0 to 5 (``P_LoadCard``); ``bit4`` and
        ``bit7`` set those bits of the command, ``option`` its option bit."""
        return self._send("P_LoadCard", sequence, _rules.position(position),
                          _checks.flag(bit4, "bit4"), _checks.flag(bit7, "bit7"), _checks.flag(option, "option"))

    def move_card(self, position: int, bit4: bool = False, bit7: bool = False, option: bool = False, *,
                  sequence: Optional[int] = None) -> Pending:
        """Moves the card to position 0 to 5 (``P_MoveCard``); as :meth:`load_card`."""
        return self._send("P_MoveCard", sequence, _rules.position(position),
                          _checks.flag(bit4, "bit4"), _checks.flag(bit7, "bit7"), _checks.flag(option, "option"))

    def ic_control(self, first: int, second: int, *, sequence: Optional[int] = None) -> Pending:
        """Switches the IC station's two contacts, each 0 or 1 (``P_ICControl``)."""
        return self._send("P_ICControl", sequence, _rules.switch(first, "first"), _rules.switch(second, "second"))

    # ---- printing ------------------------------------------------------------

    def print_on_film(self, selection: Union[PrintSelection, int], bit5: bool = False, option: bool = False, *,
                      sequence: Optional[int] = None) -> Pending:
        """Prints the selected planes onto the film (``P_PrintOnFilm``):
        ``PrintSelection.PLANES_1_2_4 | PrintSelection.PLANE_8``, at least one
        plane, optionally with a mode."""
        return self._send("P_PrintOnFilm", sequence, _rules.film_selection(selection),
                          _checks.flag(bit5, "bit5"), _checks.flag(option, "option"))

    def security_print(self, selection: Union[PrintSelection, int] = PrintSelection.PLANE_8, bit5: bool = False,
                       option: bool = False, *, sequence: Optional[int] = None) -> Pending:
        """Prints plane 8 alone as a security print (``P_SecurityPrint``)."""
        return self._send("P_SecurityPrint", sequence, _rules.security_selection(selection),
                          _checks.flag(bit5, "bit5"), _checks.flag(option, "option"))

    def print_on_card(self, position: int = 0, bit4: bool = False, value: int = 0, bit5: bool = False,
                      option: bool = False, *, sequence: Optional[int] = None) -> Pending:
        """Transfers the printed film onto the card at position 0 or 5
        (``P_PrintOnCard``); ``value``'s low 8 bits are sent as they are."""
        return self._send("P_PrintOnCard", sequence, _rules.transfer_position(position),
                          _checks.flag(bit4, "bit4"), _checks.int32(value, "the value"),
                          _checks.flag(bit5, "bit5"), _checks.flag(option, "option"))

    # ---- the magnetic stripe ---------------------------------------------

    def read_magnetic(self, track1: int = 0, track2: int = 0, track3: int = 0, *,
                      sequence: Optional[int] = None) -> Pending:
        """Asks the encoder to read the tracks whose codes are not 0
        (``P_ReadMG``); the answer's :attr:`Reply.tracks` are decoded."""
        codes = _rules.track_codes((track1, track2, track3))
        return self._send("P_ReadMG", sequence, *codes)

    def write_magnetic(self, track1: Track = None, track2: Track = None, track3: Track = None, *,
                       sequence: Optional[int] = None) -> Pending:
        """Writes one to three tracks (``P_WriteMG``), each given as
        ``(code, characters)`` (ASCII str, or bytes) or None to leave it
        out; the library cuts characters past the code's maximum."""
        args: List[Any] = []
        slots = (track1, track2, track3)
        for slot, track in enumerate(slots, start=1):
            if track is not None and (not isinstance(track, tuple) or len(track) != 2):
                raise BadArgument(f"track {slot} must be (code, characters) or None")
        _rules.track_codes((0 if track1 is None else track1[0], 0 if track2 is None else track2[0],
                            0 if track3 is None else track3[0]))
        for slot, track in enumerate(slots, start=1):
            if track is None:
                args += [0, 0, None]
                continue
            code = _checks.int32(track[0], f"track {slot}'s code")
            characters = _checks.text_or_bytes(track[1], f"track {slot}'s characters")
            if not characters:
                raise BadArgument(f"track {slot}'s characters must not be empty")
            buffer = (ctypes.c_uint8 * len(characters)).from_buffer_copy(characters) if characters else None
            args += [code, len(characters), buffer]
        return self._send("P_WriteMG", sequence, *args)

    # ---- transfers -------------------------------------------------------------

    def image_out(self, data: "ReadableBuffer", plane: int, flag: bool = False, *,
                  sequence: Optional[int] = None) -> Pending:
        """Sends one image plane (``P_ImageOut``) of at least 1 byte, copied
        unchanged; ``flag`` marks it. ``data`` is any object with the buffer
        protocol (bytes, bytearray, memoryview of any shape and format,
        array.array, a NumPy array), sent whole, by its byte count, from
        where it lies; a view with gaps is refused."""
        return self._send_data("P_ImageOut", sequence, data, _rules.image_plane(plane), _checks.flag(flag, "flag"),
                               empty="an image plane's data must be at least 1 byte")

    def lut_out(self, data: "ReadableBuffer", plane: int, *,
                sequence: Optional[int] = None) -> Pending:
        """Sends one look-up table (``P_LUTOut``) for plane 1, 2, 4 or 8;
        ``data`` as for :meth:`image_out` (0 bytes allowed)."""
        return self._send_data("P_LUTOut", sequence, data, _rules.table_plane(plane))

    def _send_data(self, call: str, sequence: Optional[int], data: object, *args: Any,
                   empty: Optional[str] = None) -> Pending:
        pointer, count, keep = _checks.pointer_to(data, "the data")
        if count == 0 and empty:
            raise BadArgument(empty)
        result = self._send(call, sequence, pointer, _checks.int32(count, "the data's length"), *args)
        del keep  # the buffer's export ends once the library has sent it
        return result

    # ---- settings, status and management ---------------------------------

    def _request(self, identifiers: Identifiers) -> RequestList:
        if isinstance(identifiers, RequestList):
            return identifiers
        if isinstance(identifiers, (list, tuple)):
            return RequestList(identifiers, library=self._lib)
        raise BadArgument("identifiers must be a RequestList, a list or a tuple")

    def request_settings(self, identifiers: Identifiers, factory: bool = False, option: bool = False, *,
                         sequence: Optional[int] = None) -> Pending:
        """Asks for settings (``P_FlushSettingReq``): the current ones, or the
        factory settings when ``factory`` is set. The answer is a
        :attr:`ReplyKind.SETTINGS`; :meth:`Reply.items` reads it."""
        request = self._request(identifiers)
        return self._send("P_FlushSettingReq", sequence, request._pointer(), 0 if factory else 1,
                          _checks.flag(option, "option"))

    def request_properties(self, identifiers: Identifiers, option: bool = False, *,
                           sequence: Optional[int] = None) -> Pending:
        """Asks for properties (``P_FlushPropertyReq``)."""
        request = self._request(identifiers)
        return self._send("P_FlushPropertyReq", sequence, request._pointer(), _checks.flag(option, "option"))

    def request_status(self, identifiers: Identifiers, option: bool = False, *,
                       sequence: Optional[int] = None) -> Pending:
        """Asks for status (``P_FlushStatusReq``)."""
        request = self._request(identifiers)
        return self._send("P_FlushStatusReq", sequence, request._pointer(), _checks.flag(option, "option"))

    def write_settings(self, values: Union[SettingValues, SettingMap], option4: bool = False,
                       option1: bool = False, *, sequence: Optional[int] = None) -> Pending:
        """Writes setting values (``P_FlushSettingValue``): a
        :class:`SettingValues`, or a mapping of identifier to value (ASCII
        str, or bytes)."""
        if isinstance(values, Mapping):
            values = SettingValues(values, library=self._lib)
        if not isinstance(values, SettingValues):
            raise BadArgument("values must be SettingValues or a mapping of identifier to value")
        return self._send("P_FlushSettingValue", sequence, values._pointer(), _checks.flag(option4, "option4"),
                          _checks.flag(option1, "option1"))

    def send_print_job(self, first_text: str, second_text: str = "") -> Pending:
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
            rc = _trace.call(self._lib.P_SendPrintJob, "P_SendPrintJob",
                             (self._open_handle(), self._error_ref, texts[0], texts[1]),
                             shown=(first_text, second_text))
        if rc != _RC_OK:
            raise error_for(rc, "P_SendPrintJob", error_word=self._error.value)
        return _pending(self, PRINT_JOB_SEQUENCE)

    def query_queue(self, *, sequence: Optional[int] = None) -> Pending:
        """Asks for the state of the job queue (``P_QueryQueueStatus``); the
        answer is a :attr:`ReplyKind.CONTROL_ANSWER`."""
        return self._send("P_QueryQueueStatus", sequence)

    def who_are_you(self, *, sequence: Optional[int] = None) -> Pending:
        """Asks the printer to identify itself (``P_WhoAreYou``); the answer's
        :attr:`Reply.printer_info` is its :class:`PrinterInfo`."""
        return self._send("P_WhoAreYou", sequence)

    def set_password(self, operation: int, value: Union[str, bytes, bytearray, None] = None, *,
                     sequence: Optional[int] = None) -> Pending:
        """Sends password operation ``operation`` (``P_PasswordSet``): 0 and 3
        carry an 8-byte value, 7 a 16-byte one, 1 and 4 none. A shorter value
        (ASCII str, or bytes) is padded with zero bytes. The value is copied
        into a buffer of the package's that is wiped after the call, and no
        reference to it is kept; the log shows neither."""
        operation = _checks.int32(operation, "the password operation")
        size = {0: PASSWORD_SHORT_SIZE, 3: PASSWORD_SHORT_SIZE, 7: PASSWORD_LONG_SIZE}.get(operation, 0)
        if size == 0 and value is not None:
            raise BadArgument(f"password operation {operation} carries no value")
        buffer = None
        if size:
            if value is None:
                raise BadArgument(f"password operation {operation} needs a value of up to {size} bytes")
            if not isinstance(value, (str, bytes, bytearray)):
                raise BadArgument("a password is a str or bytes")
            if isinstance(value, str):
                _checks.ascii_only(value, "a password")
                encoded = bytearray(value, "ascii")
            else:
                encoded = bytearray(value)  # the package's own copy, wiped below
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
