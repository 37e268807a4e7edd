# SPDX-License-Identifier: MIT
"""Reading korvane-sim's traffic lines."""
from typing import List


def payload(line: str) -> List[str]:
    """The message's bytes (hex, at most the first 64) of a traffic line."""
    return line.split(" | ", 1)[1].split() if " | " in line else []


def without_sequence(line: str) -> List[str]:
    """The bytes with the sequence number (bytes 12 to 15) left out."""
    data = payload(line)
    return data[:12] + data[16:]


def carries(line: str, what: str, sequence: int) -> bool:
    return f" {what} " in line and f"seq 0x{sequence & 0xFFFFFFFF:08x}" in line.lower()
