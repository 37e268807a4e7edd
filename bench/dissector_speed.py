#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times two tshark passes over a capture with and without the dissector.

dissector_speed.py [--capture FILE] [--frames N] [--runs R] [--script LUA]

Without --capture, writes one of N frames (100000) with
dissector_capture.py into a temporary folder. Each run is
`tshark -2 -n -r FILE > /dev/null`, once plain and once with
`-X lua_script:LUA`, in turn; the figures are the CPU seconds (user +
system) of each tshark process, with the load average at the start of each
run, and the ratio of the medians.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--capture")
    parser.add_argument("--frames", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--script", default=os.path.join(HERE, "..", "tools", "wireshark", "korvane.lua"))
    parser.add_argument("--tshark", default="tshark")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        capture = args.capture
        if not capture:
            capture = os.path.join(tmp, "speed.pcap")
            subprocess.run([sys.executable, os.path.join(HERE, "dissector_capture.py"), capture,
                            "--frames", str(args.frames)], check=True)
        plain_cmd = [args.tshark, "-2", "-n", "-r", capture]
        script_cmd = plain_cmd + ["-X", "lua_script:" + args.script]
        plain, scripted = [], []
        for run in range(1, args.runs + 1):
            load = os.getloadavg()[0]
            plain.append(cpu_seconds(plain_cmd))
            scripted.append(cpu_seconds(script_cmd))
            print("run %d (load %.1f): without the script %.2f s, with it %.2f s" %
                  (run, load, plain[-1], scripted[-1]), flush=True)
        p, s = statistics.median(plain), statistics.median(scripted)
        print("median CPU seconds: without %.2f, with %.2f, ratio %.1f" % (p, s, s / p))


if __name__ == "__main__":
    main()
