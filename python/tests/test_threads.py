# SPDX-License-Identifier: MIT
"""Library calls release the interpreter lock while they wait."""
import threading

import korvane


def test_a_waiting_check_reply_does_not_stall_another_thread(start_printer):
    silent = start_printer("--no-answers")
    answering = start_printer()
    outcome = {}

    def wait_for_nothing(session):
        try:
            session.check_reply(1500)
        except korvane.Timeout as error:
            outcome["waiter"] = error.name

    with korvane.connect(silent.address) as quiet, korvane.connect(answering.address) as busy:
        waiter = threading.Thread(target=wait_for_nothing, args=(quiet,))
        waiter.start()
        answered = sum(busy.call("test_unit_ready").ok for _ in range(20))
        # Twenty round trips done while the other thread is still in its
        # 1.5 s wait: it did not hold the interpreter lock.
        still_waiting = waiter.is_alive()
        waiter.join(10)
    assert answered == 20 and still_waiting
    assert outcome == {"waiter": "RC_TIMEOUT"}


def test_close_from_another_thread_waits_for_the_call_in_progress(start_printer):
    silent = start_printer("--no-answers")
    session = korvane.connect(silent.address)
    entered = threading.Event()
    outcome = []

    def wait():
        entered.set()
        try:
            session.check_reply(800)
        except korvane.KorvaneError as error:
            outcome.append(error.name)

    waiter = threading.Thread(target=wait)
    waiter.start()
    entered.wait(5)
    session.close()  # takes the session's lock: after the wait, never during it
    waiter.join(10)
    assert session.closed
    assert outcome in (["RC_TIMEOUT"], ["RC_BAD_PARAMETER"])  # a wait, or a refusal of the closed session
