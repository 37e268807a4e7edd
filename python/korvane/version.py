# SPDX-License-Identifier: MIT
"""The package's version: the project's one version, from the
``project(korvane VERSION ...)`` line of the top ``CMakeLists.txt``.

A built package (a wheel, a source archive, ``cmake --install``) carries
it in the generated module ``_version``; a package run from the source
tree reads it from that file."""
import importlib
import pathlib
import re
from typing import Optional


def _from_source_tree() -> str:
    cmake = pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt"
    try:
        found = re.search(r"^project\(korvane\s+VERSION\s+([0-9][0-9.]*)", cmake.read_text(), re.M)
    except OSError:
        found = None
    return found.group(1) if found else "0+unknown"


def _built() -> Optional[str]:
    try:
        return str(importlib.import_module(f"{__package__}._version").__version__)
    except ImportError:
        return None


__version__: str = _built() or _from_source_tree()
