# SPDX-License-Identifier: MIT
"""Sessions with a printer: :func:`connect` and :class:`Session`.

Commands do not wait: each command method sends one message and returns a
:class:`Pending`, the sequence number that the message carries (an ``int``)
with :meth:`Pending.wait`, which collects the printer's answer to it:

    reply = session.load_card(1).wait()

Every answer that the library hands over is filed by the session's reply
router until the wait that wants it takes it: :meth:`Pending.wait` and
:meth:`Session.wait_for` take the answer with their number,
:meth:`Session.check_reply` the oldest answer that no wait in progress
wants. A wait is a sequence of short waits of the library (at most
:data:`WAIT_SLICE_MS` each) up to its deadline, with the same outcome as one
long wait; before each it looks at what is filed. Between them Ctrl-C is
seen and another thread gets the session (for a close, a keep-alive, a send
or a wait of its own). A wait that ends by an interruption, a cancellation
or its deadline leaves every answer it took in filed for the next.
"""
import ctypes
import math
import threading
import time
import warnings
import weakref
from typing import TYPE_CHECKING, Any, Callable, Dict, Iterator, Optional, Sequence, Tuple, Union, overload

from . import _checks, _trace
from ._commands import Commands, Identifiers, SettingMap, Track  # noqa: F401 - the names that this module had
from ._connect import connect
from ._library import Library
from ._router import MESSAGE_RESULTS, Router, failure
from ._tables import CONSTANTS
from .constants import PRINT_JOB_SEQUENCE, Channel
from .errors import BadArgument, SessionClosed, error_for
from .pending import DEFAULT_WAIT_MS, Pending, pending
from .printer_info import PrinterInfo
from .reply import Reply

if TYPE_CHECKING:
    from typing_extensions import ParamSpec

    _P = ParamSpec("_P")

_RC_OK = int(CONSTANTS["RC_OK"])
_RC_ERROR_REPLY = int(CONSTANTS["RC_ERROR_REPLY"])
_RC_TIMEOUT = int(CONSTANTS["RC_TIMEOUT"])
_RC_BAD_REPLY = int(CONSTANTS["RC_BAD_REPLY"])

#: The longest single wait of the library inside a wait of the package.
WAIT_SLICE_MS = 50
#: How many answers a session keeps filed by default (:attr:`Strays.maxlen`);
#: beyond it the oldest is dropped, with a warning and a count.
STRAYS_MAX = 1024

_LOG = _trace.LOG
_DEBUG = _trace.DEBUG


class WaitCancelled(Exception):
    """Raised inside a wait whose ``cancel`` event was set."""


def wait_seconds(wait_ms: int, timeout: Optional[float]) -> float:
    """The length of a wait in seconds: ``timeout`` when given (seconds, a
    float), else ``wait_ms`` (milliseconds, the older form)."""
    if timeout is None:
        if type(wait_ms) is int and 0 <= wait_ms <= 0x7FFFFFFF:
            return wait_ms / 1000.0
        wait = _checks.int32(wait_ms, "wait_ms")
        if wait < 0:
            raise BadArgument("wait_ms must not be negative")
        return wait / 1000.0
    if wait_ms != DEFAULT_WAIT_MS:
        raise BadArgument("give the wait as timeout (seconds) or wait_ms (milliseconds), not both")
    return checked_timeout(timeout, "timeout")


def checked_timeout(timeout: object, what: str) -> float:
    """A time-out in seconds: a finite, non-negative number."""
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise BadArgument(f"{what} must be a number of seconds, not {type(timeout).__name__}")
    seconds = float(timeout)
    if not math.isfinite(seconds) or seconds < 0:
        raise BadArgument(f"{what} must be a finite number of seconds, 0 or more, not {timeout!r}")
    return seconds


class _Wait:
    """Stands for one wait in progress."""

    __slots__ = ("__weakref__",)


class Strays(Sequence[Reply]):
    """The answers that a session has filed and no wait has taken yet,
    oldest first: a live, read-only view (``len``, indexing, iteration,
    :meth:`clear`). At most :attr:`maxlen` are kept; when one more comes
    the oldest is dropped, :attr:`dropped` counts it and the logger
    ``korvane`` warns."""

    def __init__(self, session: "Session") -> None:
        self._session = session

    @property
    def maxlen(self) -> int:
        """The most answers kept filed; settable."""
        return self._session._router.bound

    @maxlen.setter
    def maxlen(self, value: int) -> None:
        bound = _checks.int32(value, "maxlen")
        if bound < 1:
            raise BadArgument("maxlen must be at least 1")
        self._session._router.bound = bound

    @property
    def dropped(self) -> int:
        """How many answers were dropped for want of room."""
        return self._session._router.dropped

    def _replies(self) -> Tuple[Reply, ...]:
        session = self._session
        with session._entry, session._lock:
            session._router.settle()
            return tuple(session._router.filed.values())

    def __len__(self) -> int:
        return len(self._session._router.filed)

    @overload
    def __getitem__(self, index: int) -> Reply: ...

    @overload
    def __getitem__(self, index: slice) -> Sequence[Reply]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Reply, Sequence[Reply]]:
        return self._replies()[index]

    def __iter__(self) -> Iterator[Reply]:
        return iter(self._replies())

    def clear(self) -> None:
        """Discards every filed answer."""
        session = self._session
        with session._entry, session._lock:
            session._router.settle()
            session._router.filed.clear()

    def __repr__(self) -> str:
        return f"<korvane.Strays of {self._session.name}: {len(self)} filed, {self.dropped} dropped>"


class Session(Commands):
    """An open session with a printer; made by :func:`connect`.

    Each command method numbers its message with the session's next
    sequence number (from ``first_sequence`` up) unless a ``sequence`` is
    given, and returns it as a :class:`Pending`.

    Threads: any thread may send, wait, keep alive or close at any time.
    Every library call holds the session's lock, and a call of another
    thread gets it after the short wait in progress
    (:data:`WAIT_SLICE_MS`). Waits of several threads each take
    their own answer, whoever's receive took it in. :meth:`close` ends the
    waits of other threads within one short wait: they raise
    :class:`SessionClosed`.
    """

    def __init__(self, library: Library, handle: ctypes.c_void_p, kind: int, address: str,
                 info: Optional[PrinterInfo], first_sequence: int = 1) -> None:
        self._lib = library
        self._handle: Optional[ctypes.c_void_p] = handle
        # The session's lock, which every library call holds, and the entry
        # to it. A wait takes the lock for one short wait at a time and
        # passes the entry between them; every other call holds the entry
        # while it waits for the lock, so the waiting thread stops at the
        # entry after its short wait and the other call goes next, within
        # one slice, however threading.Lock orders its waiters.
        self._entry = threading.Lock()
        self._lock = threading.Lock()
        #: The clock of the deadlines (seconds); a test may give its own.
        self.clock: Callable[[], float] = time.monotonic
        self.channel = Channel(kind) if kind in Channel._value2member_map_ else kind
        self.address = address
        self.info = info
        channel = self.channel.name.lower() if isinstance(self.channel, Channel) else str(self.channel)
        #: How the log and the reprs name the session: address and channel.
        self.name = f"{address} {channel}"
        self.next_sequence = _checks.unsigned(_checks.sequence(first_sequence))
        self._router = Router(library, handle, STRAYS_MAX, self.name)
        # The sequence numbers that waits in progress want, which
        # check_reply leaves to them: one entry per wait, keyed by an object
        # of the wait's own, so that an entry goes with its wait even when an
        # interruption skips the wait's clean-up.
        self._awaited: "weakref.WeakKeyDictionary[_Wait, int]" = weakref.WeakKeyDictionary()
        # The words that every send passes by pointer, made once.
        self._error = ctypes.c_int32(0)
        self._sequence = ctypes.c_int32(0)
        self._error_ref = ctypes.byref(self._error)
        self._sequence_ref = ctypes.byref(self._sequence)

    # ---- life -------------------------------------------------------------

    @property
    def closed(self) -> bool:
        """True once the session is closed."""
        return self._handle is None

    @property
    def strays(self) -> Strays:
        """The answers filed and not yet taken by a wait (:class:`Strays`)."""
        return Strays(self)  # made on each use: a view kept here would hold the session in a cycle

    def close(self) -> None:
        """Closes the session with ``P_Close``; the session is released also
        when closing its socket fails, and then :class:`SocketError` is
        raised. Closing a closed session does nothing. A wait of another
        thread ends within one short wait and raises :class:`SessionClosed`.
        The answers already filed stay in :attr:`strays`."""
        with self._entry, self._lock:
            if self._handle is None:
                return
            self._router.settle()
            handle, self._handle = self._handle, None
            rc = _trace.call(self._lib.P_Close, "P_Close", (handle, self._error_ref), shown=(), who=self.name)
        if rc != _RC_OK:
            raise error_for(rc, "P_Close", error_word=self._error.value)

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle is None:
            return
        # As a socket does: a session collected open is a fault of the
        # program, shown where ResourceWarning is shown (python -X dev).
        warnings.warn(f"unclosed {self!r}", ResourceWarning, stacklevel=2, source=self)
        # Nothing else holds the session any more: no lock to take.
        self._handle = None
        try:
            self._lib.P_Close(handle, ctypes.byref(ctypes.c_int32(0)))
        except Exception:  # noqa: BLE001 - nothing can be raised from here
            pass

    def __repr__(self) -> str:
        return f"<korvane.Session {self.name} {'closed' if self.closed else 'open'}>"

    # ---- the send path ----------------------------------------------------

    def _send(self, call: str, sequence: Optional[int], *args: Any) -> Pending:
        """Calls a command export with the session, the error word and the
        sequence word, then ``args``; returns the sequence number used."""
        if sequence is not None:
            sequence = _checks.unsigned(_checks.sequence(sequence))
        function = getattr(self._lib, call)
        with self._entry, self._lock:
            handle = self._handle
            if handle is None:
                raise SessionClosed("the session is closed")
            used = self.next_sequence if sequence is None else sequence
            self._sequence.value = used - 0x100000000 if used & 0x80000000 else used
            if _LOG.isEnabledFor(_DEBUG):
                rc = _trace.call(function, call, (handle, self._error_ref, self._sequence_ref, *args),
                                 shown=(used, *args), who=self.name)
            else:
                rc = function(handle, self._error_ref, self._sequence_ref, *args)
            if rc == _RC_OK and sequence is None:
                self.next_sequence = (used + 1) & 0xFFFFFFFF
        if rc != _RC_OK:
            raise error_for(rc, call, error_word=self._error.value)
        return pending(self, used)

    def _send_job(self, texts: Tuple[Any, Any], shown: Tuple[str, str]) -> Pending:
        with self._entry, self._lock:
            rc = _trace.call(self._lib.P_SendPrintJob, "P_SendPrintJob",
                             (self._open_handle(), self._error_ref, texts[0], texts[1]), shown=shown, who=self.name)
        if rc != _RC_OK:
            raise error_for(rc, "P_SendPrintJob", error_word=self._error.value)
        return pending(self, PRINT_JOB_SEQUENCE)

    def _open_handle(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise SessionClosed("the session is closed")
        return self._handle

    # ---- replies ----------------------------------------------------------

    def _take(self, wanted: Optional[int], seconds: float, cancel: Optional[threading.Event]) -> Reply:
        """The answer that carries ``wanted`` (None: the oldest that no wait
        in progress wants), from what is filed or what comes within
        ``seconds``; raises for an error reply or an unknown message."""
        clock = self.clock
        deadline = clock() + seconds
        slice_ms = min(WAIT_SLICE_MS, math.ceil(seconds * 1000))
        router, entry, lock, filed = self._router, self._entry, self._lock, self._router.filed
        key: Optional[int] = None
        reply: Optional[Reply] = None
        awaited = self._awaited
        token = _Wait()  # its entry in awaited goes when this frame ends, however it ends
        try:
            while True:
                with entry:
                    pass  # behind a call of another thread that waits for the lock
                with lock:
                    if wanted is not None:
                        awaited[token] = wanted
                    if filed or router.pending:
                        router.settle()
                        key = router.find(wanted) if wanted is not None else router.oldest(awaited.values())
                    if key is None:
                        if self._handle is None:
                            raise SessionClosed("the session is closed")
                        rc = router.take_in(slice_ms)
                        if rc in MESSAGE_RESULTS:
                            key = router.find(wanted) if wanted is not None else router.oldest(awaited.values())
                        elif rc != _RC_TIMEOUT:
                            raise error_for(rc, "P_CheckReply", error_word=router.error.value)
                    if key is not None:
                        # Handed over: an exception from here until this
                        # frame returns files the answer again (below).
                        reply = filed[key]
                        del filed[key]
                        if reply.result == 0 or reply.result == 1:
                            return reply
                        break
                left = deadline - clock()
                if left <= 0:
                    if wanted is None:
                        raise error_for(_RC_TIMEOUT, "P_CheckReply")
                    raise error_for(_RC_TIMEOUT, "P_CheckReply", message=f"no answer to #{wanted}")
                if cancel is not None and cancel.is_set():
                    raise WaitCancelled()
                slice_ms = min(WAIT_SLICE_MS, max(1, math.ceil(left * 1000)))
        except BaseException:
            if reply is not None and key is not None and key not in filed:
                filed[key] = reply
            raise
        raise failure(reply)

    def _traced_take(self, wanted: Optional[int], seconds: float, cancel: Optional[threading.Event]) -> Reply:
        start = time.perf_counter()
        shown = (f"{seconds:g} s",) if wanted is None else (f"#{wanted}", f"{seconds:g} s")
        try:
            reply = self._take(wanted, seconds, cancel)
        except BaseException as error:
            _trace.record("P_CheckReply", shown, type(error).__name__, start, self.name)
            raise
        _trace.record("P_CheckReply", shown, _trace.reply_text(reply), start, self.name)
        return reply

    def check_reply(self, wait_ms: int = DEFAULT_WAIT_MS, *, timeout: Optional[float] = None,
                    cancel: Optional[threading.Event] = None) -> Reply:
        """Waits up to ``timeout`` seconds (or ``wait_ms`` ms; 0: only what
        has arrived) for an answer and returns it as a :class:`Reply`: the
        oldest filed answer that no wait in progress wants, or else the next
        to come, whatever command it answers. A command reply whose status
        word is not 0 comes back too, with ``result`` 1. Raises
        :class:`ErrorReply` for the printer's error reply (its status word
        and :class:`Reply` in the exception), :class:`BadReply` for a
        message the library does not know (the exception's reply has its
        status word and sequence number), :class:`Timeout`,
        :class:`PeerClosed` or :class:`SocketError`. Setting ``cancel`` ends
        the wait with :class:`WaitCancelled`."""
        seconds = wait_seconds(wait_ms, timeout)
        if _LOG.isEnabledFor(_DEBUG):
            return self._traced_take(None, seconds, cancel)
        return self._take(None, seconds, cancel)

    def wait_for(self, sequence: int, wait_ms: int = DEFAULT_WAIT_MS, *, timeout: Optional[float] = None,
                 cancel: Optional[threading.Event] = None) -> Reply:
        """Waits up to ``timeout`` seconds (or ``wait_ms`` ms) in all for the
        answer that carries ``sequence`` and returns it, raising as
        :meth:`check_reply` does for that answer. An answer already filed
        (taken in by an earlier wait, or by another thread's) is taken at
        once; answers with other numbers that come meanwhile stay filed for
        their own waits. Raises :class:`Timeout` when the answer does not
        come within the wait, however many others do."""
        seconds = wait_seconds(wait_ms, timeout)
        if (type(sequence) is Pending or type(sequence) is int) and 0 <= sequence <= 0xFFFFFFFF:
            wanted = int(sequence)
        else:
            wanted = _checks.unsigned(_checks.sequence(sequence))
        if _LOG.isEnabledFor(_DEBUG):
            return self._traced_take(wanted, seconds, cancel)
        return self._take(wanted, seconds, cancel)

    def call(self, command: "Callable[_P, int]", *args: "_P.args", **kwargs: "_P.kwargs") -> Reply:
        """Sends one command and returns its answer, waiting up to 3 s:
        ``session.call(session.load_card, 1)`` is
        ``session.load_card(1).wait()``. Raises as :meth:`wait_for` does.
        For another wait, call :meth:`Pending.wait` with it."""
        return self.wait_for(self._command(command)(*args, **kwargs))

    def _command(self, command: Any) -> Callable[..., int]:
        if isinstance(command, str):
            raise BadArgument(f"call() takes the command method, not its name: session.call(session.{command}, ...)")
        if getattr(command, "__self__", None) is not self or getattr(command, "__name__", None) not in COMMANDS:
            raise BadArgument("call takes a command method of this session")
        return command  # type: ignore[no-any-return]

    # ---- keep-alive and go-ahead -----------------------------------------

    def keep_alive(self) -> None:
        """Sends the 8-byte keep-alive (``P_KeepAlive``); nothing answers it."""
        with self._entry, self._lock:
            rc = _trace.call(self._lib.P_KeepAlive, "P_KeepAlive", (self._open_handle(), self._error_ref), shown=(),
                             who=self.name)
        if rc != _RC_OK:
            raise error_for(rc, "P_KeepAlive", error_word=self._error.value)

    def check_go_ahead(self) -> int:
        """Looks, without waiting, for a go-ahead answer (``P_CheckGoAhead``):
        0 nothing yet, 1 the answer of code 4, 2 the answer of code 3. Any
        other message is consumed and raises :class:`BadReply`: call it only
        when no answers are outstanding."""
        reserved = ctypes.c_int32(0)
        with self._entry, self._lock:
            rc = _trace.call(self._lib.P_CheckGoAhead, "P_CheckGoAhead",
                             (self._open_handle(), self._error_ref, ctypes.byref(reserved)), shown=(), who=self.name)
        if rc < 0:
            raise error_for(rc, "P_CheckGoAhead", error_word=self._error.value)
        return int(rc)


# The methods that send one command each, for :meth:`Session.call`.
COMMANDS = frozenset({
    "test_unit_ready", "read_position", "rezero_unit", "load_card", "move_card", "ic_control",
    "print_on_film", "security_print", "print_on_card", "read_magnetic", "write_magnetic", "image_out",
    "lut_out", "request_settings", "request_properties", "request_status", "write_settings",
    "send_print_job", "query_queue", "who_are_you", "set_password",
})

__all__ = ["connect", "Pending", "Session", "Strays"]
