#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The package's cost per command over the bare ctypes call: round trips of
P_TestUnitReady and P_CheckReply against one korvane-sim on loopback, made
through the bare ctypes declarations, through the package's
``test_unit_ready()`` and ``check_reply()``, and through its typed idiom
``test_unit_ready().wait()``, in interleaved blocks so that the machine's
load falls on all alike. Measured, never asserted.

    python/bench/call_overhead.py [--build build] [--count 2000] [--blocks 20]

Prints the median time per round trip of each over the blocks, on the
clock and in the process's CPU time (its own work, which the machine's load
does not lengthen), and each form's ratio to the bare ctypes call (the
target is at most 1.10).
"""
import argparse
import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def start_simulator(build: pathlib.Path):
    for attempt in range(8):
        address = f"127.{(os.getpid() >> 8) & 0xFF}.{os.getpid() & 0xFF}.{200 + attempt}"
        process = subprocess.Popen([str(build / "simulator" / "korvane-sim"), "--address", address,
                                    "--channels", "0"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in process.stdout:
            if line.startswith("ready"):
                # Its traffic lines would slow it down: drain them elsewhere.
                subprocess.Popen(["cat"], stdin=process.stdout, stdout=subprocess.DEVNULL)
                return process, address
        process.wait()
    raise SystemExit("korvane-sim did not start")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(SOURCE / "build"), help="the build directory")
    parser.add_argument("--count", type=int, default=2000, help="round trips per block")
    parser.add_argument("--blocks", type=int, default=20, help="blocks of each form, interleaved")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    os.environ.setdefault("KORVANE_LIBRARY", str(build / "libkorvane.so.0"))
    sys.path.insert(0, str(SOURCE / "python"))
    import korvane

    simulator, address = start_simulator(build)
    try:
        lib = korvane.load_library()
        with korvane.connect(address) as session:
            handle = session._handle
            error, sequence, answered, kind, length = (ctypes.c_int32() for _ in range(5))
            data = (ctypes.c_uint8 * 496)()
            refs = [ctypes.byref(x) for x in (error, sequence, answered, kind, length)]

            def bare(count: int) -> None:
                for i in range(count):
                    sequence.value = i
                    if lib.P_TestUnitReady(handle, refs[0], refs[1]) != 0 or \
                            lib.P_CheckReply(handle, refs[0], refs[2], refs[3], data, refs[4], 5000) != 0:
                        raise SystemExit("no answer")

            def package(count: int) -> None:
                for _ in range(count):
                    sent = session.test_unit_ready()
                    if session.check_reply(5000).sequence != sent:
                        raise SystemExit("an answer out of order")

            def typed(count: int) -> None:
                for _ in range(count):
                    session.test_unit_ready().wait(5000)

            forms = {"bare ctypes": bare, "check_reply()": package, "wait()": typed}
            times = {name: [] for name in forms}
            cpu = {name: [] for name in forms}
            for form in forms.values():
                form(200)  # warm up
            for _ in range(args.blocks):
                for name, form in forms.items():
                    start, used = time.perf_counter_ns(), time.process_time_ns()
                    form(args.count)
                    times[name].append((time.perf_counter_ns() - start) / args.count / 1000)
                    cpu[name].append((time.process_time_ns() - used) / args.count / 1000)
    finally:
        simulator.terminate()
        simulator.wait()
    print(f"median of {args.blocks} blocks of {args.count} round trips each")
    for which, table in (("clock", times), ("CPU", cpu)):
        base = statistics.median(table["bare ctypes"])
        for name, values in table.items():
            median = statistics.median(values)
            print(f"{which:5} {name:14} {median:7.2f} us per round trip, ratio {median / base:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
