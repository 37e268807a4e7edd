# SPDX-License-Identifier: MIT
"""The rules of the commands' arguments, checked before anything is sent so
that a refusal names the argument and its rule. The library checks the same
rules again; its own refusals carry the call's rules
(:data:`errors.ARGUMENT_RULES`)."""
from typing import Collection, Dict, Tuple

from . import _checks
from .constants import Plane, PrintSelection, TrackCode
from ._tables import CONSTANTS
from .errors import EXTENDED, BadArgument

_TRACK_CODES: Dict[int, Tuple[int, ...]] = {
    slot: tuple(int(code) for code in TrackCode if code.name.startswith(f"TRACK{slot}_")) for slot in (1, 2, 3)
}
_TABLE_PLANES = (Plane.P1, Plane.P2, Plane.P4, Plane.P8)
_PLANE_BITS = int(PrintSelection.PLANES_1_2_4 | PrintSelection.PLANE_8 | PrintSelection.PLANE_64
                  | PrintSelection.PLANE_32)


def _one_of(value: object, what: str, allowed: Collection[int], rule: str, shown: str = "{}") -> int:
    number = _checks.int32(value, what)
    if number not in allowed:
        raise BadArgument(f"{what} must be {rule}, not {shown.format(number)}")
    return number


def position(value: object) -> int:
    return _one_of(value, "the position", range(6), "0 to 5")


def transfer_position(value: object) -> int:
    return _one_of(value, "the position", (0, 5), "0 or 5")


def switch(value: object, which: str) -> int:
    return _one_of(value, f"the {which} switch", (0, 1), "0 or 1")


def film_selection(value: object) -> int:
    selection = _checks.int32(value, "the selection")
    if not selection & _PLANE_BITS:
        raise BadArgument(f"the selection must choose at least one plane (bits 0-3), not 0x{selection:X}")
    return selection


def security_selection(value: object) -> int:
    return _one_of(value, "the selection", (int(PrintSelection.PLANE_8),), "PrintSelection.PLANE_8 (2)")


def image_plane(value: object) -> int:
    return _one_of(value, "the plane", tuple(int(p) for p in Plane), "1, 2, 4, 8, 32 or 64")


def table_plane(value: object) -> int:
    return _one_of(value, "the plane of a look-up table", tuple(int(p) for p in _TABLE_PLANES), "1, 2, 4 or 8")


def track_codes(codes: Tuple[object, object, object]) -> Tuple[int, int, int]:
    """The three slots' codes: each 0 or one of its slot's, at least one set."""
    checked = []
    for slot, code in enumerate(codes, start=1):
        allowed = _TRACK_CODES[slot]
        rule = "0 or " + ", ".join(map(str, allowed))
        checked.append(_one_of(code, f"track {slot}'s code", (0, *allowed), rule))
    if not any(checked):
        raise BadArgument("at least one track's code must be set (not 0)")
    return checked[0], checked[1], checked[2]


def lock_function(value: object) -> int:
    """A security-lock function; refused as the extended call refuses it."""
    try:
        return _one_of(value, "the lock function", range(0x20, 0x24), "0x20 to 0x23", "0x{:X}")
    except BadArgument as refused:
        raise BadArgument(refused.detail_text, code=int(CONSTANTS["XRC_BAD_PARAMETER"]), family=EXTENDED) from None
