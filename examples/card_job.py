#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The card job of examples/card_job.c, through the Python package.

Opens a session on each stream channel and shows the printer information it
answered with; on the main channel reads the status and a few settings,
writes one setting and reads it back, announces the print job and queries
the queue, and runs the card through the printer: loads it, sends four image
planes and a look-up table, prints them on the film, transfers the film onto
the card, encodes three magnetic tracks, reads them back and checks them,
and ejects it. Every command returns its pending answer, whose wait()
collects the printer's answer with the command's sequence number. Then it runs a security-lock function,
reads the printer's vendor identification and its log data.

    card_job.py [--no-datagram] [--vid-code CODE] ADDRESS
    card_job.py --discover

The vendor identification and the log travel on the datagram channel, for
which the library binds the local UDP port 50701, the port on which the
printer listens too; so they need the printer on another host, and
--no-datagram skips them when it runs on this one. --discover sends to the
whole local link: run it only where that is meant, such as a test network.
The library is found through KORVANE_LIBRARY or the system's loader.
"""
import argparse
import string
import sys

import korvane
from korvane import Channel, Plane, PrintSelection, ReplyKind, TrackCode

ANSWER_WAIT_MS = 3000
SEARCH_MS = 2000
PLANE_WIDTH, PLANE_HEIGHT = 1012, 638  # a card at 300 dpi, one byte per dot
POSITION_STATION, POSITION_EXIT = 1, 5  # this printer's station and exit
# Identifiers of this job's printer (the bundled simulator's table).
STATUS_UNIT_STATE, STATUS_FILM_LEFT, STATUS_JOBS_QUEUED = 0x01, 0x03, 0x04
SETTING_PRINT_SPEED, SETTING_JOB_LABEL = 0x01, 0x10
TRACKS = [(TrackCode.TRACK1_CODE22, "KORVANE CARD JOB 0001"),
          (TrackCode.TRACK2_CODE36, "1234567890123456=2912"),
          (TrackCode.TRACK3_CODE52, "0123456789")]


def printable(data: bytes) -> str:
    return "".join(chr(b) if chr(b) in string.printable and b >= 0x20 else "." for b in data)


def show_info(info: korvane.PrinterInfo) -> None:
    print(f"  identity: {info.identity.hex(' ')}")
    print(f"  model {info.model_name}, serial {info.serial_number}, firmware {info.firmware_version}, "
          f"address {info.address}")


def show_answer(reply: korvane.Reply) -> None:
    kind = reply.kind.name if reply.kind is not None else "none"
    print(f"  answer #{reply.sequence}: status 0x{reply.status:08x}, reply kind {kind}, {len(reply.body)} bytes")
    if reply.kind in (ReplyKind.SETTINGS, ReplyKind.STATUS):
        for identifier, value in reply.items().items():
            text = len(value) > 1 and all(0x20 <= b < 0x7F for b in value)
            print(f"    0x{identifier:02x}: " + (f'"{value.decode()}"' if text else " ".join(map(str, value))))
    if reply.kind == ReplyKind.CONTROL_ANSWER and reply.body:
        print(f"    jobs queued: {reply.body[0]}")


def request(what: str, pending: korvane.Pending) -> korvane.Reply:
    """Shows a command's number and waits for its answer."""
    print(f"#{pending} {what}")
    reply = pending.wait(ANSWER_WAIT_MS)
    show_answer(reply)
    if not reply.ok:
        raise korvane.KorvaneError(reply.result, call="P_CheckReply", message=f"status 0x{reply.status:08x}")
    return reply


def run_settings(session: korvane.Session) -> None:
    request("status: unit state, film left, jobs queued",
            session.request_status([STATUS_UNIT_STATE, STATUS_FILM_LEFT, STATUS_JOBS_QUEUED]))
    request("settings: print speed, job label", session.request_settings([SETTING_PRINT_SPEED, SETTING_JOB_LABEL]))
    request('write the job label "CARD JOB"', session.write_settings({SETTING_JOB_LABEL: "CARD JOB"}))
    label = request("job label, read back", session.request_settings([SETTING_JOB_LABEL]))
    if label.items().get(SETTING_JOB_LABEL) != b"CARD JOB":
        raise korvane.BadReply(-6, call="P_FlushSettingReq", reply=label)
    print('print job "Card job"')
    show_answer(session.send_print_job("Card job", "korvane demo").wait(ANSWER_WAIT_MS))
    request("queue status", session.query_queue())


def plane_data(index: int) -> bytes:
    """A diagonal ramp, shifted per plane."""
    row = bytes((x + 64 * index) & 0xFF for x in range(PLANE_WIDTH + PLANE_HEIGHT))
    return b"".join(row[y:y + PLANE_WIDTH] for y in range(PLANE_HEIGHT))


def run_card(session: korvane.Session) -> None:
    ready = request("test unit ready", session.test_unit_ready())
    print(f"    card loaded: {ready.card_loaded}, position {ready.position}")
    try:
        request("load the card to the station", session.load_card(POSITION_STATION))
        for index, plane in enumerate((Plane.P1, Plane.P2, Plane.P4, Plane.P8)):
            request(f"image plane {int(plane)}, {PLANE_WIDTH * PLANE_HEIGHT} bytes",
                    session.image_out(plane_data(index), plane))
        request("look-up table of plane 1, 256 entries", session.lut_out(bytes(255 - i for i in range(256)),
                Plane.P1))
        request("print planes 1, 2, 4 and 8 on the film",
                session.print_on_film(PrintSelection.PLANES_1_2_4 | PrintSelection.PLANE_8))
        request("transfer onto the card", session.print_on_card())
        request("write three tracks", session.write_magnetic(*TRACKS))
        read = request("read three tracks", session.read_magnetic(*(code for code, _ in TRACKS)))
        for slot, (track, (code, text)) in enumerate(zip(read.tracks, TRACKS), start=1):
            same = track.code == code and track.characters == text.encode()
            print(f'    track {slot}, code {track.code}: "{track.characters.decode()}" '
                  + ("as written" if same else "DIFFERS from what was written"))
            if not same:
                raise korvane.BadReply(-6, call="P_ReadMG", reply=read)
        if len(read.tracks) != len(TRACKS):
            raise korvane.BadReply(-6, call="P_ReadMG", reply=read)
    finally:
        # The card leaves the printer whatever happened before.
        request("move the card to the exit", session.move_card(POSITION_EXIT))


def discover() -> int:
    for ipv6 in (False, True):
        found = korvane.discover(ipv6=ipv6, wait_ms=SEARCH_MS)
        print(f"discovery over {'IPv6 multicast' if ipv6 else 'IPv4 broadcast'}: {len(found)} printer(s) found")
        for number, info in enumerate(found, start=1):
            print(f"printer {number}")
            show_info(info)
    print("discovery finished")
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description="The card job, through the korvane Python package.")
    parser.add_argument("--no-datagram", action="store_true",
                        help="skip the vendor identification and the log (printer on this host)")
    parser.add_argument("--vid-code", type=lambda text: int(text, 0), default=0x4B56,
                        help="the code of the vendor identification's key (default 0x4B56, the simulator's)")
    parser.add_argument("--discover", action="store_true", help="list the printers of the local link")
    parser.add_argument("address", nargs="?", default="127.0.0.1", help="IPv4 or IPv6 address of the printer")
    args = parser.parse_args()
    if args.discover:
        return discover()
    try:
        for channel in (Channel.MAIN, Channel.SECURE, Channel.AUX):
            with korvane.connect(args.address, channel) as session:
                print(f"channel {int(channel)} ({channel.name}): connected")
                if session.info is not None:  # every stream channel's session has it
                    show_info(session.info)
            print(f"channel {int(channel)}: closed")
        with korvane.connect(args.address) as session:
            run_settings(session)
            run_card(session)
        data = b"CARD-001"
        print(f"security lock 0x20: answer of {korvane.security_lock(args.address, 0x20, data)} bytes")
        if args.no_datagram:
            print("vendor identification and log data: skipped (they need the printer on another host,\n"
                  "  since the library binds the printer's UDP port 50701 locally)")
        else:
            vid = korvane.vendor_id(args.address, args.vid_code)
            print(f'vendor identification: {len(vid)} bytes: "{printable(vid)}"')
            log = korvane.log_data(args.address)
            print(f"log data: {len(log)} bytes:")
            for line in log.decode("ascii", "replace").splitlines():
                print(f"    {line}")
    except korvane.KorvaneError as error:
        print(f"card job failed: {error}")
        return 1
    print("card job finished")
    return 0


if __name__ == "__main__":
    sys.exit(main())
