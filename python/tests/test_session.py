# SPDX-License-Identifier: MIT
"""Sessions against korvane-sim: every command method, replies, sequence
numbers, call() and its strays, and the context manager's clean-up."""
import ctypes
import errno
import os
import time

import pytest

import korvane
from korvane import Channel, PrintSelection, ReplyKind
from support.traffic import carries, payload, without_sequence

WAIT_MS = 3000


def open_sockets() -> int:
    fds = "/proc/self/fd"
    count = 0
    for fd in os.listdir(fds):
        try:
            count += os.readlink(f"{fds}/{fd}").startswith("socket:")
        except OSError:
            pass
    return count


def received_count(printer, n):
    """Waits until the printer has logged n receives."""
    return printer.wait_for(lambda lines: sum(" received " in l for l in lines) >= n)


def sent_to(printer, sequence):
    """The printer's line of the message it received with `sequence`,
    waited for until its answer went out (the printer prints what it
    received before what it sends)."""
    assert printer.wait_for(lambda lines: any(carries(l, "sent", sequence) for l in lines)), printer.output()
    return [l for l in printer.received() if carries(l, "received", sequence)]


def test_connect_gives_the_printers_information_and_close_releases_the_socket(printer):
    before = open_sockets()
    session = korvane.connect(printer.address)
    assert open_sockets() == before + 1
    assert session.info.serial_number == "SIM0000001" and session.info.identity.startswith(b"SIM0000001")
    assert session.info.model_name and session.info.firmware_version
    assert str(session.info.address) == printer.address and 0 in session.info.channels
    assert session.channel is Channel.MAIN and not session.closed
    session.close()
    session.close()  # a second close does nothing
    assert session.closed and open_sockets() == before
    assert printer.wait_for(lambda lines: any(" closed" in l for l in lines))
    with pytest.raises(korvane.BadArgument, match="closed"):
        session.test_unit_ready()


def test_the_context_manager_closes_also_after_an_exception(printer):
    before = open_sockets()
    with pytest.raises(RuntimeError):
        with korvane.connect(printer.address) as session:
            session.test_unit_ready()
            raise RuntimeError("the application failed")
    assert session.closed
    assert open_sockets() == before
    assert printer.wait_for(lambda lines: any(" closed" in l for l in lines)), printer.output()


def test_a_session_left_to_the_garbage_collector_is_closed(printer):
    before = open_sockets()
    with pytest.warns(ResourceWarning, match=f"unclosed <korvane.Session {printer.address} main open>"):
        korvane.connect(printer.address).test_unit_ready()  # dropped at once
    assert open_sockets() == before


# Each command method against the same call made through the raw
# declarations: the printer must receive the same bytes from both.
RAW_EQUIVALENTS = [
    ("test_unit_ready", (), {}, "P_TestUnitReady", ()),
    ("read_position", (), {}, "P_ReadPosition", ()),
    ("rezero_unit", (3,), {}, "P_RezeroUnit", (3,)),
    ("load_card", (2,), {"bit4": True, "option": True}, "P_LoadCard", (2, 1, 0, 1)),
    ("move_card", (4,), {"bit7": True}, "P_MoveCard", (4, 0, 1, 0)),
    ("ic_control", (1, 0), {}, "P_ICControl", (1, 0)),
    ("print_on_film", (PrintSelection.PLANES_1_2_4 | PrintSelection.MODE_2,), {"bit5": True}, "P_PrintOnFilm",
     (0x21, 1, 0)),
    ("security_print", (), {"option": True}, "P_SecurityPrint", (2, 0, 1)),
    ("print_on_card", (5,), {"bit4": True, "value": 0x1FF, "bit5": True}, "P_PrintOnCard", (5, 1, 0x1FF, 1, 0)),
    ("read_magnetic", (22, 0, 52), {}, "P_ReadMG", (22, 0, 52)),
    ("query_queue", (), {}, "P_QueryQueueStatus", ()),
    ("who_are_you", (), {}, "P_WhoAreYou", ()),
    ("set_password", (1,), {}, "P_PasswordSet", (1, None, None)),
]


@pytest.mark.parametrize("method,args,kwargs,raw,raw_args", RAW_EQUIVALENTS, ids=[r[0] for r in RAW_EQUIVALENTS])
def test_each_command_sends_what_the_c_call_sends(start_printer, method, args, kwargs, raw, raw_args):
    printer = start_printer("--no-answers")
    with korvane.connect(printer.address) as session:
        used = getattr(session, method)(*args, sequence=100, **kwargs)
        assert used == 100
        # One message at a time, so that each arrives in a receive of its own.
        assert received_count(printer, 1)
        lib, error, sequence = korvane.load_library(), ctypes.c_int32(), ctypes.c_int32(200)
        assert getattr(lib, raw)(session._handle, ctypes.byref(error), ctypes.byref(sequence), *raw_args) == 0
        assert received_count(printer, 2), printer.output()
        mine, theirs = printer.received()
        assert carries(mine, "received", 100) and carries(theirs, "received", 200)
        assert without_sequence(mine) == without_sequence(theirs)


def test_transfers_and_lists_send_what_the_c_calls_send(start_printer):
    printer = start_printer("--no-answers")
    lib = korvane.load_library()
    plane = bytes(range(40))
    tracks = [(22, b"KORVANE"), (36, b"1234"), (0, b"")]
    with korvane.connect(printer.address) as session:
        error = ctypes.c_int32()
        seq = ctypes.c_int32(900)

        pairs = []

        def raw(name, *args):
            assert received_count(printer, 2 * len(pairs) - 1)
            assert getattr(lib, name)(session._handle, ctypes.byref(error), ctypes.byref(seq), *args) == 0
            assert received_count(printer, 2 * len(pairs))

        def buf(data):
            return (ctypes.c_uint8 * max(1, len(data))).from_buffer_copy(data or b"\0")

        pairs.append(session.image_out(plane, korvane.Plane.P4, flag=True))
        raw("P_ImageOut", buf(plane), len(plane), 4, 1)
        pairs.append(session.image_out(bytearray(plane[:7]), 1))
        raw("P_ImageOut", buf(plane[:7]), 7, 1, 0)
        pairs.append(session.lut_out(b"", 8))
        raw("P_LUTOut", buf(b""), 0, 8)
        pairs.append(session.write_magnetic((22, "KORVANE"), (36, b"1234")))
        raw("P_WriteMG", 22, 7, buf(tracks[0][1]), 36, 4, buf(tracks[1][1]), 0, 0, None)
        request = korvane.RequestList([1, 3])
        pairs.append(session.request_settings([1, 3], factory=True, option=True))
        raw("P_FlushSettingReq", korvane.lists.ctypes.pointer(request._struct), 0, 1)
        pairs.append(session.request_properties(korvane.RequestList([4])))
        raw("P_FlushPropertyReq", ctypes.pointer(korvane.RequestList([4])._struct), 0)
        pairs.append(session.request_status((1, 2, 5)))
        raw("P_FlushStatusReq", ctypes.pointer(korvane.RequestList([1, 2, 5])._struct), 0)
        values = korvane.SettingValues({0x10: b"JOB"})
        pairs.append(session.write_settings({0x10: "JOB"}, option1=True))
        raw("P_FlushSettingValue", ctypes.pointer(values._struct), 0, 1)
        received = printer.received()
        assert len(received) == 2 * len(pairs)
        for i in range(len(pairs)):
            mine, theirs = received[2 * i], received[2 * i + 1]
            assert carries(mine, "received", pairs[i]) and carries(theirs, "received", 900), (mine, theirs)
            assert without_sequence(mine) == without_sequence(theirs), (mine, theirs)


def test_sequence_numbers_count_up_from_the_first_and_wrap(printer):
    with korvane.connect(printer.address, first_sequence=0xFFFFFFFE) as session:
        # One command at a time: the library takes one message per receive,
        # and answers that arrive together would share one.
        answered = []
        for sequence in (None, None, None, -1):
            used = session.test_unit_ready(sequence=sequence)
            answered.append((used, session.check_reply(WAIT_MS).sequence))
        # -1 is an int32's view of 0xFFFFFFFF; a caller's number does not
        # move the count.
        assert answered == [(0xFFFFFFFE,) * 2, (0xFFFFFFFF,) * 2, (0, 0), (0xFFFFFFFF,) * 2]
        assert session.next_sequence == 1


def test_replies_of_each_kind(printer):
    with korvane.connect(printer.address) as session:
        ready = session.test_unit_ready().wait()
        assert ready.kind is ReplyKind.UNIT_READY and ready.ok and ready.card_loaded is False
        status = session.request_status([1, 3, 4]).wait()
        assert status.kind is ReplyKind.STATUS and status.items() == {1: b"\0", 3: bytes([87]), 4: b"\0"}
        settings = session.request_settings([0x10]).wait()
        assert settings.kind is ReplyKind.SETTINGS and settings.items() == {0x10: b"DEFAULT"}
        properties = session.request_properties([4, 5]).wait()
        assert properties.kind is ReplyKind.PROPERTIES and properties.items() == {4: b"\x01\x2c", 5: b"\x01"}
        info = session.who_are_you().wait()
        assert info.kind is ReplyKind.PRINTER_INFO and info.printer_info == session.info
        job = session.send_print_job("Card job", "pytest")
        assert job == korvane.PRINT_JOB_SEQUENCE == session.check_reply(WAIT_MS).sequence
        queue = session.query_queue().wait()
        assert queue.kind is ReplyKind.CONTROL_ANSWER and queue.body[0] == 1
        assert session.set_password(0, "12345678").wait().kind is ReplyKind.BARE
        assert session.set_password(7, b"sixteen bytes!!!").wait().ok
        assert session.rezero_unit().wait().ok and session.ic_control(1, 1).wait().ok
        assert session.write_settings({0x10: "PYTEST"}).wait().kind is ReplyKind.BARE
        assert session.request_settings([0x10]).wait().items() == {0x10: b"PYTEST"}
        assert session.request_settings([0x10], factory=True).wait().items() == {0x10: b"DEFAULT"}


def test_keep_alive_and_go_ahead(printer):
    with korvane.connect(printer.address) as session:
        session.keep_alive()  # nothing answers it
        assert printer.wait_for(lambda lines: any("received 8 bytes" in l for l in lines)), printer.output()
        assert session.check_go_ahead() == 0
        session.test_unit_ready()
        # The look does not wait: look again (a bounded number of times)
        # until the answer is in; it is not a go-ahead, and is consumed.
        with pytest.raises(korvane.BadReply):
            for _ in range(500):
                assert session.check_go_ahead() == 0
                time.sleep(0.01)
        with pytest.raises(korvane.Timeout):
            session.check_reply(0)


def test_call_keeps_the_answers_of_other_commands(start_printer):
    # The mechanism answers 1.5 s late; the queue answer comes at once. The
    # queue's answer is in before the card command goes, and the card's
    # answer comes long after call() has taken the queue's.
    printer = start_printer("--late", "1500")
    with korvane.connect(printer.address) as session:
        early = session.query_queue()
        assert printer.wait_for(lambda lines: any(carries(l, "sent", early) for l in lines))
        reply = session.load_card(1).wait(6000)
        assert reply.kind is ReplyKind.BARE and reply.sequence == early + 1
        assert [(r.sequence, r.kind) for r in session.strays] == [(early, ReplyKind.CONTROL_ANSWER)]


def test_error_replies_status_words_and_unknown_answers(start_printer):
    printer = start_printer()
    with korvane.connect(printer.address) as session:
        with pytest.raises(korvane.ErrorReply) as raised:
            session.move_card(3).wait()  # no card in the printer
        assert raised.value.status == 0x00023A00 and raised.value.code == -1
        assert raised.value.name == "RC_ERROR_REPLY" and raised.value.reply.sequence == 1
        # The position answer has no reply kind: its status and number come along.
        sequence = session.read_position()
        with pytest.raises(korvane.BadReply) as bad:
            session.check_reply(WAIT_MS)
        assert bad.value.reply.sequence == sequence and bad.value.name == "RC_BAD_REPLY"
    nonzero = start_printer("--reply-status", "5")
    with korvane.connect(nonzero.address) as session:
        reply = session.test_unit_ready().wait()
        assert reply.result == 1 and reply.status == 5 and not reply.ok


def test_waits_end_in_a_timeout(start_printer):
    printer = start_printer("--no-answers")
    with korvane.connect(printer.address) as session:
        with pytest.raises(korvane.Timeout) as raised:
            session.check_reply(20)
        assert raised.value.name == "RC_TIMEOUT" and raised.value.code == -5
        with pytest.raises(korvane.Timeout):
            session.test_unit_ready().wait(50)


def test_a_command_on_the_wrong_channel_is_not_supported(printer):
    with korvane.connect(printer.address, channel=Channel.AUX) as session:
        assert session.channel is Channel.AUX and session.info.serial_number == "SIM0000001"
        with pytest.raises(korvane.NotSupported) as raised:
            session.test_unit_ready()
        assert raised.value.name == "RC_NOT_SUPPORTED" and raised.value.call == "P_TestUnitReady"
        assert session.next_sequence == 1  # a refused command uses no number
    with korvane.connect(printer.address, channel=Channel.SECURE) as session:
        with pytest.raises(korvane.NotSupported):
            session.send_print_job("job")


@pytest.mark.parametrize("options,exception,name", [
    (["--refuse"], korvane.SessionRefused, "1"),
    (["--close"], korvane.PeerClosed, "RC_PEER_CLOSED"),
    (["--malformed", "0102030405060708090a0b0c0d0e0f10"], korvane.BadReply, "RC_BAD_REPLY"),
])
def test_connect_failures(start_printer, options, exception, name):
    printer = start_printer(*options)
    before = open_sockets()
    with pytest.raises(exception) as raised:
        korvane.connect(printer.address)
    assert raised.value.name == name and raised.value.call == "PL_ConnectPoll"
    assert open_sockets() == before
    if exception is korvane.SessionRefused:
        assert raised.value.info.serial_number == "SIM0000001"


def test_connect_where_nothing_listens_is_a_socket_error(printer):
    printer.stop()  # its address stays on loopback, with nothing behind it
    with pytest.raises(korvane.SocketError) as raised:
        korvane.connect(printer.address)
    error = raised.value
    assert (error.code, error.name, error.winsock, error.winsock_name) == (-2, "RC_SOCKET_ERROR", 10061,
                                                                           "WSAECONNREFUSED")
    assert "WSAECONNREFUSED (10061)" in str(error) and error.meaning
    assert isinstance(error, ConnectionRefusedError) and error.errno == errno.ECONNREFUSED


@pytest.fixture
def silent_listener():
    """A loopback address whose port 50700 takes connections (the system
    completes them) and never sends anything: a printer that never accepts."""
    import random
    import socket

    listener = socket.socket()
    for _ in range(16):
        address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
        try:
            listener.bind((address, 50700))
            break
        except OSError:
            continue
    listener.listen(8)
    yield address
    listener.close()


def test_a_connect_ends_at_its_timeout(silent_listener):
    before = open_sockets() + 1  # the listener's accepted connection, on its side
    started = time.monotonic()
    with pytest.raises(korvane.SocketTimedOut) as raised:
        korvane.connect(silent_listener, timeout=0.3)
    elapsed = time.monotonic() - started
    assert isinstance(raised.value, TimeoutError) and isinstance(raised.value, korvane.SocketError)
    assert (raised.value.winsock_name, raised.value.errno) == ("WSAETIMEDOUT", errno.ETIMEDOUT)
    assert elapsed < 15, elapsed  # not the 30 s of the acceptance wait; loose for a loaded machine
    assert open_sockets() <= before


def test_ctrl_c_ends_a_connect(silent_listener):
    import _thread
    import threading

    before = open_sockets() + 1
    interrupter = threading.Timer(0.2, _thread.interrupt_main)
    started = time.monotonic()
    interrupter.start()
    with pytest.raises(KeyboardInterrupt):
        korvane.connect(silent_listener)
    elapsed = time.monotonic() - started
    interrupter.join()
    assert elapsed < 15, elapsed
    assert open_sockets() <= before


@pytest.mark.parametrize("timeout", [-1, float("nan"), float("inf"), "1", True])
def test_a_timeout_is_a_finite_number_of_seconds(printer, timeout):
    with pytest.raises(korvane.BadArgument, match="timeout must be"):
        korvane.connect(printer.address, timeout=timeout)
    with korvane.connect(printer.address, timeout=5) as session:
        with pytest.raises(korvane.BadArgument, match="timeout must be"):
            session.test_unit_ready().wait(timeout=timeout)
        with pytest.raises(korvane.BadArgument, match="not both"):
            session.check_reply(1000, timeout=1.0)
        assert session.test_unit_ready().wait(timeout=2.5).sequence == 2  # the refused wait sent its command


# Calls that must be refused before anything goes to the printer, by the
# package (types, sizes, ranges that ctypes would cut, the commands' rules)
# or by the library, each with what its message must say: the argument and
# the rule.
REFUSED = [
    ("load_card", (9,), {}, korvane.BadArgument, "the position must be 0 to 5, not 9"),
    ("move_card", (-1,), {}, korvane.BadArgument, "the position must be 0 to 5, not -1"),
    ("load_card", (2 ** 32,), {}, korvane.BadArgument, "does not fit a 32-bit"),  # would wrap to 0 in a C int
    ("load_card", ("1",), {}, korvane.BadArgument, "the position must be an integer, not str"),
    ("load_card", (1,), {"bit4": 2}, korvane.BadArgument, "bit4 must be True or False"),
    ("test_unit_ready", (), {"sequence": 2 ** 32}, korvane.BadArgument, "does not fit 32 bits"),
    ("ic_control", (2, 0), {}, korvane.BadArgument, "the first switch must be 0 or 1, not 2"),
    ("print_on_film", (0,), {}, korvane.BadArgument, "at least one plane"),
    ("security_print", (PrintSelection.PLANES_1_2_4,), {}, korvane.BadArgument, "PrintSelection.PLANE_8"),
    ("print_on_card", (3,), {}, korvane.BadArgument, "the position must be 0 or 5, not 3"),
    ("read_magnetic", (0, 0, 0), {}, korvane.BadArgument, "at least one track's code"),
    ("read_magnetic", (99,), {}, korvane.BadArgument, "track 1's code must be 0 or 7, 22, 23, 24, not 99"),
    ("read_magnetic", (0, 22), {}, korvane.BadArgument, "track 2's code must be 0 or 36, not 22"),
    ("write_magnetic", ((22, ""),), {}, korvane.BadArgument, "track 1's characters must not be empty"),
    ("write_magnetic", ((22, "é"),), {}, korvane.BadArgument, "must be ASCII text or bytes"),
    ("write_magnetic", ((52, "1"), None, None), {}, korvane.BadArgument, "track 1's code must be 0 or 7"),
    ("write_magnetic", (22,), {}, korvane.BadArgument, "track 1 must be (code, characters) or None"),
    ("image_out", (b"", 1), {}, korvane.BadArgument, "at least 1 byte"),
    ("image_out", (b"x", 3), {}, korvane.BadArgument, "the plane must be 1, 2, 4, 8, 32 or 64, not 3"),
    ("image_out", ("text", 1), {}, korvane.BadArgument, "bytes-like object, not str"),
    ("lut_out", (b"\0", 32), {}, korvane.BadArgument, "look-up table must be 1, 2, 4 or 8, not 32"),
    ("request_status", ([],), {}, korvane.BadArgument, "at least one identifier"),
    ("request_status", ({1: 2},), {}, korvane.BadArgument, "a RequestList, a list or a tuple"),
    ("write_settings", ({0x10: b"x" * 254},), {}, korvane.BadArgument, "U_Set1stSettingValue"),
    ("write_settings", ({0x10: "é"},), {}, korvane.BadArgument, "must be ASCII text or bytes"),
    ("send_print_job", (b"bytes",), {}, korvane.BadArgument, "the first text must be a str"),
    # What the message would cut or wrap: refused, naming the argument and the limit.
    ("write_magnetic", ((22, "X" * 77),), {}, korvane.BadArgument, "track 1's characters: at most 76 with code 22"),
    ("write_magnetic", (None, (36, "1" * 38)), {}, korvane.BadArgument, "track 2's characters: at most 37"),
    ("write_magnetic", (None, None, (52, "1" * 105)), {}, korvane.BadArgument, "track 3's characters: at most 104"),
    ("request_status", ([1, 300],), {}, korvane.BadArgument, "an identifier must be 0 to 255 (one byte of the list), "
                                                            "not 300"),
    ("request_settings", ([-1],), {}, korvane.BadArgument, "an identifier must be 0 to 255"),
    ("write_settings", ({256: b"x"},), {}, korvane.BadArgument, "an identifier must be 0 to 255"),
    ("send_print_job", ("J" * 17,), {}, korvane.BadArgument, "the first text is 17 UTF-16 code units long; the job's "
                                                           "field holds at most 16"),
    ("send_print_job", ("job", "\U0001F5A8" * 17), {}, korvane.BadArgument, "the second text is 34 UTF-16 code units "
                                                                         "long; the job's field holds at most 32"),
    ("send_print_job", ("a\0b",), {}, korvane.BadArgument, "the first text must not hold a NUL character"),
    ("set_password", (0,), {}, korvane.BadArgument, "needs a value of up to 8 bytes"),
    ("set_password", (0, "nine char"), {}, korvane.BadArgument, "at most 8 bytes"),
    ("set_password", (0, "pässwd"), {}, korvane.BadArgument, "must be ASCII text or bytes"),
    ("set_password", (1, "value"), {}, korvane.BadArgument, "carries no value"),
    ("set_password", (2,), {}, korvane.NotSupported, "RC_NOT_SUPPORTED"),  # the library: no such operation
]


def test_refused_arguments_name_the_argument_and_send_nothing(printer):
    with korvane.connect(printer.address) as session:
        for method, args, kwargs, exception, says in REFUSED:
            with pytest.raises(exception) as raised:
                getattr(session, method)(*args, **kwargs)
            assert says in str(raised.value), (method, args, str(raised.value))
        with pytest.raises(korvane.BadArgument):
            session.check_reply(-1)
        with pytest.raises(korvane.BadArgument, match="the command method, not its name"):
            session.call("test_unit_ready")  # type: ignore[arg-type]
        with pytest.raises(korvane.BadArgument):
            session.wait_for(1, -1)
        assert session.next_sequence == 1
        last = session.test_unit_ready(sequence=4242)
        assert session.check_reply(WAIT_MS).sequence == last
    lines = sent_to(printer, 4242)
    assert len(lines) == 1 and printer.received() == lines, printer.output()


def test_a_refusal_of_the_library_names_the_calls_rules(lib):
    # A refusal that only the library makes (the package passes the value
    # on) still says what the call's arguments must be.
    error = korvane.errors.error_for(-0x09000001, "P_LoadCard")
    assert "the position must be 0 to 5" in str(error)
    for call in ("P_ICControl", "P_PrintOnFilm", "P_ReadMG", "P_WriteMG", "P_ImageOut", "P_LUTOut"):
        assert korvane.errors.error_for(-0x09000001, call).detail_text, call


class RecordingLibrary:
    """Stands in for the library in a session: records what P_PasswordSet
    was given, as it lay in memory during the call."""

    def __init__(self):
        self.during = None
        self.buffers = None

    def P_PasswordSet(self, handle, error, sequence, operation, short, long):
        self.buffers = (short, long)
        self.during = [bytes(b) if b is not None else None for b in self.buffers]
        return 0


@pytest.mark.parametrize("operation,value,slot,sent", [
    (0, "pin-1234", 0, b"pin-1234"),
    (3, bytearray(b"abc"), 0, b"abc" + bytes(5)),
    (7, b"sixteen-byte-key", 1, b"sixteen-byte-key"),
])
def test_a_password_is_wiped_after_the_call(operation, value, slot, sent):
    lib = RecordingLibrary()
    session = korvane.Session(lib, ctypes.c_void_p(1), 0, "none", None)
    original = bytes(value) if not isinstance(value, str) else value
    session.set_password(operation, value)
    assert lib.during[slot] == sent and lib.during[1 - slot] is None
    assert bytes(lib.buffers[slot]) == bytes(len(sent))  # wiped once the call returned
    assert value == original  # the caller's own object is the caller's
    assert not any(isinstance(v, (bytes, bytearray, ctypes.Array)) and bytes(v) == sent
                   for v in vars(session).values())
    session._handle = None


def test_the_package_wipes_its_own_copy_of_a_password():
    # The stand-in library looks at the frames of the package while it is
    # called, and keeps every bytearray that they hold: each must be zero
    # once the call has returned.
    import sys

    held = []

    class Peeking(RecordingLibrary):
        def P_PasswordSet(self, *args):
            frame = sys._getframe(1)
            while frame is not None and frame.f_globals.get("__name__", "").startswith("korvane"):
                held.extend(v for v in frame.f_locals.values() if isinstance(v, bytearray))
                frame = frame.f_back
            return super().P_PasswordSet(*args)

    session = korvane.Session(Peeking(), ctypes.c_void_p(1), 0, "none", None)
    session.set_password(0, "pin-1234")
    session.set_password(7, memoryview(b"sixteen-byte-key").tobytes())
    assert len(held) == 2 and held[0] == bytes(8) and held[1] == bytes(16), held
    session._handle = None


def test_a_print_job_sends_what_the_c_call_sends_with_its_texts_terminated(start_printer):
    # The texts go to the C call with their terminating zero: without it the
    # library would read past them.
    printer = start_printer("--no-answers")
    lib = korvane.load_library()
    with korvane.connect(printer.address) as session:
        session.send_print_job("Card job", "pytest ünïcode")
        assert received_count(printer, 1)
        texts = [(ctypes.c_uint16 * (len(t) + 1))(*map(ord, t), 0) for t in ("Card job", "pytest ünïcode")]
        assert lib.P_SendPrintJob(session._handle, ctypes.byref(ctypes.c_int32()), *texts) == 0
        assert received_count(printer, 2)
        mine, theirs = printer.received()
    # The time stamp (bytes 20-25) is the host's clock; the line shows the
    # first 64 bytes: the header and the first text (bytes 28-59).
    ours, theirs = payload(mine), payload(theirs)
    assert len(ours) == len(theirs) and ours[:20] == theirs[:20] and ours[26:64] == theirs[26:64], (ours, theirs)
    assert bytes.fromhex("".join(ours[28:44])).decode("utf-16-le") == "Card job"


def test_the_print_jobs_texts_reach_the_library_terminated():
    seen = []

    class Texts(RecordingLibrary):
        def P_SendPrintJob(self, handle, error, first, second):
            seen.extend(bytes(text) for text in (first, second))
            return 0

    session = korvane.Session(Texts(), ctypes.c_void_p(1), 0, "none", None)
    session.send_print_job("Card job", "")
    assert seen == ["Card job".encode("utf-16-le") + b"\0\0", b"\0\0"]
    session._handle = None


def test_a_name_is_resolved_as_create_connection_resolves_it(start_printer, monkeypatch):
    import socket

    from korvane import _address

    assert ("127.0.0.1", 0, bytes([127, 0, 0, 1])) in _address.resolve("localhost")
    assert _address.resolve("127.0.0.1") == [("127.0.0.1", 0, bytes([127, 0, 0, 1]))]
    # A name whose first address has nothing listening (a printer stopped):
    # the next is tried. The resolver answers for the test's name only.
    printer, gone = start_printer(), start_printer()
    gone.stop()
    stopped = gone.address
    real = socket.getaddrinfo

    def resolver(host, *args, **kwargs):
        if host == "printer.test":
            return [(socket.AF_INET, socket.SOCK_STREAM, 6, "", (a, 0)) for a in (stopped, printer.address)]
        return real(host, *args, **kwargs)

    monkeypatch.setattr(socket, "getaddrinfo", resolver)
    with korvane.connect("printer.test") as session:
        assert session.address == printer.address and session.info.serial_number == "SIM0000001"
    with pytest.raises(socket.gaierror):
        korvane.connect("no-such-host.invalid")


def test_repr_names_the_channel_and_strays_are_bounded(printer):
    with korvane.connect(printer.address) as session:
        assert repr(session) == f"<korvane.Session {printer.address} main open>"
        assert session.strays.maxlen == korvane.STRAYS_MAX
        pending = session.test_unit_ready()
        assert repr(pending) == f"<korvane.Pending #1 of {printer.address} main>" and str(pending) == "1"
        assert f"{pending}" == "1" and pending == 1
        pending.wait()
        assert repr(session.strays) == f"<korvane.Strays of {printer.address} main: 0 filed, 0 dropped>"
        assert repr(korvane.RequestList([1, 0x3F])) == "RequestList([0x01, 0x3F])"
    assert repr(session) == f"<korvane.Session {printer.address} main closed>"


def test_text_and_bytes_follow_one_rule(start_printer):
    import types

    printer = start_printer()
    with korvane.connect(printer.address) as session:
        values = types.MappingProxyType({0x10: memoryview(b"MAPPED")})
        assert session.write_settings(values).wait().ok
        assert session.request_settings([0x10]).wait().items() == {0x10: b"MAPPED"}
        assert session.write_settings({0x10: "ASCII"}).wait().ok
        assert session.request_settings([0x10]).wait().items() == {0x10: b"ASCII"}
        assert session.set_password(0, bytearray(b"\xff\xfe")).wait().ok  # bytes go as they are


def test_the_position_answer_raises_through_call_as_documented(printer):
    with korvane.connect(printer.address) as session:
        with pytest.raises(korvane.BadReply) as raised:
            session.call(session.read_position)
        assert raised.value.reply.sequence == 1
        assert "test_unit_ready" in korvane.Session.read_position.__doc__
        assert session.call(session.test_unit_ready).position == 0


def test_the_connect_docstring_tells_the_wait_the_library_takes():
    text = " ".join(korvane.connect.__doc__.split())
    assert "the system's connect time" in text and "up to 30 s for the printer's acceptance" in text


def test_each_call_is_logged_without_secrets(printer, caplog):
    import logging

    with caplog.at_level(logging.DEBUG, logger="korvane"):
        with korvane.connect(printer.address) as session:
            session.load_card(1).wait()
            session.set_password(0, "s3cr3t!!").wait()
            session.write_magnetic((22, "CARDHOLDER")).wait()
    records = [r for r in caplog.records if r.name == "korvane"]
    text = "\n".join(r.getMessage() for r in records)
    # Each record of a session's call names the session, in its text and as an attribute.
    calls = [r.getMessage().split("(", 1)[0].replace(f"{printer.address} main: ", "") for r in records]
    assert calls[0] == "PL_ConnectStart" and set(calls[1:calls.index("P_LoadCard")]) == {"PL_ConnectPoll"}, text
    del calls[1:calls.index("P_LoadCard")]
    assert calls == ["PL_ConnectStart", "P_LoadCard", "P_CheckReply", "P_PasswordSet", "P_CheckReply", "P_WriteMG",
                     "P_CheckReply", "P_Close"], text
    assert all(r.levelno == logging.DEBUG and " ms" in r.getMessage() for r in records)
    named = [getattr(r, "korvane_session", None) for r in records if "PL_Connect" not in r.getMessage()]
    assert named == [f"{printer.address} main"] * 7
    assert f"PL_ConnectStart('{printer.address}', 0) -> RC_OK (0)" in text
    assert "P_LoadCard(1, 1, 0, 0, 0) -> RC_OK (0)" in text
    assert "s3cr3t" not in text and "CARDHOLDER" not in text and "<8 bytes>" in text
