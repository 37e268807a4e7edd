# SPDX-License-Identifier: MIT
"""korvane.aio on the loop's readiness: every test runs in the loop's one
thread with an executor that fails any use, so no wait, connect or send
holds a thread; cancellations before and after a send; no answer lost to a
cancelled wait."""
import asyncio
import concurrent.futures
import errno
import threading
import time

import pytest

import korvane
from korvane import Reply, ReplyKind, aio
from support.scripted_peer import ScriptedPeer, answer
from test_session import open_sockets, silent_listener  # noqa: F401 - a fixture


class NoExecutor(concurrent.futures.ThreadPoolExecutor):
    """The loop's default executor in these tests: any use fails the test."""

    def submit(self, *args, **kwargs):
        raise AssertionError("korvane.aio used the loop's executor")


def run(coroutine):
    threads = threading.active_count()

    async def main():
        asyncio.get_running_loop().set_default_executor(NoExecutor())
        return await asyncio.wait_for(coroutine, 60)

    result = asyncio.run(main())
    assert threading.active_count() <= threads  # no thread was started (a peer's may have ended)
    return result


@pytest.fixture
def peer():
    scripted = ScriptedPeer()
    yield scripted
    scripted.close()


def bare(sequence, status=0):
    return Reply(status, sequence, ReplyKind.BARE, b"", 1 if status else 0)


def test_commands_replies_and_calls(printer):
    async def job():
        async with aio.connect(printer.address, timeout=10.0) as session:  # no await needed first
            assert session.info.serial_number == "SIM0000001"
            assert (session.address, session.channel, session.name) == (printer.address, korvane.Channel.MAIN,
                                                                          f"{printer.address} main")
            assert not session.closed and session.next_sequence == 1 and len(session.strays) == 0
            with pytest.raises(korvane.ErrorReply):  # no card in the printer yet
                await session.call(session.move_card, 3)
            pending = await session.load_card(1)
            assert isinstance(pending, aio.AsyncPending) and pending == 2
            assert (await pending.wait(timeout=3.0)).ok
            ready = await session.call(session.test_unit_ready)
            assert (ready.card_loaded, ready.position) == (True, 1)
            sent = await session.query_queue()
            reply = await session.check_reply(timeout=3.0)
            assert reply.sequence == sent and reply.kind is ReplyKind.CONTROL_ANSWER
            # Tasks' exchanges on one session, all at once.
            replies = await asyncio.gather(*(session.call(session.test_unit_ready) for _ in range(50)))
            assert sorted(r.sequence for r in replies) == list(range(5, 55))
            assert len(session.strays) == 0
            await session.keep_alive()
            assert (await session.call(session.write_magnetic, (22, "ASYNC"))).ok
            with pytest.raises(korvane.BadArgument):
                await session.call(session.session.test_unit_ready)  # the blocking session's method
            with pytest.raises(korvane.BadArgument, match="at most 76"):
                await session.write_magnetic((22, "X" * 100))
        assert session.closed
        session = await aio.connect(printer.address)  # awaited, the other form
        await session.close()
        assert session.closed

    run(job())


def test_the_whole_calls_run_in_the_executor(printer):
    async def job():
        return await aio.security_lock(printer.address, 0x20, b"CARD-001")

    assert asyncio.run(job()) == 0


@pytest.mark.parametrize("how", ["check_reply", "wait", "call"])
def test_cancelling_a_task_ends_its_wait(start_printer, how):
    silent = start_printer("--no-answers")

    async def job():
        async with aio.connect(silent.address) as session:
            if how == "check_reply":
                waiting = asyncio.ensure_future(session.check_reply(timeout=30.0))
            elif how == "wait":
                waiting = asyncio.ensure_future((await session.test_unit_ready()).wait(timeout=30.0))
            else:
                waiting = asyncio.ensure_future(session.call(session.test_unit_ready))
            await asyncio.sleep(0.2)
            waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            assert waiting.cancelled()
            with pytest.raises(korvane.Timeout):
                await session.check_reply(timeout=0)

    run(job())


def test_answers_before_during_and_after_a_cancelled_wait_are_there_for_the_next(peer):
    async def job():
        async with aio.connect(peer.address) as session:
            sent = [await session.test_unit_ready() for _ in range(4)]
            await _until(lambda: len(peer.sequences_received()) == 4)
            peer.send(answer(2, status=0x23A00))  # before
            waiting = asyncio.ensure_future(sent[0].wait(timeout=30.0))
            await asyncio.sleep(0.1)
            peer.send(answer(3), answer(4))  # during
            await _until(lambda: len(session.strays) == 3)  # 2, 3 and 4 taken in
            waiting.cancel()
            with pytest.raises(asyncio.CancelledError):
                await waiting
            peer.send(answer(1))  # after
            got = [await session.wait_for(n, timeout=5.0) for n in (3, 1, 4, 2)]
            assert got == [bare(3), bare(1), bare(4), bare(2, 0x23A00)] and len(session.strays) == 0

    run(job())


async def _until(condition, limit=10.0):
    """Polls ``condition`` on the loop, at most ``limit`` seconds."""
    deadline = time.monotonic() + limit
    while not condition():
        assert time.monotonic() < deadline, "the condition never held"
        await asyncio.sleep(0.01)


def test_a_call_cancelled_before_its_send_never_sends_and_after_it_keeps_the_answer(peer):
    async def job():
        async with aio.connect(peer.address) as session:
            # Cancelled before it ran: nothing goes out, no number is used.
            call = asyncio.ensure_future(session.call(session.move_card, 5))
            call.cancel()
            with pytest.raises(asyncio.CancelledError):
                await call
            # Cancelled after its send: the answer, when it comes, is filed.
            call = asyncio.ensure_future(session.call(session.test_unit_ready))
            await _until(lambda: peer.sequences_received() == [1])
            call.cancel()
            with pytest.raises(asyncio.CancelledError):
                await call
            peer.send(answer(1))
            assert await session.check_reply(timeout=5.0) == bare(1)
            await asyncio.sleep(0.3)
            assert peer.sequences_received() == [1]  # the move never went

    run(job())


def test_a_send_that_the_socket_cannot_take_does_not_stop_the_loop(peer):
    async def job():
        async with aio.connect(peer.address) as session:
            ticks = 0

            async def ticker():
                nonlocal ticks
                while True:
                    await asyncio.sleep(0.01)
                    ticks += 1

            clock = asyncio.ensure_future(ticker())
            peer.pause_reading()
            plane = bytes(16 << 20)  # far more than the sockets' buffers hold
            sending = asyncio.ensure_future(session.image_out(plane, korvane.Plane.P1))
            await asyncio.sleep(0.5)
            assert not sending.done() and ticks >= 10  # the send waits; the loop runs on
            peer.resume_reading()
            sent = await sending
            await _until(lambda: peer.bytes_received() >= len(plane))
            clock.cancel()
            assert sent == 1 and peer.sequences_received()[0] == 1

    run(job())


def test_a_close_from_another_task_ends_a_wait(start_printer):
    silent = start_printer("--no-answers")

    async def job():
        session = await aio.connect(silent.address)
        waiting = asyncio.ensure_future(session.check_reply(timeout=30.0))
        await asyncio.sleep(0.2)
        await session.close()
        with pytest.raises(korvane.SessionClosed):
            await waiting

    run(job())


def test_a_failed_connect_raises_in_the_task(printer):
    printer.stop()

    async def job():
        with pytest.raises(ConnectionRefusedError) as raised:
            await aio.connect(printer.address)
        return raised.value

    error = run(job())
    assert isinstance(error, korvane.SocketError) and (error.winsock, error.errno) == (10061, errno.ECONNREFUSED)


def test_a_connect_ends_at_its_timeout_or_when_cancelled(silent_listener):  # noqa: F811 - the fixture
    before = open_sockets() + 1  # the listener's side of the connection

    async def job():
        with pytest.raises(korvane.SocketTimedOut):
            await aio.connect(silent_listener, timeout=0.3)
        connecting = asyncio.ensure_future(_connect(silent_listener))
        await asyncio.sleep(0.2)
        connecting.cancel()
        with pytest.raises(asyncio.CancelledError):
            await connecting

    run(job())
    assert open_sockets() <= before + 1


async def _connect(address):
    return await aio.connect(address)
