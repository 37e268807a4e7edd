#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The cost of the .NET binding: round trips of TestUnitReady and its
answer through the binding (dotnet/bench/RoundTrip.cs: TestUnitReady() and
CheckReply(), Call(), await CallAsync()) and through C
(bench/round_trip_client.c), side by side against one korvane-sim on
loopback, alternating. Measured, never asserted.

    bench/dotnet_round_trip.py [--build build-bench] [--count 20000] [--rounds 5]

The build needs the benchmarks (round_trip_client) and the binding
(Mono's mcs): KORVANE_BUILD_BENCHMARKS=ON with the tests on. Prints the
median of each over the rounds, in microseconds of the clock and of the
client's CPU time (every thread of it: the binding's poller too), and the
overhead of each form over C.
"""
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent
# The printer starts as the package's own benchmarks start theirs.
sys.path.insert(0, str(SOURCE / "python" / "bench"))
import simulator_process  # noqa: E402
from python_round_trip import arguments, c_round_trips, client_figures  # noqa: E402

FORMS = ("check", "call", "async")


def main() -> int:
    args = arguments(__doc__.splitlines()[0])
    build = pathlib.Path(args.build)
    binding = build / "dotnet"
    with tempfile.TemporaryDirectory() as work:
        # The program beside the assembly and its map to the build's library.
        for name in ("Korvane.dll", "Korvane.dll.config"):
            shutil.copy(binding / name, work)
        program = pathlib.Path(work) / "RoundTrip.exe"
        subprocess.run(["mcs", "-nologo", "-optimize+", "-r:" + str(binding / "Korvane.dll"), "-out:" + str(program),
                        str(SOURCE / "dotnet" / "bench" / "RoundTrip.cs")], check=True)
        simulator, address = simulator_process.start(build)
        try:
            results = {"C": []}
            results.update({form: [] for form in FORMS})
            for _ in range(args.rounds):
                results["C"].append(c_round_trips(build, address, args.count))
                for form in FORMS:
                    results[form].append(client_figures(["mono", str(program), address, str(args.count), form]))
        finally:
            simulator.terminate()
            simulator.wait()
    for which, index in (("clock", 0), ("CPU", 1)):
        medians = {name: statistics.median(v[index] for v in values) for name, values in results.items()}
        for name, values in results.items():
            print(f"{which:5} {name:6} {medians[name]:7.2f} us per round trip (median of {len(values)}: "
                  + ", ".join(f"{v[index]:.2f}" for v in values) + ")")
        print(f"{which:5} over C: " + ", ".join(f"{form} {medians[form] - medians['C']:+.2f} us "
                                               f"({medians[form] / medians['C']:.2f}x)" for form in FORMS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
