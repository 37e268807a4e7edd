# SPDX-License-Identifier: MIT
"""Library calls release the interpreter lock while they wait (threads
sharing one session: test_router.py)."""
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
        answered = sum(busy.test_unit_ready().wait().ok for _ in range(20))
        # Twenty round trips done while the other thread is still in its
        # 1.5 s wait: it did not hold the interpreter lock.
        still_waiting = waiter.is_alive()
        waiter.join(10)
    assert answered == 20 and still_waiting
    assert outcome == {"waiter": "RC_TIMEOUT"}
