# SPDX-License-Identifier: MIT
"""Deliberate misuse of the package: every line marked "expect-error" must
be a type error for mypy --strict (test_typing.py checks that each is, and
that nothing else is)."""
import asyncio

import korvane
from korvane import aio


def misuse(session: korvane.Session) -> None:
    session.lod_card(1)  # expect-error: a misspelt command
    session.load_card("1")  # expect-error: a position is an int
    session.call("load_card", 1)  # expect-error: call takes the method, not its name
    session.call(session.load_card, "1")  # expect-error: the method's own argument types
    session.call(session.load_card)  # expect-error: a position is needed
    session.call(session.lod_card, 1)  # expect-error: misspelt through call
    session.load_card(1).wait("3000")  # expect-error: a wait is an int
    reply: korvane.Reply = session.load_card(1)  # expect-error: a pending answer is not its reply
    session.write_settings({0x10: 3})  # expect-error: values are text or bytes
    session.write_settings({"label": b"x"})  # expect-error: identifiers are ints
    session.image_out("text", korvane.Plane.P1)  # expect-error: text is not a buffer
    print(reply)


async def async_misuse(session: aio.AsyncSession) -> None:
    await session.lod_card(1)  # expect-error: a misspelt command
    await session.load_card("1")  # expect-error: a position is an int
    await session.call(session.load_card, "1")  # expect-error: the method's own argument types
    pending = session.load_card(1)
    await pending.wait()  # expect-error: the send is awaited first
    await asyncio.sleep(0)
