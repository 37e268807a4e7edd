# SPDX-License-Identifier: MIT
"""The exceptions: each failure code raises its class with the code's name
and meaning; extended codes carry their kind and detail. The extended ones
are also met for real through the security lock."""
import pytest

import korvane
from korvane import errors

# (code, family, error word, class, name)
CASES = [
    (-1, "session", 0x23A00, korvane.ErrorReply, "RC_ERROR_REPLY"),
    (-2, "session", 10054, korvane.SocketError, "RC_SOCKET_ERROR"),
    (-3, "session", 0, korvane.PeerClosed, "RC_PEER_CLOSED"),
    (-4, "session", 0, korvane.NotSupported, "RC_NOT_SUPPORTED"),
    (-5, "session", 0, korvane.Timeout, "RC_TIMEOUT"),
    (-6, "session", 0, korvane.BadReply, "RC_BAD_REPLY"),
    (-0x09000001, "session", 0, korvane.BadArgument, "RC_BAD_PARAMETER"),
    (-0x09000003, "session", 0, korvane.NoMemory, "RC_NO_MEMORY"),
    (1, "session", 0, korvane.SessionRefused, "1"),
    (-1, "list", 0, korvane.ItemExists, "RC_ITEM_EXISTS"),
    (-2, "list", 0, korvane.ListFull, "RC_LIST_FULL"),
    (-(0x01000000 | 0x23A00), "extended", 0, korvane.ErrorReply, "XRC_DEVICE_ERROR"),
    (-(0x03000000 | 10061), "extended", 0, korvane.SocketError, "XRC_SOCKET_ERROR"),
    (-0x04000003, "extended", 0, korvane.PeerClosed, "XRC_PEER_CLOSED"),
    (-0x04000004, "extended", 0, korvane.BadArgument, "XRC_BAD_PARAMETER"),
    (-0x04000005, "extended", 0, korvane.Timeout, "XRC_NO_ANSWER"),
    (-0x04000006, "extended", 0, korvane.BadReply, "XRC_BAD_REPLY"),
    (-0x04100001, "extended", 0, korvane.SessionRefused, "XRC_NOT_ACCEPTED"),
    (-0x04100021, "extended", 0, korvane.BadReply, "XRC_BAD_DATA"),
    (-0x09000003, "extended", 0, korvane.NoMemory, "RC_NO_MEMORY"),
    (1, "extended", 0, korvane.ErrorReply, "1"),
]


@pytest.mark.parametrize("code,family,word,cls,name", CASES, ids=[f"{c[1]}-{c[4]}" for c in CASES])
def test_each_code_raises_its_exception(code, family, word, cls, name):
    error = errors.error_for(code, "P_Call", family, error_word=word)
    assert type(error) is cls and isinstance(error, korvane.KorvaneError)
    assert (error.code, error.name, error.call) == (code, name, "P_Call")
    assert error.meaning and error.meaning in str(error) and name in str(error)


def test_extended_codes_carry_kind_and_detail():
    device = errors.error_for(-(0x01000000 | 0x23A00), "Px_SecurityLock", "extended")
    assert (device.kind, device.detail, device.status) == ("device", 0x23A00, 0x23A00)
    socket = errors.error_for(-(0x03000000 | 10061), "Px_GetVID", "extended")
    assert (socket.kind, socket.detail, socket.winsock, socket.winsock_name) == ("socket", 10061, 10061,
                                                                                 "WSAECONNREFUSED")
    plain = errors.error_for(-0x04000005, "Px_GetVID", "extended")
    assert plain.kind is None and plain.detail is None
    # The error word of a session call's socket failure is its Winsock number.
    reset = errors.error_for(-2, "P_CheckReply", error_word=10054)
    assert (reset.winsock, reset.winsock_name) == (10054, "WSAECONNRESET") and reset.kind is None
    assert korvane.winsock_name(99999) == ("Winsock 99999", "an error number without a Winsock name")
    assert korvane.result_name(-77) == ("0xFFFFFFB3", "not a result that this version of the library documents")


def test_the_security_lock_and_its_extended_failures(start_printer):
    printer = start_printer()
    assert korvane.security_lock(printer.address, 0x20, b"CARD-001") == 0
    assert korvane.security_lock(printer.address, 0x23) == 0
    with pytest.raises(korvane.BadArgument) as raised:
        korvane.security_lock(printer.address, 0x24)
    assert raised.value.name == "XRC_BAD_PARAMETER"
    with pytest.raises(korvane.BadArgument):
        korvane.security_lock(printer.address, 0x20, b"nine byte")
    other_key = start_printer("--fixed-key", "00" * 16)
    with pytest.raises(korvane.ErrorReply) as raised:
        korvane.security_lock(other_key.address, 0x20, b"CARD")
    assert raised.value.kind == "device" and raised.value.name == "XRC_DEVICE_ERROR"
    refusing = start_printer("--refuse")
    with pytest.raises(korvane.SessionRefused) as raised:
        korvane.security_lock(refusing.address, 0x23)
    assert raised.value.name == "XRC_NOT_ACCEPTED"
    printer.stop()
    with pytest.raises(korvane.SocketError) as raised:
        korvane.security_lock(printer.address, 0x23)
    assert (raised.value.kind, raised.value.winsock, raised.value.winsock_name) == ("socket", 10061,
                                                                                    "WSAECONNREFUSED")
    summary = other_key.stop().splitlines()[-1]
    assert "1 session key(s) issued" in summary, summary
