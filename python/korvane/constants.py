# SPDX-License-Identifier: MIT
"""The library's constants as Python enumerations and names.

Every value comes from the generated table of include/korvane.h.
"""
import enum

from ._tables import CONSTANTS as _C


class Channel(enum.IntEnum):
    """``SessionKind``: the printer's channel that a session opens."""

    MAIN = _C["SESSION_STREAM_MAIN"]  #: TCP 50700: commands, transfers, jobs
    DATAGRAM = _C["SESSION_DATAGRAM"]  #: UDP 50701, bound locally to 50701 too
    SECURE = _C["SESSION_STREAM_SECURE"]  #: TCP 50702: the security lock
    AUX = _C["SESSION_STREAM_AUX"]  #: TCP 50703: receiving only


class ReplyKind(enum.IntEnum):
    """What :meth:`Session.check_reply` found a reply to be."""

    BARE = _C["REPLY_KIND_BARE"]
    SETTINGS = _C["REPLY_KIND_SETTINGS"]
    PROPERTIES = _C["REPLY_KIND_PROPERTIES"]
    STATUS = _C["REPLY_KIND_STATUS"]
    UNIT_READY = _C["REPLY_KIND_UNIT_READY"]
    MAGNETIC_READ = _C["REPLY_KIND_MAGNETIC_READ"]
    CONTROL_ANSWER = _C["REPLY_KIND_CONTROL_ANSWER"]
    PRINTER_INFO = _C["REPLY_KIND_PRINTER_INFO"]
    LOG_DATA = _C["REPLY_KIND_LOG_DATA"]
    SECURED = _C["REPLY_KIND_SECURED"]


class Plane(enum.IntEnum):
    """Image planes and look-up tables (1, 2, 4 and 8 have tables)."""

    P1 = _C["PLANE_1"]
    P2 = _C["PLANE_2"]
    P4 = _C["PLANE_4"]
    P8 = _C["PLANE_8"]
    P32 = _C["PLANE_32"]
    P64 = _C["PLANE_64"]


class PrintSelection(enum.IntFlag):
    """The selection of :meth:`Session.print_on_film`: planes and a mode."""

    PLANES_1_2_4 = _C["PRINT_PLANES_1_2_4"]
    PLANE_8 = _C["PRINT_PLANE_8"]
    PLANE_64 = _C["PRINT_PLANE_64"]
    PLANE_32 = _C["PRINT_PLANE_32"]
    MODE_1 = _C["PRINT_MODE_1"]
    MODE_2 = _C["PRINT_MODE_2"]


class TrackCode(enum.IntEnum):
    """Magnetic track codes, by slot (track 1, 2, 3)."""

    TRACK1_CODE7 = _C["MG_TRACK1_CODE7"]
    TRACK1_CODE22 = _C["MG_TRACK1_CODE22"]
    TRACK1_CODE23 = _C["MG_TRACK1_CODE23"]
    TRACK1_CODE24 = _C["MG_TRACK1_CODE24"]
    TRACK2_CODE36 = _C["MG_TRACK2_CODE36"]
    TRACK3_CODE52 = _C["MG_TRACK3_CODE52"]
    TRACK3_CODE54 = _C["MG_TRACK3_CODE54"]
    TRACK3_CODE55 = _C["MG_TRACK3_CODE55"]


PRINT_JOB_SEQUENCE = int(_C["PRINT_JOB_SEQUENCE"])
DISCOVERY_SEQUENCE = int(_C["DISCOVERY_SEQUENCE"])
DISCOVERY_MIN_SEARCH_MS = int(_C["DISCOVERY_MIN_SEARCH_MS"])
REPLY_DATA_CAPACITY = int(_C["REPLY_DATA_CAPACITY"])
PRINTER_INFO_SIZE = int(_C["PRINTER_INFO_SIZE"])
PRINTER_IDENTITY_OFFSET = int(_C["PRINTER_IDENTITY_OFFSET"])
PRINTER_IDENTITY_SIZE = int(_C["PRINTER_IDENTITY_SIZE"])
REQUEST_LIST_SIZE = int(_C["REQUEST_LIST_SIZE"])
SETTING_VALUE_MAX = int(_C["SETTING_VALUE_MAX"])
PASSWORD_SHORT_SIZE = int(_C["PASSWORD_SHORT_SIZE"])
PASSWORD_LONG_SIZE = int(_C["PASSWORD_LONG_SIZE"])
SECURITY_LOCK_DATA_MAX = int(_C["SECURITY_LOCK_DATA_MAX"])
VENDOR_ID_SIZE = int(_C["VENDOR_ID_SIZE"])
LOG_DATA_MAX = int(_C["LOG_DATA_MAX"])
