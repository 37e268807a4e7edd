# SPDX-License-Identifier: MIT
"""The request-list and setting-value builders over the list utilities."""
import pytest

import korvane


def test_a_request_list_holds_each_identifier_once_and_at_most_124():
    request = korvane.RequestList([1, 3])
    assert request.identifiers == [1, 3] and len(request) == 2
    before = request.raw
    with pytest.raises(korvane.ItemExists) as raised:
        request.add(3)
    assert raised.value.name == "RC_ITEM_EXISTS" and raised.value.call == "U_SetNextPrinterInfo"
    assert request.raw == before  # a refused item leaves the list as it was
    full = korvane.RequestList(range(124))
    with pytest.raises(korvane.ListFull) as raised:
        full.add(200)
    assert raised.value.name == "RC_LIST_FULL" and len(full) == 124


def test_setting_values_take_0_to_253_bytes():
    values = korvane.SettingValues({0x10: b"", 0x01: b"\x03"})
    assert len(values) == 2
    assert len(korvane.SettingValues().add(0x10, b"x" * 253)) == 1
    with pytest.raises(korvane.BadArgument) as raised:
        korvane.SettingValues().add(0x10, b"x" * 254)
    assert raised.value.name == "RC_BAD_PARAMETER" and raised.value.call == "U_Set1stSettingValue"
    with pytest.raises(korvane.ListFull):
        korvane.SettingValues().add(0x10, b"x" * 494)
    with pytest.raises(korvane.ItemExists):
        korvane.SettingValues({1: b"a"}).add(1, b"b")
    with pytest.raises(korvane.BadArgument):
        korvane.SettingValues().add(1, 2)  # not bytes


def test_the_list_is_the_message_the_utilities_built(lib):
    import ctypes
    from korvane._library import InfoRequestListStruct

    raw = InfoRequestListStruct()
    assert lib.U_Set1stPrinterInfo(7, ctypes.byref(raw)) == 0
    assert lib.U_SetNextPrinterInfo(9, ctypes.byref(raw)) == 0
    assert korvane.RequestList([7, 9]).raw == bytes(raw.bytes)
