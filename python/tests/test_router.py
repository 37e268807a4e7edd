# SPDX-License-Identifier: MIT
"""The reply router: no answer that a session took in is lost, whatever
ends a wait (an interruption at any step, a cancellation, the deadline),
whoever's wait took it in, and whichever thread waits for it."""
import _thread
import dis
import os
import sys
import threading

import pytest

import korvane
from korvane import Reply, ReplyKind
from support.scripted_library import ScriptedPrinter, scripted_session
from support.scripted_peer import ScriptedPeer, answer

PACKAGE = os.path.dirname(korvane.__file__)


def bare(sequence, status=0):
    return Reply(status, sequence, ReplyKind.BARE, b"", 1 if status else 0)


# A wait hands its answer over by returning it: an interrupt at a return
# is one at the caller's first step, where the answer is the caller's (as
# any function's return value is), so none is raised at a return.
HANDING_OVER = "RETURN_VALUE"


class InterruptAt:
    """Raises KeyboardInterrupt before the ``at``-th step (bytecode) that
    the package's own code runs, as a signal handled there would; counts
    the steps when ``at`` is never reached."""

    def __init__(self, at):
        self.at = at
        self.steps = 0
        self.where = None

    def trace(self, frame, event, arg):
        if event == "call":
            if not frame.f_code.co_filename.startswith(PACKAGE):
                return None
            frame.f_trace_opcodes = True
            return self.trace
        if event == "opcode":
            if dis.opname[frame.f_code.co_code[frame.f_lasti]] == HANDING_OVER:
                return self.trace
            self.steps += 1
            if self.steps == self.at:
                self.where = (frame.f_code.co_name, frame.f_lineno, dis.opname[frame.f_code.co_code[frame.f_lasti]])
                raise KeyboardInterrupt(f"step {self.at}")
        return self.trace

    def __enter__(self):
        sys.settrace(self.trace)
        return self

    def __exit__(self, *exc):
        sys.settrace(None)


# The answers of the script: 2, then 1 (status not 0), then 3, then 4.
SCRIPT = [(10, 2), (20, 1, 0x23A00), (30, 3), (40, 4)]
EXPECTED = {2: bare(2), 1: bare(1, 0x23A00), 3: bare(3), 4: bare(4)}


@pytest.mark.parametrize("first", ["wait_for", "check_reply"])
def test_an_interrupt_at_any_step_of_a_wait_loses_no_answer(first):
    # Every step of the package's code in turn gets the interrupt; after
    # it, the next waits return exactly the answers of the script.
    at = 1
    while True:
        session = scripted_session(ScriptedPrinter(SCRIPT))
        got = {}
        with InterruptAt(at) as interrupt:
            try:
                reply = session.wait_for(3, timeout=1.0) if first == "wait_for" else session.check_reply(timeout=1.0)
                got[reply.sequence] = reply
            except KeyboardInterrupt:
                pass
        # An exception between a with-statement's body and its exit skips
        # the exit in CPython, and this tracer raises also where no signal
        # is looked at: a lock left held is released here, so that the
        # router's state is what the waits below see.
        for lock in (session._entry, session._lock):
            if lock.locked():
                lock.release()
        for sequence in (1, 2, 3, 4):
            if sequence not in got:
                got[sequence] = session.wait_for(sequence, timeout=1.0)
        assert got == EXPECTED, f"interrupted at step {at}: {interrupt.where}"
        assert len(session.strays) == 0 and session.strays.dropped == 0
        session._handle = None
        if interrupt.steps < at:
            break  # the wait ran to its end before this step
        at += 1
        assert at < 20000
    assert at > 50  # the sweep went through the whole wait


def test_check_reply_after_an_interrupted_wait_returns_what_was_taken_in_oldest_first():
    session = scripted_session(ScriptedPrinter(SCRIPT))
    # Interrupted once two answers were in: the clock is read after each slice.
    printer = session._lib
    real_clock = printer.clock

    def clock():
        if printer.now_ms >= 20:
            raise KeyboardInterrupt
        return real_clock()

    session.clock = clock
    with pytest.raises(KeyboardInterrupt):
        session.wait_for(4, timeout=1.0)
    session.clock = real_clock
    assert list(session.strays) == [bare(2), bare(1, 0x23A00)]
    assert [session.check_reply(timeout=1.0) for _ in range(4)] == [bare(2), bare(1, 0x23A00), bare(3), bare(4)]
    session._handle = None


@pytest.fixture
def peer():
    scripted = ScriptedPeer()
    yield scripted
    scripted.close()


@pytest.mark.parametrize("ending", ["interrupted", "cancelled", "timed out"])
def test_answers_before_during_and_after_an_ended_wait_are_all_there_for_the_next(peer, ending):
    with korvane.connect(peer.address) as session:
        sent = [session.test_unit_ready() for _ in range(4)]
        assert peer.wait_received(4) == [1, 2, 3, 4]
        peer.send(answer(2, status=0x23A00))  # before the wait
        cancel = threading.Event()

        def during():
            peer.send(answer(3), answer(4))
            if ending == "interrupted":
                _thread.interrupt_main()
            elif ending == "cancelled":
                cancel.set()

        helper = threading.Timer(0.2, during)
        helper.start()
        raised = {"interrupted": KeyboardInterrupt, "cancelled": korvane.WaitCancelled,
                  "timed out": korvane.Timeout}[ending]
        with pytest.raises(raised):
            # Answer 1 never comes before the wait ends.
            if ending == "cancelled":
                session.wait_for(sent[0], timeout=20.0, cancel=cancel)
            else:
                sent[0].wait(timeout=0.6 if ending == "timed out" else 20.0)
        helper.join()
        peer.send(answer(1))  # after it
        assert [session.wait_for(n, timeout=5.0) for n in (3, 1, 4, 2)] == [
            bare(3), bare(1), bare(4), bare(2, 0x23A00)]
        assert len(session.strays) == 0


def test_answers_that_arrive_together_are_all_taken_in(peer):
    # One segment with 64 answers: the library holds them, the router files
    # each, and the last wait finds the first one filed.
    with korvane.connect(peer.address) as session:
        sent = [session.test_unit_ready() for _ in range(64)]
        peer.wait_received(64)
        peer.send(*(answer(n) for n in reversed(sent)))
        assert sent[-1].wait(timeout=5.0) == bare(64)
        assert [r.sequence for r in session.strays] == []  # taken one by one: the last came first
        assert [p.wait(timeout=5.0).sequence for p in sent[:-1]] == list(range(1, 64))


@pytest.mark.parametrize("how", ["wait", "call"])
def test_two_threads_waiting_on_one_session_lose_no_answer(printer, how):
    calls_each = 1000
    outcome = {0: [], 1: []}
    failures = []

    def work(index, session):
        try:
            for _ in range(calls_each):
                if how == "wait":
                    pending = session.test_unit_ready()
                    reply = pending.wait(timeout=5.0)
                    assert reply.sequence == pending
                else:
                    reply = session.call(session.test_unit_ready)
                outcome[index].append(reply.sequence)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    with korvane.connect(printer.address) as session:
        threads = [threading.Thread(target=work, args=(i, session)) for i in (0, 1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        assert not any(thread.is_alive() for thread in threads)
        assert failures == []
        assert sorted(outcome[0] + outcome[1]) == list(range(1, 2 * calls_each + 1))
        assert len(session.strays) == 0 and session.strays.dropped == 0


def test_a_close_or_a_keep_alive_of_another_thread_gets_in_while_a_wait_goes_on(peer):
    # The wait's thread takes the lock for one short wait at a time; the
    # other thread's calls get it between two of them.
    with korvane.connect(peer.address) as session:
        waiting = threading.Event()
        ended = []

        def wait():
            waiting.set()
            try:
                session.check_reply(timeout=30.0)
            except korvane.KorvaneError as error:
                ended.append(type(error))

        waiter = threading.Thread(target=wait)
        waiter.start()
        assert waiting.wait(10)
        for _ in range(20):
            session.keep_alive()
        session.close()
        waiter.join(20)
        assert not waiter.is_alive() and ended == [korvane.SessionClosed]


@pytest.mark.parametrize("status,result,ok", [
    (0, 0, True),
    (0x23A00, 1, False),   # a command reply with a status word
    (0x00001, 0, False),   # a control reply (result 0) whose status word is not 0
    (0, 1, False),
    (0, -1, False),
    (0, -6, False),
])
def test_a_reply_is_ok_only_with_result_0_and_status_word_0(status, result, ok):
    assert Reply(status, 1, ReplyKind.BARE, b"", result).ok is ok


def test_ok_reads_the_status_word_of_a_real_answer(peer):
    # A control answer with a status word comes back with result 0: only
    # the status word tells that it is not clean.
    with korvane.connect(peer.address) as session:
        sent = session.query_queue()
        peer.wait_received(1)
        peer.send(answer(sent, status=0x7, cls=0xF3, code=6))
        reply = sent.wait(timeout=5.0)
        assert (reply.result, reply.status, reply.ok) == (0, 7, False)
        sent = session.test_unit_ready()
        peer.wait_received(2)
        peer.send(answer(sent))
        assert sent.wait(timeout=5.0).ok
