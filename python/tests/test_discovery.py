# SPDX-License-Identifier: MIT
"""A long discovery is shortest searches one after the other: Ctrl-C ends
it between two of them, its list is freed however it ends, and it stops
once the search after the first answer is over. The library's searches
are stood in for here; tests/test_network.py runs real ones."""
import ctypes
import struct

import pytest

import korvane
from korvane._library import PrinterListStruct

SEARCH_MS = korvane.DISCOVERY_MIN_SEARCH_MS


class ScriptedSearches:
    """The list calls of the library; ``answers[i]`` printers answer the
    i-th search (none past the script), and ``interrupt_at`` raises
    KeyboardInterrupt as that search ends, as Ctrl-C does once the call
    returns."""

    def __init__(self, answers=(), interrupt_at=None):
        self.answers = list(answers)
        self.interrupt_at = interrupt_at
        self.searches = []
        self.found = []
        self.freed = 0
        self._list = PrinterListStruct(0, 0)

    def U_OpenPrinterList(self, plist):
        plist._obj.contents = self._list
        return 0

    def P_RefreshPrinterList(self, family, plist, error, wait):
        self.searches.append(wait)
        if len(self.searches) == self.interrupt_at:
            raise KeyboardInterrupt
        count = self.answers[len(self.searches) - 1] if len(self.searches) <= len(self.answers) else 0
        for _ in range(count):
            self.found.append(bytes([len(self.found) + 1]) * 104)
        return count

    def U_GetPrinterListSize(self, plist, size):
        size._obj.value = 8 + 104 * len(self.found)
        return 0

    def U_GetPrinterListData(self, plist, block, size):
        data = struct.pack("<ii", len(self.found), len(self.found)) + b"".join(self.found)
        ctypes.memmove(block, data, len(data))
        return 0

    def U_FreePrinterList(self, plist):
        self.freed += 1
        return 0


@pytest.mark.parametrize("asked,answers,searches", [
    (dict(), (), [1500]),                                  # the shortest, one search
    (dict(wait_ms=1000), (), [1000]),                      # shorter is the library's own shortest
    (dict(wait_ms=2000), (), [SEARCH_MS] * 2),             # covered by whole shortest searches
    (dict(timeout=20.0), (), [SEARCH_MS] * 14),
    (dict(timeout=20.0), (0, 0, 2, 1), [SEARCH_MS] * 4),   # up to the search after the first answer
    (dict(timeout=3.0), (1,), [SEARCH_MS] * 2),
])
def test_a_long_discovery_is_shortest_searches(asked, answers, searches):
    library = ScriptedSearches(answers)
    found = korvane.discover(library=library, **asked)
    assert library.searches == searches and library.freed == 1
    assert [info.raw[0] for info in found] == list(range(1, sum(answers[:len(searches)]) + 1))


def test_ctrl_c_ends_a_long_discovery_between_two_searches_and_frees_its_list():
    library = ScriptedSearches(interrupt_at=2)
    with pytest.raises(KeyboardInterrupt):
        korvane.discover(timeout=20.0, library=library)
    assert library.searches == [SEARCH_MS, SEARCH_MS] and library.freed == 1


def test_a_search_time_is_given_once():
    with pytest.raises(korvane.BadArgument, match="not both"):
        korvane.discover(wait_ms=3000, timeout=3.0, library=ScriptedSearches())
    with pytest.raises(korvane.BadArgument, match="timeout must be"):
        korvane.discover(timeout=-1.0, library=ScriptedSearches())
