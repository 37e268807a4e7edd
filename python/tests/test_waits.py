# SPDX-License-Identifier: MIT
"""Waits: taken as short waits of the library up to the deadline, with the
outcome of one long wait; interrupted by Ctrl-C, ended by a close from
another thread; and a wait for one answer that others keep passing."""
import _thread
import threading
import time

import pytest

import korvane

from support.scripted_library import ScriptedPrinter, scripted_session


@pytest.mark.parametrize("wait_ms,script,answered_at", [
    (3000, [(730.5, 1)], 730.5),
    (3000, [(2999, 1)], 2999),
    (3000, [(0, 1)], 0),
    (120, [(121, 1)], None),
    (3000, [], None),
    (0, [(0, 1)], 0),
    (0, [(1, 1)], None),
    (30, [], None),
])
def test_a_long_wait_is_short_waits_with_the_same_outcome(wait_ms, script, answered_at):
    printer = ScriptedPrinter(script)
    session = scripted_session(printer)
    if answered_at is None:
        with pytest.raises(korvane.Timeout):
            session.check_reply(wait_ms)
        assert printer.now_ms == wait_ms  # the whole wait, not less, not more
    else:
        assert session.check_reply(wait_ms).sequence == 1
        assert printer.now_ms == answered_at
    assert all(0 <= w <= korvane.WAIT_SLICE_MS for w in printer.waits) and printer.waits[0] == min(
        wait_ms, korvane.WAIT_SLICE_MS)
    assert sum(printer.waits) >= printer.now_ms
    session._handle = None


def test_a_wait_for_an_answer_ends_at_its_deadline_while_strays_keep_arriving(caplog):
    printer = ScriptedPrinter(stray_every_ms=7)
    session = scripted_session(printer)
    assert session.strays.maxlen == korvane.STRAYS_MAX
    session.strays.maxlen = 16
    sequence = session.test_unit_ready()
    with pytest.raises(korvane.Timeout, match=f"no answer to #{sequence}"):
        session.wait_for(sequence, 500)
    assert 500 <= printer.now_ms < 500 + 7 + 1
    # Each stray is kept up to the bound; those beyond it are counted and
    # each is warned of, never dropped without a word.
    arrived = 500 // 7  # one every 7 ms up to the deadline
    assert len(session.strays) == 16 and session.strays.dropped == arrived - 16
    assert all(r.sequence == 0x7777 for r in session.strays)
    warnings = [r for r in caplog.records if r.levelname == "WARNING" and r.name == "korvane"]
    assert len(warnings) == arrived - 16 and "bound of 16" in warnings[0].getMessage()
    assert warnings[0].korvane_session == "none main"
    session._handle = None


def test_an_answer_kept_as_a_stray_is_found_by_its_own_wait():
    printer = ScriptedPrinter([(10, 2), (20, 1)])
    session = scripted_session(printer)
    first, second = session.test_unit_ready(), session.test_unit_ready()
    assert session.wait_for(first, 100).sequence == first and [r.sequence for r in session.strays] == [second]
    assert session.wait_for(second, 0).sequence == second and not session.strays
    assert printer.now_ms == 20  # the second came from the strays, with no more waiting
    session._handle = None


def test_ctrl_c_interrupts_a_long_wait(start_printer):
    silent = start_printer("--no-answers")
    with korvane.connect(silent.address) as session:
        interrupter = threading.Timer(0.2, _thread.interrupt_main)
        started = time.monotonic()
        interrupter.start()
        with pytest.raises(KeyboardInterrupt):
            session.check_reply(30000)
        elapsed = time.monotonic() - started
        interrupter.join()
    # One short wait after the signal, not the 30 s asked for; the bound
    # is loose so that a loaded machine does not fail it.
    assert elapsed < 15, elapsed


def test_a_close_from_another_thread_ends_a_wait_in_progress(start_printer):
    silent = start_printer("--no-answers")
    session = korvane.connect(silent.address)
    waiting = threading.Event()
    outcome = []

    def wait():
        waiting.set()
        started = time.monotonic()
        try:
            session.load_card(1).wait(30000)
        except korvane.KorvaneError as error:
            outcome.append((type(error), time.monotonic() - started))

    waiter = threading.Thread(target=wait)
    waiter.start()
    assert waiting.wait(10)
    time.sleep(0.1)  # into the wait (the outcome is the same if not yet)
    session.close()
    waiter.join(20)
    assert not waiter.is_alive() and session.closed
    [(kind, elapsed)] = outcome
    assert kind is korvane.SessionClosed and elapsed < 15, outcome
