# SPDX-License-Identifier: MIT
"""A session's reply router: every message that the library hands over is
filed here, under the number of its intake, until a wait takes it.

Nothing that has been taken in is lost to an interruption. A Ctrl-C or
another asynchronous exception can land between any two steps of Python
code, also just after the library returned a message; so the library's
result is stored by C code alone (a ``list.extend`` over a ``map`` of the
call: no Python step runs between the call's return and the store) and the
message itself lies in the router's buffers. Filing it is a step that can
be repeated without harm (the intake's number is its key), and every user
of the router files what is pending before it does anything else, so a
filing cut short is completed by the next.
"""
import ctypes
import functools
import itertools
import logging
from typing import Any, Callable, Dict, List, Optional, Tuple

from ._tables import CONSTANTS
from .constants import REPLY_DATA_CAPACITY, ReplyKind
from .errors import BadReply, ErrorReply
from .reply import Reply, decode_tracks

RC_ERROR_REPLY = int(CONSTANTS["RC_ERROR_REPLY"])
RC_BAD_REPLY = int(CONSTANTS["RC_BAD_REPLY"])
# What P_CheckReply returns with a message taken in.
MESSAGE_RESULTS = frozenset({0, 1, RC_ERROR_REPLY, RC_BAD_REPLY})
_KINDS = {int(kind): kind for kind in ReplyKind}

LOG = logging.getLogger("korvane")


class Router:
    """The filed answers of one session and the buffers of its receives.

    Not locked itself: the session calls it with its lock held.
    """

    __slots__ = ("filed", "bound", "dropped", "name", "pending", "_numbers", "_call", "_library", "_handle", "error", "_answered",
                 "_kind", "_length", "_data", "_body")

    def __init__(self, library: Any, handle: Any, bound: int, name: str) -> None:
        #: Answers taken in and not yet handed over: intake number to Reply,
        #: oldest first.
        self.filed: Dict[int, Reply] = {}
        self.bound = bound
        #: Answers dropped because more than ``bound`` were filed.
        self.dropped = 0
        self.name = name
        # The intake of the library call in progress or not yet filed: at
        # most one (number, result) pair.
        self.pending: List[Tuple[int, int]] = []
        self._numbers = itertools.count()
        self.error = ctypes.c_int32(0)
        self._answered = ctypes.c_int32(0)
        self._kind = ctypes.c_int32(0)
        self._length = ctypes.c_int32(0)
        self._data = (ctypes.c_uint8 * REPLY_DATA_CAPACITY)()
        self._body = memoryview(self._data).cast("B")
        self._library = library
        self._handle = handle
        self._call: Optional[Callable[[int], int]] = None  # made on the first receive

    def take_in(self, wait_ms: int) -> int:
        """One P_CheckReply of up to ``wait_ms``; a message it returns is
        filed before this returns. Returns the call's result."""
        if self.pending:
            self.settle()
        call = self._call
        if call is None:
            call = self._call = functools.partial(
                self._library.P_CheckReply, self._handle, ctypes.byref(self.error), ctypes.byref(self._answered),
                ctypes.byref(self._kind), self._data, ctypes.byref(self._length))
        self._length.value = 0
        self._kind.value = -1
        # The call and the store of its result, with no Python step between.
        self.pending.extend(zip(self._numbers, map(call, (wait_ms,))))
        return self.settle()

    def settle(self) -> int:
        """Files the message of the last intake, if it brought one and it is
        not filed yet; returns that intake's result (0 when none is
        pending). Safe to repeat after an interruption."""
        if not self.pending:
            return 0
        number, rc = self.pending[0]
        if rc in MESSAGE_RESULTS:
            self.filed[number] = self._reply(rc)  # the same key again when repeated
            if len(self.filed) > self.bound:
                self._overflow()
        self.pending.clear()
        return rc

    def _reply(self, rc: int) -> Reply:
        if rc == RC_BAD_REPLY:
            body, kind = b"", None
        else:
            length = self._length.value
            body = self._body[:length].tobytes() if 0 < length <= REPLY_DATA_CAPACITY else b""
            kind = _KINDS.get(self._kind.value)
        status = self.error.value & 0xFFFFFFFF
        answered = self._answered.value & 0xFFFFFFFF
        if kind is ReplyKind.MAGNETIC_READ:
            return Reply(status, answered, kind, body, rc, tuple(decode_tracks(body)))
        return Reply(status, answered, kind, body, rc)

    def _overflow(self) -> None:
        while len(self.filed) > self.bound:
            oldest = next(iter(self.filed))
            reply = self.filed.pop(oldest)
            self.dropped += 1
            LOG.warning("session %s: %d answers filed, more than the bound of %d: the oldest, #%d, is dropped "
                        "(%d dropped so far)", self.name, self.bound + 1, self.bound, reply.sequence, self.dropped,
                        extra={"korvane_session": self.name})

    # ---- looking up and handing over ---------------------------------

    def find(self, sequence: int) -> Optional[int]:
        """The key of the oldest filed answer that carries ``sequence``."""
        for key, reply in self.filed.items():
            if reply.sequence == sequence:
                return key
        return None

    def oldest(self, passed_over: Any = ()) -> Optional[int]:
        """The key of the oldest filed answer whose sequence number is not
        among ``passed_over``."""
        passed_over = set(passed_over)
        for key, reply in self.filed.items():
            if reply.sequence not in passed_over:
                return key
        return None

    def hand_over(self, key: int) -> Reply:
        """Takes the filed answer ``key`` out and returns it, or raises the
        error reply or the unknown message it is. An exception that lands
        before the answer leaves this call (an interruption) files it
        again. One taker at a time: the caller holds the session, or is the
        event loop's one thread."""
        reply = self.filed[key]
        try:
            del self.filed[key]
            if reply.result == 0 or reply.result == 1:
                return reply
        except BaseException:
            self.filed.setdefault(key, reply)
            raise
        raise failure(reply)


def failure(reply: Reply) -> Exception:
    """The exception of an error reply or of a message the library does not
    know, which a wait raises in place of returning it."""
    if reply.result == RC_ERROR_REPLY:
        return ErrorReply(RC_ERROR_REPLY, call="P_CheckReply", status=reply.status, reply=reply)
    return BadReply(RC_BAD_REPLY, call="P_CheckReply", reply=reply)
