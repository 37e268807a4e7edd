# SPDX-License-Identifier: MIT
"""A build backend for the korvane package that needs only the standard
library: it writes the wheel (and the source archive) itself.

The package is pure Python: the wheel holds the files of korvane/ as they
are, with the metadata taken from pyproject.toml.
"""
import base64
import hashlib
import io
import os
import pathlib
import re
import tarfile
import zipfile
from typing import Dict, List, Optional

HERE = pathlib.Path(__file__).resolve().parent.parent
PACKAGE = "korvane"
TAG = "py3-none-any"
_DATE = (2020, 1, 1, 0, 0, 0)  # fixed times: the same sources give the same wheel


def _project() -> Dict[str, object]:
    import tomllib  # type: ignore[import-not-found]  # Python 3.11: the builder's, not the package's

    with open(HERE / "pyproject.toml", "rb") as f:
        return tomllib.load(f)["project"]


def _project_fallback() -> Dict[str, object]:
    # Before Python 3.11 there is no TOML reader in the standard library;
    # the few fields are read from their lines.
    fields: Dict[str, object] = {}
    in_project = False
    for line in (HERE / "pyproject.toml").read_text().splitlines():
        line = line.strip()
        if line.startswith("["):
            in_project = line == "[project]"
        elif in_project and "=" in line and not line.startswith("#"):
            key, value = (part.strip() for part in line.split("=", 1))
            if value.startswith('"'):
                fields[key] = value.strip('"')
    return fields


def _fields() -> Dict[str, object]:
    try:
        return _project()
    except ImportError:
        return _project_fallback()


def _metadata() -> str:
    project = _fields()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {_version()}",
        f"Summary: {project['description']}",
        f"Requires-Python: {project['requires-python']}",
    ]
    for classifier in project.get("classifiers", []) or []:  # type: ignore[union-attr]
        lines.append(f"Classifier: {classifier}")
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + (HERE / "README.md").read_text()


def _version() -> str:
    # One version, the package's own __version__.
    text = (HERE / PACKAGE / "__init__.py").read_text()
    return re.search(r'^__version__ = "([^"]+)"$', text, re.M).group(1)  # type: ignore[union-attr]


def _sources() -> List[pathlib.Path]:
    root = HERE / PACKAGE
    return sorted(p for p in root.rglob("*") if p.is_file() and "__pycache__" not in p.parts
                  and p.suffix in (".py", ".typed"))


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(directory: str, files: Dict[str, bytes]) -> str:
    version = _version()
    dist_info = f"{PACKAGE}-{version}.dist-info"
    files = dict(files)
    files[f"{dist_info}/METADATA"] = _metadata().encode()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: korvane_build\nRoot-Is-Purelib: true\nTag: {TAG}\n").encode()
    files[f"{dist_info}/top_level.txt"] = f"{PACKAGE}\n".encode()
    record = [_record_line(name, data) for name, data in files.items()]
    record.append(f"{dist_info}/RECORD,,")
    files[f"{dist_info}/RECORD"] = ("\n".join(record) + "\n").encode()
    name = f"{PACKAGE}-{version}-{TAG}.whl"
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in files.items():
            info = zipfile.ZipInfo(path, _DATE)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return name


def get_requires_for_build_wheel(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[dict] = None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings: Optional[dict] = None) -> List[str]:
    return []


def build_wheel(wheel_directory: str, config_settings: Optional[dict] = None,
                metadata_directory: Optional[str] = None) -> str:
    files = {p.relative_to(HERE).as_posix(): p.read_bytes() for p in _sources()}
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory: str, config_settings: Optional[dict] = None,
                   metadata_directory: Optional[str] = None) -> str:
    # The wheel holds a path file that puts this source tree on sys.path.
    return _write_wheel(wheel_directory, {f"_{PACKAGE}_editable.pth": (str(HERE) + "\n").encode()})


def build_sdist(sdist_directory: str, config_settings: Optional[dict] = None) -> str:
    base = f"{PACKAGE}-{_version()}"
    name = f"{base}.tar.gz"
    members = [HERE / "pyproject.toml", HERE / "README.md", *sorted((HERE / "build_backend").glob("*.py")),
               *_sources()]
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path in members:
            data = path.read_bytes()
            info = tarfile.TarInfo(f"{base}/{path.relative_to(HERE).as_posix()}")
            info.size, info.mode, info.mtime = len(data), 0o644, 1577836800
            archive.addfile(info, io.BytesIO(data))
        pkg_info = tarfile.TarInfo(f"{base}/PKG-INFO")
        metadata = _metadata().encode()
        pkg_info.size, pkg_info.mode, pkg_info.mtime = len(metadata), 0o644, 1577836800
        archive.addfile(pkg_info, io.BytesIO(metadata))
    return name
