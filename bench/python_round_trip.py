#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The cost of the Python package: one round trip of P_TestUnitReady and
P_CheckReply through the package (session.test_unit_ready() and
session.check_reply()), through the bare ctypes declarations, and through C
(bench/round_trip_client.c), all against one korvane-sim on loopback.
Measured, never asserted.

    bench/python_round_trip.py [--build build-bench] [--count 20000] [--rounds 5]

Prints the median of each over the rounds, in microseconds of the clock
and of the client's CPU time (user and system), and the overheads over C.
The clock includes the printer's side and the wake-ups of both, and varies
with the machine's load; the CPU time is the client's own work.
"""
import argparse
import ctypes
import os
import pathlib
import statistics
import subprocess
import sys
import time

SOURCE = pathlib.Path(__file__).resolve().parent.parent
# The printer starts as the package's own benchmarks start theirs.
sys.path.insert(0, str(SOURCE / "python" / "bench"))
import simulator_process  # noqa: E402


def measured(loop, count):
    start, cpu = time.perf_counter_ns(), time.process_time_ns()
    loop()
    return ((time.perf_counter_ns() - start) / count / 1000, (time.process_time_ns() - cpu) / count / 1000)


def package_round_trips(korvane, address: str, count: int):
    with korvane.connect(address) as session:
        def loop():
            for _ in range(count):
                sent = session.test_unit_ready()
                if session.check_reply(5000).sequence != sent:
                    raise SystemExit("an answer out of order")
        return measured(loop, count)


def ctypes_round_trips(korvane, address: str, count: int):
    lib = korvane.load_library()
    with korvane.connect(address) as session:
        handle = session._handle
        error, sequence, answered, kind, length = (ctypes.c_int32() for _ in range(5))
        data = (ctypes.c_uint8 * 496)()
        refs = [ctypes.byref(x) for x in (error, sequence, answered, kind, length)]
        def loop():
            for i in range(count):
                sequence.value = i
                if lib.P_TestUnitReady(handle, refs[0], refs[1]) != 0 or \
                        lib.P_CheckReply(handle, refs[0], refs[2], refs[3], data, refs[4], 5000) != 0:
                    raise SystemExit("no answer")
        return measured(loop, count)


class _NoLibrary:
    """Stands in for the library: its two calls return at once."""

    def P_TestUnitReady(self, *args):
        return 0

    def P_CheckReply(self, *args):
        return 0


def package_work(korvane, count: int) -> float:
    """The package's own work per round trip: the same two methods with the
    library's calls replaced by Python functions that return at once, less
    the cost of calling those."""
    stub = _NoLibrary()
    session = korvane.Session(stub, ctypes.c_void_p(1), 0, "none", None)
    start = time.perf_counter_ns()
    for _ in range(count):
        session.test_unit_ready()
        session.check_reply(5000)
    methods = time.perf_counter_ns() - start
    start = time.perf_counter_ns()
    for _ in range(count):
        stub.P_TestUnitReady(1, 2, 3)
        stub.P_CheckReply(1, 2, 3, 4, 5, 6, 7)
    calls = time.perf_counter_ns() - start
    session._handle = None  # nothing to close
    return (methods - calls) / count / 1000


def arguments(description: str) -> argparse.Namespace:
    """The round-trip benchmarks' arguments: --build, --count, --rounds."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=str(SOURCE / "build-bench"), help="a build with KORVANE_BUILD_BENCHMARKS=ON")
    parser.add_argument("--count", type=int, default=20000, help="round trips per measurement")
    parser.add_argument("--rounds", type=int, default=5, help="measurements of each, alternating")
    return parser.parse_args()


def client_figures(command):
    """Runs a round-trip client, which prints the clock's and its CPU's
    nanoseconds per round trip; returns both in microseconds."""
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    wall, cpu = done.stdout.split()
    return float(wall) / 1000, float(cpu) / 1000


def c_round_trips(build: pathlib.Path, address: str, count: int):
    return client_figures([str(build / "bench" / "round_trip_client"), address, str(count)])


def main() -> int:
    args = arguments(__doc__.splitlines()[0])
    build = pathlib.Path(args.build)
    os.environ.setdefault("KORVANE_LIBRARY", str(build / "libkorvane.so.0"))
    sys.path.insert(0, str(SOURCE / "python"))
    import korvane

    simulator, address = simulator_process.start(build)
    try:
        results = {"C": [], "ctypes": [], "package": []}
        for _ in range(args.rounds):
            results["C"].append(c_round_trips(build, address, args.count))
            results["ctypes"].append(ctypes_round_trips(korvane, address, args.count))
            results["package"].append(package_round_trips(korvane, address, args.count))
    finally:
        simulator.terminate()
        simulator.wait()
    for which, index in (("clock", 0), ("CPU", 1)):
        medians = {name: statistics.median(v[index] for v in values) for name, values in results.items()}
        for name, values in results.items():
            print(f"{which:5} {name:8} {medians[name]:7.2f} us per round trip (median of {len(values)}: "
                  + ", ".join(f"{v[index]:.2f}" for v in values) + ")")
        print(f"{which:5} overhead over C: ctypes {medians['ctypes'] - medians['C']:.2f} us, "
              f"package {medians['package'] - medians['C']:.2f} us per round trip")
    work = statistics.median(package_work(korvane, args.count) for _ in range(args.rounds))
    print(f"the package's own Python work: {work:.2f} us per round trip (median of {args.rounds})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
