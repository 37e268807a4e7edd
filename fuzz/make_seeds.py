#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the hand-made seed inputs of each fuzz target into fuzz/corpus/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def header(cls, code, size, status=0, sequence=0):
    return struct.pack(">BHBIII", cls, code, 0, (size - 8) // 4, status, sequence)


def message(cls, code, body=b"", status=0, sequence=0):
    body = body + b"\0" * (-len(body) % 4)
    return header(cls, code, 16 + len(body), status, sequence) + body


def framed(msg, flags=0, delay=0):
    """One message of a sequence: flags, delay, 2-byte length, bytes."""
    return bytes([flags, delay]) + struct.pack(">H", len(msg)) + msg


def info(identity):
    record = bytearray(104)
    record[14:28] = identity.ljust(14, b"\0")[:14]
    return bytes(record)


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "seed-" + name), "wb") as f:
        f.write(data)


magnetic = bytes([8, 0, 2, 0, 36, 5]) + b"12345" + bytes([52, 3]) + b"678"
write("check_reply", "bare", message(0xF1, 1, sequence=7))
write("check_reply", "status-word", message(0xF1, 1, status=0x0002D300))
write("check_reply", "error", message(0xF1, 2, status=0x00060000))
write("check_reply", "unit-ready", message(0xF1, 3, bytes([1, 0, 0, 0])))
write("check_reply", "magnetic-read", message(0xF1, 3, magnetic))
write("check_reply", "status", message(0xF1, 6, bytes(range(40))))
write("check_reply", "printer-info", message(0xF3, 5, info(b"PRINTER-A")))
write("check_reply", "control-answer", message(0xF3, 6, b"\1\2\3\4"))
write("check_reply", "keep-alive", header(0xF2, 1, 8)[:8])
write("check_reply", "full", message(0xF1, 4, bytes(496)))
write("check_reply", "closed", b"")

answer_a = message(0xF3, 5, info(b"PRINTER-A"), sequence=0x88888888)
answer_b = message(0xF3, 5, info(b"PRINTER-B"), sequence=0x88888888)
write("refresh", "one", bytes([0, 0]) + framed(answer_a, delay=20))
write("refresh", "two-and-duplicate",
      bytes([0, 0]) + framed(answer_a, delay=20) + framed(answer_a) + framed(answer_b, delay=200))
write("refresh", "ipv6-late", bytes([1, 50]) + framed(answer_b, delay=250) * 12)
write("refresh", "oversized", bytes([0, 0]) + framed(answer_a) + framed(bytes(600)))
write("refresh", "flood", bytes([0, 0]) + b"".join(framed(message(0xF3, 5, info(bytes([i]))), delay=1) for i in range(1, 40)))

secured_key = message(0xF1, 8, bytes(28))
write("confirmed_exchange", "lock-clear", bytes([0, 3, 0, 0]) + framed(message(0xF1, 1), flags=1))
write("confirmed_exchange", "lock-with-data",
      bytes([0, 4 << 2, 0, 0]) + framed(secured_key, flags=1) + framed(message(0xF1, 1), flags=1))
write("confirmed_exchange", "lock-busy-then-done",
      bytes([0, 1, 0, 0]) + framed(message(0xF1, 2, status=0x0002D300), flags=1) + framed(secured_key, flags=1)
      + framed(message(0xF1, 1), flags=1))
write("confirmed_exchange", "vid", bytes([1, 0, 0x12, 0x34]) + framed(message(0xF1, 8, bytes(32)), flags=1))
write("confirmed_exchange", "vid-strangers",
      bytes([1, 0, 0, 1]) + framed(message(0xF1, 8, bytes(32)), flags=5) + framed(message(0xF1, 8, bytes(32)), flags=2))
write("confirmed_exchange", "log", bytes([2, 0, 0, 0])
      + framed(message(0xF1, 7, struct.pack(">II", 0, 8) + b"logdata!"), flags=1))
write("confirmed_exchange", "log-foreign",
      bytes([2, 0, 0, 0]) + b"".join(framed(message(0xF1, 7, bytes(8)), flags=2) for _ in range(5)))

busy = message(0xF1, 2, status=0x0002D300)
write("confirmed_exchange", "log-busy-copies",
      bytes([2, 0, 0, 0]) + framed(busy, flags=1) + framed(busy, flags=8) * 4
      + framed(message(0xF1, 7, struct.pack(">II", 0, 4) + b"logs"), flags=1))
write("confirmed_exchange", "vid-stray-error-and-status",
      bytes([1, 0, 0x4B, 0x56]) + framed(message(0xF1, 2, status=0x00070000), flags=2)
      + framed(message(0xF1, 8, bytes(32), status=0x400), flags=2) + framed(busy, flags=1)
      + framed(message(0xF1, 2, status=0x00070000), flags=8) + framed(message(0xF1, 8, bytes(32)), flags=1))

write("lists", "requests", bytes(512) + bytes([0, 1, 0, 0, 0, 1, 2, 0, 0, 0, 1, 2, 0, 0, 0, 7, 0, 0, 0, 1]))
write("lists", "values", bytes(512) + bytes([2, 0, 0, 0, 0, 3, 5, 0, 10, 0, 4, 6, 0, 200, 1, 4, 6, 0, 253, 0,
                                             8, 0, 0, 0, 1]))
write("lists", "full-requests", bytes(512) + bytes([0, 1, 0, 0, 0]) + b"".join(bytes([1, i, 0, 0, 0]) for i in range(2, 128))
      + bytes([6, 0, 0, 0, 1]))
write("lists", "garbage-header", bytes([0xF0, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0x7F]) + bytes(504) + bytes([5, 0, 0, 0, 0, 8, 0, 0, 0, 0]))

write("cipher_blocks", "empty", bytes([1]) + bytes(16) + bytes([0, 0, 0, 0, 1]))
write("cipher_blocks", "one-group", bytes([1]) + bytes(range(16)) + bytes([0, 16, 0, 16, 1]) + bytes(range(16)) + b"abcd")
write("cipher_blocks", "ragged", bytes([1]) + bytes(range(16)) + bytes([0, 21, 0, 40, 1]) + bytes(21) + b"abcd")
write("cipher_blocks", "no-key", bytes([0]) + bytes(16) + bytes([0, 8, 0, 8, 0]) + bytes(8))
write("cipher_blocks", "negative", bytes([1]) + bytes(16) + bytes([0xFF, 0xF0, 0xFF, 0xF0, 1]))
