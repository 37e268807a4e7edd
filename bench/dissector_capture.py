#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a long capture of one main-channel session, for timing the dissector.

dissector_capture.py OUT.pcap [--frames N]

The capture is a raw-IP pcap of one TCP stream between 10.0.0.1 (host) and
10.0.0.2 (printer, port 50700): the printer's acceptance, then command and
answer pairs in turn (a 20-byte unit command answered by a 16- or 20-byte
unit answer), each in a segment of its own, with increasing sequence numbers.
"""
import argparse
import struct

HOST, PRINTER = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 2])
HOST_PORT, PRINTER_PORT = 40000, 50700


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def packet(src, dst, sport, dport, seq, ack, payload):
    flags = 0x18 if payload else 0x10
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq, ack, 5 << 4, flags, 65535, 0, 0) + payload
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return ip + tcp


def message(cls, code, word, seq, body=b""):
    length = (16 + len(body) - 8) // 4
    return struct.pack("!BHBIII", cls, code, 0, length, word, seq) + body


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--frames", type=int, default=100000)
    args = parser.parse_args()

    # The acceptance (control reply 2) and then commands and answers.
    payloads = [(False, message(0xF3, 2, 0, 0, bytes(104)))]
    seq = 1
    while len(payloads) < args.frames:
        op = 1 + seq % 6
        payloads.append((True, message(0xF0, 1, 0, seq, bytes([op, 2, 0, 1]))))
        if seq % 2:
            payloads.append((False, message(0xF1, 3, 0, seq)))
        else:
            payloads.append((False, message(0xF1, 3, 0, seq, bytes([1, 0, 0, op]))))
        seq += 1
    payloads = payloads[:args.frames]

    host_seq, printer_seq = 1000, 5000
    with open(args.out, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))  # LINKTYPE_RAW
        for n, (to_printer, data) in enumerate(payloads):
            if to_printer:
                frame = packet(HOST, PRINTER, HOST_PORT, PRINTER_PORT, host_seq, printer_seq, data)
                host_seq += len(data)
            else:
                frame = packet(PRINTER, HOST, PRINTER_PORT, HOST_PORT, printer_seq, host_seq, data)
                printer_seq += len(data)
            usec = n * 500
            out.write(struct.pack("<IIII", usec // 1000000, usec % 1000000, len(frame), len(frame)))
            out.write(frame)


if __name__ == "__main__":
    main()
