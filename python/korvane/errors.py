# SPDX-License-Identifier: MIT
"""The exceptions of the package, and what each result code means.

Every failure of a library call raises a :class:`KorvaneError` subclass that
carries the call's result code with its name and meaning, as the generated
tables of the C library give them. Extended codes (of the secured exchanges)
also carry their kind, ``"device"`` or ``"socket"``, and detail.

The classes are also the standard exceptions that Python code already
catches: :class:`Timeout` is a :class:`TimeoutError`, :class:`SocketError`
an :class:`OSError` whose ``errno`` is the host's error number, raised as
the subclass that the number calls for, as :mod:`socket` raises it
(:class:`SocketRefused` is also a :class:`ConnectionRefusedError`,
:class:`SocketReset` a :class:`ConnectionResetError`,
:class:`SocketTimedOut` a :class:`TimeoutError`...),
:class:`PeerClosed` and :class:`SessionRefused` are
connection errors (:class:`ConnectionError`), :class:`BadArgument` a :class:`ValueError`.
Every exception survives :mod:`pickle` and :mod:`copy` with its attributes.
"""
import errno as _errno
import os
from typing import TYPE_CHECKING, Any, Dict, Optional, Tuple, Type

from ._tables import (
    CONSTANTS,
    EXTENDED_MARKERS,
    EXTENDED_RESULTS,
    LIST_RESULTS,
    SESSION_RESULTS,
    WINSOCK_ERRORS,
)

if TYPE_CHECKING:  # pragma: no cover
    from .printer_info import PrinterInfo
    from .reply import Reply

SESSION = "session"  # results of the P_ calls
LIST = "list"  # results of the list utilities (U_)
EXTENDED = "extended"  # extended results of the Px_ calls

_TABLES: Dict[str, Dict[int, Tuple[str, str]]] = {
    SESSION: {code: (name, meaning) for code, name, meaning in SESSION_RESULTS},
    LIST: {code: (name, meaning) for code, name, meaning in LIST_RESULTS},
    EXTENDED: {code: (name, meaning) for code, name, meaning in EXTENDED_RESULTS},
}
_WINSOCK: Dict[int, Tuple[str, str]] = {number: (name, meaning) for number, name, meaning in WINSOCK_ERRORS}

# The host's error number for each Winsock number whose name the host's
# errno module knows (WSAECONNREFUSED: ECONNREFUSED).
_HOST_ERRNO: Dict[int, int] = {number: getattr(_errno, name[3:]) for number, name, _ in WINSOCK_ERRORS
                               if name.startswith("WSAE") and hasattr(_errno, name[3:])}

_DEVICE_MARKER = int(CONSTANTS["XRC_DEVICE_ERROR"])
_SOCKET_MARKER = int(CONSTANTS["XRC_SOCKET_ERROR"])


def is_device_error(code: int) -> bool:
    """``XRC_IS_DEVICE_ERROR``: an extended code that carries a status word."""
    return -0x01FFFFFF <= code <= _DEVICE_MARKER


def is_socket_error(code: int) -> bool:
    """``XRC_IS_SOCKET_ERROR``: an extended code that carries a Winsock number."""
    return -0x03FFFFFF <= code <= _SOCKET_MARKER


def detail(code: int) -> int:
    """``XRC_DETAIL``: the low 24 bits of an extended code's magnitude."""
    return (-code) & 0x00FFFFFF


def code_text(code: int) -> str:
    """A result code as the guide's tables show it: the small codes in
    decimal, the large negative ones (``RC_BAD_PARAMETER``, the extended
    codes) as their 32-bit pattern in hex, ``0xF6FFFFFF``."""
    return f"0x{code & 0xFFFFFFFF:08X}" if code < -0xFFFF else str(code)


def host_errno(winsock: int) -> Optional[int]:
    """The host's error number for a Winsock error number, where the host
    has one of that name (10061: ``errno.ECONNREFUSED``); None otherwise."""
    return _HOST_ERRNO.get(winsock)


def result_name(code: int, family: str = SESSION) -> Tuple[str, str]:
    """The name and meaning of ``code`` among the results of ``family``
    (``"session"``, ``"list"`` or ``"extended"``)."""
    known = _TABLES[family].get(code)
    if known is not None:
        return known
    if family == EXTENDED:
        if is_device_error(code):
            return "XRC_DEVICE_ERROR", EXTENDED_MARKERS["XRC_DEVICE_ERROR"]
        if is_socket_error(code):
            return "XRC_SOCKET_ERROR", EXTENDED_MARKERS["XRC_SOCKET_ERROR"]
    if code > 0:
        return str(code), "an outcome of the call (a positive count or length)"
    return f"0x{code & 0xFFFFFFFF:08X}", "not a result that this version of the library documents"


def winsock_name(number: int) -> Tuple[str, str]:
    """The Winsock name and meaning of an error number (``WSAECONNREFUSED``)."""
    return _WINSOCK.get(number, (f"Winsock {number}", "an error number without a Winsock name"))


def _restore(cls: "Type[KorvaneError]", text: str, state: Dict[str, Any]) -> "KorvaneError":
    # What pickle and copy call to remake an exception: every attribute
    # comes back as it was, also those that OSError keeps outside __dict__.
    error = cls.__new__(cls)
    error.args = (text,)
    for key, value in state.items():
        setattr(error, key, value)
    return error


class KorvaneError(Exception):
    """Base of every error of the package.

    ``code`` is the library's result code, ``name`` and ``meaning`` say what
    it is, ``call`` names the C function that returned it (None for an
    argument that the package refused before calling anything). For extended
    codes ``kind`` is ``"device"`` or ``"socket"`` and ``detail`` the status
    word's or the Winsock number's low 24 bits; both are None otherwise.
    The message shows large codes in hex, as the guide's tables do.
    """

    def __init__(self, code: int, family: str = SESSION, call: Optional[str] = None,
                 message: Optional[str] = None) -> None:
        self.code = code
        self.family = family
        self.call = call
        self.name, self.meaning = result_name(code, family)
        self.kind: Optional[str] = None
        self.detail: Optional[int] = None
        if family == EXTENDED and is_device_error(code):
            self.kind, self.detail = "device", detail(code)
        elif family == EXTENDED and is_socket_error(code):
            self.kind, self.detail = "socket", detail(code)
        text = f"{self.name} ({code_text(code)}): {self.meaning}"
        if call:
            text = f"{call}: {text}"
        if message:
            text += f"; {message}"
        self._text = text
        super().__init__(text)

    def __str__(self) -> str:
        # OSError would otherwise show "[Errno n] strerror" in place of the
        # library's own account.
        return self._text

    def __reduce__(self) -> Tuple[Any, ...]:
        state = dict(self.__dict__)
        if isinstance(self, OSError):
            state.update(errno=self.errno, strerror=self.strerror)
        return (_restore, (type(self), self._text, state))


class ErrorReply(KorvaneError):
    """The printer answered with its error reply (``RC_ERROR_REPLY``, or an
    extended device error). ``status`` is its status word (for an extended
    code, the word's low 24 bits); ``reply`` the :class:`Reply` when the
    answer came through :meth:`Session.check_reply`."""

    def __init__(self, code: int, family: str = SESSION, call: Optional[str] = None,
                 status: Optional[int] = None, reply: "Optional[Reply]" = None) -> None:
        if status is None and family == EXTENDED and is_device_error(code):
            status = detail(code)
        self.status = status
        self.reply = reply
        extra = f"printer status 0x{status:08X}" if status is not None else None
        super().__init__(code, family, call, extra)


class SessionRefused(KorvaneError, ConnectionError):
    """The printer refused the session (``P_Connect`` returned 1, or
    ``XRC_NOT_ACCEPTED``). ``info`` holds the :class:`PrinterInfo` it sent
    with the refusal, where there was one."""

    def __init__(self, code: int, family: str = SESSION, call: Optional[str] = None,
                 info: "Optional[PrinterInfo]" = None) -> None:
        self.info = info
        super().__init__(code, family, call, "the printer refused the session" if code == 1 else None)


class Timeout(KorvaneError, TimeoutError):
    """Nothing (or no matching answer) arrived within the wait
    (``RC_TIMEOUT``, ``XRC_NO_ANSWER``); a :class:`TimeoutError`, with
    ``errno`` None as Python's own socket time-outs have it."""


class SocketError(KorvaneError, OSError):
    """A socket call failed; an :class:`OSError`. ``winsock`` is the Winsock
    error number that the library reports on every platform (from the error
    word, or the extended code's detail), ``winsock_name`` its name
    (``WSAECONNREFUSED``) and ``winsock_meaning`` what it means; ``errno``
    is the host's error number of that name (``errno.ECONNREFUSED``) and
    ``strerror`` the host's text for it, or both None where the host has no
    such number."""

    def __init__(self, code: int, family: str = SESSION, call: Optional[str] = None,
                 winsock: Optional[int] = None) -> None:
        if winsock is None and family == EXTENDED and is_socket_error(code):
            winsock = detail(code)
        self.winsock = winsock
        self.winsock_name, self.winsock_meaning = winsock_name(winsock) if winsock is not None else ("", "")
        extra = f"{self.winsock_name} ({winsock}): {self.winsock_meaning}" if winsock is not None else None
        super().__init__(code, family, call, extra)
        number = host_errno(winsock) if winsock is not None else None
        self.errno = number  # type: ignore[assignment]
        self.strerror = os.strerror(number) if number is not None else None  # type: ignore[assignment]


class SocketRefused(SocketError, ConnectionRefusedError):
    """Nothing listens at the printer's address and port (``ECONNREFUSED``)."""


class SocketReset(SocketError, ConnectionResetError):
    """The printer's host reset the connection (``ECONNRESET``)."""


class SocketAborted(SocketError, ConnectionAbortedError):
    """This host aborted the connection (``ECONNABORTED``)."""


class SocketBrokenPipe(SocketError, BrokenPipeError):
    """The connection is shut down for sending (``EPIPE``, ``ESHUTDOWN``)."""


class SocketTimedOut(SocketError, TimeoutError):
    """The connection timed out (``ETIMEDOUT``), or a connect passed its
    time-out."""


class SocketInterrupted(SocketError, InterruptedError):
    """A signal interrupted a socket call (``EINTR``)."""


class SocketWouldBlock(SocketError, BlockingIOError):
    """A socket call would have to wait (``EAGAIN``, ``EINPROGRESS``, ``EALREADY``)."""


class SocketPermission(SocketError, PermissionError):
    """The system refused the socket call (``EACCES``, ``EPERM``)."""


# The subclass of a socket failure, by the host's error number, as Python's
# own OSError chooses it.
_SOCKET_CLASSES: Dict[int, Type[SocketError]] = {
    number: cls for cls, names in (
        (SocketRefused, ("ECONNREFUSED",)), (SocketReset, ("ECONNRESET",)), (SocketAborted, ("ECONNABORTED",)),
        (SocketBrokenPipe, ("EPIPE", "ESHUTDOWN")), (SocketTimedOut, ("ETIMEDOUT",)),
        (SocketInterrupted, ("EINTR",)), (SocketWouldBlock, ("EAGAIN", "EWOULDBLOCK", "EINPROGRESS", "EALREADY")),
        (SocketPermission, ("EACCES", "EPERM")))
    for name in names if hasattr(_errno, name) for number in (getattr(_errno, name),)
}
_WSAETIMEDOUT = next(number for number, name, _ in WINSOCK_ERRORS if name == "WSAETIMEDOUT")


def socket_error(code: int, family: str = SESSION, call: Optional[str] = None,
                 winsock: Optional[int] = None) -> SocketError:
    """A :class:`SocketError` of the subclass that the error number calls
    for (:class:`SocketRefused` for ``WSAECONNREFUSED``...)."""
    if winsock is None and family == EXTENDED and is_socket_error(code):
        winsock = detail(code)
    number = host_errno(winsock) if winsock is not None else None
    cls: Type[SocketError] = _SOCKET_CLASSES.get(number, SocketError) if number is not None else SocketError
    return cls(code, family, call, winsock=winsock)


def timed_out_connecting(call: str = "PL_ConnectPoll") -> SocketError:
    """What a connect raises when its time-out passes: ``RC_SOCKET_ERROR``
    with ``WSAETIMEDOUT``, as the library's bounded connect reports it."""
    return socket_error(int(CONSTANTS["RC_SOCKET_ERROR"]), call=call, winsock=_WSAETIMEDOUT)


class BadReply(KorvaneError):
    """The printer sent a message that is not the answer expected
    (``RC_BAD_REPLY``, ``XRC_BAD_REPLY``, ``XRC_BAD_DATA``). ``reply`` is
    what :meth:`Session.check_reply` could read of it (status word and
    sequence number), where it came from there."""

    def __init__(self, code: int, family: str = SESSION, call: Optional[str] = None,
                 reply: "Optional[Reply]" = None) -> None:
        self.reply = reply
        super().__init__(code, family, call)


class BadArgument(KorvaneError, ValueError):
    """An argument was refused, by the package or by the library
    (``RC_BAD_PARAMETER``, ``XRC_BAD_PARAMETER``); nothing was sent."""

    def __init__(self, message: str, code: Optional[int] = None, family: str = SESSION,
                 call: Optional[str] = None) -> None:
        if code is None:
            code = int(CONSTANTS["RC_BAD_PARAMETER"])
        #: What was refused and why, without the code's name and meaning.
        self.detail_text = message
        super().__init__(code, family, call, message or None)


class ItemExists(BadArgument):
    """The identifier is already in the list (``RC_ITEM_EXISTS``)."""


class ListFull(BadArgument):
    """The item does not fit in the list (``RC_LIST_FULL``)."""


class NotSupported(KorvaneError):
    """The call does not travel on this kind of session, or the host cannot
    serve it (``RC_NOT_SUPPORTED``); nothing was sent."""


class PeerClosed(KorvaneError, ConnectionError):
    """The printer closed the connection (``RC_PEER_CLOSED``,
    ``XRC_PEER_CLOSED``)."""


class SessionClosed(BadArgument):
    """The session is closed: it was used after :meth:`Session.close`, or
    closed by another thread (or a cancelled task) while this call waited.
    A :class:`ValueError`, as a closed file's is."""


class NoMemory(KorvaneError):
    """The library could not allocate memory (``RC_NO_MEMORY``)."""


class SendQueueFull(KorvaneError):
    """A session in non-blocking mode keeps as many unsent bytes as it may
    (``RC_SEND_QUEUE_FULL``); nothing of the message was sent."""


# Which exception each named result raises.
EXCEPTIONS: Dict[str, Type[KorvaneError]] = {
    "RC_ERROR_REPLY": ErrorReply,
    "RC_SOCKET_ERROR": SocketError,
    "RC_PEER_CLOSED": PeerClosed,
    "RC_NOT_SUPPORTED": NotSupported,
    "RC_TIMEOUT": Timeout,
    "RC_BAD_REPLY": BadReply,
    "RC_BAD_PARAMETER": BadArgument,
    "RC_NO_MEMORY": NoMemory,
    "RC_SEND_QUEUE_FULL": SendQueueFull,
    "RC_ITEM_EXISTS": ItemExists,
    "RC_LIST_FULL": ListFull,
    "XRC_DEVICE_ERROR": ErrorReply,
    "XRC_SOCKET_ERROR": SocketError,
    "XRC_PEER_CLOSED": PeerClosed,
    "XRC_BAD_PARAMETER": BadArgument,
    "XRC_NO_ANSWER": Timeout,
    "XRC_BAD_REPLY": BadReply,
    "XRC_NOT_ACCEPTED": SessionRefused,
    "XRC_BAD_DATA": BadReply,
}


def error_for(code: int, call: str, family: str = SESSION, error_word: Optional[int] = None,
              message: Optional[str] = None) -> KorvaneError:
    """The exception for a failed call: ``code`` is what ``call`` returned,
    ``error_word`` the caller's error word after it; ``message`` adds to its
    text. A refused argument names the rules of the call's arguments."""
    if code == 1:
        # A positive outcome that the caller treats as a failure: a refusal
        # from P_Connect, a non-zero status word from an extended call.
        return ErrorReply(code, family, call) if family == EXTENDED else SessionRefused(code, family, call)
    name, _ = result_name(code, family)
    cls = EXCEPTIONS.get(name, KorvaneError)
    if cls is SocketError:
        return socket_error(code, family, call, winsock=error_word if family != EXTENDED else None)
    if cls is ErrorReply:
        return ErrorReply(code, family, call, status=error_word if family != EXTENDED else None)
    if issubclass(cls, BadArgument):
        if message is None and name in ("RC_BAD_PARAMETER", "XRC_BAD_PARAMETER"):
            message = ARGUMENT_RULES.get(call)
        return cls(message or "", code=code, family=family, call=call)
    if cls is Timeout and message:
        return Timeout(code, family, call, message)
    return cls(code, family, call)


# What each call's arguments must be, for a refusal by the library: the
# package checks most of them itself first, naming the argument.
ARGUMENT_RULES: Dict[str, str] = {
    "P_LoadCard": "the position must be 0 to 5",
    "P_MoveCard": "the position must be 0 to 5",
    "P_ICControl": "each switch must be 0 or 1",
    "P_PrintOnFilm": "the selection needs at least one plane (bits 0-3), bit5 0 or 1",
    "P_SecurityPrint": "the selection must be PrintSelection.PLANE_8, bit5 0 or 1",
    "P_PrintOnCard": "the position must be 0 or 5",
    "P_ReadMG": "track codes: slot 1 0, 7, 22, 23 or 24; slot 2 0 or 36; slot 3 0, 52, 54 or 55; at least one",
    "P_WriteMG": "track codes as P_ReadMG takes them, each with at least one character",
    "P_ImageOut": "the plane must be 1, 2, 4, 8, 32 or 64 and the data at least 1 byte",
    "P_LUTOut": "the plane must be 1, 2, 4 or 8",
    "Px_SecurityLock": "the function must be 0x20 to 0x23, the data 0 to 8 bytes",
}
