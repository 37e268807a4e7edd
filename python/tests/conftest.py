# SPDX-License-Identifier: MIT
"""Fixtures of the package's tests: the library under test, korvane-sim as
the printer on a loopback address of its own, and test networks of network
namespaces for what crosses a network.

The paths come from the environment that ctest sets (KORVANE_LIBRARY,
KORVANE_SIM, KORVANE_BUILD_DIR); run by hand, the tests take them from
the build directory build/ of the source tree.
"""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE.parent))  # the package from the source tree
sys.path.insert(0, str(HERE))

BUILD = pathlib.Path(os.environ.get("KORVANE_BUILD_DIR", SOURCE / "build"))
os.environ.setdefault("KORVANE_LIBRARY", str(BUILD / "libkorvane.so.0"))
os.environ.setdefault("KORVANE_SIM", str(BUILD / "simulator" / "korvane-sim"))

import korvane  # noqa: E402
from support import simulator as sim_support  # noqa: E402
from support import testnet  # noqa: E402


@pytest.fixture(scope="session")
def lib() -> korvane.Library:
    return korvane.load_library()


@pytest.fixture
def start_printer():
    """start_printer(*options) starts korvane-sim on a free loopback address
    and returns it; every printer started is stopped after the test."""
    started = []

    def start(*options: str) -> sim_support.Printer:
        printer = sim_support.Printer.start_on_free_loopback(list(options))
        started.append(printer)
        return printer

    yield start
    for printer in started:
        printer.stop()


@pytest.fixture
def printer(start_printer) -> sim_support.Printer:
    """A printer with its mechanism, on a loopback address of its own."""
    return start_printer()


@pytest.fixture
def network():
    """Two test hosts in namespaces of their own, joined by one link: h0
    for the program, h1 for the printer. Skips, with the reason, where
    namespaces cannot be made."""
    why = testnet.unavailable_reason()
    if why:
        pytest.skip(why)
    net = testnet.TestNetwork.create(2)
    try:
        yield net
    finally:
        net.remove()
