#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korvane.aio with many sessions in one loop: round trips of one healthy
session alone, then beside N sessions (200 by default) that each have a
wait in progress on a printer that never answers, all in the one thread of
one event loop. Measured, never asserted.

    python/bench/aio_many_sessions.py [--build build] [--sessions 200] [--count 500] [--blocks 7]

Prints the median of the blocks' medians per round trip, of the clock and
of the process's CPU time, alone and beside the waiting sessions, and their
ratio (the target is at most 2).
"""
import asyncio
import statistics
import sys
import time

import simulator_process  # beside this script


async def block(session, count: int):
    """Median microseconds of one round trip over ``count`` of them, and
    the CPU time of the block per round trip."""
    took = []
    cpu = time.process_time_ns()
    for _ in range(count):
        start = time.perf_counter_ns()
        await session.call(session.test_unit_ready)
        took.append((time.perf_counter_ns() - start) / 1000)
    return statistics.median(took), (time.process_time_ns() - cpu) / count / 1000


async def measure(aio, healthy: str, silent: str, sessions: int, count: int, blocks: int):
    alone, beside, alone_cpu, beside_cpu = [], [], [], []
    async with aio.connect(healthy) as session:
        await block(session, 100)  # warm up
        waiting = [await aio.connect(silent) for _ in range(sessions)]
        try:
            for _ in range(blocks):
                clock, cpu = await block(session, count)
                alone.append(clock)
                alone_cpu.append(cpu)
                waits = [asyncio.ensure_future(s.check_reply(timeout=600.0)) for s in waiting]
                await asyncio.sleep(0.05)  # every wait in progress
                clock, cpu = await block(session, count)
                beside.append(clock)
                beside_cpu.append(cpu)
                for wait in waits:
                    wait.cancel()
                await asyncio.gather(*waits, return_exceptions=True)
        finally:
            for s in waiting:
                await s.close()
    return alone, beside, alone_cpu, beside_cpu


def main() -> int:
    args, build = simulator_process.arguments(__doc__.splitlines()[0], sessions=(200, "sessions with a wait in progress"), count=(500, "round trips per block"), blocks=(7, "blocks of each, interleaved"))
    from korvane import aio

    healthy, healthy_address = simulator_process.start(build, first_host=100)
    silent, silent_address = simulator_process.start(build, "--no-answers", first_host=110)
    try:
        alone, beside, alone_cpu, beside_cpu = asyncio.run(
            measure(aio, healthy_address, silent_address, args.sessions, args.count, args.blocks))
    finally:
        for process in (healthy, silent):
            process.terminate()
            process.wait()
    print(f"{args.blocks} blocks of {args.count} round trips; beside: {args.sessions} sessions waiting in the loop")
    for what, first, second in (("clock", alone, beside), ("CPU", alone_cpu, beside_cpu)):
        a, b = statistics.median(first), statistics.median(second)
        print(f"{what:5} alone {a:8.2f} us   beside {b:8.2f} us   ratio {b / a:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
