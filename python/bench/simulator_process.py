# SPDX-License-Identifier: MIT
"""korvane-sim for the package's benchmarks: one printer on a loopback
address of this process's own, its traffic lines drained elsewhere."""
import argparse
import os
import pathlib
import subprocess
import sys
from typing import Tuple

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def arguments(description: str, **counts: Tuple[int, str]) -> Tuple[argparse.Namespace, pathlib.Path]:
    """The benchmark's arguments: --build and one option per entry of
    ``counts`` (name: default and help); the library of that build and the
    package of this tree are the ones the benchmark imports."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", default=str(SOURCE / "build"), help="the build directory")
    for name, (default, text) in counts.items():
        parser.add_argument("--" + name.replace("_", "-"), type=int, default=default, help=text)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    os.environ.setdefault("KORVANE_LIBRARY", str(build / "libkorvane.so.0"))
    sys.path.insert(0, str(SOURCE / "python"))
    return args, build


def start(build: pathlib.Path, *options: str, first_host: int = 1) -> Tuple["subprocess.Popen[str]", str]:
    """Starts a printer with ``options`` on 127.P.P.H, P from this process's
    id and H from ``first_host`` on (the next where one is taken); returns
    the process, once it is ready, and its address."""
    for attempt in range(8):
        address = f"127.{(os.getpid() >> 8) & 0xFF}.{os.getpid() & 0xFF}.{first_host + attempt}"
        process = subprocess.Popen([str(build / "simulator" / "korvane-sim"), "--address", address,
                                    "--channels", "0", *options], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
        assert process.stdout is not None
        for line in process.stdout:
            if line.startswith("ready"):
                # Its traffic lines would slow it down: drain them elsewhere.
                subprocess.Popen(["cat"], stdin=process.stdout, stdout=subprocess.DEVNULL)
                return process, address
        process.wait()
    raise SystemExit("korvane-sim did not start")
