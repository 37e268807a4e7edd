# SPDX-License-Identifier: MIT
"""Test hosts for what crosses a network, as the C tests build them: each
host is a network namespace with one interface, and the two hosts share one
link (a veth pair). Nothing is created in, or changed about, the namespace
that the tests run in; the names are kvt-<pid>-py<k>-h<i>, so that the C
harness's sweep of stale namespaces removes them too after a killed run.

  kvt-<pid>-py<k>-h<i>: lo up, veth0 = 198.18.0.(i+1)/15, fe80::(i+1)/64,
                        default route dev veth0, no DAD, no generated
                        link-local address
"""
import itertools
import os
import shutil
import subprocess
import time
from typing import List, Optional

_made = itertools.count()
_why: Optional[str] = None
_probed = False
READY_LIMIT_S = 3.0


def _ip(*args: str, check: bool = True) -> str:
    done = subprocess.run(["ip", *args], capture_output=True, text=True, timeout=10)
    if check and done.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


def unavailable_reason() -> Optional[str]:
    """None when this process can build test networks, else why not."""
    global _why, _probed
    if _probed:
        return _why
    _probed = True
    if os.geteuid() != 0:
        _why = "test networks need root (network namespaces)"
    elif shutil.which("ip") is None:
        _why = "test networks need the `ip` program (iproute2)"
    else:
        probe = f"kvt-{os.getpid()}-pyprobe"
        try:
            _ip("netns", "add", probe)
            _ip("-n", probe, "link", "add", "v0", "type", "veth", "peer", "name", "v1")
        except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
            _why = f"cannot make a network namespace with a veth pair: {error}"
        finally:
            _ip("netns", "del", probe, check=False)
    if _why:
        print(f"skipped: {_why}")
    return _why


class Host:
    def __init__(self, ns: str, index: int) -> None:
        self.ns = ns
        self.ifname = "veth0"
        self.ipv4 = f"198.18.0.{index + 1}"
        self.ipv6 = f"fe80::{index + 1}"
        self.ifindex = 0  # known once the network is ready

    def run(self, args: List[str], timeout: float = 60, env: Optional[dict] = None,
            **kwargs: object) -> subprocess.CompletedProcess:
        """Runs a program on this host (ip netns exec), bounded in time."""
        return subprocess.run(["ip", "netns", "exec", self.ns, *args], capture_output=True, text=True,
                              timeout=timeout, env=env, **kwargs)  # type: ignore[arg-type]


class TestNetwork:
    def __init__(self) -> None:
        self.hosts: List[Host] = []
        self._namespaces: List[str] = []

    @classmethod
    def create(cls, host_count: int) -> "TestNetwork":
        if host_count != 2:
            raise ValueError("a test network here is two hosts on one link")
        net = cls()
        try:
            net._build()
        except BaseException:
            net.remove()
            raise
        return net

    def _build(self) -> None:
        prefix = f"kvt-{os.getpid()}-py{next(_made)}"
        for i in range(2):
            ns = f"{prefix}-h{i}"
            _ip("netns", "add", ns)
            self._namespaces.append(ns)
            self.hosts.append(Host(ns, i))
        a, b = self.hosts
        _ip("-n", a.ns, "link", "add", a.ifname, "type", "veth", "peer", "name", b.ifname, "netns", b.ns)
        for host in self.hosts:
            # Fixed addresses only, usable at once: no generated link-local
            # address and no duplicate-address detection.
            _ip("-n", host.ns, "link", "set", "dev", host.ifname, "addrgenmode", "none")
            subprocess.run(["ip", "netns", "exec", host.ns, "sysctl", "-q", "-w",
                            "net.ipv6.conf.all.accept_dad=0", "net.ipv6.conf.default.accept_dad=0",
                            f"net.ipv6.conf.{host.ifname}.accept_dad=0"],
                           check=True, capture_output=True, timeout=10)
            _ip("-n", host.ns, "addr", "add", f"{host.ipv4}/15", "broadcast", "+", "dev", host.ifname)
            _ip("-n", host.ns, "addr", "add", f"{host.ipv6}/64", "dev", host.ifname, "nodad")
            _ip("-n", host.ns, "link", "set", "dev", "lo", "up")
            _ip("-n", host.ns, "link", "set", "dev", host.ifname, "up")
            # Sends without a route of their own, the limited broadcast
            # among them, leave through the link.
            _ip("-n", host.ns, "route", "add", "default", "dev", host.ifname)
        deadline = time.monotonic() + READY_LIMIT_S
        for host in self.hosts:
            while True:
                link = _ip("-n", host.ns, "-o", "link", "show", "dev", host.ifname)
                address = _ip("-n", host.ns, "-6", "-o", "addr", "show", "dev", host.ifname)
                if " state UP " in link and f"inet6 {host.ipv6}/64" in address and "tentative" not in address:
                    host.ifindex = int(link.split(":", 1)[0])  # "<ifindex>: veth0: ..."
                    break
                if time.monotonic() > deadline:
                    raise RuntimeError(f"{host.ns} not ready within {READY_LIMIT_S} s: {link} {address}")
                time.sleep(0.05)

    def remove(self) -> None:
        for ns in reversed(self._namespaces):
            _ip("netns", "del", ns, check=False)
        self._namespaces.clear()
