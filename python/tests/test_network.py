# SPDX-License-Identifier: MIT
"""What crosses a network, between two test hosts in namespaces: the
datagram channel, discovery over IPv4 and IPv6, the secured datagram
exchanges, link-local addresses, and a discovery in one thread while
another works."""
import json
import os
import pathlib
import sys

import pytest

from support.simulator import Printer

HERE = pathlib.Path(__file__).resolve().parent
ON_HOST = HERE / "support" / "on_host.py"


@pytest.fixture
def printer_network(network):
    host, printer_host = network.hosts
    printer = Printer(printer_host.ipv4, ["--address", f"{printer_host.ipv6}%{printer_host.ifname}", "--discovery"],
                      netns=printer_host.ns)
    try:
        assert printer.wait_ready(), printer.output()
        yield host, printer_host, printer
    finally:
        printer.stop()


def run(printer_network, scenario):
    host, printer_host, printer = printer_network
    env = dict(os.environ, PYTHONPATH=str(HERE.parent))
    done = host.run([sys.executable, str(ON_HOST), scenario, printer_host.ipv4, printer_host.ipv6], env=env,
                    timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr + printer.output()
    return json.loads(done.stdout)


def test_datagram_session(printer_network):
    out = run(printer_network, "datagram")
    assert out["info"] is None  # a datagram session exchanges nothing as it opens
    assert out["status"] == {"1": "00", "3": "57"} and out["serial"] == "SIM0000001"
    assert out["queue_kind"] == "CONTROL_ANSWER"
    assert out["unit_ready"]["type"] == "NotSupported"
    assert any(" ch1 " in line and " received " in line for line in printer_network[2].lines())


def test_discovery_over_ipv4_and_ipv6(printer_network):
    out = run(printer_network, "discover")
    identity = b"SIM0000001".ljust(14, b"\0").hex()
    assert out["v4"]["printers"] == [["SIM0000001", "198.18.0.2", 104, identity]]
    assert len(out["v6"]["printers"]) == 1 and out["v6"]["printers"][0][3] == identity
    assert out["v4"]["seconds"] >= 1.5 and out["v6"]["seconds"] >= 1.5


def test_each_printer_comes_with_where_it_answered_and_a_session_opens_there(printer_network):
    out = run(printer_network, "places")
    host, printer_host, _ = printer_network
    for name, address in (("v4", printer_host.ipv4), ("v6", printer_host.ipv6), ("range", printer_host.ipv4)):
        assert out[name] == [["SIM0000001", address, host.ifindex, host.ifname, "SIM0000001"]], name


def test_secured_datagram_exchanges(printer_network):
    out = run(printer_network, "secure")
    assert out["vid"] == out["vid_v6"] == "KORVANE SIM VID"
    assert out["wrong_code"]["type"] == "BadReply" and out["wrong_code"]["name"] == "XRC_BAD_REPLY"
    assert out["log"] and out["lock"] == 0


def test_a_discovery_in_one_thread_does_not_stall_another(printer_network):
    out = run(printer_network, "threads")
    assert out["found"] == ["SIM0000001"] and out["search_seconds"] >= 1.5
    # The round trips finished while the search was still inside the library.
    assert out["round_trips"] == 20 and out["search_running_after"], out


def test_link_local_addresses_with_and_without_a_zone(printer_network):
    out = run(printer_network, "link_local")
    assert out["fe80::2%veth0"] == out["fe80::2"] == "SIM0000001"
    assert out["unknown_zone"]["type"] == out["zone_on_v4"]["type"] == "BadArgument"


def test_discovery_and_the_secured_exchanges_under_asyncio(printer_network):
    out = run(printer_network, "aio")
    assert out["found"] == ["SIM0000001"] and out["vid"] == "KORVANE SIM VID" and out["log"]
    assert out["status"] == {"1": "00", "3": "57"}
