# SPDX-License-Identifier: MIT
"""The command methods of :class:`korvane.Session`: each checks its
arguments by the command's rules, sends one message and returns its
:class:`Pending` without waiting."""
import ctypes
from typing import TYPE_CHECKING, Any, List, Mapping, Optional, Tuple, Union

from . import _checks, _rules
from ._library import Library
from ._tables import CONSTANTS, TRACK_CODES
from .constants import PASSWORD_LONG_SIZE, PASSWORD_SHORT_SIZE, PrintSelection
from .errors import BadArgument
from .lists import RequestList, SettingValues
from .pending import Pending

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer  # any object with the buffer protocol

Track = Optional[Tuple[int, _checks.TextOrBytes]]
Identifiers = Union[RequestList, List[int], Tuple[int, ...]]
SettingMap = Mapping[int, _checks.TextOrBytes]

#: The most characters that a track holds, by track code.
TRACK_CAPACITY = {code: row[2] for code, row in TRACK_CODES.items()}
JOB_TEXT_UNITS = (int(CONSTANTS["JOB_TEXT1_UNITS"]), int(CONSTANTS["JOB_TEXT2_UNITS"]))


class Commands:
    """The commands of a session; :class:`korvane.Session` sends them."""

    _lib: Library

    def _send(self, call: str, sequence: Optional[int], *args: Any) -> Pending:
        raise NotImplementedError  # the session's

    def _send_job(self, texts: Tuple[Any, Any], shown: Tuple[str, str]) -> Pending:
        raise NotImplementedError  # the session's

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
        out. Characters beyond what the code's track holds
        (:data:`TRACK_CAPACITY`: 37 to 104) are refused, not cut."""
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
            if len(characters) > TRACK_CAPACITY[code]:
                raise BadArgument(f"track {slot}'s characters: at most {TRACK_CAPACITY[code]} with code {code} "
                                  f"(the track holds no more), not {len(characters)}")
            buffer = (ctypes.c_uint8 * len(characters)).from_buffer_copy(characters)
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
        (``P_SendPrintJob``) of at most 16 and 32 UTF-16 code units; a
        longer text, or one with a NUL character, is refused (the message
        has no room for more, and would end the text at the NUL). Its answer
        carries :data:`PRINT_JOB_SEQUENCE`, which this returns."""
        texts = []
        for name, text, limit in (("the first text", first_text, JOB_TEXT_UNITS[0]),
                                  ("the second text", second_text, JOB_TEXT_UNITS[1])):
            if not isinstance(text, str):
                raise BadArgument(f"{name} must be a str")
            if "\0" in text:
                raise BadArgument(f"{name} must not hold a NUL character")
            units = (text + "\0").encode("utf-16-le", "surrogatepass")
            if len(units) // 2 - 1 > limit:
                raise BadArgument(f"{name} is {len(units) // 2 - 1} UTF-16 code units long; the job's field "
                                  f"holds at most {limit}")
            texts.append((ctypes.c_uint16 * (len(units) // 2)).from_buffer_copy(units))
        return self._send_job((texts[0], texts[1]), (first_text, second_text))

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
