# SPDX-License-Identifier: MIT
"""The package's log: one DEBUG record of the logger ``korvane`` per library
call, with the call, what it was given, its result and its time.

What a call is given is shown without secrets and without data: numbers
and texts that the caller passed as arguments appear, buffers only by
their size, and the calls that carry secrets (passwords, the security
lock's data, the vendor identification's code) show what they carry as
``<hidden>``. Nothing is formatted unless DEBUG is enabled for the logger.
"""
import ctypes
import logging
import time
from typing import Any, Callable, Optional, Sequence, Tuple

from .errors import code_text, result_name

LOG = logging.getLogger("korvane")
DEBUG = logging.DEBUG
HIDDEN = "<hidden>"


def enabled() -> bool:
    return LOG.isEnabledFor(DEBUG)


def _shown(value: Any) -> str:
    if value is None:
        return "NULL"
    if isinstance(value, (int, str)):
        return repr(value) if isinstance(value, str) else str(int(value))
    if isinstance(value, ctypes.Array):
        return f"<{ctypes.sizeof(value)} bytes>"
    return "<buffer>"


def record(name: str, shown: Sequence[Any], result: str, start: float, who: Optional[str] = None) -> None:
    """Logs one call; ``who`` names the session (address and channel), which
    the record also carries as its attribute ``korvane_session``."""
    took = (time.perf_counter() - start) * 1000.0
    arguments = ", ".join(_shown(v) for v in shown)
    if who is None:
        LOG.debug("%s(%s) -> %s in %.3f ms", name, arguments, result, took)
    else:
        LOG.debug("%s: %s(%s) -> %s in %.3f ms", who, name, arguments, result, took, extra={"korvane_session": who})


def result_text(rc: int, family: str = "session") -> str:
    return f"{result_name(rc, family)[0]} ({code_text(rc)})" if rc <= 0 else str(rc)


def reply_text(reply: Any) -> str:
    if reply is None:
        return "RC_TIMEOUT (-5)"
    kind = reply.kind.name if reply.kind is not None else "none"
    return (f"{reply.result}: #{reply.sequence}, kind {kind}, status 0x{reply.status:08X}, "
            f"{len(reply.body)} bytes")


def call(function: Callable[..., int], name: str, args: Tuple[Any, ...], shown: Sequence[Any],
         family: str = "session", who: Optional[str] = None) -> int:
    """Calls ``function(*args)``; with DEBUG enabled, records ``name``,
    ``shown`` (what the log may show of the arguments), the result and
    ``who`` made the call (a session's name)."""
    if not LOG.isEnabledFor(DEBUG):
        return function(*args)
    start = time.perf_counter()
    rc = function(*args)
    record(name, shown, result_text(rc, family), start, who)
    return rc


def hidden(value: Optional[object]) -> str:
    """What the log shows in place of a secret."""
    return HIDDEN if value is not None else "NULL"
