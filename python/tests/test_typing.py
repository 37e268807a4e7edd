# SPDX-License-Identifier: MIT
"""The type checker on the package's idiom: the guide's examples and
examples/card_job.py pass mypy --strict, and each line of deliberate misuse
in typing/misuse.py is a type error (and nothing else there is)."""
import pathlib
import re
import subprocess
import sys

import pytest

from test_card_job import EXAMPLE, guide_example

HERE = pathlib.Path(__file__).resolve().parent
MISUSE = HERE / "typing" / "misuse.py"


def mypy(tmp_path, *files):
    pytest.importorskip("mypy", reason="mypy (python3-mypy) is not installed")
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--python-version", "3.9", "--cache-dir",
                           str(tmp_path / "cache"), "--no-error-summary", *map(str, files)],
                          capture_output=True, text=True, timeout=240, cwd=HERE.parent)
    return done.returncode, done.stdout + done.stderr


def test_the_guides_example_and_the_card_job_type_check(tmp_path):
    guide = tmp_path / "guide_python.py"
    guide.write_text(guide_example())
    guide_aio = tmp_path / "guide_python_aio.py"
    guide_aio.write_text(guide_example("guide_python_aio"))
    guide_threads = tmp_path / "guide_python_threads.py"
    guide_threads.write_text(guide_example("guide_python_threads"))
    status, output = mypy(tmp_path, guide, guide_aio, guide_threads, EXAMPLE)
    assert status == 0, output


def test_each_misuse_is_a_type_error(tmp_path):
    expected = {number for number, line in enumerate(MISUSE.read_text().splitlines(), start=1)
                if "# expect-error" in line}
    status, output = mypy(tmp_path, MISUSE)
    reported = {int(m.group(1)) for m in re.finditer(r"misuse\.py:(\d+): error:", output)}
    assert status == 1 and expected, output
    assert reported == expected, output
