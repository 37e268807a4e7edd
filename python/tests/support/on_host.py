# SPDX-License-Identifier: MIT
"""Runs one scenario of the network tests on a test host (started with
`ip netns exec`) and prints its findings as one JSON object.

    on_host.py SCENARIO PRINTER_IPV4 PRINTER_IPV6
"""
import json
import sys
import threading
import time

import korvane
from korvane import Channel

SEARCH_MS = 1500


def failure(call):
    try:
        call()
    except korvane.KorvaneError as error:
        return {"type": type(error).__name__, "name": error.name, "kind": error.kind, "detail": error.detail}
    return None


def datagram(v4, v6):
    with korvane.connect(v4, Channel.DATAGRAM) as session:
        status = session.request_status([1, 3]).wait(3000)
        identity = session.who_are_you().wait(3000)
        queue = session.query_queue().wait(3000)
        return {
            "info": session.info,
            "status": {str(k): v.hex() for k, v in status.items().items()},
            "serial": identity.printer_info.serial_number,
            "queue_kind": queue.kind.name,
            "unit_ready": failure(session.test_unit_ready),
        }


def discover(v4, v6):
    found = {}
    for ipv6 in (False, True):
        started = time.monotonic()
        printers = korvane.discover(ipv6=ipv6, wait_ms=SEARCH_MS)
        found["v6" if ipv6 else "v4"] = {
            "printers": [[p.serial_number, str(p.address), len(p.raw), p.identity.hex()] for p in printers],
            "seconds": time.monotonic() - started,
        }
    return found


def places(v4, v6):
    """Each form with places, and a session from each place found."""
    found = {}
    for name, search in (("v4", lambda: korvane.find_printers(directed_broadcast=True, wait_ms=SEARCH_MS)),
                         ("v6", lambda: korvane.find_printers(ipv6=True, wait_ms=SEARCH_MS)),
                         ("range", lambda: korvane.search_range(v4 + "/30", wait_ms=SEARCH_MS))):
        rows = []
        for p in search():
            with p.connect(korvane.Channel.MAIN, bound_ms=5000) as session:
                rows.append([p.info.serial_number, str(p.address), p.interface_index, p.interface_name,
                             session.info.serial_number])
        found[name] = rows
    return found


def secure(v4, v6):
    return {
        "vid": korvane.vendor_id(v4, 0x4B56).decode(),
        "vid_v6": korvane.vendor_id(v6 + "%veth0", 0x4B56).decode(),
        "wrong_code": failure(lambda: korvane.vendor_id(v4, 0x1234)),
        "log": korvane.log_data(v4).decode("ascii", "replace"),
        "lock": korvane.security_lock(v4, 0x23),
    }


def threads(v4, v6):
    """A discovery in one thread while this one talks to the printer."""
    result = {}

    def search():
        started = time.monotonic()
        result["found"] = [p.serial_number for p in korvane.discover(wait_ms=SEARCH_MS)]
        result["search_seconds"] = time.monotonic() - started

    with korvane.connect(v4) as session:
        searcher = threading.Thread(target=search)
        searcher.start()
        time.sleep(0.05)  # let it enter the library
        started = time.monotonic()
        answered = sum(session.test_unit_ready().wait().ok for _ in range(20))
        result["round_trips"] = answered
        result["round_trip_seconds"] = time.monotonic() - started
        result["search_running_after"] = searcher.is_alive()
        searcher.join(10)
    return result


def link_local(v4, v6):
    out = {}
    for text in (v6 + "%veth0", v6):
        with korvane.connect(text) as session:
            out[text] = session.info.serial_number
    out["unknown_zone"] = failure(lambda: korvane.connect(v6 + "%nosuch0"))
    out["zone_on_v4"] = failure(lambda: korvane.connect(v4 + "%veth0"))
    return out


def aio(v4, v6):
    import asyncio

    from korvane import aio as kaio

    async def run():
        # One after another: each binds local UDP port 50701.
        found = await kaio.discover(wait_ms=SEARCH_MS)
        vid = await kaio.vendor_id(v4, 0x4B56)
        log = await kaio.log_data(v4)
        async with await kaio.connect(v4, Channel.DATAGRAM) as session:
            status = await (await session.request_status([1, 3])).wait(3000)
        return {"found": [info.serial_number for info in found], "vid": vid.decode(), "log": bool(log),
                "status": {str(k): v.hex() for k, v in status.items().items()}}

    return asyncio.run(run())


SCENARIOS = {f.__name__: f for f in (datagram, discover, places, secure, threads, link_local, aio)}

if __name__ == "__main__":
    name, v4, v6 = sys.argv[1:4]
    print(json.dumps(SCENARIOS[name](v4, v6), default=str))
