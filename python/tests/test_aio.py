# SPDX-License-Identifier: MIT
"""korvane.aio: the blocking calls in threads under asyncio, with waits that
end when their task is cancelled."""
import asyncio
import time

import pytest

import korvane
from korvane import ReplyKind, aio


def run(coroutine):
    return asyncio.run(asyncio.wait_for(coroutine, 60))


def test_commands_replies_and_calls(printer):
    async def job():
        async with await aio.connect(printer.address) as session:
            assert session.info.serial_number == "SIM0000001"
            with pytest.raises(korvane.ErrorReply):  # no card in the printer yet
                await session.call(session.move_card, 3)
            pending = await session.load_card(1)
            assert isinstance(pending, aio.AsyncPending) and pending == 2
            assert (await pending.wait()).ok
            ready = await session.call(session.test_unit_ready)
            assert (ready.card_loaded, ready.position) == (True, 1)
            sent = await session.query_queue()
            reply = await session.check_reply(3000)
            assert reply.sequence == sent and reply.kind is ReplyKind.CONTROL_ANSWER
            # Two tasks' exchanges take turns on one session.
            replies = await asyncio.gather(*(session.call(session.test_unit_ready) for _ in range(20)))
            assert sorted(r.sequence for r in replies) == sorted(set(r.sequence for r in replies))
            assert not session.strays
            with pytest.raises(korvane.BadArgument):
                await session.call(session.session.test_unit_ready)  # the blocking session's method
        assert session.closed
        return await aio.security_lock(printer.address, 0x20, b"CARD-001")

    assert run(job()) == 0


@pytest.mark.parametrize("how", ["check_reply", "wait", "call"])
def test_cancelling_a_task_ends_its_wait(start_printer, how):
    silent = start_printer("--no-answers")

    async def job():
        async with await aio.connect(silent.address) as session:
            if how == "check_reply":
                waiting = asyncio.ensure_future(session.check_reply(30000))
            elif how == "wait":
                waiting = asyncio.ensure_future((await session.test_unit_ready()).wait(30000))
            else:
                waiting = asyncio.ensure_future(session.call(session.test_unit_ready))
            await asyncio.sleep(0.2)
            started = time.monotonic()
            waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            elapsed = time.monotonic() - started
            # The thread has left the session: another exchange starts at once.
            with pytest.raises(korvane.Timeout):
                await session.check_reply(0)
            return elapsed

    # The waits were 30 s (call's 3 s); the bound is loose for a loaded machine.
    assert run(job()) < 2.5


def test_a_close_from_another_task_ends_a_wait(start_printer):
    silent = start_printer("--no-answers")

    async def job():
        session = await aio.connect(silent.address)
        waiting = asyncio.ensure_future(session.check_reply(30000))
        await asyncio.sleep(0.2)
        await session.close()
        with pytest.raises(korvane.SessionClosed):
            await waiting

    run(job())


def test_a_failed_connect_raises_in_the_task(printer):
    printer.stop()

    async def job():
        with pytest.raises(korvane.SocketError) as raised:
            await aio.connect(printer.address)
        return raised.value.winsock

    assert run(job()) == 10061
