#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How soon another thread's call gets into a session while one thread
waits on it: a thread waits (check_reply, 30 s) on a printer that never
answers, and the main thread times keep_alive() at random moments, then a
close() on fresh sessions. The package's lock takes one short wait of the
library (WAIT_SLICE_MS, 50 ms) at a time; the target is one slice.
Measured, never asserted.

    python/bench/thread_entry.py [--build build] [--keep-alives 300] [--closes 40]

Prints the median, the 90th percentile and the worst of each, in ms.
"""
import random
import statistics
import sys
import threading
import time

import simulator_process  # beside this script


def waiting_thread(korvane, session):
    started = threading.Event()

    def wait():
        started.set()
        try:
            session.check_reply(timeout=30.0)
        except korvane.KorvaneError:
            pass

    thread = threading.Thread(target=wait)
    thread.start()
    started.wait()
    time.sleep(0.06)  # into its first short wait
    return thread


def summary(name, values):
    p90 = statistics.quantiles(values, n=10)[-1] if len(values) > 1 else values[0]
    print(f"{name:11} {len(values):4} times: median {statistics.median(values):6.2f} ms, "
          f"90% {p90:6.2f} ms, worst {max(values):6.2f} ms")


def main() -> int:
    args, build = simulator_process.arguments(__doc__.splitlines()[0], keep_alives=(300, "keep-alives timed"), closes=(40, "closes timed"))
    import korvane

    simulator, address = simulator_process.start(build, "--no-answers", first_host=150)
    keep_alives, closes = [], []
    try:
        with korvane.connect(address) as session:
            waiter = waiting_thread(korvane, session)
            for _ in range(args.keep_alives):
                time.sleep(random.uniform(0, 0.05))
                start = time.perf_counter()
                session.keep_alive()
                keep_alives.append((time.perf_counter() - start) * 1000)
        waiter.join()
        for _ in range(args.closes):
            session = korvane.connect(address)
            waiter = waiting_thread(korvane, session)
            time.sleep(random.uniform(0, 0.05))
            start = time.perf_counter()
            session.close()
            closes.append((time.perf_counter() - start) * 1000)
            waiter.join()
    finally:
        simulator.terminate()
        simulator.wait()
    print(f"while another thread waits (the library's short wait is {korvane.WAIT_SLICE_MS} ms):")
    summary("keep_alive()", keep_alives)
    summary("close()", closes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
