#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The package's cost per command over C and over the bare ctypes call:
round trips of P_TestUnitReady and P_CheckReply against one korvane-sim on
loopback, made by the C program bench/round_trip_client.c (compiled here
with the system's C compiler against the build's library), through the
bare ctypes declarations, through the package's ``test_unit_ready()`` and
``check_reply()``, and through its typed idiom ``test_unit_ready().wait()``,
in interleaved blocks so that the machine's load falls on all alike.
Measured, never asserted.

    python/bench/call_overhead.py [--build build] [--count 2000] [--blocks 20]

Prints the median time per round trip of each over the blocks, on the
clock and in the process's CPU time (its own work, which the machine's load
does not lengthen), and each form's ratio to C and to the bare ctypes call
(the target is at most 1.10 over bare ctypes).
"""
import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import simulator_process  # beside this script

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def build_c_client(build: pathlib.Path, directory: str) -> str:
    """bench/round_trip_client.c, compiled against the build's library."""
    program = os.path.join(directory, "round_trip_client")
    subprocess.run([os.environ.get("CC", "cc"), "-O2", "-I", str(SOURCE / "include"),
                    str(SOURCE / "bench" / "round_trip_client.c"), "-L", str(build), "-lkorvane",
                    f"-Wl,-rpath,{build}", "-o", program], check=True)
    return program


def c_round_trips(program: str, address: str, count: int):
    """One block of the C program: its microseconds per round trip, of the
    clock and of its own CPU time."""
    done = subprocess.run([program, address, str(count)], capture_output=True, text=True, check=True)
    clock_ns, cpu_ns = (float(x) for x in done.stdout.split())
    return clock_ns / 1000, cpu_ns / 1000


def main() -> int:
    args, build = simulator_process.arguments(__doc__.splitlines()[0], count=(2000, "round trips per block"), blocks=(20, "blocks of each form, interleaved"))
    import korvane

    simulator, address = simulator_process.start(build, first_host=200)
    scratch = tempfile.TemporaryDirectory()
    c_client = build_c_client(build, scratch.name)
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
            times = {name: [] for name in ("C", *forms)}
            cpu = {name: [] for name in ("C", *forms)}
            for form in forms.values():
                form(200)  # warm up
            for _ in range(args.blocks):
                clock_us, cpu_us = c_round_trips(c_client, address, args.count)  # a session of its own
                times["C"].append(clock_us)
                cpu["C"].append(cpu_us)
                for name, form in forms.items():
                    start, used = time.perf_counter_ns(), time.process_time_ns()
                    form(args.count)
                    times[name].append((time.perf_counter_ns() - start) / args.count / 1000)
                    cpu[name].append((time.process_time_ns() - used) / args.count / 1000)
    finally:
        simulator.terminate()
        simulator.wait()
        scratch.cleanup()
    print(f"median of {args.blocks} blocks of {args.count} round trips each")
    print(f"{'':5} {'':14} {'us per round trip':>17}  {'over C':>6}  {'over ctypes':>11}")
    for which, table in (("clock", times), ("CPU", cpu)):
        c_base = statistics.median(table["C"])
        base = statistics.median(table["bare ctypes"])
        for name, values in table.items():
            median = statistics.median(values)
            print(f"{which:5} {name:14} {median:17.2f}  {median / c_base:6.3f}  {median / base:11.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
