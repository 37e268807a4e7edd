# SPDX-License-Identifier: MIT
"""korvane under asyncio: the blocking calls of the package, each run in a
thread of the event loop's default executor.

    from korvane import aio

    async with await aio.connect("127.0.0.1") as session:
        pending = await session.load_card(1)      # sent
        reply = await pending.wait()              # its answer
        reply = await session.call(session.test_unit_ready)

Every command of :class:`korvane.Session` is here under its name, awaited
for the send and returning an :class:`AsyncPending` (the sequence number,
an ``int``) whose ``wait()`` is awaited for the answer. The waits are the
package's short waits: cancelling the task that awaits one ends the wait
in its thread within :data:`korvane.WAIT_SLICE_MS` ms, and the cancellation
is raised once the thread is done with the session. :func:`discover`,
:func:`security_lock`, :func:`vendor_id` and :func:`log_data` run whole in
their thread: each is one call of the library, which nothing interrupts, so
cancelling its task returns at once while the call ends in its own time.
"""
from __future__ import annotations

import asyncio
import functools
import threading
from typing import TYPE_CHECKING, Any, Awaitable, Callable, Generic, List, Optional, TypeVar, Union, overload

from . import discovery, secure
from ._address import AddressLike
from ._library import Library
from .constants import Channel
from .errors import BadArgument
from .printer_info import PrinterInfo
from .reply import Reply
from .pending import DEFAULT_WAIT_MS, Pending
from .session import Session, connect as _connect

if TYPE_CHECKING:
    from typing_extensions import Concatenate, ParamSpec

    _P = ParamSpec("_P")
else:
    _P = TypeVar("_P")  # the type checker's ParamSpec; at run time only a parameter of Generic
_T = TypeVar("_T")


async def _cancellable(work: Callable[[threading.Event], _T]) -> _T:
    """Runs ``work(cancel)`` in a thread; a cancelled task sets ``cancel``
    and waits for the thread to leave the session before it goes on."""
    cancel = threading.Event()
    future = asyncio.get_running_loop().run_in_executor(None, work, cancel)
    try:
        return await asyncio.shield(future)
    except asyncio.CancelledError:
        cancel.set()
        await asyncio.wait([future])
        if not future.cancelled():
            future.exception()  # its WaitCancelled, or what else ended it, goes with the task
        raise


class AsyncPending(int):
    """A command's sequence number, as an ``int``, with the awaitable wait
    for its answer."""

    _session: AsyncSession

    async def wait(self, wait_ms: int = DEFAULT_WAIT_MS) -> Reply:
        """Waits up to ``wait_ms`` ms for this command's answer, as
        :meth:`korvane.Session.wait_for` does."""
        return await self._session.wait_for(self, wait_ms)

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
            sent = await asyncio.get_running_loop().run_in_executor(
                None, functools.partial(method, session.session, *args, **kwargs))
            pending = int.__new__(AsyncPending, sent)
            pending._session = session
            return pending

        send.__name__ = method.__name__
        send.__doc__ = method.__doc__
        setattr(send, "_korvane_method", method)
        setattr(send, "_korvane_owner", owner)
        return send


class AsyncSession:
    """A :class:`korvane.Session` for asyncio; made by :func:`connect`.
    ``session`` is the blocking session underneath."""

    def __init__(self, session: Session) -> None:
        self.session = session

    async def __aenter__(self) -> AsyncSession:
        return self

    async def __aexit__(self, *exc: Any) -> None:
        await self.close()

    def __repr__(self) -> str:
        return repr(self.session).replace("<korvane.Session", "<korvane.aio.AsyncSession", 1)

    @property
    def info(self) -> Optional[PrinterInfo]:
        return self.session.info

    @property
    def closed(self) -> bool:
        return self.session.closed

    @property
    def strays(self) -> Any:
        return self.session.strays

    async def close(self) -> None:
        """Closes the session; a wait of another task ends within one short
        wait and raises :class:`korvane.SessionClosed`."""
        await asyncio.get_running_loop().run_in_executor(None, self.session.close)

    async def check_reply(self, wait_ms: int = DEFAULT_WAIT_MS) -> Reply:
        """:meth:`korvane.Session.check_reply`, cancelled with its task."""
        return await _cancellable(lambda cancel: self.session.check_reply(wait_ms, cancel=cancel))

    async def wait_for(self, sequence: int, wait_ms: int = DEFAULT_WAIT_MS) -> Reply:
        """:meth:`korvane.Session.wait_for`, cancelled with its task."""
        return await _cancellable(lambda cancel: self.session.wait_for(sequence, wait_ms, cancel=cancel))

    async def call(self, command: Callable[_P, Awaitable[AsyncPending]], *args: _P.args,
                   **kwargs: _P.kwargs) -> Reply:
        """Sends one command and waits for its answer, the session held from
        the send to the answer: ``await session.call(session.load_card, 1)``."""
        method = getattr(command, "_korvane_method", None)
        if method is None or getattr(command, "_korvane_owner", None) is not self:
            raise BadArgument("call takes a command of this session: session.call(session.load_card, 1)")
        checked = self.session._command(getattr(self.session, method.__name__))
        return await _cancellable(lambda cancel: self.session.wait_for(checked(*args, **kwargs), cancel=cancel))

    async def keep_alive(self) -> None:
        await asyncio.get_running_loop().run_in_executor(None, self.session.keep_alive)

    async def check_go_ahead(self) -> int:
        return await asyncio.get_running_loop().run_in_executor(None, self.session.check_go_ahead)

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


async def connect(address: AddressLike, channel: Union[Channel, int] = Channel.MAIN,
                  library: Optional[Library] = None, first_sequence: int = 1) -> AsyncSession:
    """:func:`korvane.connect` in a thread. A task cancelled while it
    connects raises at once; a session that the thread opens after that is
    closed."""
    future = asyncio.get_running_loop().run_in_executor(
        None, functools.partial(_connect, address, channel, library, first_sequence))
    try:
        return AsyncSession(await asyncio.shield(future))
    except asyncio.CancelledError:
        future.add_done_callback(_close_unwanted)
        raise


def _close_unwanted(future: asyncio.Future[Session]) -> None:
    if not future.cancelled() and future.exception() is None:
        future.result().close()


async def discover(ipv6: bool = False, wait_ms: int = 1500, library: Optional[Library] = None) -> List[PrinterInfo]:
    """:func:`korvane.discover` in a thread."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(discovery.discover, ipv6, wait_ms, library))


async def security_lock(address: AddressLike, function: int, data: Any = b"",
                        library: Optional[Library] = None) -> int:
    """:func:`korvane.security_lock` in a thread."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(secure.security_lock, address, function, data, library))


async def vendor_id(address: AddressLike, code: int, library: Optional[Library] = None) -> bytes:
    """:func:`korvane.vendor_id` in a thread."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(secure.vendor_id, address, code, library))


async def log_data(address: AddressLike, library: Optional[Library] = None) -> bytes:
    """:func:`korvane.log_data` in a thread."""
    return await asyncio.get_running_loop().run_in_executor(
        None, functools.partial(secure.log_data, address, library))


__all__ = ["AsyncPending", "AsyncSession", "connect", "discover", "log_data", "security_lock", "vendor_id"]
