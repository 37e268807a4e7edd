# SPDX-License-Identifier: MIT
"""``PrinterInfo``: the 104 bytes a printer tells about itself."""
import ipaddress
from dataclasses import dataclass
from typing import FrozenSet, Union

from ._tables import PRINTER_INFO_FIELDS
from .constants import PRINTER_IDENTITY_OFFSET, PRINTER_IDENTITY_SIZE, PRINTER_INFO_SIZE

Address = Union[ipaddress.IPv4Address, ipaddress.IPv6Address]


def _text(raw: bytes) -> str:
    return raw.split(b"\0", 1)[0].decode("ascii", "replace")


def _field(raw: bytes, name: str) -> bytes:
    offset, size = PRINTER_INFO_FIELDS[name]
    return raw[offset:offset + size]


@dataclass(frozen=True)
class PrinterInfo:
    """A printer's information record, as ``P_Connect``, ``P_WhoAreYou`` and
    discovery return it.

    ``raw`` holds the 104 bytes unchanged and ``identity`` bytes 14 to 27,
    which tell printers apart. The library copies the rest unread; the
    properties read it in the layout that the guide gives (the bundled
    simulator's): model name, serial number, firmware version, layout
    version, the channels listening and the first listening address.
    """

    raw: bytes

    def __post_init__(self) -> None:
        if len(self.raw) != PRINTER_INFO_SIZE:
            raise ValueError(f"a PrinterInfo is {PRINTER_INFO_SIZE} bytes, not {len(self.raw)}")

    @property
    def identity(self) -> bytes:
        """Bytes 14-27: the printer's identity."""
        return self.raw[PRINTER_IDENTITY_OFFSET:PRINTER_IDENTITY_OFFSET + PRINTER_IDENTITY_SIZE]

    @property
    def model_name(self) -> str:
        """Bytes 0-13: the model name."""
        return _text(_field(self.raw, "model"))

    @property
    def serial_number(self) -> str:
        """The identity read as text: the serial number."""
        return _text(self.identity)

    @property
    def firmware_version(self) -> str:
        """Bytes 28-43: the firmware version."""
        return _text(_field(self.raw, "firmware"))

    @property
    def layout_version(self) -> int:
        """Bytes 44-45, big-endian: the version of this layout."""
        return int.from_bytes(_field(self.raw, "layout"), "big")

    @property
    def channels(self) -> FrozenSet[int]:
        """Bytes 46-47: the channels listening (bit n for channel n)."""
        bits = int.from_bytes(_field(self.raw, "channels"), "big")
        return frozenset(n for n in range(16) if bits & (1 << n))

    @property
    def address(self) -> Address:
        """Bytes 48-63: the printer's first listening address, the address
        that answers; an IPv4-mapped one comes as IPv4."""
        v6 = ipaddress.IPv6Address(_field(self.raw, "address"))
        return v6.ipv4_mapped or v6

    def __repr__(self) -> str:
        return (f"PrinterInfo(model_name={self.model_name!r}, serial_number={self.serial_number!r}, "
                f"firmware_version={self.firmware_version!r}, address='{self.address}')")
