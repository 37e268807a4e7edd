# SPDX-License-Identifier: MIT
"""A stand-in for the library's receive with a clock that the test owns:
:class:`ScriptedPrinter` answers P_CheckReply from a script of messages
due at given times, and moves its clock by each wait (or by less, when a
message is due within it), so that a test of waits takes no real time and
has one outcome."""
import ctypes

import korvane
from korvane import ReplyKind

RC_TIMEOUT = -5


class ScriptedPrinter:
    """``script`` is [(time in ms, sequence)] or [(time in ms, sequence,
    status)]: bare command replies, result 1 where the status is not 0.
    With ``stray_every_ms`` an answer numbered 0x7777 comes that often."""

    def __init__(self, script=(), stray_every_ms=None):
        self.now_ms = 0.0
        self.script = [tuple(entry) + (0,) * (3 - len(entry)) for entry in script]
        self.stray_every_ms = stray_every_ms
        self.waits = []

    def clock(self):
        return self.now_ms / 1000.0

    def P_CheckReply(self, handle, error, answered, kind, data, length, wait):
        self.waits.append(wait)
        due = self.script[0][0] if self.script else None
        status = 0
        if self.stray_every_ms is not None:
            due = self.now_ms + self.stray_every_ms
            sequence = 0x7777
        elif due is not None:
            _, sequence, status = self.script[0]
        if due is None or due > self.now_ms + wait:
            self.now_ms += wait
            return RC_TIMEOUT
        self.now_ms = max(self.now_ms, due)
        if self.stray_every_ms is None:
            self.script.pop(0)
        for ref, value in ((error, status), (answered, sequence), (kind, int(ReplyKind.BARE)), (length, 0)):
            ctypes.cast(ref, ctypes.POINTER(ctypes.c_int32)).contents.value = value
        return 1 if status else 0

    def P_TestUnitReady(self, handle, error, sequence):
        return 0


def scripted_session(printer):
    session = korvane.Session(printer, ctypes.c_void_p(1), 0, "none", None)
    session.clock = printer.clock
    return session
