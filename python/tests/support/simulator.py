# SPDX-License-Identifier: MIT
"""korvane-sim as a child process: started on an address of its own,
its traffic lines read as they come, stopped with SIGTERM."""
import os
import random
import subprocess
import threading
import time
from typing import Callable, List, Optional

SIM = os.environ.get("KORVANE_SIM", "korvane-sim")
START_LIMIT_S = 5.0


class Printer:
    """One korvane-sim process and what it printed."""

    def __init__(self, address: str, options: List[str], netns: Optional[str] = None) -> None:
        self.address = address
        args = [SIM, "--address", address, *options]
        if netns:
            args += ["--netns", netns]
        self._lines: List[str] = []
        self._changed = threading.Condition()
        self._process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                         bufsize=1)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @classmethod
    def start_on_free_loopback(cls, options: List[str]) -> "Printer":
        """Tries a few random addresses of 127.0.0.0/8 until one is free.
        The printer listens on the stream channels only: on this host the
        datagram channel's UDP port 50701 is the library's too (the tests of
        the datagram channel run on test hosts), and a printer holding it
        would make the library's binds of that port wait."""
        if "--channels" not in options:
            options = ["--channels", "0,2,3", *options]
        failures = []
        for _ in range(8):
            address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
            printer = cls(address, options)
            if printer.wait_ready():
                return printer
            printer.stop()
            failures.append(printer.output())
        raise RuntimeError("korvane-sim did not start:\n" + "\n".join(failures))

    def _read(self) -> None:
        assert self._process.stdout is not None
        for line in self._process.stdout:
            with self._changed:
                self._lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def wait_for(self, predicate: Callable[[List[str]], bool], timeout: float = 5.0) -> bool:
        """Waits (at most `timeout` s) until predicate(lines) holds."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while not predicate(self._lines):
                left = deadline - time.monotonic()
                if left <= 0 or (self._process.poll() is not None and not self._reader.is_alive()):
                    return predicate(self._lines)
                self._changed.wait(min(left, 0.2))
            return True

    def wait_ready(self) -> bool:
        return self.wait_for(lambda lines: any(line.startswith("ready") for line in lines), START_LIMIT_S)

    def lines(self) -> List[str]:
        with self._changed:
            return list(self._lines)

    def output(self) -> str:
        return "\n".join(self.lines())

    def events(self, what: str) -> List[str]:
        """The traffic lines of one kind: "received", "sent", "accepted",
        "closed"."""
        return [line for line in self.lines() if f" {what}" in line and " SIM" in line]

    def received(self) -> List[str]:
        return self.events("received")

    def stop(self) -> str:
        """Stops the printer; returns everything it printed."""
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait(5)
        self._reader.join(5)
        return self.output()
