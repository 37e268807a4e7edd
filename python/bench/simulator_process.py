# SPDX-License-Identifier: MIT
"""korvane-sim for the package's benchmarks: one printer on a loopback
address of this process's own, its traffic lines drained elsewhere."""
import os
import pathlib
import subprocess
from typing import Tuple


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
