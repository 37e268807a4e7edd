# SPDX-License-Identifier: MIT
"""korvane under asyncio, on the event loop's own readiness: no thread.

    from korvane import aio

    async with aio.connect("127.0.0.1", timeout=5.0) as session:
        pending = await session.load_card(1)      # sent
        reply = await pending.wait()              # its answer
        reply = await session.call(session.test_unit_ready)

The connect is taken in the library's steps (``PL_ConnectStart``,
``PL_ConnectPoll``), each run when the loop finds the session's socket
ready; commands are sent in the library's non-blocking mode, and what the
socket does not take at once goes out when the loop finds it writable
(``PL_Flush``); answers are taken in when the loop finds the socket
readable, and from what the library already holds (``PL_HeldMessages``),
into the session's reply router, where each wait finds its own. No wait,
connect or send holds a thread of the loop's executor, and a task cancelled
before its command went out never sends it.

Every command of :class:`korvane.Session` is here under its name, awaited
for the send and returning an :class:`AsyncPending` (the sequence number,
an ``int``) whose ``wait()`` is awaited for the answer. :func:`discover`,
:func:`security_lock`, :func:`vendor_id` and :func:`log_data` are whole
calls of the library with exchanges of their own: they run in a thread of
the loop's executor, and a cancelled task returns at once while the call
ends in its own time. A host name (not an address) is resolved with the
loop's resolver, which the default loop also runs in its executor.
"""
from __future__ import annotations

import asyncio
import ctypes
import functools
import socket
from typing import (TYPE_CHECKING, Any, Awaitable, Callable, Generator, Generic, List, Optional, Set, Tuple,
                    TypeVar, Union, overload)

from . import _checks, discovery, secure
from ._address import AddressLike, addresses_of, numeric, resolve
from ._connect import IN_PROGRESS, WAIT_READABLE, WAIT_WRITABLE, finish, native_socket, poll, start
from ._library import Library, load_library
from ._router import MESSAGE_RESULTS
from ._tables import CONSTANTS
from .constants import Channel
from .errors import BadArgument, SendQueueFull, SessionClosed, SocketError, error_for, timed_out_connecting
from .pending import DEFAULT_WAIT_MS, Pending
from .printer_info import PrinterInfo
from .reply import Reply
from .session import Session, Strays, _Wait, checked_timeout, wait_seconds

if TYPE_CHECKING:
    from typing_extensions import Concatenate, ParamSpec

    _P = ParamSpec("_P")
else:
    _P = TypeVar("_P")  # the type checker's ParamSpec; at run time only a parameter of Generic
_T = TypeVar("_T")

_RC_OK = int(CONSTANTS["RC_OK"])
_RC_TIMEOUT = int(CONSTANTS["RC_TIMEOUT"])
#: How long a connect step waits when the library has nothing to watch:
#: the interval of its retries of a datagram port that another socket holds.
DATAGRAM_RETRY_S = 0.5


class AsyncPending(int):
    """A command's sequence number, as an ``int``, with the awaitable wait
    for its answer."""

    _session: AsyncSession

    async def wait(self, wait_ms: int = DEFAULT_WAIT_MS, *, timeout: Optional[float] = None) -> Reply:
        """Waits for this command's answer, up to ``timeout`` seconds (or
        ``wait_ms`` ms; 3 s when neither is given), as
        :meth:`AsyncSession.wait_for` does."""
        return await self._session._take(int(self), wait_seconds(wait_ms, timeout))

    def __repr__(self) -> str:
        return f"<korvane.aio.AsyncPending #{int(self)} of {self._session.name}>"

    __str__ = int.__repr__

    def __reduce__(self) -> Any:
        return (int, (int(self),))


class _Command(Generic[_P]):
    """One command of :class:`korvane.Session`, as an awaitable method."""

    def __init__(self, method: Callable[Concatenate[Session, _P], Pending]) -> None:
        self._method = method
        self.__doc__ = method.__doc__

    @overload
    def __get__(self, owner: None, kind: Any) -> _Command[_P]: ...

    @overload
    def __get__(self, owner: AsyncSession, kind: Any) -> Callable[_P, Awaitable[AsyncPending]]: ...

    def __get__(self, owner: Optional[AsyncSession], kind: Any) -> Any:
        if owner is None:
            return self
        session, method = owner, self._method

        async def send(*args: _P.args, **kwargs: _P.kwargs) -> AsyncPending:
            return await session._send(functools.partial(method, session.session, *args, **kwargs))

        send.__name__ = method.__name__
        send.__doc__ = method.__doc__
        setattr(send, "_korvane_method", method)
        setattr(send, "_korvane_owner", owner)
        return send


class AsyncSession:
    """A :class:`korvane.Session` for asyncio; made by :func:`connect`.

    ``session`` is the blocking session underneath, in the library's
    non-blocking mode: use it from the loop's thread only, through this
    object. The attributes of the blocking session (``address``,
    ``channel``, ``name``, ``info``, ``strays``, ``next_sequence``,
    ``closed``) are here too.
    """

    def __init__(self, session: Session) -> None:
        self.session = session
        self._loop = asyncio.get_running_loop()
        self._socket = native_socket(session._lib, session._open_handle())
        self._arrivals: Set[asyncio.Future[None]] = set()
        self._drains: List[asyncio.Future[None]] = []
        self._reading = False
        self._writing = False
        if session.channel != Channel.DATAGRAM:  # a datagram goes whole or not at all: it never waits
            error = ctypes.c_int32(0)
            with session._entry, session._lock:
                rc = session._lib.PL_SetNonBlocking(session._open_handle(), ctypes.byref(error), 1)
            if rc != _RC_OK:
                raise error_for(rc, "PL_SetNonBlocking", error_word=error.value)

    # ---- the blocking session's attributes -------------------------------

    @property
    def address(self) -> str:
        return self.session.address

    @property
    def channel(self) -> Union[Channel, int]:
        return self.session.channel

    @property
    def name(self) -> str:
        return self.session.name

    @property
    def info(self) -> Optional[PrinterInfo]:
        return self.session.info

    @property
    def closed(self) -> bool:
        return self.session.closed

    @property
    def strays(self) -> Strays:
        return self.session.strays

    @property
    def next_sequence(self) -> int:
        return self.session.next_sequence

    @next_sequence.setter
    def next_sequence(self, value: int) -> None:
        self.session.next_sequence = value

    async def __aenter__(self) -> AsyncSession:
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()

    def __repr__(self) -> str:
        return repr(self.session).replace("<korvane.Session", "<korvane.aio.AsyncSession", 1)

    # ---- readiness ---------------------------------------------------------

    def _watch_readable(self) -> None:
        if not self._reading and not self.session.closed:
            self._loop.add_reader(self._socket, self._on_readable)
            self._reading = True

    def _on_readable(self) -> None:
        # Takes in what has come; each wait looks for its own.
        failed = False
        try:
            with self.session._entry, self.session._lock:
                router = self.session._router
                while not self.session.closed:
                    rc = router.take_in(0)
                    if rc not in MESSAGE_RESULTS:
                        failed = rc != _RC_TIMEOUT
                        break
        finally:
            arrivals, self._arrivals = self._arrivals, set()
            for arrival in arrivals:
                if not arrival.done():
                    arrival.set_result(None)
            if failed or not self._arrivals or self.session.closed:
                self._stop_reading()  # the waits see a failure in their own receive

    def _stop_reading(self) -> None:
        if self._reading:
            self._loop.remove_reader(self._socket)
            self._reading = False

    def _on_writable(self) -> None:
        session = self.session
        error, wants = ctypes.c_int32(0), ctypes.c_int32(0)
        with session._entry, session._lock:
            handle = session._handle
            rc = session._lib.PL_Flush(handle, ctypes.byref(error), ctypes.byref(wants)) if handle else _RC_OK
        if rc == IN_PROGRESS:
            return
        self._loop.remove_writer(self._socket)
        self._writing = False
        drains, self._drains = self._drains, []
        for drain in drains:
            if drain.done():
                continue
            if rc == _RC_OK:
                drain.set_result(None)
            else:
                drain.set_exception(error_for(rc, "PL_Flush", error_word=error.value))

    def _unsent(self) -> int:
        count = ctypes.c_int64(0)
        with self.session._entry, self.session._lock:
            handle = self.session._handle
            if handle is None:
                return 0
            self.session._lib.PL_Unsent(handle, ctypes.byref(count))
        return int(count.value)

    async def _drain(self) -> None:
        """Until the library keeps nothing unsent."""
        if self._unsent() == 0:
            return
        drain = self._loop.create_future()
        self._drains.append(drain)
        if not self._writing:
            self._loop.add_writer(self._socket, self._on_writable)
            self._writing = True
        await drain

    # ---- sends -------------------------------------------------------------

    async def _push(self, send: Callable[[], _T]) -> _T:
        """Runs ``send`` (a library call that sends) in the loop's thread, so
        that the message goes out (or is kept by the library) now or never;
        waits for room when the library keeps all it may, and until what it
        keeps has gone out."""
        while True:
            try:
                sent = send()
                break
            except SendQueueFull:
                await self._drain()
        if self._unsent():
            await self._drain()
        return sent

    async def _send(self, send: Callable[[], Pending]) -> AsyncPending:
        pending = int.__new__(AsyncPending, await self._push(send))
        pending._session = self
        return pending

    # ---- waits -------------------------------------------------------------

    def _look(self, wanted: Optional[int], token: _Wait) -> Optional[int]:
        """The key of the answer wanted, from what is filed or what the
        library already holds; None when it is not in yet."""
        session = self.session
        router, awaited = session._router, session._awaited
        with session._entry, session._lock:
            if wanted is not None:
                awaited[token] = wanted
            while True:
                if router.filed or router.pending:
                    router.settle()
                    key = router.find(wanted) if wanted is not None else router.oldest(awaited.values())
                    if key is not None:
                        return key
                if session._handle is None:
                    raise SessionClosed("the session is closed")
                rc = router.take_in(0)
                if rc == _RC_TIMEOUT:
                    return None
                if rc not in MESSAGE_RESULTS:
                    raise error_for(rc, "P_CheckReply", error_word=router.error.value)

    async def _take(self, wanted: Optional[int], seconds: float) -> Reply:
        loop = self._loop
        deadline = loop.time() + seconds
        token = _Wait()  # its entry in the waits' numbers goes when this frame ends
        while True:
            key = self._look(wanted, token)
            if key is not None:
                return self.session._router.hand_over(key)
            if loop.time() >= deadline:
                if wanted is None:
                    raise error_for(_RC_TIMEOUT, "P_CheckReply")
                raise error_for(_RC_TIMEOUT, "P_CheckReply", message=f"no answer to #{wanted}")
            arrival = loop.create_future()
            self._arrivals.add(arrival)
            self._watch_readable()
            timer = loop.call_at(deadline, _settle_future, arrival)
            try:
                await arrival
            finally:
                timer.cancel()
                self._arrivals.discard(arrival)

    async def check_reply(self, wait_ms: int = DEFAULT_WAIT_MS, *, timeout: Optional[float] = None) -> Reply:
        """:meth:`korvane.Session.check_reply`: the oldest answer filed that
        no wait wants, or the next to come."""
        return await self._take(None, wait_seconds(wait_ms, timeout))

    async def wait_for(self, sequence: int, wait_ms: int = DEFAULT_WAIT_MS, *,
                       timeout: Optional[float] = None) -> Reply:
        """:meth:`korvane.Session.wait_for`: the answer that carries
        ``sequence``; a cancelled wait leaves what it took in filed."""
        seconds = wait_seconds(wait_ms, timeout)
        return await self._take(_checks.unsigned(_checks.sequence(int(sequence))), seconds)

    async def call(self, command: Callable[_P, Awaitable[AsyncPending]], *args: _P.args,
                   **kwargs: _P.kwargs) -> Reply:
        """Sends one command and waits up to 3 s for its answer:
        ``await session.call(session.load_card, 1)``. A task cancelled
        before the command went out never sends it."""
        method = getattr(command, "_korvane_method", None)
        if method is None or getattr(command, "_korvane_owner", None) is not self:
            raise BadArgument("call takes a command of this session: session.call(session.load_card, 1)")
        sent = await command(*args, **kwargs)
        return await self._take(int(sent), DEFAULT_WAIT_MS / 1000.0)

    async def keep_alive(self) -> None:
        """Sends the keep-alive (:meth:`korvane.Session.keep_alive`)."""
        await self._push(self.session.keep_alive)

    async def check_go_ahead(self) -> int:
        """:meth:`korvane.Session.check_go_ahead`; it does not wait."""
        return self.session.check_go_ahead()

    async def close(self) -> None:
        """Closes the session; the waits of other tasks raise
        :class:`korvane.SessionClosed`."""
        if self.session.closed:
            return
        self._stop_reading()
        if self._writing:
            self._loop.remove_writer(self._socket)
            self._writing = False
        try:
            self.session.close()
        finally:
            for arrival in self._arrivals:
                if not arrival.done():
                    arrival.set_result(None)
            for drain in self._drains:
                if not drain.done():
                    drain.set_exception(SessionClosed("the session is closed"))
            self._drains = []

    test_unit_ready = _Command(Session.test_unit_ready)
    read_position = _Command(Session.read_position)
    rezero_unit = _Command(Session.rezero_unit)
    load_card = _Command(Session.load_card)
    move_card = _Command(Session.move_card)
    ic_control = _Command(Session.ic_control)
    print_on_film = _Command(Session.print_on_film)
    security_print = _Command(Session.security_print)
    print_on_card = _Command(Session.print_on_card)
    read_magnetic = _Command(Session.read_magnetic)
    write_magnetic = _Command(Session.write_magnetic)
    image_out = _Command(Session.image_out)
    lut_out = _Command(Session.lut_out)
    request_settings = _Command(Session.request_settings)
    request_properties = _Command(Session.request_properties)
    request_status = _Command(Session.request_status)
    write_settings = _Command(Session.write_settings)
    send_print_job = _Command(Session.send_print_job)
    query_queue = _Command(Session.query_queue)
    who_are_you = _Command(Session.who_are_you)
    set_password = _Command(Session.set_password)


def _settle_future(future: asyncio.Future[None]) -> None:
    if not future.done():
        future.set_result(None)


class Connecting:
    """What :func:`connect` returns: awaited, the :class:`AsyncSession`;
    used with ``async with``, the session, closed when the block ends."""

    def __init__(self, connecting: Callable[[], Awaitable[AsyncSession]]) -> None:
        self._connecting = connecting
        self._session: Optional[AsyncSession] = None

    def __await__(self) -> Generator[Any, None, AsyncSession]:
        return self._connecting().__await__()

    async def __aenter__(self) -> AsyncSession:
        self._session = await self._connecting()
        return self._session

    async def __aexit__(self, *exc: Any) -> None:
        if self._session is not None:
            await self._session.close()


def connect(address: AddressLike, channel: Union[Channel, int] = Channel.MAIN,
            library: Optional[Library] = None, first_sequence: int = 1, *,
            timeout: Optional[float] = None) -> Connecting:
    """Opens a session as :func:`korvane.connect` does, each step of the
    connect when the loop finds the socket ready: ``await aio.connect(...)``
    or ``async with aio.connect(...) as session``. ``timeout`` (seconds)
    bounds the whole connect. A task cancelled while it connects closes what
    it opened."""
    lib = library or load_library()
    kind = _checks.int32(int(channel), "the channel")
    bound = None if timeout is None else checked_timeout(timeout, "timeout")

    async def connecting() -> AsyncSession:
        loop = asyncio.get_running_loop()
        deadline = None if bound is None else loop.time() + bound
        if numeric(address):
            addresses = resolve(address)
        else:
            if not isinstance(address, str) or not address:
                raise BadArgument(f"not an address or a host name: {address!r}")
            found = await loop.getaddrinfo(address, None, family=socket.AF_UNSPEC, type=socket.SOCK_STREAM)
            addresses = addresses_of(address, list(found))
        failure: Optional[Exception] = None
        for text, family, packed in addresses:
            try:
                session = await _connect_one(lib, text, family, packed, kind, first_sequence, deadline)
            except SocketError as error:
                failure = error
                continue
            try:
                return AsyncSession(session)
            except BaseException:
                session.close()
                raise
        assert failure is not None
        raise failure

    return Connecting(connecting)


async def _connect_one(lib: Library, text: str, family: int, packed: bytes, kind: int, first_sequence: int,
                       deadline: Optional[float]) -> Session:
    loop = asyncio.get_running_loop()
    handle, error, info = start(lib, text, family, packed, kind)
    try:
        sock = native_socket(lib, handle)
        wants = ctypes.c_int32(0)
        while True:
            rc = poll(lib, handle, error, info, wants)
            if rc != IN_PROGRESS:
                break
            if deadline is not None and loop.time() >= deadline:
                raise timed_out_connecting()
            await _ready(loop, sock, wants.value, deadline)
    except BaseException:
        lib.P_Close(handle, ctypes.byref(ctypes.c_int32(0)))
        raise
    return finish(lib, handle, rc, error, info, kind, text, first_sequence)


async def _ready(loop: asyncio.AbstractEventLoop, sock: int, wants: int, deadline: Optional[float]) -> None:
    """Until the socket is ready as ``wants`` asks, or the deadline. With
    nothing to watch (a datagram port that another socket holds), the next
    step comes after the library's retry interval."""
    if not wants & (WAIT_READABLE | WAIT_WRITABLE):
        left = DATAGRAM_RETRY_S if deadline is None else min(DATAGRAM_RETRY_S, max(0.0, deadline - loop.time()))
        await asyncio.sleep(left)
        return
    ready: asyncio.Future[None] = loop.create_future()
    watched: List[Tuple[Callable[[int], Any], int]] = []
    if wants & WAIT_READABLE:
        loop.add_reader(sock, _settle_future, ready)
        watched.append((loop.remove_reader, sock))
    if wants & WAIT_WRITABLE:
        loop.add_writer(sock, _settle_future, ready)
        watched.append((loop.remove_writer, sock))
    timer = loop.call_at(deadline, _settle_future, ready) if deadline is not None else None
    try:
        await ready
    finally:
        for remove, fd in watched:
            remove(fd)
        if timer is not None:
            timer.cancel()


async def discover(ipv6: bool = False, wait_ms: int = 1500, library: Optional[Library] = None, *,
                   timeout: Optional[float] = None) -> List[PrinterInfo]:
    """:func:`korvane.discover` in a thread of the loop's executor."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(discovery.discover, ipv6, wait_ms, library, timeout=timeout))


async def security_lock(address: AddressLike, function: int, data: Any = b"",
                        library: Optional[Library] = None) -> int:
    """:func:`korvane.security_lock` in a thread of the loop's executor."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(secure.security_lock, address, function, data, library))


async def vendor_id(address: AddressLike, code: int, library: Optional[Library] = None) -> bytes:
    """:func:`korvane.vendor_id` in a thread of the loop's executor."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(secure.vendor_id, address, code, library))


async def log_data(address: AddressLike, library: Optional[Library] = None) -> bytes:
    """:func:`korvane.log_data` in a thread of the loop's executor."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(secure.log_data, address, library))


__all__ = ["AsyncPending", "AsyncSession", "Connecting", "connect", "discover", "log_data", "security_lock",
           "vendor_id"]
