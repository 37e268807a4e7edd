# SPDX-License-Identifier: MIT
"""A printer that answers only when the test says so: it listens on the
main channel of a loopback address of its own, accepts the library's
session, reads what the library sends, and sends the answers that the test
writes, when the test writes them."""
import random
import socket
import struct
import threading
import time
from typing import List, Optional

MAIN_PORT = 50700
COMMAND_REPLY = 0xF1
CONTROL_REPLY = 0xF3
ACCEPTED = 2
ERROR_REPLY = 2
UNIT_ANSWER = 3
INFO_SIZE = 104


def header(cls: int, code: int, size: int, status: int, sequence: int) -> bytes:
    return struct.pack(">BHBIII", cls, code, 0, (size - 8) // 4, status, sequence)


def answer(sequence: int, status: int = 0, cls: int = COMMAND_REPLY, code: int = UNIT_ANSWER) -> bytes:
    """A bare answer: the header alone, a reply of kind BARE."""
    return header(cls, code, 16, status, sequence)


def sequences(data: bytes) -> List[int]:
    """The sequence numbers of the whole messages in ``data``."""
    found, at = [], 0
    while at + 8 <= len(data):
        size = 8 + 4 * struct.unpack_from(">I", data, at + 4)[0]
        if at + size > len(data):
            break
        if size >= 16:  # a keep-alive is 8 bytes and carries no number
            found.append(struct.unpack_from(">I", data, at + 12)[0])
        at += size
    return found


class ScriptedPeer:
    """One listening socket and the one connection that it accepts."""

    def __init__(self) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        for _ in range(16):
            address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
            try:
                self.listener.bind((address, MAIN_PORT))
                break
            except OSError:
                continue
        else:
            raise RuntimeError("no free loopback address for the scripted peer")
        self.address = address
        self.listener.listen(1)
        self.connection: Optional[socket.socket] = None
        self._accepted = threading.Event()
        self._reading = threading.Event()
        self._reading.set()
        self._received = bytearray()
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        self.listener.settimeout(30)
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        info = bytes(14) + b"SCRIPTED-PEER1" + bytes(INFO_SIZE - 28)
        connection.sendall(header(CONTROL_REPLY, ACCEPTED, 16 + INFO_SIZE, 0, 0) + info)
        self.connection = connection
        self._accepted.set()
        while True:
            self._reading.wait()
            try:
                data = connection.recv(65536)
            except OSError:
                data = b""
            with self._changed:
                if not data:
                    self._changed.notify_all()
                    return
                self._received += data
                self._changed.notify_all()

    def send(self, *messages: bytes) -> None:
        """Sends the messages in one write, as one TCP segment where it can."""
        assert self._accepted.wait(10), "the library did not connect"
        assert self.connection is not None
        self.connection.sendall(b"".join(messages))

    def pause_reading(self) -> None:
        """Stops reading after the receive in progress: what the library
        sends then fills the socket's buffers."""
        self._reading.clear()

    def resume_reading(self) -> None:
        self._reading.set()

    def bytes_received(self) -> int:
        with self._changed:
            return len(self._received)

    def sequences_received(self) -> List[int]:
        """The sequence numbers of the messages received so far."""
        with self._changed:
            return sequences(bytes(self._received))

    def wait_received(self, count: int, timeout: float = 10.0) -> List[int]:
        """Waits until ``count`` messages have come; returns their numbers."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while len(sequences(bytes(self._received))) < count and time.monotonic() < deadline:
                self._changed.wait(0.1)
            return sequences(bytes(self._received))

    def close(self) -> None:
        self._reading.set()
        for sock in (self.connection, self.listener):
            if sock is not None:
                try:
                    sock.close()
                except OSError:
                    pass
        self._thread.join(5)
