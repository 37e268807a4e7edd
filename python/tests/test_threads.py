# SPDX-License-Identifier: MIT
"""Library calls release the interpreter lock while they wait, and threads
share a session through call()."""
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


def test_two_threads_share_a_session_through_call_and_wait(printer):
    # call() holds the session from the send to the answer, so the threads'
    # exchanges take turns: 600 exchanges, each answered with its own
    # number, none in the strays.
    calls_each = 300
    failures = []
    answered = {0: [], 1: []}

    def work(index, session):
        try:
            for n in range(calls_each):
                command = session.test_unit_ready if n % 2 else session.query_queue
                reply = session.call(command)
                answered[index].append(reply.sequence)
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append(repr(error))

    with korvane.connect(printer.address) as session:
        threads = [threading.Thread(target=work, args=(i, session)) for i in (0, 1)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(120)
        assert not any(thread.is_alive() for thread in threads)
        assert failures == [] and not session.strays
        assert sorted(answered[0] + answered[1]) == list(range(1, 2 * calls_each + 1))
