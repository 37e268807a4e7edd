# SPDX-License-Identifier: MIT
"""The exceptions: each failure code raises its class with the code's name
and meaning; extended codes carry their kind and detail. The extended ones
are also met for real through the security lock."""
import errno

import pytest

import korvane
from korvane import errors

# (code, family, error word, class, name)
CASES = [
    (-1, "session", 0x23A00, korvane.ErrorReply, "RC_ERROR_REPLY"),
    (-2, "session", 10054, korvane.SocketReset, "RC_SOCKET_ERROR"),
    (-2, "session", 10091, korvane.SocketError, "RC_SOCKET_ERROR"),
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
    (-(0x03000000 | 10061), "extended", 0, korvane.SocketRefused, "XRC_SOCKET_ERROR"),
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
    assert raised.value.name == "XRC_BAD_PARAMETER" and "the lock function must be 0x20 to 0x23, not 0x24" in str(
        raised.value)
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


# The standard exceptions that each failure also is, so that code written
# for sockets catches them.
STANDARD = [
    (-5, "session", 0, TimeoutError),
    (-0x04000005, "extended", 0, TimeoutError),
    (-2, "session", 10061, OSError),
    (-(0x03000000 | 10054), "extended", 0, OSError),
    (-3, "session", 0, ConnectionError),
    (-0x04000003, "extended", 0, ConnectionError),
    (1, "session", 0, ConnectionError),
    (-0x04100001, "extended", 0, ConnectionError),
    (-0x09000001, "session", 0, ValueError),
]


@pytest.mark.parametrize("code,family,word,standard", STANDARD, ids=[f"{c[1]}-{c[0]:#x}" for c in STANDARD])
def test_failures_are_the_standard_exceptions(code, family, word, standard):
    error = errors.error_for(code, "P_Call", family, error_word=word)
    assert isinstance(error, standard)
    with pytest.raises(standard):
        raise error


def test_a_socket_error_carries_the_hosts_errno_and_the_winsock_number():
    import os

    refused = errors.error_for(-2, "P_Connect", error_word=10061)
    assert (refused.errno, refused.winsock) == (errno.ECONNREFUSED, 10061)
    assert refused.strerror == os.strerror(errno.ECONNREFUSED)
    reset = errors.error_for(-(0x03000000 | 10054), "Px_GetVID", "extended")
    assert (reset.errno, reset.winsock) == (errno.ECONNRESET, 10054)
    # A Winsock number the host has no name for keeps errno None.
    odd = errors.error_for(-2, "P_Connect", error_word=10091)
    assert odd.errno is None and odd.winsock == 10091 and odd.winsock_name == "WSASYSNOTREADY"
    # The library's account stays the message, not "[Errno 111] ...".
    assert str(refused).startswith("P_Connect: RC_SOCKET_ERROR (-2)")
    assert isinstance(errors.error_for(-5, "P_CheckReply"), TimeoutError)


# Winsock numbers whose host error number Python's own OSError turns into
# one of its subclasses: the package's class must be that subclass too, as
# socket's failures are.
WINSOCK_SUBCLASSES = [(number, name) for number, name, _ in errors.WINSOCK_ERRORS
                      if errors.host_errno(number) is not None
                      and type(OSError(errors.host_errno(number), "x")) is not OSError]


@pytest.mark.parametrize("winsock,name", WINSOCK_SUBCLASSES, ids=[n for _, n in WINSOCK_SUBCLASSES])
def test_a_socket_error_is_the_oserror_subclass_that_python_chooses_for_its_errno(winsock, name):
    standard = type(OSError(errors.host_errno(winsock), "x"))
    for error in (errors.error_for(-2, "P_Call", error_word=winsock),
                  errors.error_for(-(0x03000000 | winsock), "Px_Call", "extended")):
        assert isinstance(error, standard) and isinstance(error, korvane.SocketError), (name, type(error))
        assert error.winsock == winsock and error.errno == errors.host_errno(winsock)
    assert len(WINSOCK_SUBCLASSES) >= 8  # refused, reset, aborted, timed out, interrupted, would block...


def test_except_connection_error_catches_a_reset_and_a_refusal():
    for winsock in (10054, 10061, 10053):
        with pytest.raises(ConnectionError):
            raise errors.error_for(-2, "P_CheckReply", error_word=winsock)


def every_exception():
    """One of each class, with every attribute that class carries set."""
    from korvane.printer_info import PrinterInfo
    from korvane.reply import MagneticTrack, Reply

    reply = Reply(0x23A00, 7, korvane.ReplyKind.MAGNETIC_READ, b"\x08\x00\x01\x16\x01A", -1,
                  (MagneticTrack(22, b"A"),))
    made = [errors.error_for(code, "P_Call", family, error_word=word) for code, family, word, _, _ in CASES]
    made += [
        korvane.ErrorReply(-1, call="P_CheckReply", status=0x23A00, reply=reply),
        korvane.BadReply(-6, call="P_CheckReply", reply=reply._replace(kind=None)),
        korvane.SessionRefused(1, call="P_Connect", info=PrinterInfo(bytes(range(104)))),
        korvane.SocketError(-2, call="P_Connect", winsock=10061),
        errors.timed_out_connecting(),
        korvane.BadArgument("the position must be 0 to 5, not 9"),
        korvane.SessionClosed("the session is closed"),
    ]
    return made


def attributes(error):
    state = dict(vars(error))
    if isinstance(error, OSError):
        state.update(errno=error.errno, strerror=error.strerror)
    return type(error), str(error), error.args, state


def test_every_exception_survives_pickle_and_copy():
    import copy
    import pickle

    for error in every_exception():
        for again in (pickle.loads(pickle.dumps(error)), copy.copy(error), copy.deepcopy(error)):
            assert attributes(again) == attributes(error), type(error).__name__


def test_a_failed_connect_comes_back_from_another_process(printer):
    # The failure is raised in a worker process and pickled back whole.
    from concurrent.futures import ProcessPoolExecutor

    printer.stop()  # nothing listens at its address any more
    with ProcessPoolExecutor(1) as pool:
        with pytest.raises(korvane.SocketError) as raised:
            pool.submit(korvane.connect, printer.address).result(60)
    assert (raised.value.winsock, raised.value.winsock_name) == (10061, "WSAECONNREFUSED")
    assert raised.value.errno == errno.ECONNREFUSED


@pytest.mark.parametrize("code,family,shown", [
    (-0x09000001, "session", "RC_BAD_PARAMETER (0xF6FFFFFF)"),
    (-0x09000003, "extended", "RC_NO_MEMORY (0xF6FFFFFD)"),
    (-0x04100021, "extended", "XRC_BAD_DATA (0xFBEFFFDF)"),
    (-(0x01000000 | 0x23A00), "extended", "XRC_DEVICE_ERROR (0xFEFDC600)"),
    (-5, "session", "RC_TIMEOUT (-5)"),
])
def test_codes_are_shown_as_the_guides_tables_show_them(code, family, shown):
    assert shown in str(errors.error_for(code, "P_Call", family))
