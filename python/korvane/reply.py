# SPDX-License-Identifier: MIT
"""What :meth:`Session.check_reply` returns: one reply of the printer."""
from typing import Dict, List, NamedTuple, Optional, Tuple

from .constants import PRINTER_INFO_SIZE, ReplyKind
from .printer_info import PrinterInfo


class MagneticTrack(NamedTuple):
    """One track of a magnetic read: its code and its characters."""

    code: int
    characters: bytes


def decode_tracks(body: bytes) -> List[MagneticTrack]:
    """The tracks of a magnetic read's decoded body: byte 0 8, byte 1 the
    reply's byte, byte 2 the number of tracks N, then N times the track
    code, the character count L and L characters. Raises ValueError on a
    body that does not hold what it declares."""
    if len(body) < 3 or body[0] != 8:
        raise ValueError("not a decoded magnetic read")
    tracks = []
    at = 3
    for _ in range(body[2]):
        if at + 2 > len(body) or at + 2 + body[at + 1] > len(body):
            raise ValueError("a magnetic read cut short")
        code, count = body[at], body[at + 1]
        tracks.append(MagneticTrack(code, bytes(body[at + 2:at + 2 + count])))
        at += 2 + count
    return tracks


class Reply(NamedTuple):
    """One reply.

    ``status`` is the reply's status word, ``sequence`` its sequence number
    (unsigned, as the commands' methods return theirs), ``kind`` the
    :class:`ReplyKind` (None for a message that the library did not
    classify), ``body`` the reply's data and, for a magnetic read,
    ``tracks`` the decoded tracks. ``result`` is what ``P_CheckReply``
    returned: 0 for a clean reply, 1 for a command reply whose status word is
    not 0, ``RC_ERROR_REPLY`` or ``RC_BAD_REPLY`` for the replies that
    :meth:`Session.call` keeps aside as strays. A reply is a tuple: cheap to
    make, and immutable.
    """

    status: int
    sequence: int
    kind: Optional[ReplyKind]
    body: bytes
    result: int = 0
    tracks: Tuple[MagneticTrack, ...] = ()

    @property
    def ok(self) -> bool:
        """True for a clean reply: result 0 and status word 0."""
        return self.result == 0 and self.status == 0

    @property
    def printer_info(self) -> Optional[PrinterInfo]:
        """The :class:`PrinterInfo` of an identification answer."""
        if self.kind == ReplyKind.PRINTER_INFO and len(self.body) >= PRINTER_INFO_SIZE:
            return PrinterInfo(self.body[:PRINTER_INFO_SIZE])
        return None

    @property
    def card_loaded(self) -> Optional[bool]:
        """For a unit-ready answer (data ``01 LL PP 00``): whether a card is in."""
        return bool(self.body[1]) if self.kind == ReplyKind.UNIT_READY and len(self.body) >= 3 else None

    @property
    def position(self) -> Optional[int]:
        """For a unit-ready answer: the card's position code."""
        return self.body[2] if self.kind == ReplyKind.UNIT_READY and len(self.body) >= 3 else None

    def items(self) -> Dict[int, bytes]:
        """The items of a settings, properties or status answer, by
        identifier, as this printer family lays them out: identifier, item
        length, value length n, n bytes of value."""
        items = {}
        at = 0
        body = self.body
        while at + 3 <= len(body):
            identifier, step, n = body[at], body[at + 1], body[at + 2]
            if at + 3 + n > len(body):
                break
            items[identifier] = bytes(body[at + 3:at + 3 + n])
            at += 2 + step
        return items
