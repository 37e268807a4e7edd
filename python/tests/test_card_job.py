# SPDX-License-Identifier: MIT
"""A card job step by step against the simulated printer's state, and the
example programs of the package."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import korvane
from support.traffic import payload
from korvane import Plane, PrintSelection, TrackCode

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = SOURCE / "examples" / "card_job.py"


def python_env():
    return dict(os.environ, PYTHONPATH=str(SOURCE / "python"))


def test_a_card_job_step_by_step(printer):
    tracks = [(TrackCode.TRACK1_CODE22, "PYTEST CARD"), (TrackCode.TRACK2_CODE36, "4242=42")]
    with korvane.connect(printer.address) as s:
        ready = s.test_unit_ready().wait()
        assert (ready.card_loaded, ready.position) == (False, 0)
        s.load_card(1).wait()
        ready = s.test_unit_ready().wait()
        assert (ready.card_loaded, ready.position) == (True, 1)
        for index, plane in enumerate((Plane.P1, Plane.P2, Plane.P4, Plane.P8)):
            assert s.image_out(bytes([index]) * 1000, plane).wait().ok
        assert s.call(s.lut_out, bytes(range(256)), Plane.P1).ok
        assert s.print_on_film(PrintSelection.PLANES_1_2_4 | PrintSelection.PLANE_8).wait().ok
        assert s.print_on_card().wait().ok
        assert s.write_magnetic(*tracks).wait().ok
        read = s.read_magnetic(TrackCode.TRACK1_CODE22, TrackCode.TRACK2_CODE36).wait()
        assert [(t.code, t.characters) for t in read.tracks] == [(c, text.encode()) for c, text in tracks]
        s.move_card(5).wait()  # the exit: the card leaves the printer
        ready = s.test_unit_ready().wait()
        assert ready.card_loaded is False
        with pytest.raises(korvane.ErrorReply) as raised:
            s.move_card(1).wait()
        assert raised.value.status == 0x00023A00  # no card
    summary = printer.stop().splitlines()[-1]
    assert "4 image plane(s) held" in summary, summary
    assert re.search(r"\b15 device command\(s\) answered", summary), summary


def test_the_example_card_job_runs(printer):
    done = subprocess.run([sys.executable, str(EXAMPLE), "--no-datagram", printer.address], capture_output=True,
                          text=True, env=python_env(), timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.count("as written") == 3 and done.stdout.rstrip().endswith("card job finished")
    summary = printer.stop().splitlines()[-1]
    assert "1 print job(s)" in summary and "lock function 0x20" in summary, summary


def test_the_example_reports_a_failure(start_printer):
    printer = start_printer("--error-status", "23A00")
    done = subprocess.run([sys.executable, str(EXAMPLE), "--no-datagram", printer.address], capture_output=True,
                          text=True, env=python_env(), timeout=120)
    assert done.returncode == 1 and "card job failed" in done.stdout, done.stdout + done.stderr


def guide_example(name: str = "guide_python") -> str:
    text = (SOURCE / "docs" / "guide.md").read_text()
    match = re.search(rf"<!-- example: {name} -->\s*```python\n(.*?)\n```", text, re.S)
    assert match, f"docs/guide.md has no Python example marked {name}"
    return match.group(1)


def test_the_guides_python_example_runs(printer, tmp_path):
    output = run_guide_example("guide_python", printer, tmp_path)
    assert "track 1 reads back as written" in output, output
    assert "refused: track 1's characters: at most 76 with code 22" in output, output


def test_the_example_runs_whole_across_a_network(network, tmp_path):
    from support.simulator import Printer
    host, printer_host = network.hosts
    printer = Printer(printer_host.ipv4, [], netns=printer_host.ns)
    try:
        assert printer.wait_ready(), printer.output()
        done = host.run([sys.executable, str(EXAMPLE), printer_host.ipv4], env=python_env(), timeout=120)
        assert done.returncode == 0, done.stdout + done.stderr
        assert 'vendor identification: 15 bytes: "KORVANE SIM VID"' in done.stdout, done.stdout
        assert "log data:" in done.stdout
    finally:
        printer.stop()


def run_guide_example(name, printer, tmp_path):
    """The guide's example ``name`` run against ``printer``: its output."""
    program = tmp_path / f"{name}.py"
    program.write_text(guide_example(name))
    done = subprocess.run([sys.executable, str(program), printer.address], capture_output=True, text=True,
                          env=python_env(), timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout.strip()


def test_the_guides_threads_example_runs(printer, tmp_path):
    assert run_guide_example("guide_python_threads", printer, tmp_path) == "answers: 400 of 400 - strays: 0"


def test_the_guides_asyncio_example_runs(printer, tmp_path):
    assert run_guide_example("guide_python_aio", printer, tmp_path) == f"card loaded: True on {printer.address}"
    # The move whose task was cancelled before it ran never went out: one
    # move (unit command, operation 5 in byte 16) reached the printer.
    moves = [line for line in printer.received() if payload(line)[:3] == ["f0", "00", "01"]
             and payload(line)[16:17] == ["05"]]
    assert len(moves) == 1, printer.output()
